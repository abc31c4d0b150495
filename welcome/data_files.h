// Where the program's own files are: the UI definition and the translations.
#pragma once

#include <string>

namespace welcome {

// The UI definition as the working directory has it.
inline constexpr char kWorkingDirUiFile[] = "ui/main.glade";

// The UI definition to load: "ui/main.glade" in the working directory when
// there is one (readable or not), otherwise the installed copy beside the
// program (<prefix>/share/corvane-welcome-screen/ui/main.glade for a program
// in <prefix>/bin) when there is one. With neither, "ui/main.glade", whose
// load then fails as it always has.
std::string uiFile();

// The translations: <prefix>/share/locale beside <prefix>/bin when there is
// one (installed, or the build tree), otherwise the configured directory.
std::string localeDir();

}  // namespace welcome
