// When the lock's supervisor tries again: its grabs, and its prompt after
// the prompt's process ended. Pure arithmetic on milliseconds, so that the
// policy is tested without a display (lockauth/tests/timing_test.cpp).
#pragma once

#include <algorithm>
#include <cstdint>

namespace lockauth::lock_timing {

// The grabs: tried every millisecond for a moment once the cover is up (a
// window manager that holds the keyboard until then lets go at once), then
// less often; once held, checked now and again besides the events that say
// they were lost.
constexpr int64_t kHandoverMs = 300;
constexpr int64_t kFastRetryMs = 1;
constexpr int64_t kRetryMs = 20;
// Held, they are checked this seldom: the events a grab's end brings (a
// FocusOut or a LeaveNotify on the root, with the focus kept on None) say
// it at once; the check is a backstop, and costs a locked machine nothing.
constexpr int64_t kGrabCheckMs = 5000;

// How long until the grabs are tried (or, both held, checked) again, `sinceCovered`
// milliseconds after the cover went up; `changed` when what is held just changed.
constexpr int64_t nextGrabIn(bool bothHeld, int64_t sinceCovered, bool changed)
{
  if (bothHeld)
    return kGrabCheckMs;
  return sinceCovered < kHandoverMs || changed ? kFastRetryMs : kRetryMs;
}

// The pause before the prompt's process is started again: none at first,
// then growing to kLongestPauseMs while it keeps ending within kStableMs.
constexpr int64_t kFirstPauseMs = 50;
constexpr int64_t kLongestPauseMs = 2000;
constexpr int64_t kStableMs = 10000;

// The pause before the next start, after `failures` ends in a row that came
// sooner than kStableMs after their start (a longer life counts none).
constexpr int64_t relaunchPause(int failures)
{
  int64_t pause = 0;
  for (int i = 0; i < failures; ++i)
    pause = pause == 0 ? kFirstPauseMs : std::min(pause * 2, kLongestPauseMs);
  return pause;
}

// The prompt's watchdog: a prompt not up this long after its start, or
// not answering a ping (sent this often once it is up) in time, is hung:
// it is ended and started again, with the pause above.
constexpr int64_t kUpWithinMs = 10000;
constexpr int64_t kPingEveryMs = 2000;
constexpr int64_t kAnswerWithinMs = 3000;

// Taking back the display's lock from a client that took it: at once the
// first time, then after a pause that doubles, up to kLongestClaimPauseMs,
// while it keeps being taken; no squatter makes a war of it.
constexpr int64_t kFirstClaimPauseMs = 10;
constexpr int64_t kLongestClaimPauseMs = 1000;

constexpr int64_t nextClaimPause(int64_t pause)
{
  return pause == 0 ? kFirstClaimPauseMs : std::min(pause * 2, kLongestClaimPauseMs);
}

}  // namespace lockauth::lock_timing
