// The welcome screen's application object: its window, its pages and the
// handlers behind every button.
#pragma once

#include "command_runner.h"
#include "failure_report.h"
#include "launchers.h"
#include "navigation.h"
#include "settings_watch.h"
#include "ui_lookup.h"

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <set>
#include <string>

namespace welcome {

class WelcomeWindow {
public:
  // Loads the UI definition (uiFile()), wires every button, makes the
  // buttons of tools that are not installed insensitive and says so beside
  // them, fills the keyboard-language label and shows the window. Throws
  // GlibError when the UI file cannot be read and UiError when it is not
  // well-formed or an object the program needs is missing or of the wrong
  // kind. `layouts`, when given, is dconf's reading of the keyboard layouts,
  // started earlier; the label's first fill collects it.
  explicit WelcomeWindow(std::optional<PendingOutput> layouts = std::nullopt);
  ~WelcomeWindow();
  WelcomeWindow(const WelcomeWindow&) = delete;
  WelcomeWindow& operator=(const WelcomeWindow&) = delete;
  WelcomeWindow(WelcomeWindow&&) = delete;
  WelcomeWindow& operator=(WelcomeWindow&&) = delete;

  // Page navigation; Next on the last page finishes the welcome.
  void goBack();
  void goNext();
  // Records that the user has seen the welcome, restarts the window manager
  // and ends the process with status 0.
  [[noreturn]] void endWelcome();

  // The theme buttons' work: writes the theme key.
  void changeTheme(ThemeVariant variant);

  // Shows the configured keyboard layouts in the "keylang" label.
  void refreshKeylang();

  // What the tests look at: the UI as loaded, the file it came from, the
  // page stack (null when the UI definition has none) and the window.
  [[nodiscard]] GtkBuilder* builder() const { return builder_.get(); }
  [[nodiscard]] const std::string& gladeFile() const { return gladeFile_; }
  [[nodiscard]] GtkStack* stack() const { return stack_; }
  [[nodiscard]] GtkWindow* window() const { return window_.get(); }

private:
  template <class W>
  [[nodiscard]] W* widget(const std::string& id) const
  {
    return lookup<W>(builder_.get(), id, gladeFile_);
  }

  // Connects the "clicked" signal of `button` to `Handler`. A handler that
  // fails is reported and the main loop goes on.
  template <void (WelcomeWindow::*Handler)()>
  void onClicked(GtkButton* button)
  {
    auto* clicked = +[](GtkButton* /*button*/, gpointer self) {
      try {
        (static_cast<WelcomeWindow*>(self)->*Handler)();
      } catch (...) {
        reportFailure();
      }
    };
    g_signal_connect(button, "clicked", reinterpret_cast<GCallback>(clicked), this);  // NOLINT: GLib's callback type
  }
  template <void (WelcomeWindow::*Handler)()>
  void onClicked(const char* buttonId)
  {
    onClicked<Handler>(widget<GtkButton>(buttonId));
  }

  // The constructor's steps, in order.
  void loadUi();
  void wireButtons();
  void followState();
  void show();

  void useTool(const SetupTool& tool);
  void useLightTheme() { changeTheme(ThemeVariant::Light); }
  void useDarkTheme() { changeTheme(ThemeVariant::Dark); }
  void showChosenTheme();
  void turnPage(Direction direction);
  void updateNavigation();
  void hideThenShow();
  void closeWindow();
  void disableMissingTools();
  void recordSeenOrReport() noexcept;
  // The button `id`, or null when the UI definition has no such button.
  [[nodiscard]] GtkButton* optionalButton(const char* id) const;

  const std::string restartCommand_;
  const GObjectPtr<GtkBuilder> builder_;
  const std::string gladeFile_;
  GtkStack* stack_ = nullptr;  // null when the UI definition has no "stack1"
  WindowPtr window_;
  // Whether the window was asked to stay below others. A window manager drops
  // that state when the window is withdrawn, so it is asked again on each show.
  bool keptBelow_ = false;
  // dconf's reading of the layouts started before GTK, until the first fill.
  std::optional<PendingOutput> pendingLayouts_;
  // Next's own label, put back when it leaves the last page.
  std::string nextLabel_;
  bool nextUnderline_ = false;
  // The buttons whose tool was not installed at start.
  std::set<std::string> missingTools_;
  // GTK's settings, followed for the theme in use while the window lives.
  GtkSettings* settings_ = nullptr;
  gulong themeWatch_ = 0;
  // Whether a chosen theme reaches open windows, followed while the window
  // lives: where it cannot, the Appearance page says it applies once the
  // settings daemon runs.
  std::unique_ptr<SettingsWatch> settingsWatch_;
  void watchSettingsDaemon();
};

}  // namespace welcome
