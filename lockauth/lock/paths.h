// Where lockauth-lock's parts are: beside the supervisor in the build tree;
// otherwise where they are installed, found from where the running program
// is (so that a tree installed with `cmake --install --prefix DIR` finds its
// own), and last at the paths configured at build time.
#pragma once

#include <climits>

namespace lockauth {

// A path, in a plain buffer: the supervisor links no C++ library, so that
// it starts at once.
struct Path {
  char text[PATH_MAX] = {};
};

// lockauth's helper, which checks passwords.
Path helper_path();
// The prompt's program, which the supervisor starts.
Path prompt_path();
// The lock's translations.
Path locale_dir();

}  // namespace lockauth
