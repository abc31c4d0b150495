#include "launchers.h"

#include "command_runner.h"
#include "my_app.h"

namespace welcome {
namespace {

// The theme command line is these two texts with the variant's suffix between them.
constexpr std::string_view kThemeCmdHead = "dconf write /org/mate/desktop/interface/gtk-theme \"'Corvane";
constexpr std::string_view kThemeCmdTail = "'\" &";

}  // namespace

std::string_view themeSuffix(ThemeVariant variant)
{
  return variant == ThemeVariant::Dark ? "-Dark" : "";
}

std::string themeCommand(ThemeVariant variant)
{
  std::string line(kThemeCmdHead);
  line += themeSuffix(variant);
  line += kThemeCmdTail;
  return line;
}

void MyApp::login()
{
  runCommand(kCloudIntegrationCmd);
}

void MyApp::howdy()
{
  runCommand(kFaceSetupCmd);
}

void MyApp::pair()
{
  hideThenShow();
  runCommand(kPhonePairingCmd);
}

void MyApp::accessibility()
{
  hideThenShow();
  runCommand(kAccessibilityCmd);
}

void MyApp::keyboard()
{
  hideThenShow();
  runCommand(kKeyboardCmd);
  refreshKeylang();  // show the layouts the user just chose
}

void MyApp::changeTheme(ThemeVariant variant)
{
  runCommand(themeCommand(variant));
}

void MyApp::keepBelow()
{
  keptBelow = true;
  gtk_window_set_keep_below(window.get(), TRUE);
}

void MyApp::hideThenShow()
{
  gtk_widget_hide(GTK_WIDGET(window.get()));
  gtk_widget_show_all(GTK_WIDGET(window.get()));
  // Withdrawing the window ended its keep-below state in the window manager
  // and in GTK. Asked again now that the window is shown, the request reaches
  // the window manager after the window is managed anew.
  if (keptBelow)
    gtk_window_set_keep_below(window.get(), TRUE);
}

}  // namespace welcome
