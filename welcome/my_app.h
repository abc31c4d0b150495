// The welcome screen's application object: its window, its pages and the
// handlers behind every button.
#pragma once

#include "launchers.h"
#include "navigation.h"
#include "ui_lookup.h"

#include <gtkmm/builder.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>
#include <sigc++/trackable.h>

#include <memory>
#include <string>

namespace welcome {

class MyApp : public sigc::trackable {
public:
  // Loads the UI definition from the working directory, wires every button,
  // fills the keyboard-language label and shows the window. Throws
  // Glib::Error when the UI file cannot be loaded and UiError when an
  // object the program needs is missing or of the wrong kind.
  MyApp();
  ~MyApp() = default;
  MyApp(const MyApp&) = delete;
  MyApp& operator=(const MyApp&) = delete;
  MyApp(MyApp&&) = delete;
  MyApp& operator=(MyApp&&) = delete;

  // Page navigation; Next on the last page finishes the welcome.
  void goBack();
  void goNext();
  // Restarts the window manager and ends the process with status 0.
  [[noreturn]] void endWelcome();

  // Setup launchers.
  void login();
  void howdy();
  void pair();
  void accessibility();
  void keyboard();
  void changeTheme(ThemeVariant variant);

  // Shows the configured keyboard layouts in the "keylang" label.
  void refreshKeylang();

  const std::string restartWMcmd;
  const Glib::RefPtr<Gtk::Builder> builder;
  const std::string glade_file;
  Gtk::Stack* stack = nullptr;  // null when the UI definition has no "stack1"
  std::unique_ptr<Gtk::Window> window;
  // Whether the window was asked to stay below others. A window manager drops
  // that state when the window is withdrawn, so it is asked again on each show.
  bool keptBelow = false;

private:
  template <class W>
  W* widget(const std::string& id) const
  {
    return lookup<W>(builder, id, glade_file);
  }
  void onClicked(const std::string& buttonId, const sigc::slot<void>& handler);
  void keepBelow();
  void turnPage(Direction direction);
  void hideThenShow();
  bool onCloseRequest(GdkEventAny* event);
};

}  // namespace welcome
