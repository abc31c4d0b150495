// lockauth-lock-screen: the lock process, started by lockauth-lock's
// supervisor (and by nothing else) as
//   lockauth-lock-screen SUPERVISOR_PID
// with its ready pipe as descriptor kReadyFd, which it closes once it is up.
// It covers the screen, holds the keyboard and the pointer, and asks for the
// password. It exits 0 once a password is accepted, kCannotLock when it
// cannot lock at all, 1 otherwise.
#include "lock_screen.h"
#include "paths.h"

#include <gtk/gtk.h>
#include <libintl.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void report(const char* format, const char* what)
{
  static_cast<void>(std::fprintf(stderr, format, what));  // NOLINT(cppcoreguidelines-pro-type-vararg)
}

// Whether this was started by the supervisor, and still is its child: its
// ready pipe is open. From here on this ends with the supervisor, so that a
// supervisor killed outright leaves no lock behind holding the grabs of the
// one started in its place.
bool supervised(int argc, const char* const argv[])
{
  struct stat ready {};
  if (argc != 2 || fstat(lockauth::kReadyFd, &ready) != 0 || !S_ISFIFO(ready.st_mode))
    return false;
  return prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && std::to_string(getppid()) == argv[1];
}

}  // namespace

int main(int argc, char* argv[])
{
  using namespace lockauth;
  if (!supervised(argc, argv)) {
    report("%s: started by lockauth-lock, not on its own\n", argc > 0 ? argv[0] : "lockauth-lock-screen");
    return 1;
  }
  fcntl(kReadyFd, F_SETFD, FD_CLOEXEC);  // not the helper's to hold
  // One program to whoever looks: ps, window managers, screen readers.
  prctl(PR_SET_NAME, kProgramName);
  g_set_prgname(kProgramName);

  bindtextdomain("lockauth", locale_dir().text);
  bind_textdomain_codeset("lockauth", "UTF-8");
  if (!gtk_init_check(&argc, &argv)) {
    const char* display = g_getenv("DISPLAY");
    report("lockauth-lock: cannot open the display %s\n", display ? display : "");
    return kCannotLock;
  }
  LockScreen lock(helper_path().text, kReadyFd);
  gtk_main();
  return lock.unlocked() ? 0 : 1;
}
