// What lockauth-lock's processes share: where its parts are (beside the
// program in the build tree, otherwise where they are installed) and how
// they speak to each other and to the window manager.
#pragma once

#include <string>

namespace lockauth {

// How the lock process tells the supervisor that it cannot lock at all.
constexpr int kCannotLock = 2;
// The descriptor on which the lock process says it is up.
constexpr int kReadyFd = 3;
// The root window's property on which the drawing process says its cover
// is up.
constexpr char kCoveredProperty[] = "_LOCKAUTH_LOCK_COVERED";
// A property of C longs, as Xlib takes format 32.
constexpr int kLongFormat = 32;

// lockauth's helper, which checks passwords.
std::string helper_path();
// The lock's translations.
std::string locale_dir();

}  // namespace lockauth
