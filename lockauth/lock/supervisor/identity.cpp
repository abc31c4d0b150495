// Which process is a lock of this user's, from what the kernel shows of it
// in /proc: identity.h says the rule.
#include "identity.h"

#include "protocol.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace lockauth::lock_identity {
namespace {

constexpr char kDeleted[] = " (deleted)";
constexpr size_t kProcPathSize = 64;
constexpr size_t kProcLineSize = 256;

// `/proc/PID/FILE`, in `path`.
void procPath(char (&path)[kProcPathSize], pid_t pid, const char* file)
{
  static_cast<void>(std::snprintf(path, sizeof path, "/proc/%ld/%s", static_cast<long>(pid), file));
}

// /proc/PID/FILE opened to read; null when it cannot be.
std::FILE* openProc(pid_t pid, const char* file)
{
  char path[kProcPathSize];
  procPath(path, pid, file);
  return std::fopen(path, "re");
}

// What `/proc/PID/exe` links to, in `link`: 1 when read, 0 when the kernel
// does not show it (a process that is not dumpable), -1 when there is no
// such process.
int exe_link(pid_t pid, char* link, size_t size)
{
  char path[kProcPathSize];
  procPath(path, pid, "exe");
  const ssize_t length = readlink(path, link, size - 1);
  if (length < 0)
    return errno == EACCES || errno == EPERM ? 0 : -1;
  link[length] = '\0';
  return 1;
}

// Its name as the kernel keeps it, and whether it runs, from /proc/PID/stat.
bool named_and_running(pid_t pid)
{
  std::FILE* stat = openProc(pid, "stat");
  if (!stat)
    return false;
  char line[kProcLineSize] = {};
  const bool read = std::fgets(line, sizeof line, stat) != nullptr;
  static_cast<void>(std::fclose(stat));
  // "PID (NAME) STATE ...": the name may hold anything, so the last ")".
  const char* open = std::strchr(line, '(');
  const char* close = std::strrchr(line, ')');
  if (!read || !open || !close || close < open || close[1] != ' ')
    return false;
  const auto length = static_cast<size_t>(close - open - 1);
  const char state = close[2];
  return length == std::strlen(lock_protocol::kProgramName) &&
         std::strncmp(open + 1, lock_protocol::kProgramName, length) == 0 && state != 'Z' && state != 'X';
}

bool run_by_this_user(pid_t pid)
{
  std::FILE* status = openProc(pid, "status");
  if (!status)
    return false;
  bool mine = false;
  char line[kProcLineSize];
  while (std::fgets(line, sizeof line, status)) {
    unsigned long uid = 0;
    if (std::sscanf(line, "Uid: %lu", &uid) == 1) {  // NOLINT(cert-err34-c): a number or nothing
      mine = uid == getuid();
      break;
    }
  }
  static_cast<void>(std::fclose(status));
  return mine;
}

}  // namespace

bool same_program(const char* link, const char* program)
{
  const size_t length = std::strlen(program);
  if (length == 0 || program[0] != '/' || std::strncmp(link, program, length) != 0)
    return false;
  return link[length] == '\0' || std::strcmp(link + length, kDeleted) == 0;
}

bool is_lock(pid_t pid, const char* program)
{
  if (pid <= 0 || !named_and_running(pid) || !run_by_this_user(pid))
    return false;
  char link[PATH_MAX + sizeof kDeleted];
  const int shown = exe_link(pid, link, sizeof link);
  return shown == 0 || (shown == 1 && same_program(link, program));
}

bool own_program(char* path, size_t size)
{
  if (exe_link(getpid(), path, size) != 1)
    return false;
  const size_t length = std::strlen(path);
  const size_t tail = sizeof kDeleted - 1;
  if (length > tail && std::strcmp(path + length - tail, kDeleted) == 0)
    path[length - tail] = '\0';
  return path[0] == '/';
}

}  // namespace lockauth::lock_identity
