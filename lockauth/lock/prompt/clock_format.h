// The prompt's clock: the time in the locale's own format, to the minute.
// Pure, tested without a display (lockauth/tests/clock_format_test.cpp).
#pragma once

#include <string>

namespace lockauth {

// The locale's time format (nl_langinfo(T_FMT), as "%H:%M:%S", "%r" or
// "%H時%M分%S秒") without its seconds and its time zone: "%H:%M",
// "%I:%M %p", "%H時%M分".
// "%H:%M" for a format that names no hour.
std::string minute_format(const std::string& timeFormat);

}  // namespace lockauth
