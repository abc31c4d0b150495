// What the lock asks of DPMS at the dark, at a key and at its end, from the
// user's saved settings: no X server that runs here has DPMS, so these
// decisions are checked here.
#include "dpms_plan.h"

#include <gtest/gtest.h>

namespace {

using lockauth::DpmsMoment;
using lockauth::DpmsPlan;
using lockauth::DpmsSettings;
using lockauth::dpms_plan;
using lockauth::kDpmsOff;
using lockauth::kDpmsOn;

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

}  // namespace
