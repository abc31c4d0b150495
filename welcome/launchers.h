// The command lines behind the setup buttons and the theme switch.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace welcome {

inline constexpr char kCloudIntegrationCmd[] = "com.brackwater.ferrowind.driftmark_integration &";
inline constexpr char kFaceSetupEntry[] = "/usr/share/applications/facewarden.desktop";
inline constexpr char kFaceSetupCmd[] = "dex /usr/share/applications/facewarden.desktop";
inline constexpr char kPhonePairingCmd[] = "kdeconnect-app";
inline constexpr char kAccessibilityCmd[] = "mate-at-properties";
inline constexpr char kKeyboardCmd[] = "mate-keyboard-properties";

// What a setup button's command line needs: the program it starts, and the
// file that program opens, if any.
struct SetupTool {
  const char* button;
  const char* program;
  const char* file;  // null when the command opens no file
};
inline constexpr SetupTool kSetupTools[] = {
    {"driftmark_login", "com.brackwater.ferrowind.driftmark_integration", nullptr},
    {"howdy_setup", "dex", kFaceSetupEntry},
    {"kdeconnect_begin", "kdeconnect-app", nullptr},
    {"accessibility", "mate-at-properties", nullptr},
    {"keyboard", "mate-keyboard-properties", nullptr},
};

// The buttons of kSetupTools whose tool is not installed: its program is not
// found by `onPath`, or its file does not pass `exists`. Starts nothing.
std::vector<std::string> missingTools(const std::function<bool(const char*)>& onPath,
                                      const std::function<bool(const char*)>& exists);

// The same, for this machine: PATH and the file system as they are now.
std::vector<std::string> missingTools();

// The two variants of the desktop theme; nothing else can reach the command line.
enum class ThemeVariant { Light, Dark };

// The theme-name suffix of `variant`: "" or "-Dark".
std::string_view themeSuffix(ThemeVariant variant);

// The backgrounded dconf write that selects `variant` of the desktop theme.
std::string themeCommand(ThemeVariant variant);

}  // namespace welcome
