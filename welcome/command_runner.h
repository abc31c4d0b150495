// Starting the desktop's command lines and tools.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace welcome {

// Runs `commandLine` through /bin/sh -c and waits for the shell to exit.
// A line ending in " &" returns at once because the shell backgrounds it.
// The child inherits our standard streams and environment. Returns the raw
// wait status, which callers are free to ignore.
int runCommand(const std::string& commandLine);

// A program started directly (no shell), found through PATH, with standard
// error inherited and standard output captured, whose output is collected
// later: it runs while the caller does something else. Destroyed
// uncollected, its output is discarded and the program is waited for.
class PendingOutput {
public:
  // Starts `argv`. A program that cannot be started collects as nothing.
  explicit PendingOutput(const std::vector<std::string>& argv);
  ~PendingOutput();
  PendingOutput(PendingOutput&& other) noexcept;
  PendingOutput& operator=(PendingOutput&&) = delete;
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  // Reads the program's standard output to its end and waits for it.
  // Returns the output byte for byte, or nothing when the program could not
  // be started or did not exit with a status of 0 that was seen. Once only:
  // afterwards it returns nothing.
  std::optional<std::string> collect();

private:
  pid_t pid_ = 0;   // 0 once collected, or when nothing was started
  int output_ = -1; // the read end of the program's standard output
};

// Runs `argv` as PendingOutput does and collects it at once.
std::optional<std::string> captureOutput(const std::vector<std::string>& argv);

}  // namespace welcome
