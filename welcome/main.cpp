// corvane-welcome-screen: the desktop's first-run window.
#include "command_runner.h"
#include "data_files.h"
#include "failure_report.h"
#include "keylang.h"
#include "welcome_window.h"
#include "single_window.h"

#include <gtk/gtk.h>
#include <gtksourceview/gtksource.h>

#include <glib/gi18n.h>

#include <csignal>
#include <optional>
#include <utility>

// The application object, alive until the process ends.
welcome::WelcomeWindow* gui = nullptr;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

int main(int argc, char* argv[])
{
  // The program waits for the children it starts: a parent that ignores
  // SIGCHLD would have their statuses thrown away.
  static_cast<void>(std::signal(SIGCHLD, SIG_DFL));

  // The keyboard layouts are read while GTK starts: dconf runs meanwhile, and
  // its output is collected when the label is first filled.
  std::optional<welcome::PendingOutput> layouts;
  layouts.emplace(std::vector<std::string>{"dconf", "read", welcome::kLayoutsKey});

  // GTK first: it reads the text direction from its own translations. GLib
  // turns off every translation, GTK's included, when the program's text
  // domain is set before that and has no catalog for the session's language,
  // and the window then stays left to right in Arabic or Hebrew.
  gtk_init(&argc, &argv);  // without a display GTK says so and exits with status 1

  // One window per display: a second start brings the open one forward.
  welcome::SingleWindow single;
  if (single.openElsewhere()) {
    single.presentOpenWindow();
    return 0;
  }

  // The UI definition's texts are translated through the program's text domain.
  bindtextdomain(WELCOME_TEXT_DOMAIN, welcome::localeDir().c_str());
  bind_textdomain_codeset(WELCOME_TEXT_DOMAIN, "UTF-8");
  textdomain(WELCOME_TEXT_DOMAIN);
  gtk_source_init();

  // A failure at start-up is reported as a failing handler is, and ends the program.
  std::optional<welcome::WelcomeWindow> app;
  try {
    app.emplace(std::move(layouts));
  } catch (...) {
    welcome::reportFailure();
    return 1;
  }
  gui = &*app;
  single.presentOnRequest(app->window());

  gtk_main();
  gui = nullptr;
  return 0;
}
