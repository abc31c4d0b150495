// The command lines behind the setup buttons and the theme switch.
#pragma once

#include <string>
#include <string_view>

namespace welcome {

inline constexpr char kCloudIntegrationCmd[] = "com.brackwater.ferrowind.driftmark_integration &";
inline constexpr char kFaceSetupCmd[] = "dex /usr/share/applications/facewarden.desktop";
inline constexpr char kPhonePairingCmd[] = "kdeconnect-app";
inline constexpr char kAccessibilityCmd[] = "mate-at-properties";
inline constexpr char kKeyboardCmd[] = "mate-keyboard-properties";

// The two variants of the desktop theme; nothing else can reach the command line.
enum class ThemeVariant { Light, Dark };

// The theme-name suffix of `variant`: "" or "-Dark".
std::string_view themeSuffix(ThemeVariant variant);

// The backgrounded dconf write that selects `variant` of the desktop theme.
std::string themeCommand(ThemeVariant variant);

}  // namespace welcome
