// What the lock asks of the server's DPMS at each moment of the dark, and
// whose settings it puts back: pure decisions from the user's saved
// settings, tested without a server (lockauth/tests/dpms_plan_test.cpp);
// blanking.cpp makes the requests and keeps the record.
#pragma once

#include <cstddef>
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

// A lock killed while dark leaves DPMS enabled whatever the user had; the
// user's settings are kept in a record while the lock has touched DPMS
// (blanking.cpp), and the next lock takes them from it: `server`, the
// server's settings now; `recorded`, the record's, or null. A server that
// no longer shows what a lock leaves (DPMS enabled, the user's timeouts) was
// set since by the user: its settings are the user's, and the record is
// stale.
constexpr DpmsSettings user_dpms(const DpmsSettings& server, const DpmsSettings* recorded)
{
  if (!recorded)
    return server;
  const bool leftByALock = server.enabled && server.standby == recorded->standby &&
                           server.suspend == recorded->suspend && server.off == recorded->off;
  return leftByALock ? *recorded : server;
}

// The record's text: "ENABLED STANDBY SUSPEND OFF\n", in decimal (ENABLED
// 0 or 1, each timeout in seconds up to 65535).
constexpr size_t kDpmsRecordSize = sizeof "1 65535 65535 65535\n";

// Reads a record's text: false for anything else (the record is ignored).
constexpr bool parse_dpms_record(const char* text, size_t length, DpmsSettings& settings)
{
  uint32_t fields[4] = {};
  size_t field = 0;
  size_t digits = 0;
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      constexpr uint32_t kLargest = 65535;
      fields[field] = fields[field] * 10 + static_cast<uint32_t>(c - '0');
      if (++digits > 5 || fields[field] > kLargest)
        return false;
    } else if ((c == ' ' && field < 3) || (c == '\n' && field == 3 && i + 1 == length)) {
      if (digits == 0)
        return false;
      ++field;
      digits = 0;
    } else {
      return false;
    }
  }
  if (field != 4 || fields[0] > 1)
    return false;
  settings = DpmsSettings{fields[0] == 1, static_cast<uint16_t>(fields[1]), static_cast<uint16_t>(fields[2]),
                          static_cast<uint16_t>(fields[3])};
  return true;
}

}  // namespace lockauth
