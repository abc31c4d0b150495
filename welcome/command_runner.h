// Starting the desktop's command lines and tools.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace welcome {

// Runs `commandLine` through /bin/sh -c and waits for the shell to exit.
// A line ending in " &" returns at once because the shell backgrounds it.
// The child inherits our standard streams and environment. Returns the raw
// wait status, which callers are free to ignore.
int runCommand(const std::string& commandLine);

// Runs `argv` directly (no shell), found through PATH, with standard error
// inherited, and returns its standard output byte for byte. Returns nothing
// when the program cannot be started or does not exit with status 0.
std::optional<std::string> captureOutput(const std::vector<std::string>& argv);

}  // namespace welcome
