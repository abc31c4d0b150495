#include "paths.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace lockauth {
namespace {

// `relative` beside this program if it is there, else `installed`. The
// build tree keeps both programs in one directory, with the helper and the
// translations where the Lua module finds them.
Path beside_or(const char* relative, const char* installed)  // NOLINT(bugprone-easily-swappable-parameters): three callers, all here
{
  Path path;
  char program[PATH_MAX] = {};
  const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
  const char* slash = length > 0 ? std::strrchr(program, '/') : nullptr;
  if (slash) {
    const int written = std::snprintf(path.text, sizeof path.text, "%.*s/%s",  // NOLINT(cppcoreguidelines-pro-type-vararg)
                                      static_cast<int>(slash - program), program, relative);
    if (written > 0 && static_cast<size_t>(written) < sizeof path.text && access(path.text, F_OK) == 0)
      return path;
  }
  static_cast<void>(std::snprintf(path.text, sizeof path.text, "%s", installed));  // NOLINT(cppcoreguidelines-pro-type-vararg)
  return path;
}

}  // namespace

Path helper_path()
{
  return beside_or("lockauth/lockauth-check", LOCKAUTH_HELPER_PATH);
}

Path lock_program_path()
{
  return beside_or("lockauth-lock-screen", LOCKAUTH_LOCK_SCREEN_PATH);
}

Path locale_dir()
{
  return beside_or("lua/lockauth/locale", LOCKAUTH_LOCK_LOCALE_DIR);
}

}  // namespace lockauth
