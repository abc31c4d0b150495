#include "my_app.h"

#include "data_files.h"
#include "first_run.h"

#include <gtksourceview/gtksource.h>

#include <utility>

namespace welcome {
namespace {

constexpr int kWindowWidth = 640;
constexpr int kWindowHeight = 480;
// The icon in the hicolor theme, named as the AppStream metadata names the program.
constexpr char kIconName[] = "org.corvane.welcome_screen";

}  // namespace

MyApp::MyApp(std::optional<PendingOutput> layouts)
    : restartWMcmd("echo 'awesome.restart()' | awesome-client"),
      builder(gtk_builder_new()),
      glade_file(uiFile()),
      pendingLayouts_(std::move(layouts))
{
  // The UI definition may hold source views; their type must exist before it loads.
  g_type_ensure(GTK_SOURCE_TYPE_VIEW);
  g_autoptr(GError) error = nullptr;
  if (!gtk_builder_add_from_file(builder.get(), glade_file.c_str(), &error)) {
    // GLib's XML errors give the line but not the file; builder and file errors name it themselves.
    if (error->domain == G_MARKUP_ERROR)
      throw UiError(glade_file + ": " + error->message);
    throw GlibError(error->message);
  }

  // Without a stack the window still works; Back and Next then report the gap.
  try {
    stack = widget<GtkStack>("stack1");
  } catch (const UiError&) {
    stack = nullptr;
  }

  onClicked<&MyApp::goBack>("Back");
  onClicked<&MyApp::goNext>("Next");
  onClicked<&MyApp::keepBelow>("driftmark_login");
  onClicked<&MyApp::login>("driftmark_login");
  onClicked<&MyApp::howdy>("howdy_setup");
  onClicked<&MyApp::pair>("kdeconnect_begin");
  onClicked<&MyApp::accessibility>("accessibility");
  onClicked<&MyApp::useLightTheme>("lightGTK");
  onClicked<&MyApp::useDarkTheme>("darkGTK");
  onClicked<&MyApp::keyboard>("keyboard");
  disableMissingTools();
  if (stack) {
    auto* turned = +[](GObject* /*stack*/, GParamSpec* /*property*/, gpointer self) {
      try {
        static_cast<MyApp*>(self)->updateNavigation();
      } catch (...) {
        reportFailure();
      }
    };
    g_signal_connect(stack, "notify::visible-child", reinterpret_cast<GCallback>(turned), this);  // NOLINT: GLib's callback type
    updateNavigation();
  }

  refreshKeylang();

  window.reset(widget<GtkWindow>("mainWin"));
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_window_set_wmclass(window.get(), "corvane-welcome", "corvane-welcome");
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_window_resize(window.get(), kWindowWidth, kWindowHeight);
  gtk_window_set_icon_name(window.get(), kIconName);
  auto* closed = +[](GtkWidget* /*window*/, GdkEvent* /*event*/, gpointer self) -> gboolean {
    static_cast<MyApp*>(self)->closeWindow();
    return TRUE;
  };
  g_signal_connect(window.get(), "delete-event", reinterpret_cast<GCallback>(closed), this);  // NOLINT: GLib's callback type
  gtk_widget_show_all(GTK_WIDGET(window.get()));
}

void MyApp::closeWindow()
{
  // Closing the window leaves the desktop as it is and ends the program; the
  // welcome no longer starts by itself at login.
  gtk_widget_hide(GTK_WIDGET(window.get()));
  recordSeenOrReport();
  if (gtk_main_level() > 0)
    gtk_main_quit();
}

void MyApp::recordSeenOrReport() noexcept
{
  // A settings directory that cannot be written only means the welcome
  // comes back at the next login; the window goes on as asked.
  try {
    recordSeen();
  } catch (...) {
    reportFailure();
  }
}

}  // namespace welcome
