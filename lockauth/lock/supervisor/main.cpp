// lockauth-lock: locks the screen of any X11 window manager until the user's
// password is accepted, then exits 0.
//
// This program is the lock's supervisor, and it holds the screen for the
// whole lock: it loads nothing but the C library and XCB, keeps its cover
// over everything (cover.h: inside the Composite extension's overlay window
// where the server has one), grabs the keyboard and the pointer on the root
// window, which no other client can make unviewable, and keeps all of it
// however other clients try to take it. It never draws a prompt. The
// prompt (lockauth-lock-prompt) draws in a window inside the cover and gets
// the keys from here; it may crash, hang or be killed at any time without
// anything being freed: it is started again (with a growing pause, for as
// long as the display lives), and the lock ends only on its explicit
// "unlocked" record. protocol.h says what the two say to each other.
//
// One lock per display: a second start while a lock of this user (identity.h)
// holds the screen, as the X server shows it, exits 0 once that one has
// named itself; a process that only looks like one does not stop it. For xss-lock's
// --transfer-sleep-lock, it closes XSS_SLEEP_LOCK_FD once the cover is on
// the screen and both grabs are held. SIGTERM ends the lock; a terminal's
// signals do not. A connection the server closed (another client's
// KillClient) is opened again, and the lock goes on; only a display that
// is gone ends it.
//
// While it runs, the root window's _LOCKAUTH_LOCK_PID names it. The property
// is deleted only when the lock ends by itself (a password accepted, or
// SIGTERM), so a window manager that finds it naming a process that is gone
// knows the lock was killed and locks again.
#include "log.h"
#include "lock_text.h"
#include "options.h"
#include "paths.h"
#include "protocol.h"
#include "supervisor.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace lockauth;
namespace proto = lockauth::lock_protocol;
using lock_log::cannot_lock;
using lock_log::line;

// A terminal's or a session's signals, which do not end the lock; and
// SIGPIPE, which a log line to a standard error nobody reads any more (a
// pipe from a window manager that restarted) would end it with.
constexpr int kIgnored[] = {SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGPIPE};

// xss-lock's sleep descriptor, close-on-exec (ours alone: a prompt that
// held it too would keep the machine awake); -1 when there is none, or when
// the variable is not a whole number above 2 (the standard streams are not
// ours to close).
int sleepDescriptor()
{
  const char* variable = std::getenv("XSS_SLEEP_LOCK_FD");
  if (!variable)
    return -1;
  char* end = nullptr;
  errno = 0;
  const long fd = std::strtol(variable, &end, 10);
  if (errno != 0 || end == variable || *end != '\0' || fd <= 2 || fd > INT32_MAX) {
    line("XSS_SLEEP_LOCK_FD=%s is not a descriptor above 2: ignored", variable);
    return -1;
  }
  return fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC) == 0 ? static_cast<int>(fd) : -1;
}

// The token whoever started the lock gave it for the "covered" word; 0 when
// none (or not a number from 1 to 2^32 - 1).
uint32_t coveredToken()
{
  const char* variable = std::getenv(proto::kTokenVariable);
  if (!variable)
    return 0;
  char* end = nullptr;
  errno = 0;
  const unsigned long long token = std::strtoull(variable, &end, 10);
  const bool valid = errno == 0 && end != variable && *end == '\0' && token > 0 && token <= UINT32_MAX;
  return valid ? static_cast<uint32_t>(token) : 0;
}

// A standard stream taken over for the window manager that started the
// lock (close-on-exec: the prompt's is /dev/null); -1 when it is not a pipe.
int windowManagersStream(int stream)
{
  struct stat status {};
  if (fstat(stream, &status) != 0 || !S_ISFIFO(status.st_mode))
    return -1;
  const int kept = fcntl(stream, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    static_cast<void>(dup2(null, stream));
    close(null);
  }
  return kept;
}

// What the window manager that started the lock while holding the keyboard
// gave it (protocol.h); nothing when it gave no token.
Starter starter()
{
  Starter given;
  given.token = coveredToken();
  unsetenv(proto::kTokenVariable);  // nor is the token the prompt's
  if (given.token == 0)
    return given;
  given.keys = windowManagersStream(STDIN_FILENO);
  given.words = windowManagersStream(STDOUT_FILENO);
  if (given.words >= 0)
    static_cast<void>(fcntl(given.words, F_SETFL, fcntl(given.words, F_GETFL) | O_NONBLOCK));
  return given;
}

}  // namespace

int main(int argc, char* argv[])
{
  using namespace lockauth;
  // Typed keys pass through this process: no other process of the user may
  // read its memory, and it leaves no core dump.
  prctl(PR_SET_DUMPABLE, 0);
  // In the user's language from the first word, the options' included.
  static_cast<void>(setlocale(LC_ALL, ""));
  static_cast<void>(bindtextdomain(kTextDomain, locale_dir().text));
  Options options;
  if (const int status = read_options(argc, argv, options); status >= 0)
    return status;
  // Standard error read by a parent through a pipe (awesome's side does)
  // never holds the lock up: a line it cannot take at once is dropped.
  struct stat error {};
  if (fstat(STDERR_FILENO, &error) == 0 && S_ISFIFO(error.st_mode))
    static_cast<void>(fcntl(STDERR_FILENO, F_SETFL, fcntl(STDERR_FILENO, F_GETFL) | O_NONBLOCK));
  // A parent that ignored SIGCHLD would leave prompts unwaitable.
  static_cast<void>(std::signal(SIGCHLD, SIG_DFL));
  for (const int signal : kIgnored)
    static_cast<void>(std::signal(signal, SIG_IGN));
  const Path helper = helper_path();
  if (access(helper.text, X_OK) != 0) {
    /* TRANSLATORS: the first %s is where the program was looked for, the second why it is not there */
    cannot_lock("no helper to check passwords at %s: %s", helper.text, std::strerror(errno));
    return proto::kCannotLock;
  }
  const Path program = prompt_path();
  if (access(program.text, X_OK) != 0) {
    /* TRANSLATORS: the first %s is where the program was looked for, the second why it is not there */
    cannot_lock("no prompt program at %s: %s", program.text, std::strerror(errno));
    return proto::kCannotLock;
  }
  sigset_t terminate;
  sigemptyset(&terminate);
  sigaddset(&terminate, SIGTERM);
  sigprocmask(SIG_BLOCK, &terminate, nullptr);
  const int signals = termination_signal();
  if (signals < 0)  // SIGTERM stays pending until it can be read
    line("cannot watch for SIGTERM: %s; trying again while locked", std::strerror(errno));
  const int sleepFd = sleepDescriptor();
  unsetenv("XSS_SLEEP_LOCK_FD");  // this process's alone
  const Starter started = starter();

  int status = proto::kCannotLock;
  {
    Supervisor supervisor(program, options, sleepFd, signals, started);
    supervisor.start_first();
    if (supervisor.open())
      switch (supervisor.claim()) {
      case Supervisor::Claim::Claimed:
        status = supervisor.run();
        break;
      case Supervisor::Claim::Yielded:  // the screen is locked: by the lock of this user that holds it
        status = 0;
        break;
      case Supervisor::Claim::Failed:
        break;
      }
  }
  if (status == kTerminated) {  // ended by SIGTERM, as such
    sigprocmask(SIG_UNBLOCK, &terminate, nullptr);
    static_cast<void>(std::signal(SIGTERM, SIG_DFL));
    static_cast<void>(raise(SIGTERM));
  }
  return status;
}
