// What lockauth-lock's two programs share: where its parts are (beside the
// supervisor in the build tree, otherwise where they are installed) and how
// they speak to each other and to the window manager.
#pragma once

#include <climits>

namespace lockauth {

// How the lock process tells the supervisor that it cannot lock at all.
constexpr int kCannotLock = 2;
// The descriptor on which the lock process says it is up.
constexpr int kReadyFd = 3;
// The root window's property on which the lock process says its cover is
// up.
constexpr char kCoveredProperty[] = "_LOCKAUTH_LOCK_COVERED";
// The format of 32-bit properties (which Xlib hands over as C longs, XCB
// as 32-bit integers).
constexpr int kLongFormat = 32;
// The name both programs go by, as `ps` and window managers see them.
constexpr char kProgramName[] = "lockauth-lock";

// A path, in a plain buffer: the supervisor links no C++ library, so that
// it starts at once.
struct Path {
  char text[PATH_MAX] = {};
};

// lockauth's helper, which checks passwords.
Path helper_path();
// The lock process's program, which the supervisor starts.
Path lock_program_path();
// The lock's translations.
Path locale_dir();

}  // namespace lockauth
