// The setup tools behind the welcome's buttons, and the theme switch.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace welcome {

// The window manager's command-line client: it restarts the desktop at the
// end and opens the window manager's own shortcut help.
inline constexpr char kWindowManagerClient[] = "awesome-client";
// The name the desktop's settings daemon owns on the session bus while it
// runs and applies the theme.
inline constexpr char kSettingsDaemonBus[] = WELCOME_SETTINGS_DAEMON_BUS;
inline constexpr char kFaceSetupEntry[] = "/usr/share/applications/facewarden.desktop";

// A button that starts a desktop tool.
struct SetupTool {
  const char* button;     // the button's id in the UI definition
  const char* program;    // looked up on PATH: without it the button is "not installed"
  const char* file;       // a file the program opens, which must exist too; or null
  const char* arguments;  // after the program on its command line, as shell words; "" for none
  bool waits;             // the window waits for the tool; otherwise it runs in the background
  bool hidesWindow;       // the window hides and shows again first, so the tool opens above it
  bool keepsBelow;        // the window stays below other windows from then on
  bool required;          // every UI definition has this button; the others only the shipped one
};

// One row per button, in the order of the pages. Scripts read the programs
// of this table too (welcome/tests/setup-tools.sh): keep one row per line.
inline constexpr SetupTool kSetupTools[] = {
    // button              program                                           file             arguments        waits  hides  below  required
    {"hotkeys_help",       kWindowManagerClient,                             nullptr,         "'require(\"awful.hotkeys_popup\").show_help()'", false, false, false, false},
    {"driftmark_login",    "com.brackwater.ferrowind.driftmark_integration", nullptr,         "",              false, false, true,  true},
    {"howdy_setup",        "dex",                                            kFaceSetupEntry, kFaceSetupEntry, true,  false, false, true},
    {"kdeconnect_begin",   "kdeconnect-app",                                 nullptr,         "",              true,  true,  false, true},
    {"accessibility",      "mate-at-properties",                             nullptr,         "",              true,  true,  false, true},
    {"keyboard",           "mate-keyboard-properties",                       nullptr,         "",              true,  true,  false, true},
    {"accessibility_help", "mate-at-properties",                             nullptr,         "",              true,  true,  false, false},
};

// The row of `button`; throws std::out_of_range for a button of no tool.
const SetupTool& setupTool(std::string_view button);

// The shell command line that starts `tool`: its program, its arguments,
// and " &" when the window does not wait for it.
std::string toolCommand(const SetupTool& tool);

// The buttons of kSetupTools whose tool is not installed: its program is not
// found by `onPath`, or its file does not pass `exists`. Starts nothing.
std::vector<std::string> missingTools(const std::function<bool(const char*)>& onPath,
                                      const std::function<bool(const char*)>& exists);

// The same, for this machine: PATH and the file system as they are now.
std::vector<std::string> missingTools();

// The two variants of the desktop theme; nothing else can reach the command line.
enum class ThemeVariant { Light, Dark };
inline constexpr ThemeVariant kThemeVariants[] = {ThemeVariant::Light, ThemeVariant::Dark};

// The theme's name: "Corvane" or "Corvane-Dark".
std::string themeName(ThemeVariant variant);

// The variant whose theme is `name`, GTK's gtk-theme-name; nothing for any other theme.
std::optional<ThemeVariant> themeVariantOf(std::string_view name);

// The backgrounded dconf write that selects `variant` of the desktop theme.
std::string themeCommand(ThemeVariant variant);

// Whether a GTK 3 theme `name` is in one of `themeDirs` (each a "themes"
// directory, searched as GTK searches them), by `exists` on its style sheet.
bool themeInstalled(ThemeVariant variant, const std::vector<std::string>& themeDirs,
                    const std::function<bool(const std::string&)>& exists);

// The same, in the directories GTK searches on this machine.
bool themeInstalled(ThemeVariant variant);

}  // namespace welcome
