// The clock's format: each locale's time format without its seconds.
#include "clock_format.h"

#include <gtest/gtest.h>

namespace {

// The formats go in as plain strings, so no locale has to be installed or set. Seconds go together
// with their separator or suffix, and so does a time zone: "%Z %I:%M:%S %p" becomes "%I:%M %p". A
// format that is empty or has no hour gives "%H:%M".
TEST(ClockFormat, EachLocalesTimeToTheMinute)
{
  const struct {
    const char* locale;
    const char* timeFormat;  // nl_langinfo(T_FMT) there
    const char* minutes;
  } cases[] = {
      {"C", "%H:%M:%S", "%H:%M"},
      {"de_DE, fr_FR", "%T", "%H:%M"},
      {"en_US", "%r", "%I:%M %p"},
      {"en_US (older)", "%I:%M:%S %p", "%I:%M %p"},
      {"fi_FI", "%H.%M.%S", "%H.%M"},
      {"ja_JP", "%H時%M分%S秒", "%H時%M分"},
      {"ko_KR", "%H시 %M분 %S초", "%H시 %M분"},
      {"ar_EG, with the time zone", "%Z %I:%M:%S %p", "%I:%M %p"},
      {"a zone at the end", "%H:%M:%S %z", "%H:%M"},
      {"no hour at all", "%S", "%H:%M"},
      {"empty", "", "%H:%M"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lockauth::minute_format(c.timeFormat), c.minutes) << c.locale;
}

}  // namespace
