// Filling the keyboard-language label from dconf.
#include "command_runner.h"
#include "keylang.h"
#include "my_app.h"

#include <libintl.h>
#include <gtkmm/label.h>

namespace welcome {
namespace {

// The label's words in the session's language; in English and in the C
// locale they stay exactly as they are.
std::string translated(const std::string& text)
{
  if (text == kKeylangFallback)
    /* TRANSLATORS: shown when the keyboard layouts cannot be read */
    return dgettext(WELCOME_TEXT_DOMAIN, "Current Keyboard Language: None");
  if (text.compare(0, kKeylangPrefix.size(), kKeylangPrefix) == 0)
    /* TRANSLATORS: followed by the configured layouts, such as "US, TR"; keep the space at the end */
    return dgettext(WELCOME_TEXT_DOMAIN, "Current Keyboard Language: ") + text.substr(kKeylangPrefix.size());
  return text;
}

}  // namespace

void MyApp::refreshKeylang()
{
  try {
    auto* label = widget<Gtk::Label>("keylang");
    label->set_text(translated(keylangText(captureOutput({"dconf", "read", kLayoutsKey}))));
  } catch (...) {
    // Whatever went wrong, the label says so; only a missing label escapes.
    widget<Gtk::Label>("keylang")->set_text(translated(std::string(kKeylangFallback)));
  }
}

}  // namespace welcome
