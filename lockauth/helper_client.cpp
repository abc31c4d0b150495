#include "helper_client.h"

#include "channel.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lockauth {
namespace {

// What a failure names (it outlives the call).
constexpr char kChannelStep[] = "make the channel to";
constexpr char kStartStep[] = "start the helper";
// waitid's id type for a pidfd (P_PIDFD), which older C libraries do not name.
constexpr int kPidfdIdType = 3;
// The channel's descriptor in the host is moved at least this high, so that
// it can never already sit where the helper expects its channel.
constexpr int kLowestHostFd = channel::kHelperFd + 1;

// Starts the helper with `channel` as its descriptor 3. Returns 0 or an errno value.
int spawn_helper(const char* helper_path, int channel, pid_t* pid)
{
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  int error = posix_spawn_file_actions_init(&actions);
  if (error)
    return error;
  error = posix_spawnattr_init(&attributes);
  if (error) {
    posix_spawn_file_actions_destroy(&actions);
    return error;
  }
  // The helper starts with default signal handling and nothing blocked,
  // whatever the host did with its own signals.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  char* const argv[] = {const_cast<char*>(helper_path), nullptr};
  if (!(error = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0)) &&
      !(error = posix_spawn_file_actions_adddup2(&actions, channel, channel::kHelperFd)) &&
      !(error = posix_spawnattr_setsigmask(&attributes, &none)) &&
      !(error = posix_spawnattr_setsigdefault(&attributes, &all)) &&
      !(error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)))
    error = posix_spawn(pid, helper_path, &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

// Sends the password and shuts the host's side of the channel for writing.
// A helper that is already gone is noticed when its answer is read.
void send_password(int fd, const char* password, size_t length)
{
  while (length > 0) {
    const ssize_t sent = send(fd, password, length, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR)
      continue;
    if (sent <= 0)
      break;
    password += sent;
    length -= static_cast<size_t>(sent);
  }
  shutdown(fd, SHUT_WR);
}

bool failed(StartFailure* failure, const char* step, int error)
{
  *failure = StartFailure{step, error};
  return false;
}

}  // namespace

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a path and a password are both C strings
bool start_check(const char* helper_path, const char* password, size_t length, StartedCheck* started,
                 StartFailure* failure)
{
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    return failed(failure, kChannelStep, errno);
  const int fd = fcntl(ends[0], F_DUPFD_CLOEXEC, kLowestHostFd);
  const int peer = fcntl(ends[1], F_DUPFD_CLOEXEC, kLowestHostFd);
  const int dup_error = errno;
  close(ends[0]);
  close(ends[1]);
  if (fd < 0 || peer < 0 || fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
    const int error = fd >= 0 && peer >= 0 ? errno : dup_error;
    if (peer >= 0)
      close(peer);
    if (fd >= 0)
      close(fd);
    return failed(failure, kChannelStep, error);
  }

  Helper helper{0, -1};
  if (password_representable(password, length)) {
    // Asked first, so that the failure is the same however the C library
    // starts programs (some cannot tell that the program was not there).
    const int error = access(helper_path, X_OK) != 0 ? errno : spawn_helper(helper_path, peer, &helper.pid);
    if (error) {
      close(peer);
      close(fd);
      return failed(failure, kStartStep, error);
    }
    helper.pidfd = static_cast<int>(syscall(SYS_pidfd_open, helper.pid, 0));
    if (helper.pidfd >= 0)
      static_cast<void>(fcntl(helper.pidfd, F_SETFD, FD_CLOEXEC));
    send_password(fd, password, length);
  }
  // Without a helper the channel just ends: the check answers false.
  close(peer);
  *started = StartedCheck{fd, helper};
  return true;
}

bool try_reap(Helper& helper)
{
  if (helper.pid <= 0)
    return true;
  for (;;) {
    siginfo_t info{};
    const int got = helper.pidfd >= 0
                        ? waitid(static_cast<idtype_t>(kPidfdIdType), static_cast<id_t>(helper.pidfd), &info,
                                 WEXITED | WNOHANG)
                        : waitid(P_PID, static_cast<id_t>(helper.pid), &info, WEXITED | WNOHANG);
    if (got < 0 && errno == EINTR)
      continue;
    if (got == 0 && info.si_pid == 0)
      return false;  // still running
    break;           // reaped, or not ours to reap any more (ECHILD)
  }
  helper.pid = 0;
  if (helper.pidfd >= 0)
    close(helper.pidfd);
  helper.pidfd = -1;
  return true;
}

}  // namespace lockauth
