#include "helper_client.h"

#include "channel.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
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
// What one read from the helper takes at most.
constexpr size_t kReadChunk = 4096;

// Starts the helper with `channel` as its descriptor 3, with `service` (a
// lock's conversation) or without. Returns 0 or an errno value.
int spawn_helper(const char* helper_path, const char* service, int channel, pid_t* pid)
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
  if (!(error = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0)) &&
      !(error = posix_spawn_file_actions_adddup2(&actions, channel, channel::kHelperFd)) &&
      !(error = posix_spawnattr_setsigmask(&attributes, &none)) &&
      !(error = posix_spawnattr_setsigdefault(&attributes, &all)) &&
      !(error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF))) {
    static char lockFlag[] = "--lock";
    char* const oneCheck[] = {const_cast<char*>(helper_path), nullptr};
    char* const forLock[] = {const_cast<char*>(helper_path), lockFlag, const_cast<char*>(service), nullptr};
    error = posix_spawn(pid, helper_path, &actions, &attributes, service ? forLock : oneCheck, environ);
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

bool failed(StartFailure* failure, const char* step, int error)
{
  *failure = StartFailure{step, error};
  return false;
}


// Makes the channel: the host's end (non-blocking) in fds[0], the helper's in
// fds[1], both close-on-exec and above the helper's descriptor.
bool make_channel(int (&fds)[2], StartFailure* failure)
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
  fds[0] = fd;
  fds[1] = peer;
  return true;
}

// Starts the helper on `peer`; fills `helper`. Returns 0 or an errno value.
int launch(const char* helper_path, const char* service, int peer, Helper* helper)
{
  // Asked first, so that the failure is the same however the C library
  // starts programs (some cannot tell that the program was not there).
  const int error = access(helper_path, X_OK) != 0 ? errno : spawn_helper(helper_path, service, peer, &helper->pid);
  if (error)
    return error;
  helper->pidfd = static_cast<int>(syscall(SYS_pidfd_open, helper->pid, 0));
  if (helper->pidfd >= 0)
    static_cast<void>(fcntl(helper->pidfd, F_SETFD, FD_CLOEXEC));
  return 0;
}

}  // namespace

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a path and a password are both C strings
bool start_check(const char* helper_path, const char* password, size_t length, StartedCheck* started,
                 StartFailure* failure)
{
  int fds[2];
  if (!make_channel(fds, failure))
    return false;
  Helper helper{0, -1};
  if (password_representable(password, length)) {
    const int error = launch(helper_path, nullptr, fds[1], &helper);
    if (error) {
      close(fds[1]);
      close(fds[0]);
      return failed(failure, kStartStep, error);
    }
    channel::send_password(fds[0], password, length);
  }
  // Without a helper the channel just ends: the check answers false.
  close(fds[1]);
  *started = StartedCheck{fds[0], helper};
  return true;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a path and a service are both C strings
bool start_conversation(const char* helper_path, const char* service, StartedCheck* started, StartFailure* failure)
{
  int fds[2];
  if (!make_channel(fds, failure))
    return false;
  Helper helper{0, -1};
  const int error = launch(helper_path, service, fds[1], &helper);
  close(fds[1]);
  if (error) {
    close(fds[0]);
    return failed(failure, kStartStep, error);
  }
  *started = StartedCheck{fds[0], helper};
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

Reaper::~Reaper()
{
  // What has ended is reaped; a helper still at work is left to end and to
  // be reaped by whoever inherits it.
  sweep();
  std::free(helpers_);
}

void Reaper::adopt(Helper& helper)
{
  if (try_reap(helper))
    return;
  if (count_ == capacity_) {
    const size_t capacity = capacity_ ? 2 * capacity_ : 4;
    void* grown = std::realloc(helpers_, capacity * sizeof(Helper));
    if (!grown) {  // kept nowhere: its pidfd is closed, the pid left to the host
      if (helper.pidfd >= 0)
        close(helper.pidfd);
      helper = Helper{0, -1};
      return;
    }
    helpers_ = static_cast<Helper*>(grown);
    capacity_ = capacity;
  }
  helpers_[count_++] = helper;
  helper = Helper{0, -1};
}

size_t Reaper::sweep()
{
  size_t kept = 0;
  for (size_t i = 0; i < count_; ++i)
    if (!try_reap(helpers_[i]))
      helpers_[kept++] = helpers_[i];
  count_ = kept;
  return count_;
}

Check::~Check()
{
  if (fd_ >= 0)
    close(fd_);
  try_reap(helper_);
  if (helper_.pidfd >= 0)
    close(helper_.pidfd);
  drop_bytes();
}

bool Check::started(const StartedCheck& check)
{
  fd_ = check.fd;
  helper_ = check.helper;
  return true;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a path and a password are both C strings
bool Check::start(const char* helperPath, const char* password, size_t length, StartFailure* failure)
{
  StartedCheck check{-1, Helper{0, -1}};
  return !running() && start_check(helperPath, password, length, &check, failure) && started(check);
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a path and a service are both C strings
bool Check::converse(const char* helperPath, const char* service, StartFailure* failure)
{
  StartedCheck check{-1, Helper{0, -1}};
  return !running() && start_conversation(helperPath, service, &check, failure) && started(check);
}

bool Check::receive(bool block)
{
  if (fd_ < 0)
    return true;
  // What was taken goes first, so that only what is pending counts below.
  if (taken_ > 0) {
    std::memmove(bytes_, bytes_ + taken_, length_ - taken_);
    length_ -= taken_;
    taken_ = 0;
  }
  bool got_any = false;
  for (;;) {
    char chunk[kReadChunk];
    const ssize_t got = read(fd_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0 && errno == EAGAIN) {
      if (!block || got_any)
        return false;
      pollfd watch{fd_, POLLIN, 0};
      static_cast<void>(poll(&watch, 1, -1));
      continue;
    }
    if (got <= 0 || length_ + static_cast<size_t>(got) > channel::kMaxReplyBytes)
      return true;  // end of channel, an error, or more than a helper sends
    void* grown = std::realloc(bytes_, length_ + static_cast<size_t>(got));
    if (!grown)
      return true;
    bytes_ = static_cast<char*>(grown);
    std::memcpy(bytes_ + length_, chunk, static_cast<size_t>(got));
    length_ += static_cast<size_t>(got);
    got_any = true;
  }
}

int Check::take_record(channel::Record* record)
{
  const long taken = channel::next_record(bytes_ + taken_, length_ - taken_, record);
  if (taken <= 0)
    return taken < 0 ? -1 : 0;
  taken_ += static_cast<size_t>(taken);
  return 1;
}

void Check::drop_bytes()
{
  if (bytes_)
    explicit_bzero(bytes_, length_);
  std::free(bytes_);
  bytes_ = nullptr;
  length_ = 0;
  taken_ = 0;
}

void Check::finish(Reaper& reaper)
{
  if (fd_ >= 0)
    close(fd_);
  fd_ = -1;
  reaper.adopt(helper_);
  drop_bytes();
}

}  // namespace lockauth
