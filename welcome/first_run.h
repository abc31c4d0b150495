// Starting once, at a user's first login, the XDG autostart way: the package
// installs an autostart entry for every user, and a user who has finished or
// closed the welcome gets an entry of the same name of their own, with
// Hidden=true, which hides the system's one from then on. A user who deletes
// it gets the welcome again at the next login.
#pragma once

#include <optional>
#include <string>

namespace welcome {

// The file name of the autostart entry, the system's and the user's.
inline constexpr char kAutostartEntryName[] = "corvane-welcome-screen.desktop";

// The user's own entry: $XDG_CONFIG_HOME/autostart/corvane-welcome-screen.desktop.
std::string userAutostartEntry();

// The text of the user's entry that keeps the welcome from starting by
// itself: `existing`, the user's entry when there is one, with Hidden=true
// and everything else of it kept; a new entry when there is none or it is
// not a desktop entry at all.
std::string hiddenAutostartEntry(const std::optional<std::string>& existing);

// Records that the user has seen the welcome, by writing the user's entry
// (atomically; its directory is made when needed). Leaves an entry that
// already says Hidden=true as it is. Throws GlibError when it cannot.
void recordSeen();

}  // namespace welcome
