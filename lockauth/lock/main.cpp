// lockauth-lock: locks the screen of any X11 window manager until the user's
// password is accepted, then exits 0.
//
// The program started is a small supervisor. It makes sure there is one
// lock per display (a second start exits 0 at once), starts the lock itself
// as a process of its own, and starts it again at once if that process
// ends in any other way than an accepted password (a crash, any signal), so
// the screen is never left unlocked. For xss-lock's --transfer-sleep-lock,
// it closes XSS_SLEEP_LOCK_FD only once the lock has said it is up: its
// cover painted, the keyboard and the pointer held.
//
// While it runs, the root window's _LOCKAUTH_LOCK_PID names it. The property
// is deleted only when a password has been accepted, so a window manager
// that finds it naming a process that is gone knows the lock was killed and
// locks again.
#include "lock_screen.h"

#include <gtk/gtk.h>
#include <libintl.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// Xlib's macros (None, Status, ...) come after every C++ header.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// How the lock process tells the supervisor that it cannot lock at all.
constexpr int kCannotLock = 2;
// The descriptor on which the lock process says it is up.
constexpr int kReadyFd = 3;
constexpr char kLockerVariable[] = "LOCKAUTH_LOCK_PROCESS";
constexpr char kPidProperty[] = "_LOCKAUTH_LOCK_PID";
// A property of C longs, as Xlib takes format 32.
constexpr int kLongFormat = 32;
// How long a second start waits for the running lock to name itself.
constexpr int kNamedWaitMs = 1000;
constexpr int kNamedPollMs = 10;

std::string programDir()
{
  g_autofree char* program = g_file_read_link("/proc/self/exe", nullptr);
  if (!program)
    return {};
  g_autofree char* dir = g_path_get_dirname(program);
  return dir;
}

// lockauth's helper: beside this program in the build tree, else where it
// is installed.
std::string helperPath()
{
  g_autofree char* beside = g_build_filename(programDir().c_str(), "lockauth", "lockauth-check", nullptr);
  if (g_file_test(beside, G_FILE_TEST_IS_EXECUTABLE))
    return beside;
  return LOCKAUTH_HELPER_PATH;
}

std::string localeDir()
{
  g_autofree char* beside = g_build_filename(programDir().c_str(), "lua", "lockauth", "locale", nullptr);
  if (g_file_test(beside, G_FILE_TEST_IS_DIR))
    return beside;
  return LOCKAUTH_LOCK_LOCALE_DIR;
}

// Reports a failure on standard error.
void report(const char* format, const char* what, const char* why = "")
{
  static_cast<void>(std::fprintf(stderr, format, what, why));  // NOLINT(cppcoreguidelines-pro-type-vararg)
}

const char* displayName()
{
  return g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "";
}

// The lock process. It ends with the supervisor that started it (named in
// the variable), so that a supervisor killed outright leaves no lock behind
// holding the grabs of the one started in its place.
int runLock(int argc, char* argv[])
{
  const auto supervisor = static_cast<pid_t>(g_ascii_strtoll(g_getenv(kLockerVariable), nullptr, 10));
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != supervisor)
    return 1;
  static_cast<void>(prctl(PR_SET_NAME, "lockauth-lock"));  // started as "exe"
  bindtextdomain("lockauth", localeDir().c_str());
  bind_textdomain_codeset("lockauth", "UTF-8");
  if (!gtk_init_check(&argc, &argv)) {
    report("lockauth-lock: cannot open the display %s%s\n", displayName());
    return kCannotLock;
  }
  lockauth::LockScreen lock(helperPath(), fcntl(kReadyFd, F_GETFD) != -1 ? kReadyFd : -1);
  gtk_main();
  return lock.unlocked() ? 0 : 1;
}

// Starts the lock process with `ready` as its descriptor 3.
pid_t startLock(char* argv0, int ready)
{
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ready, kReadyFd);
  const std::string supervisor = std::to_string(getpid());
  g_auto(GStrv) environment = g_environ_setenv(g_get_environ(), kLockerVariable, supervisor.c_str(), TRUE);
  environment = g_environ_unsetenv(environment, "XSS_SLEEP_LOCK_FD");
  char* const args[] = {argv0, nullptr};
  pid_t pid = 0;
  const int error = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, args, environment);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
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
  XDeleteProperty(display, DefaultRootWindow(display), XInternAtom(display, "_LOCKAUTH_LOCK_COVERED", False));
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

// Runs one lock process. Closes `sleepFd` (and sets it to -1) once the lock
// says it is up. Returns how it ended: 0 unlocked, kCannotLock, or anything
// else for a lock that died.
int runOneLock(char* argv0, int& sleepFd)
{
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0)
    return kCannotLock;
  const pid_t lock = startLock(argv0, ready[1]);
  close(ready[1]);
  if (lock < 0) {
    close(ready[0]);
    report("lockauth-lock: cannot start the lock: %s%s\n", g_strerror(errno));
    return kCannotLock;
  }
  char up = 0;
  ssize_t got = 0;
  do {
    got = read(ready[0], &up, 1);
  } while (got < 0 && errno == EINTR);
  if (got == 1 && sleepFd >= 0) {  // up: the machine may sleep now
    close(sleepFd);
    sleepFd = -1;
  }
  close(ready[0]);
  int status = 0;
  while (waitpid(lock, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status))
    return WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == kCannotLock ? WEXITSTATUS(status) : 1;
  return 1;
}

int supervise(char* argv0)
{
  // The connection holds the display's lock for as long as the program runs.
  const std::unique_ptr<Display, int (*)(Display*)> connection(XOpenDisplay(nullptr), XCloseDisplay);
  Display* display = connection.get();
  if (!display) {
    report("lockauth-lock: cannot open the display %s%s\n", displayName());
    return 1;
  }
  const std::string helper = helperPath();
  if (access(helper.c_str(), X_OK) != 0) {
    report("lockauth-lock: cannot check passwords: no helper at %s: %s\n", helper.c_str(), g_strerror(errno));
    return 1;
  }
  if (!claimDisplay(display)) {  // locked already
    for (int waited = 0; waited < kNamedWaitMs && !lockNamed(display); waited += kNamedPollMs)
      g_usleep(kNamedPollMs * G_TIME_SPAN_MILLISECOND);
    return 0;
  }
  nameLock(display);

  // A terminal's or a session's signals do not end the lock.
  for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP})
    static_cast<void>(std::signal(signal, SIG_IGN));  // NOLINT(concurrency-mt-unsafe): one thread
  int sleepFd = sleepDescriptor();
  for (;;) {
    const int ended = runOneLock(argv0, sleepFd);
    if (ended == 0) {  // the password was accepted
      unnameLock(display);
      return 0;
    }
    if (ended == kCannotLock) {  // not locked, and trying again would not lock either
      unnameLock(display);
      return 1;
    }
    // Ended any other way: locked again at once.
  }
}

}  // namespace

int main(int argc, char* argv[])
{
  if (g_getenv(kLockerVariable))
    return runLock(argc, argv);
  if (argc > 1) {
    report("%s%s", "usage: lockauth-lock\nLocks the screen until the user's password is accepted.\n");
    return std::strcmp(argv[1], "--help") == 0 ? 0 : 1;
  }
  return supervise(argv[0]);
}
