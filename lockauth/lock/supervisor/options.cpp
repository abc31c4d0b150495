// The lock's command line, read.
#include "options.h"

#include "log.h"
#include "protocol.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lockauth {
namespace {

constexpr char kBlankAfter[] = "--blank-after";

void printUsage(FILE* to)
{
  static_cast<void>(std::fprintf(to,
                                 "usage: lockauth-lock [--blank-after SECONDS]\n"
                                 "Locks the screen until the user's password is accepted.\n"
                                 "  --blank-after SECONDS  dark after that long with nobody there"
                                 " (default %lld; 0 never; at most %lld)\n",
                                 static_cast<long long>(kBlankAfterSeconds),
                                 static_cast<long long>(kLongestBlankAfterSeconds)));
}

// The seconds `value` says, or -1 when it is not a whole number within the
// bounds.
long long seconds(const char* value)
{
  if (!value)
    return -1;
  char* end = nullptr;
  errno = 0;
  const long long read = std::strtoll(value, &end, 10);
  if (errno != 0 || end == value || *end != '\0' || read < 0 || read > kLongestBlankAfterSeconds)
    return -1;
  return read;
}

}  // namespace

int read_options(int argc, const char* const argv[], Options& options)
{
  constexpr size_t kWithValue = sizeof kBlankAfter - 1;
  for (int i = 1; i < argc; ++i) {
    const char* option = argv[i];
    if (std::strcmp(option, "--help") == 0) {
      printUsage(stdout);
      return 0;
    }
    const char* value = nullptr;
    if (std::strcmp(option, kBlankAfter) == 0 && i + 1 < argc)
      value = argv[++i];
    else if (std::strncmp(option, kBlankAfter, kWithValue) == 0 && option[kWithValue] == '=')
      value = std::strchr(option, '=') + 1;
    const long long given = seconds(value);
    if (given < 0) {
      // The usage first: the last line is the one the caller shows.
      printUsage(stderr);
      /* TRANSLATORS: %s is what was given on the command line, as "--bogus" or "--blank-after=soon" */
      lock_log::cannot_lock("%s: not an option, or not a number of seconds", option);
      return lock_protocol::kCannotLock;
    }
    options.blankAfterMs = given * kMsPerSecond;
  }
  return -1;
}

}  // namespace lockauth
