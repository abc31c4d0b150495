// lockauth-lock-prompt: the prompt, started by lockauth-lock's
// supervisor (and by nothing else) as
//   lockauth-lock-prompt SUPERVISOR_PID
// with its channel to the supervisor as descriptor kChannelFd. It draws the
// prompt inside the supervisor's cover and checks the password; it says
// "unlocked" on the channel once one is accepted. How it exits says
// nothing: the supervisor believes that record alone.
#include "lock_text.h"
#include "paths.h"
#include "prompt.h"
#include "protocol.h"

#include <gtk/gtk.h>
#include <libintl.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void report(const char* format, const char* what)
{
  static_cast<void>(std::fprintf(stderr, format, what));
}

// Whether this was started by the supervisor, and still is its child: its
// channel is open. From here on this ends with the supervisor, so that a
// supervisor killed outright leaves no prompt behind.
bool supervised(int argc, const char* const argv[])
{
  struct stat channel {};
  if (argc != 2 || fstat(lockauth::lock_protocol::kChannelFd, &channel) != 0 || !S_ISSOCK(channel.st_mode))
    return false;
  return prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && std::to_string(getppid()) == argv[1];
}

}  // namespace

int main(int argc, char* argv[])
{
  using namespace lockauth;
  // The password is typed into this process: no other process of the user
  // may read its memory, and it leaves no core dump.
  prctl(PR_SET_DUMPABLE, 0);
  // A log line to a standard error nobody reads any more (a pipe from a
  // window manager that restarted) must not end the prompt (SIGPIPE).
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  if (!supervised(argc, argv)) {
    report("%s: started by lockauth-lock, not on its own\n", argc > 0 ? argv[0] : "lockauth-lock-prompt");
    return 1;
  }
  fcntl(lock_protocol::kChannelFd, F_SETFD, FD_CLOEXEC);  // not the helper's to hold
  // One program to whoever looks: ps, window managers, screen readers.
  prctl(PR_SET_NAME, lock_protocol::kProgramName);
  g_set_prgname(lock_protocol::kProgramName);

  // It draws with cairo alone: GDK's look for OpenGL visuals would load the
  // GL driver (tens of MB, and time) into every prompt.
  g_setenv("GDK_GL", "disable", TRUE);
  bindtextdomain(kTextDomain, locale_dir().text);
  bind_textdomain_codeset(kTextDomain, "UTF-8");
  if (!gtk_init_check(&argc, &argv)) {
    const char* display = g_getenv("DISPLAY");
    report("lockauth-lock: cannot open the display %s\n", display ? display : "");
    return 1;
  }
  Prompt prompt(helper_path().text, lock_protocol::kChannelFd);
  gtk_main();
  return prompt.unlocked() ? 0 : 1;
}
