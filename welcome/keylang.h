// The keyboard-language label: what dconf reports, turned into one line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace welcome {

inline constexpr std::string_view kKeylangPrefix = "Current Keyboard Language: ";
inline constexpr std::string_view kKeylangFallback = "Current Keyboard Language: None";
inline constexpr char kLayoutsKey[] = "/org/mate/desktop/peripherals/keyboard/kbd/layouts";

// A printable, ASCII-only rendering of raw bytes: b'...' (or b"..." when the
// bytes hold a single quote and no double quote), with the quote and the
// backslash escaped, \t \n \r named, and every other non-printable byte as \xHH.
std::string displayForm(std::string_view bytes);

// The label text for what `dconf read` of the layouts key printed, or for no
// output at all when dconf could not be run or failed. ['us', 'tr']\n gives
// "Current Keyboard Language: US, TR".
std::string keylangText(const std::optional<std::string>& dconfOutput);

// Whether what dconf printed says the layouts key is unset: nothing at all.
// A new user's key is, while the X server types with its own layouts.
bool layoutsKeyUnset(const std::optional<std::string>& dconfOutput);

// The label text for the layouts the X server uses, from its
// _XKB_RULES_NAMES property (rules, model, layouts, variants and options,
// each ended by a NUL): "us,de" gives "Current Keyboard Language: US, DE".
// Nothing when the property names no layout.
std::optional<std::string> xkbLayoutsText(std::string_view rulesNames);

}  // namespace welcome
