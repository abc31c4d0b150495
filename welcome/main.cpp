// corvane-welcome-screen: the desktop's first-run window.
#include "command_runner.h"
#include "data_files.h"
#include "failure_report.h"
#include "keylang.h"
#include "my_app.h"

#include <gtk/gtk.h>
#include <gtksourceview/gtksource.h>

#include <glib/gi18n.h>

#include <csignal>
#include <cstdio>
#include <optional>
#include <utility>

// The application object, alive until the process ends.
welcome::MyApp* gui = nullptr;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

namespace {

// The program's name on the session bus, as the AppStream metadata names it.
constexpr char kApplicationId[] = "org.corvane.welcome_screen";

// One window per session. Registered on the session bus, the program is the
// first one there, and a later start's activation reaches it; or it is a
// later start, which hands its activation over and ends. Without a session
// bus the program runs on its own.
class SingleWindow {
public:
  SingleWindow() : application_(g_application_new(kApplicationId, G_APPLICATION_DEFAULT_FLAGS))
  {
    g_autoptr(GError) error = nullptr;
    // The bus said something unexpected: the window opens all the same.
    if (!g_application_register(application_, nullptr, &error))
      static_cast<void>(std::fprintf(stderr, "%s\n", error->message));  // NOLINT(cppcoreguidelines-pro-type-vararg)
  }
  ~SingleWindow() { g_object_unref(application_); }
  SingleWindow(const SingleWindow&) = delete;
  SingleWindow& operator=(const SingleWindow&) = delete;
  SingleWindow(SingleWindow&&) = delete;
  SingleWindow& operator=(SingleWindow&&) = delete;

  // Whether a window of this session is open already.
  [[nodiscard]] bool openElsewhere() const { return g_application_get_is_remote(application_) != FALSE; }

  // Asks the open window to come forward, and waits until the request is sent.
  void presentOpenWindow() const
  {
    g_application_activate(application_);
    if (GDBusConnection* bus = g_application_get_dbus_connection(application_))
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }

  // Brings `window` forward whenever a later start asks.
  void presentOnActivation(GtkWindow* window)
  {
    g_signal_connect_swapped(application_, "activate", G_CALLBACK(gtk_window_present), window);
  }

private:
  GApplication* application_;
};

}  // namespace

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
  // The session bus, where the program learns whether its window is open
  // already, is connected to meanwhile as well.
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, nullptr, nullptr);
  gtk_init(&argc, &argv);  // without a display GTK says so and exits with status 1

  SingleWindow single;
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
  std::optional<welcome::MyApp> app;
  try {
    app.emplace(std::move(layouts));
  } catch (...) {
    welcome::reportFailure();
    return 1;
  }
  gui = &*app;
  single.presentOnActivation(app->window.get());

  gtk_main();
  gui = nullptr;
  return 0;
}
