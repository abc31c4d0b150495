#include "my_app.h"

#include <glibmm/markup.h>
#include <gtk/gtk.h>
#include <gtkmm/button.h>
#include <gtksourceview/gtksource.h>

namespace welcome {
namespace {

constexpr int kWindowWidth = 640;
constexpr int kWindowHeight = 480;

}  // namespace

MyApp::MyApp()
    : restartWMcmd("echo 'awesome.restart()' | awesome-client"),
      builder(Gtk::Builder::create()),
      glade_file("ui/main.glade")
{
  // The UI definition may hold source views; their type must exist before it loads.
  g_type_ensure(GTK_SOURCE_TYPE_VIEW);
  try {
    builder->add_from_file(glade_file);
  } catch (const Glib::MarkupError& error) {
    // GLib's XML errors give the line but not the file; builder and file errors name it themselves.
    throw UiError(glade_file + ": " + error.what());
  }

  // Without a stack the window still works; Back and Next then report the gap.
  try {
    stack = widget<Gtk::Stack>("stack1");
  } catch (const UiError&) {
    stack = nullptr;
  }

  onClicked("Back", sigc::mem_fun(*this, &MyApp::goBack));
  onClicked("Next", sigc::mem_fun(*this, &MyApp::goNext));
  onClicked("driftmark_login", [this] { keepBelow(); });
  onClicked("driftmark_login", sigc::mem_fun(*this, &MyApp::login));
  onClicked("howdy_setup", sigc::mem_fun(*this, &MyApp::howdy));
  onClicked("kdeconnect_begin", sigc::mem_fun(*this, &MyApp::pair));
  onClicked("accessibility", sigc::mem_fun(*this, &MyApp::accessibility));
  onClicked("lightGTK", [this] { changeTheme(ThemeVariant::Light); });
  onClicked("darkGTK", [this] { changeTheme(ThemeVariant::Dark); });
  onClicked("keyboard", sigc::mem_fun(*this, &MyApp::keyboard));

  refreshKeylang();

  window.reset(widget<Gtk::Window>("mainWin"));
  window->set_wmclass("corvane-welcome", "corvane-welcome");
  window->resize(kWindowWidth, kWindowHeight);
  window->signal_delete_event().connect(sigc::mem_fun(*this, &MyApp::onCloseRequest));
  window->show_all();
}

void MyApp::onClicked(const std::string& buttonId, const sigc::slot<void>& handler)
{
  widget<Gtk::Button>(buttonId)->signal_clicked().connect(handler);
}

bool MyApp::onCloseRequest(GdkEventAny* /*event*/)
{
  // Closing the window leaves the desktop as it is and ends the program.
  window->hide();
  if (gtk_main_level() > 0)
    gtk_main_quit();
  return true;
}

}  // namespace welcome
