// What the lock asks of the server's DPMS at each moment of the dark: a
// pure decision from the user's saved settings, tested without a server
// (lockauth/tests/dpms_plan_test.cpp); blanking.cpp makes the requests.
#pragma once

#include <cstdint>

namespace lockauth {

// DPMS power levels, as the protocol numbers them.
constexpr uint16_t kDpmsOn = 0;
constexpr uint16_t kDpmsOff = 3;

// The user's settings, as they were before the lock first touched them.
struct DpmsSettings {
  bool enabled = false;
  uint16_t standby = 0;
  uint16_t suspend = 0;
  uint16_t off = 0;
};

enum class DpmsMoment {
  Dark,  // the prompt went dark: the monitors off
  Lit,   // a key or a motion: on again
  End,   // the lock ends: everything as the user had it
};

// The requests, in this order: enable, force the level, set the timeouts,
// disable.
struct DpmsPlan {
  bool enable = false;
  bool force = false;
  uint16_t level = kDpmsOn;
  bool setTimeouts = false;
  DpmsSettings timeouts;
  bool disable = false;

  bool operator==(const DpmsPlan& other) const
  {
    return enable == other.enable && force == other.force && (!force || level == other.level) &&
           setTimeouts == other.setTimeouts &&
           (!setTimeouts || (timeouts.standby == other.timeouts.standby && timeouts.suspend == other.timeouts.suspend &&
                             timeouts.off == other.timeouts.off)) &&
           disable == other.disable;
  }
};

// `capable`: the server has DPMS and says its monitors can use it;
// `saved`: the user's settings, or null when the lock never touched DPMS
// (nothing to put back).
constexpr DpmsPlan dpms_plan(DpmsMoment moment, bool capable, const DpmsSettings* saved)
{
  DpmsPlan plan;
  if (!capable || !saved)
    return plan;
  switch (moment) {
  case DpmsMoment::Dark:
    // The server switches the monitors only while DPMS is enabled.
    plan.enable = true;
    plan.force = true;
    plan.level = kDpmsOff;
    break;
  case DpmsMoment::Lit:
    // Lit again, as the user had it: disabled, their monitors are never
    // switched off by its timeouts while locked.
    plan.force = true;
    plan.level = kDpmsOn;
    plan.disable = !saved->enabled;
    break;
  case DpmsMoment::End:
    plan.enable = true;
    plan.force = true;
    plan.level = kDpmsOn;
    plan.setTimeouts = true;
    plan.timeouts = *saved;
    plan.disable = !saved->enabled;
    break;
  }
  return plan;
}

}  // namespace lockauth
