// Filling the keyboard-language label from dconf.
#include "command_runner.h"
#include "keylang.h"
#include "my_app.h"

#include <libintl.h>

#include <utility>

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
  // dconf's reading started before GTK serves the first fill only. When the
  // label is missing it has run all the same; its output is dropped here.
  std::optional<PendingOutput> early = std::exchange(pendingLayouts_, std::nullopt);
  try {
    auto* label = widget<GtkLabel>("keylang");
    const std::optional<std::string> output = early ? early->collect() : captureOutput({"dconf", "read", kLayoutsKey});
    gtk_label_set_text(label, translated(keylangText(output)).c_str());
  } catch (...) {
    // Whatever went wrong, the label says so; only a missing label escapes.
    gtk_label_set_text(widget<GtkLabel>("keylang"), translated(std::string(kKeylangFallback)).c_str());
  }
}

}  // namespace welcome
