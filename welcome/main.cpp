// corvane-welcome-screen: the desktop's first-run window.
#include "failure_report.h"
#include "my_app.h"

#include <glibmm/exceptionhandler.h>
#include <gtk/gtk.h>
#include <gtkmm/main.h>
#include <gtksourceview/gtksource.h>

#include <glib/gi18n.h>

#include <optional>

// The application object, alive until the process ends.
welcome::MyApp* gui = nullptr;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

int main(int argc, char* argv[])
{
  // The UI definition's texts are translated through the program's text domain.
  bindtextdomain(WELCOME_TEXT_DOMAIN, WELCOME_LOCALE_DIR);
  bind_textdomain_codeset(WELCOME_TEXT_DOMAIN, "UTF-8");
  textdomain(WELCOME_TEXT_DOMAIN);

  gtk_init(&argc, &argv);  // without a display GTK says so and exits with status 1
  Gtk::Main::init_gtkmm_internals();
  gtk_source_init();

  // A failure at start-up is reported as a failing handler is, and ends the program.
  Glib::add_exception_handler(&welcome::reportFailure);
  std::optional<welcome::MyApp> app;
  try {
    app.emplace();
  } catch (...) {
    welcome::reportFailure();
    return 1;
  }
  gui = &*app;

  gtk_main();
  gui = nullptr;
  return 0;
}
