// The lock's command line: what it may ask for, its defaults and its
// bounds. The build hands the bounds to awesome's side (lockauth.awesome)
// from here, each a line `constexpr int64_t kName = NUMBER;`.
#pragma once

#include <cstdint>

namespace lockauth {

// How long nobody is there before the screen goes dark, unless told, and
// the longest that may be asked for (365 days); 0 is never.
constexpr int64_t kBlankAfterSeconds = 60;
constexpr int64_t kLongestBlankAfterSeconds = 31536000;
constexpr int64_t kMsPerSecond = 1000;

struct Options {
  int64_t blankAfterMs = kBlankAfterSeconds * kMsPerSecond;  // 0: never
};

// Reads the command line into `options`: -1 to go on, or the status to
// exit with at once (--help, or a mistake, said on standard error in the
// user's language, the usage first and the reason last).
int read_options(int argc, const char* const argv[], Options& options);

}  // namespace lockauth
