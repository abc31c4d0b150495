// When the lock's supervisor tries again: its grabs, and its prompt.
#include "timing.h"

#include <gtest/gtest.h>

#include <iterator>

namespace {

using namespace lockauth::lock_timing;

TEST(Grabs, EveryMillisecondAtFirstAndOnAChangeThenLessOftenAndSeldomCheckedOnceHeld)
{
  struct Case {
    bool held;
    int64_t sinceCovered;
    bool changed;
    int64_t next;
  };
  const Case cases[] = {
      {false, 0, false, 1},     {false, 299, false, 1},   {false, 300, false, 20},
      {false, 5000, false, 20}, {false, 5000, true, 1},   {true, 0, true, 5000},
      {true, 5000, false, 5000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(nextGrabIn(c.held, c.sinceCovered, c.changed), c.next)
        << "held " << c.held << ", " << c.sinceCovered << " ms covered, changed " << c.changed;
}

TEST(Relaunch, AtOnceThenDoublingFromFiftyToTwoSeconds)
{
  // The index is the number of failures in a row: 6 gives 1600, and 7 gives 2000 because 3200
  // would pass the cap.
  const int64_t pauses[] = {0, 50, 100, 200, 400, 800, 1600, 2000, 2000};
  for (int failures = 0; failures < static_cast<int>(std::size(pauses)); ++failures)
    EXPECT_EQ(relaunchPause(failures), pauses[failures]) << failures << " ends in a row";
  EXPECT_EQ(relaunchPause(1000), kLongestPauseMs);
}

TEST(Claim, TakenBackAfterAPauseDoublingFromTenMillisecondsToASecond)
{
  const int64_t pauses[] = {10, 20, 40, 80, 160, 320, 640, 1000, 1000};
  // Each result is fed back in as the next argument, starting from 0 for no pause yet; 640 would
  // double to 1280 and is cut to 1000.
  int64_t pause = 0;
  for (const int64_t expected : pauses) {
    pause = nextClaimPause(pause);
    EXPECT_EQ(pause, expected);
  }
}

}  // namespace
