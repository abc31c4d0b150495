#include "lock_process.h"

#include "lock_screen.h"
#include "paths.h"

#include <gtk/gtk.h>
#include <libintl.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace lockauth {

int run_lock_process(int argc, char* argv[], pid_t supervisor)
{
  // It ends with its supervisor, so that a supervisor killed outright
  // leaves no lock behind holding the grabs of the one started in its place.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != supervisor)
    return 1;

  const std::string locale = locale_dir();
  bindtextdomain("lockauth", locale.c_str());
  bind_textdomain_codeset("lockauth", "UTF-8");
  if (!gtk_init_check(&argc, &argv)) {
    const char* display = g_getenv("DISPLAY");
    static_cast<void>(std::fprintf(stderr, "lockauth-lock: cannot open the display %s\n",  // NOLINT(cppcoreguidelines-pro-type-vararg)
                                   display ? display : ""));
    return kCannotLock;
  }
  const bool ready = fcntl(kReadyFd, F_GETFD) != -1;
  LockScreen lock(helper_path(), ready ? kReadyFd : -1);
  gtk_main();
  return lock.unlocked() ? 0 : 1;
}

}  // namespace lockauth
