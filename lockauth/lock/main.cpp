// lockauth-lock: locks the screen of any X11 window manager until the user's
// password is accepted, then exits 0.
//
// The program started is a small supervisor that loads no toolkit, so that
// it is quick to start. It makes sure there is one lock per display (a
// second start exits 0 at once), starts the lock process (the program
// lockauth-lock-screen), and starts it again at once if it ends in any other
// way than an accepted password (a crash, any signal), so the screen is
// never left unlocked. For xss-lock's --transfer-sleep-lock, it closes
// XSS_SLEEP_LOCK_FD only once the lock has said it is up: its cover
// painted, the keyboard and the pointer held.
//
// While it runs, the root window's _LOCKAUTH_LOCK_PID names it. The property
// is deleted only when a password has been accepted, so a window manager
// that finds it naming a process that is gone knows the lock was killed and
// locks again.
#include "paths.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

using namespace lockauth;

// How long a second start waits for the running lock to name itself.
constexpr int kNamedWaitMs = 1000;
constexpr int kNamedPollMs = 10;
constexpr useconds_t kMicrosecondsPerMs = 1000;
// A terminal's or a session's signals, which do not end the lock.
constexpr int kIgnored[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP};

// Reports a failure on standard error.
void report(const char* format, const char* what, const char* why = "")
{
  static_cast<void>(std::fprintf(stderr, format, what, why));  // NOLINT(cppcoreguidelines-pro-type-vararg)
}

const char* displayName()
{
  const char* name = std::getenv("DISPLAY");  // NOLINT(concurrency-mt-unsafe): one thread
  return name ? name : "";
}

// An XCB reply, freed as XCB asks.
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, void (*)(void*)>;

template <typename Reply>
ReplyPtr<Reply> owned(Reply* reply)
{
  return ReplyPtr<Reply>(reply, std::free);
}

// The supervisor's own connection to the display, which holds the display's
// one lock for as long as it is open.
class Display {
public:
  Display() : connection_(xcb_connect(nullptr, &screen_)) {}
  ~Display() { xcb_disconnect(connection_); }
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;
  Display(Display&&) = delete;
  Display& operator=(Display&&) = delete;

  // Whether it is open; if so, the root window and the atoms are known.
  bool open()
  {
    if (xcb_connection_has_error(connection_))
      return false;
    fcntl(xcb_get_file_descriptor(connection_), F_SETFD, FD_CLOEXEC);  // the supervisor's alone
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int skip = screen_; skip > 0 && roots.rem > 0; --skip)
      xcb_screen_next(&roots);
    if (roots.rem == 0)
      return false;
    root_ = roots.data->root;
    // Asked all at once, answered in one round trip.
    const xcb_intern_atom_cookie_t asked[] = {intern("_LOCKAUTH_LOCK"), intern("_LOCKAUTH_LOCK_PID"),
                                              intern(kCoveredProperty)};
    xcb_atom_t* atoms[] = {&lockAtom_, &pidAtom_, &coveredAtom_};
    bool known = true;
    for (size_t i = 0; i < sizeof asked / sizeof asked[0]; ++i) {
      const auto reply = owned(xcb_intern_atom_reply(connection_, asked[i], nullptr));
      known = known && reply;
      *atoms[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
    return known;
  }

  // Takes the display's one lock: false when another lockauth-lock holds it.
  bool claim()
  {
    if (owner() != XCB_WINDOW_NONE)
      return false;
    const xcb_window_t window = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(connection_, window, lockAtom_, XCB_CURRENT_TIME);
    return owner() == window;
  }

  // Names this process on the root window for as long as it locks.
  void name()
  {
    const auto pid = static_cast<uint32_t>(getpid());
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, pidAtom_, XCB_ATOM_CARDINAL, kLongFormat, 1, &pid);
    sync();
  }

  void unname()
  {
    xcb_delete_property(connection_, root_, pidAtom_);
    xcb_delete_property(connection_, root_, coveredAtom_);
    sync();
  }

  // Whether the running lock has named itself yet: a second start returns
  // only once it has, so that whoever started it finds the lock by its name.
  bool named()
  {
    const auto reply = owned(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, root_, pidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    return reply && reply->type == XCB_ATOM_CARDINAL && reply->format == kLongFormat && reply->value_len == 1;
  }

private:
  xcb_intern_atom_cookie_t intern(const char* name)
  {
    return xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name);
  }

