#include "command_runner.h"

#include <gio/gio.h>

#include <cstdlib>

namespace welcome {

int runCommand(const std::string& commandLine)
{
  return std::system(commandLine.c_str());
}

std::optional<std::string> captureOutput(const std::vector<std::string>& argv)
{
  std::vector<const gchar*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv)
    args.push_back(arg.c_str());
  args.push_back(nullptr);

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
