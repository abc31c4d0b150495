#include "command_runner.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>

namespace welcome {

int runCommand(const std::string& commandLine)
{
  // Running a shell command line is this function's job; the program has one thread.
  return std::system(commandLine.c_str());  // NOLINT(cert-env33-c,concurrency-mt-unsafe)
}

std::optional<std::string> captureOutput(const std::vector<std::string>& argv)
{
  std::vector<const gchar*> args(argv.size() + 1, nullptr);  // null-terminated
  std::transform(argv.begin(), argv.end(), args.begin(), [](const std::string& arg) { return arg.c_str(); });

  g_autoptr(GError) error = nullptr;
  g_autoptr(GSubprocess) process = g_subprocess_newv(args.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
  if (!process)
    return std::nullopt;

  g_autoptr(GBytes) output = nullptr;
  if (!g_subprocess_communicate(process, nullptr, nullptr, &output, nullptr, &error))
    return std::nullopt;
  if (!g_subprocess_get_successful(process))
    return std::nullopt;

  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(output, &size));
  return std::string(data ? data : "", size);
}

}  // namespace welcome
