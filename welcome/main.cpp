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
#include <optional>
#include <utility>

// The application object, alive until the process ends.
welcome::MyApp* gui = nullptr;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

namespace {

// The application's id on the session bus, as the AppStream metadata names it.
constexpr char kApplicationId[] = "org.corvane.welcome_screen";

// What the first activation builds, and how start-up went.
struct Session {
  std::optional<welcome::PendingOutput> layouts;
  std::optional<welcome::MyApp> app;
  int status = 0;
};

// The first activation builds the window; a later one (a second start of the
// program, which hands its activation over and exits) brings it forward.
void activate(GtkApplication* application, Session* session)
{
  if (session->app) {
    gtk_window_present(session->app->window.get());
    return;
  }
  try {
    session->app.emplace(std::exchange(session->layouts, std::nullopt), application);
    gui = &*session->app;
  } catch (...) {
    // A failure at start-up is reported as a failing handler is, and ends the program.
    welcome::reportFailure();
    session->status = 1;
  }
}

}  // namespace

int main(int argc, char* argv[])
{
  // The program waits for the children it starts: a parent that ignores
  // SIGCHLD would have their statuses thrown away.
  static_cast<void>(std::signal(SIGCHLD, SIG_DFL));

  // The keyboard layouts are read while GTK starts: dconf runs meanwhile, and
  // its output is collected when the label is first filled.
  Session session;
  session.layouts.emplace(std::vector<std::string>{"dconf", "read", welcome::kLayoutsKey});

  // GTK first: it reads the text direction from its own translations. GLib
  // turns off every translation, GTK's included, when the program's text
  // domain is set before that and has no catalog for the session's language,
  // and the window then stays left to right in Arabic or Hebrew.
  gtk_init(&argc, &argv);  // without a display GTK says so and exits with status 1

  // The UI definition's texts are translated through the program's text domain.
  bindtextdomain(WELCOME_TEXT_DOMAIN, welcome::localeDir().c_str());
  bind_textdomain_codeset(WELCOME_TEXT_DOMAIN, "UTF-8");
  textdomain(WELCOME_TEXT_DOMAIN);
  gtk_source_init();

  // One window per session: a second start hands its activation to the first
  // program over the session bus and exits 0. Without a session bus the
  // program runs on its own.
  g_autoptr(GtkApplication) application = gtk_application_new(kApplicationId, G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(application, "activate", G_CALLBACK(activate), &session);
  // The program takes no arguments of its own; GTK has taken its options.
  const int status = g_application_run(G_APPLICATION(application), 0, nullptr);
  gui = nullptr;
  return session.status != 0 ? session.status : status;
}
