// lockauth-lock: locks the screen of any X11 window manager until the user's
// password is accepted, then exits 0.
//
// The program started is a small supervisor that never starts GTK. It makes
// sure there is one lock per display (a second start exits 0 at once),
// forks the lock itself as a process of its own, and forks it again at once
// if that process ends in any other way than an accepted password (a crash,
// any signal), so the screen is never left unlocked. For xss-lock's --transfer-sleep-lock,
// it closes XSS_SLEEP_LOCK_FD only once the lock has said it is up: its
// cover painted, the keyboard and the pointer held.
//
// While it runs, the root window's _LOCKAUTH_LOCK_PID names it. The property
// is deleted only when a password has been accepted, so a window manager
// that finds it naming a process that is gone knows the lock was killed and
// locks again.
#include "lock_process.h"
#include "paths.h"

#include <glib.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Xlib's macros (None, Status, ...) come after every C++ header.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using namespace lockauth;

constexpr char kPidProperty[] = "_LOCKAUTH_LOCK_PID";
// How long a second start waits for the running lock to name itself.
constexpr int kNamedWaitMs = 1000;
constexpr int kNamedPollMs = 10;

// Reports a failure on standard error.
void report(const char* format, const char* what, const char* why = "")
{
  static_cast<void>(std::fprintf(stderr, format, what, why));  // NOLINT(cppcoreguidelines-pro-type-vararg)
}

const char* displayName()
{
  return g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "";
}

// Takes the display's one lock: false when another lockauth-lock holds it.
// The connection stays open for the whole lock, and the lock with it.
bool claimDisplay(Display* display)
{
  const Atom lockAtom = XInternAtom(display, "_LOCKAUTH_LOCK", False);
  if (XGetSelectionOwner(display, lockAtom) != None)
    return false;
  const Window owner = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(display, lockAtom, owner, CurrentTime);
  const bool ours = XGetSelectionOwner(display, lockAtom) == owner;
  XFlush(display);
  return ours;
}

// Names this process on the root window for as long as it locks.
void nameLock(Display* display)
{
  const Atom property = XInternAtom(display, kPidProperty, False);
  const long pid = getpid();
  XChangeProperty(display, DefaultRootWindow(display), property, XA_CARDINAL, kLongFormat, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
  XSync(display, False);
}

void unnameLock(Display* display)
{
  XDeleteProperty(display, DefaultRootWindow(display), XInternAtom(display, kPidProperty, False));
  XDeleteProperty(display, DefaultRootWindow(display), XInternAtom(display, kCoveredProperty, False));
  XSync(display, False);
}

// Whether the running lock has named itself yet: a second start returns
// only once it has, so that whoever started it finds the lock by its name.
bool lockNamed(Display* display)
{
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const bool named = XGetWindowProperty(display, DefaultRootWindow(display),
                                        XInternAtom(display, kPidProperty, False), 0, 1, False, XA_CARDINAL,
                                        &type, &format, &count, &after, &data) == Success &&
                     type == XA_CARDINAL && count == 1;
  if (data)
    XFree(data);
  return named;
}

// xss-lock's sleep descriptor, close-on-exec (ours alone: a lock process that
// held it too would keep the machine awake); -1 when there is none.
int sleepDescriptor()
{
  const char* variable = g_getenv("XSS_SLEEP_LOCK_FD");
  if (!variable)
    return -1;
  const auto fd = static_cast<int>(g_ascii_strtoll(variable, nullptr, 10));
  return fd >= 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) == 0 ? fd : -1;
}

// A lock process started, and the pipe on which it says it is up.
struct Started {
  pid_t pid = -1;
  int ready = -1;
};

// What the lock processes are started from.
struct Supervisor {
  int argc = 0;
  char** argv = nullptr;
  int sleepFd = -1;            // xss-lock's, until the lock is up
  Display* display = nullptr;  // once claimed
};

