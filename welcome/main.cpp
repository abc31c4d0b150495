// corvane-welcome-screen: the desktop's first-run window.
#include "command_runner.h"
#include "failure_report.h"
#include "keylang.h"
#include "my_app.h"

#include <gtk/gtk.h>
#include <gtksourceview/gtksource.h>

#include <glib/gi18n.h>

#include <optional>
#include <string>
#include <utility>

namespace {

// The translations, found relative to the program: <prefix>/share/locale
// beside <prefix>/bin when installed, and the build tree's share/locale when
// started from there; otherwise the configured directory.
std::string localeDir()
{
  g_autofree char* program = g_file_read_link("/proc/self/exe", nullptr);
  if (program) {
    g_autofree char* bin = g_path_get_dirname(program);
    g_autofree char* prefix = g_path_get_dirname(bin);
    const char* parts[] = {prefix, "share", "locale", nullptr};
    g_autofree char* beside = g_build_filenamev(const_cast<char**>(parts));  // NOLINT: GLib only reads them
    if (g_file_test(beside, G_FILE_TEST_IS_DIR))
      return beside;
  }
  return WELCOME_LOCALE_DIR;
}

}  // namespace

// The application object, alive until the process ends.
welcome::MyApp* gui = nullptr;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

int main(int argc, char* argv[])
{
  // The keyboard layouts are read while GTK starts: dconf runs meanwhile, and
  // its output is collected when the label is first filled.
  welcome::PendingOutput layouts({"dconf", "read", welcome::kLayoutsKey});

  // GTK first: it reads the text direction from its own translations. GLib
  // turns off every translation, GTK's included, when the program's text
  // domain is set before that and has no catalog for the session's language,
  // and the window then stays left to right in Arabic or Hebrew.
  gtk_init(&argc, &argv);  // without a display GTK says so and exits with status 1

  // The UI definition's texts are translated through the program's text domain.
  bindtextdomain(WELCOME_TEXT_DOMAIN, localeDir().c_str());
  bind_textdomain_codeset(WELCOME_TEXT_DOMAIN, "UTF-8");
  textdomain(WELCOME_TEXT_DOMAIN);
  gtk_source_init();

  // A failure at start-up is reported as a failing handler is, and ends the program.
  std::optional<welcome::MyApp> app;
  try {
    app.emplace(std::move(layouts));
  } catch (...) {
    welcome::reportFailure();
    return 1;
  }
  gui = &*app;

  gtk_main();
  gui = nullptr;
  return 0;
}
