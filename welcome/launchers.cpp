#include "launchers.h"

#include "command_runner.h"
#include "my_app.h"

#include <libintl.h>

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

std::vector<std::string> missingTools(const std::function<bool(const char*)>& onPath,
                                      const std::function<bool(const char*)>& exists)
{
  std::vector<std::string> missing;
  for (const SetupTool& tool : kSetupTools)
    if (!onPath(tool.program) || (tool.file && !exists(tool.file)))
      missing.emplace_back(tool.button);
  return missing;
}

std::vector<std::string> missingTools()
{
  return missingTools(
      [](const char* program) {
        g_autofree char* found = g_find_program_in_path(program);
        return found != nullptr;
      },
      [](const char* file) { return g_file_test(file, G_FILE_TEST_EXISTS) != FALSE; });
}

void MyApp::disableMissingTools()
{
  /* TRANSLATORS: the tooltip of a setup button that cannot be pressed, and what screen readers say of it, when the tool it starts is not installed */
  const char* note = dgettext(WELCOME_TEXT_DOMAIN, "This tool is not installed.");
  for (const std::string& id : missingTools()) {
    auto* button = widget<GtkButton>(id);
    gtk_widget_set_sensitive(GTK_WIDGET(button), FALSE);
    gtk_widget_set_tooltip_text(GTK_WIDGET(button), note);
    atk_object_set_description(gtk_widget_get_accessible(GTK_WIDGET(button)), note);
    // The UI definition may place the note beside the button: a label "<id>_missing".
    GObject* label = gtk_builder_get_object(builder.get(), (id + "_missing").c_str());
    if (label && GTK_IS_WIDGET(label))
      gtk_widget_show(GTK_WIDGET(label));
    missingTools_.insert(id);
  }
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
  // Nothing will open to stand above the window when the tool is not there.
  if (missingTools_.count("driftmark_login"))
    return;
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
