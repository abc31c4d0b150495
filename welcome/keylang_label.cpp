// Filling the keyboard-language label from dconf.
#include "command_runner.h"
#include "keylang.h"
#include "my_app.h"

#include <gtkmm/label.h>

namespace welcome {

void MyApp::refreshKeylang()
{
  try {
    auto* label = widget<Gtk::Label>("keylang");
    label->set_text(keylangText(captureOutput({"dconf", "read", kLayoutsKey})));
  } catch (...) {
    // Whatever went wrong, the label says so; only a missing label escapes.
    widget<Gtk::Label>("keylang")->set_text(std::string(kKeylangFallback));
  }
}

}  // namespace welcome
