// Where the lock's parts are, found: paths.h says in which order.
#include "paths.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace lockauth {
namespace {

// Sets `path` to the text `format` makes; false if it does not fit.
template <typename... Args>
bool print(Path& path, const char* format, Args... args)
{
  const int written = std::snprintf(path.text, sizeof path.text, format, args...);
  return written > 0 && static_cast<size_t>(written) < sizeof path.text;
}

// The directory of the running program, without its slash; false if unknown.
bool program_dir(Path& dir)
{
  const ssize_t length = readlink("/proc/self/exe", dir.text, sizeof dir.text - 1);
  if (length <= 0)
    return false;
  dir.text[length] = '\0';
  char* slash = std::strrchr(dir.text, '/');
  if (!slash)
    return false;
  *slash = '\0';
  return true;
}

// Whether `dir` ends with "/`tail`"; if so, cuts it off.
bool cut_tail(Path& dir, const char* tail)
{
  const size_t length = std::strlen(dir.text);
  const size_t tailLength = std::strlen(tail);
  if (tailLength == 0 || tailLength + 1 > length || dir.text[length - tailLength - 1] != '/' ||
      std::strcmp(dir.text + length - tailLength, tail) != 0)
    return false;
  dir.text[length - tailLength - 1] = '\0';
  return true;
}

// The part at `beside` next to this program (the build tree keeps both
// programs in one directory, the helper and the translations where the Lua
// module finds them); else at `underPrefix` under the prefix this program is
// installed in (empty when the part is configured outside the prefix); else
// at `configured`.
Path find(const char* beside, const char* underPrefix, const char* configured)  // NOLINT(bugprone-easily-swappable-parameters): three callers, all here
{
  Path path;
  Path dir;
  if (program_dir(dir)) {
    if (print(path, "%s/%s", dir.text, beside) && access(path.text, F_OK) == 0)
      return path;
    if (*underPrefix && (cut_tail(dir, LOCKAUTH_BINDIR) || cut_tail(dir, LOCKAUTH_LIBEXECDIR "/lockauth")) &&
        print(path, "%s/%s", dir.text, underPrefix) && access(path.text, F_OK) == 0)
      return path;
  }
  print(path, "%s", configured);
  return path;
}

}  // namespace

Path helper_path()
{
  return find("lockauth/lockauth-check", LOCKAUTH_HELPER_UNDER_PREFIX, LOCKAUTH_HELPER_PATH);
}

Path prompt_path()
{
  return find("lockauth-lock-prompt", LOCKAUTH_LIBEXECDIR "/lockauth/lockauth-lock-prompt", LOCKAUTH_PROMPT_PATH);
}

Path locale_dir()
{
  return find("lua/lockauth/locale", LOCKAUTH_LOCALE_UNDER_PREFIX, LOCKAUTH_LOCK_LOCALE_DIR);
}

}  // namespace lockauth
