// What the lock asks of DPMS at the dark, at a key and at its end, from the
// user's saved settings, and whose settings it puts back after a lock that
// was killed: no X server that runs here has DPMS, so these decisions are
// checked here.
#include "dpms_plan.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using lockauth::DpmsMoment;
using lockauth::DpmsPlan;
using lockauth::DpmsSettings;
using lockauth::dpms_plan;
using lockauth::kDpmsOff;
using lockauth::kDpmsOn;
using lockauth::kDpmsRecordSize;
using lockauth::parse_dpms_record;
using lockauth::user_dpms;

bool same(const DpmsSettings& a, const DpmsSettings& b)
{
  return a.enabled == b.enabled && a.standby == b.standby && a.suspend == b.suspend && a.off == b.off;
}

const char* name(DpmsMoment moment)
{
  switch (moment) {
  case DpmsMoment::Dark:
    return "dark";
  case DpmsMoment::Lit:
    return "lit";
  case DpmsMoment::End:
    return "end";
  }
  return "?";
}

TEST(DpmsPlan, FromTheUsersSettings)
{
  const DpmsSettings enabled{true, 600, 700, 800};
  const DpmsSettings disabled{false, 0, 0, 0};
  const DpmsSettings disabledWithTimeouts{false, 120, 240, 360};
  const struct {
    DpmsMoment moment;
    bool capable;
    const DpmsSettings* saved;
    DpmsPlan plan;
  } cases[] = {
      // Dark: the monitors off, whatever the user had (the server switches
      // them only while DPMS is enabled).
      {DpmsMoment::Dark, true, &enabled, {true, true, kDpmsOff, false, {}, false}},
      {DpmsMoment::Dark, true, &disabled, {true, true, kDpmsOff, false, {}, false}},
      // Lit: on; disabled again where the user had it so.
      {DpmsMoment::Lit, true, &enabled, {false, true, kDpmsOn, false, {}, false}},
      {DpmsMoment::Lit, true, &disabled, {false, true, kDpmsOn, false, {}, true}},
      // The end: on, the user's timeouts back, and enabled or not as they had it.
      {DpmsMoment::End, true, &enabled, {true, true, kDpmsOn, true, enabled, false}},
      {DpmsMoment::End, true, &disabled, {true, true, kDpmsOn, true, disabled, true}},
      {DpmsMoment::End, true, &disabledWithTimeouts, {true, true, kDpmsOn, true, disabledWithTimeouts, true}},
      // A server whose monitors cannot use DPMS is asked nothing.
      {DpmsMoment::Dark, false, &enabled, {}},
      {DpmsMoment::Lit, false, &disabled, {}},
      {DpmsMoment::End, false, &disabled, {}},
      // Never touched: nothing to put back.
      {DpmsMoment::End, true, nullptr, {}},
  };
  for (const auto& c : cases) {
    const DpmsPlan plan = dpms_plan(c.moment, c.capable, c.saved);
    EXPECT_TRUE(plan == c.plan) << name(c.moment) << (c.capable ? ", capable" : ", not capable")
                                << (c.saved ? (c.saved->enabled ? ", user enabled" : ", user disabled") : ", nothing saved")
                                << ": enable " << plan.enable << " force " << plan.force << " level " << plan.level
                                << " timeouts " << plan.setTimeouts << " disable " << plan.disable;
  }
}

// After a lock killed while dark, the server shows DPMS enabled with the
// user's timeouts: the record says what the user had.
TEST(DpmsPlan, TheUsersSettingsAfterAKilledLock)
{
  const DpmsSettings userDisabled{false, 600, 700, 800};
  const DpmsSettings leftEnabled{true, 600, 700, 800};
  const DpmsSettings changedSince{true, 60, 70, 80};
  const DpmsSettings disabledSince{false, 600, 700, 800};
  const struct {
    const char* what;
    DpmsSettings server;
    const DpmsSettings* recorded;
    DpmsSettings user;
  } cases[] = {
      {"no record: the server's", leftEnabled, nullptr, leftEnabled},
      {"left enabled by a killed lock: the record's", leftEnabled, &userDisabled, userDisabled},
      {"timeouts changed since: the server's", changedSince, &userDisabled, changedSince},
      {"disabled since by the user: the server's", disabledSince, &leftEnabled, disabledSince},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(same(user_dpms(c.server, c.recorded), c.user)) << c.what;
  // And the moment after: the end puts back what the user had.
  const DpmsSettings user = user_dpms(leftEnabled, &userDisabled);
  EXPECT_TRUE(dpms_plan(DpmsMoment::End, true, &user).disable) << "disabled again at the end";
}

TEST(DpmsPlan, Record)
{
  const struct {
    const char* text;
    bool read;
    DpmsSettings settings;
  } cases[] = {
      {"0 600 700 800\n", true, {false, 600, 700, 800}},
      {"1 0 0 0\n", true, {true, 0, 0, 0}},
      {"1 65535 65535 65535\n", true, {true, 65535, 65535, 65535}},
      {"1 65536 0 0\n", false, {}},    // past a timeout's 16 bits
      {"2 0 0 0\n", false, {}},        // neither enabled nor not
      {"0 600 700 800", false, {}},     // cut short
      {"0 600 700\n", false, {}},      // a field missing
      {"0 600 700 800 9\n", false, {}},
      {"0  600 700 800\n", false, {}},
      {"0 -1 700 800\n", false, {}},
      {"0 600 700 800\n\n", false, {}},
      {"", false, {}},
      {"0 000600 700 800\n", false, {}},  // longer than any record written
  };
  for (const auto& c : cases) {
    DpmsSettings read{true, 1, 2, 3};
    const std::string text = c.text;
    EXPECT_EQ(parse_dpms_record(text.data(), text.size(), read), c.read) << '"' << c.text << '"';
    if (c.read) {
      EXPECT_TRUE(same(read, c.settings)) << '"' << c.text << '"';
    }
  }
  static_assert(sizeof "1 65535 65535 65535\n" == kDpmsRecordSize);
}

}  // namespace
