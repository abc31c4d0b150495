// corvane-welcome-screen: the desktop's first-run window.
#include "failure_report.h"
#include "my_app.h"

#include <glibmm/error.h>
#include <glibmm/exceptionhandler.h>
#include <gtk/gtk.h>
#include <gtkmm/main.h>
#include <gtksourceview/gtksource.h>

#include <glib/gi18n.h>

#include <iostream>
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

  std::optional<welcome::MyApp> app;
  try {
    app.emplace();
  } catch (const Glib::Error& error) {
    std::cerr << error.what() << std::endl;
    return 1;
  } catch (const welcome::UiError& error) {
    std::cerr << error.what() << std::endl;
    return 1;
  }
  gui = &*app;

  Glib::add_exception_handler(&welcome::reportFailure);
  gtk_main();
  gui = nullptr;
  return 0;
}
