// corvane-welcome-screen: the desktop's first-run window.
#include "failure_report.h"
#include "my_app.h"

#include <glibmm/exceptionhandler.h>
#include <gtk/gtk.h>
#include <gtkmm/main.h>
#include <gtksourceview/gtksource.h>

#include <glib/gi18n.h>

#include <filesystem>
#include <optional>
#include <string>

namespace {

// The translations, found relative to the program: <prefix>/share/locale
// beside <prefix>/bin when installed, and the build tree's share/locale when
// started from there; otherwise the configured directory.
std::string localeDir()
{
  std::error_code failed;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", failed);
  if (!failed) {
    const auto beside = program.parent_path().parent_path() / "share" / "locale";
    if (std::filesystem::is_directory(beside, failed))
      return beside.string();
  }
  return WELCOME_LOCALE_DIR;
}

}  // namespace

// The application object, alive until the process ends.
welcome::MyApp* gui = nullptr;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

int main(int argc, char* argv[])
{
  // GTK first: it reads the text direction from its own translations. GLib
  // turns off every translation, GTK's included, when the program's text
  // domain is set before that and has no catalog for the session's language,
  // and the window then stays left to right in Arabic or Hebrew.
  gtk_init(&argc, &argv);  // without a display GTK says so and exits with status 1

  // The UI definition's texts are translated through the program's text domain.
  bindtextdomain(WELCOME_TEXT_DOMAIN, localeDir().c_str());
  bind_textdomain_codeset(WELCOME_TEXT_DOMAIN, "UTF-8");
  textdomain(WELCOME_TEXT_DOMAIN);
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