// Starts a lock process, forked from this one (already loaded, so that the
// lock is up as soon as a program of its own would be); its pid is -1 if
// it cannot be started.
Started launch(const Supervisor& supervisor)
{
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    report("lockauth-lock: cannot start the lock: %s%s\n", g_strerror(errno));
    return {};
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // The lock process holds none of the supervisor's descriptors: not
    // xss-lock's (the machine would not sleep), not its X connection.
    close(ready[0]);
    if (supervisor.sleepFd >= 0)
      close(supervisor.sleepFd);
    if (supervisor.display)
      close(ConnectionNumber(supervisor.display));
    g_unsetenv("XSS_SLEEP_LOCK_FD");
    if (ready[1] != kReadyFd && (dup2(ready[1], kReadyFd) < 0 || close(ready[1]) != 0))
      _exit(kCannotLock);
    _exit(run_lock_process(supervisor.argc, supervisor.argv, parent));
  }
  const int error = errno;
  close(ready[1]);
  if (pid < 0) {
    close(ready[0]);
    report("lockauth-lock: cannot start the lock: %s%s\n", g_strerror(error));
    return {};
  }
  return {pid, ready[0]};
}

int reap(pid_t pid)
{
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Waits for a lock process to end. Closes `sleepFd` (and sets it to -1)
// once the lock says it is up. Returns how it ended: 0 unlocked,
// kCannotLock, or anything else for a lock that died.
int await(Started lock, int& sleepFd)
{
  char up = 0;
  ssize_t got = 0;
  do {
    got = read(lock.ready, &up, 1);
  } while (got < 0 && errno == EINTR);
  if (got == 1 && sleepFd >= 0) {  // up: the machine may sleep now
    close(sleepFd);
    sleepFd = -1;
  }
  close(lock.ready);
  const int status = reap(lock.pid);
  if (WIFEXITED(status))
    return WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == kCannotLock ? WEXITSTATUS(status) : 1;
  return 1;
}

// Ends a lock process that is not to lock after all.
void abandon(Started lock)
{
  kill(lock.pid, SIGKILL);
  close(lock.ready);
  reap(lock.pid);
}

int supervise(int argc, char* argv[])
{
  const std::string helper = helper_path();
  if (access(helper.c_str(), X_OK) != 0) {
    report("lockauth-lock: cannot check passwords: no helper at %s: %s\n", helper.c_str(), g_strerror(errno));
    return 1;
  }
  // A terminal's or a session's signals do not end the lock.
  for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP})
    static_cast<void>(std::signal(signal, SIG_IGN));  // NOLINT(concurrency-mt-unsafe): one thread
  Supervisor supervisor{argc, argv, sleepDescriptor()};

  // The lock process starts at once, while this claims the display: it
  // takes far longer to start than the claim, and is ended if the claim
  // fails before it has shown anything.
  Started lock = launch(supervisor);
  if (lock.pid < 0)
    return 1;
  // The connection holds the display's lock for as long as the program runs.
  const std::unique_ptr<Display, int (*)(Display*)> connection(XOpenDisplay(nullptr), XCloseDisplay);
  Display* display = connection.get();
  if (!display) {
    abandon(lock);
    report("lockauth-lock: cannot open the display %s%s\n", displayName());
    return 1;
  }
  if (!claimDisplay(display)) {  // locked already
    abandon(lock);
    for (int waited = 0; waited < kNamedWaitMs && !lockNamed(display); waited += kNamedPollMs)
      g_usleep(kNamedPollMs * G_TIME_SPAN_MILLISECOND);
    return 0;
  }
  nameLock(display);
  supervisor.display = display;

  for (;;) {
    const int ended = await(lock, supervisor.sleepFd);
    if (ended == 0) {  // the password was accepted
      unnameLock(display);
      return 0;
    }
    if (ended == kCannotLock) {  // not locked, and trying again would not lock either
      unnameLock(display);
      return 1;
    }
    // Ended any other way: locked again at once.
    lock = launch(supervisor);
    if (lock.pid < 0) {
      unnameLock(display);
      return 1;
    }
  }
}

}  // namespace

int main(int argc, char* argv[])
{
  if (argc > 1) {
    report("%s%s", "usage: lockauth-lock\nLocks the screen until the user's password is accepted.\n");
    return std::strcmp(argv[1], "--help") == 0 ? 0 : 1;
  }
  return supervise(argc, argv);
}