  xcb_window_t owner()
  {
    const auto reply =
        owned(xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, lockAtom_), nullptr));
    return reply ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
  }

  // Waits until the server has done all that was asked.
  void sync()
  {
    static_cast<void>(owned(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)));
  }

  int screen_ = 0;
  xcb_connection_t* connection_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  xcb_atom_t lockAtom_ = XCB_ATOM_NONE;
  xcb_atom_t pidAtom_ = XCB_ATOM_NONE;
  xcb_atom_t coveredAtom_ = XCB_ATOM_NONE;
};

// xss-lock's sleep descriptor, close-on-exec (ours alone: a lock process that
// held it too would keep the machine awake); -1 when there is none.
int sleepDescriptor()
{
  const char* variable = std::getenv("XSS_SLEEP_LOCK_FD");  // NOLINT(concurrency-mt-unsafe): one thread
  if (!variable)
    return -1;
  const auto fd = static_cast<int>(std::strtol(variable, nullptr, 10));
  return fd >= 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) == 0 ? fd : -1;
}

// A lock process started, and the pipe on which it says it is up.
struct Started {
  pid_t pid = -1;
  int ready = -1;
};

// What the lock processes are started from.
struct Supervisor {
  Path program;      // the lock process's
  int sleepFd = -1;  // xss-lock's, until the lock is up
};

// Starts a lock process; its pid is -1 if it cannot be started. It gets
// the ready pipe as kReadyFd and none of this process's other descriptors
// (close-on-exec): not xss-lock's, which would keep the machine awake, not
// its X connection. It is told this process's pid, and ends with it.
Started launch(const Supervisor& supervisor)
{
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    report("lockauth-lock: cannot start the lock: %s%s\n", std::strerror(errno));  // NOLINT(concurrency-mt-unsafe): one thread
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ready[1], kReadyFd);  // clears close-on-exec, even on itself
  char parent[sizeof "-9223372036854775808"] = {};
  static_cast<void>(std::snprintf(parent, sizeof parent, "%ld", static_cast<long>(getpid())));  // NOLINT(cppcoreguidelines-pro-type-vararg)
  Path program = supervisor.program;
  char* const argv[] = {program.text, parent, nullptr};
  pid_t pid = -1;
  // Spawned as by vfork: the lock process runs at once, with no copy made.
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(ready[1]);
  if (error != 0) {
    close(ready[0]);
    report("lockauth-lock: cannot start the lock: %s%s\n", std::strerror(error));  // NOLINT(concurrency-mt-unsafe): one thread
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

int supervise()
{
  const Path helper = helper_path();
  if (access(helper.text, X_OK) != 0) {
    report("lockauth-lock: cannot check passwords: no helper at %s: %s\n", helper.text, std::strerror(errno));  // NOLINT(concurrency-mt-unsafe): one thread
    return 1;
  }
  const Path program = lock_program_path();
  if (access(program.text, X_OK) != 0) {
    report("lockauth-lock: cannot lock: no lock screen at %s: %s\n", program.text, std::strerror(errno));  // NOLINT(concurrency-mt-unsafe): one thread
    return 1;
  }
  // A terminal's or a session's signals do not end the lock.
  for (const int signal : kIgnored)
    static_cast<void>(std::signal(signal, SIG_IGN));  // NOLINT(concurrency-mt-unsafe): one thread
  Supervisor supervisor{program, sleepDescriptor()};
  unsetenv("XSS_SLEEP_LOCK_FD");  // NOLINT(concurrency-mt-unsafe): one thread. It is this process's alone.

  // The lock process starts at once, while this claims the display: it
  // takes far longer to start than the claim, and is ended if the claim
  // fails before it has shown anything.
  Started lock = launch(supervisor);
  if (lock.pid < 0)
    return 1;
  Display display;
  if (!display.open()) {
    abandon(lock);
    report("lockauth-lock: cannot open the display %s%s\n", displayName());
    return 1;
  }
  if (!display.claim()) {  // locked already
    abandon(lock);
    for (int waited = 0; waited < kNamedWaitMs && !display.named(); waited += kNamedPollMs)
      usleep(kNamedPollMs * kMicrosecondsPerMs);
    return 0;
  }
  display.name();

  for (;;) {
    const int ended = await(lock, supervisor.sleepFd);
    if (ended == 0) {  // the password was accepted
      display.unname();
      return 0;
    }
    if (ended == kCannotLock) {  // not locked, and trying again would not lock either
      display.unname();
      return 1;
    }
    // Ended any other way: locked again at once.
    lock = launch(supervisor);
    if (lock.pid < 0) {
      display.unname();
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
  return supervise();
}
