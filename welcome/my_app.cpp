#include "my_app.h"

#include <gtksourceview/gtksource.h>

#include <utility>

namespace welcome {
namespace {

constexpr int kWindowWidth = 640;
constexpr int kWindowHeight = 480;

}  // namespace

MyApp::MyApp(std::optional<PendingOutput> layouts)
    : restartWMcmd("echo 'awesome.restart()' | awesome-client"),
      builder(gtk_builder_new()),
      glade_file("ui/main.glade"),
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

  refreshKeylang();

  window.reset(widget<GtkWindow>("mainWin"));
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_window_set_wmclass(window.get(), "corvane-welcome", "corvane-welcome");
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_window_resize(window.get(), kWindowWidth, kWindowHeight);
  auto* closed = +[](GtkWidget* /*window*/, GdkEvent* /*event*/, gpointer self) -> gboolean {
    static_cast<MyApp*>(self)->closeWindow();
    return TRUE;
  };
  g_signal_connect(window.get(), "delete-event", reinterpret_cast<GCallback>(closed), this);  // NOLINT: GLib's callback type
  gtk_widget_show_all(GTK_WIDGET(window.get()));
}

void MyApp::closeWindow()
{
  // Closing the window leaves the desktop as it is and ends the program.
  gtk_widget_hide(GTK_WIDGET(window.get()));
  if (gtk_main_level() > 0)
    gtk_main_quit();
}

}  // namespace welcome
