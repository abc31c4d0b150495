// Filling the keyboard-language label from dconf.
#include "command_runner.h"
#include "keylang.h"
#include "my_app.h"

#include <gdk/gdkx.h>
#include <libintl.h>

#include <utility>

// Xlib's macros (None, Status, ...) come after every other header.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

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

// The X server's _XKB_RULES_NAMES property: which layouts it types with.
std::string xkbRulesNames()
{
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display))
    return {};
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  gdk_x11_display_error_trap_push(display);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long left = 0;
  unsigned char* value = nullptr;
  constexpr long kLongest = 1024;  // in 32-bit units: far more than any rules names
  const bool read = XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, "_XKB_RULES_NAMES", True), 0, kLongest,
                                       False, XA_STRING, &type, &format, &items, &left, &value) == Success &&
                    value && format == 8;
  std::string names = read ? std::string(reinterpret_cast<const char*>(value), items) : std::string();  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast): bytes of a string property
  if (value)
    XFree(value);
  gdk_x11_display_error_trap_pop_ignored(display);
  return names;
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
    // An unset key (every new user's) means the X server's own layouts.
    const std::optional<std::string> fromServer =
        layoutsKeyUnset(output) ? xkbLayoutsText(xkbRulesNames()) : std::nullopt;
    gtk_label_set_text(label, translated(fromServer ? *fromServer : keylangText(output)).c_str());
  } catch (...) {
    // Whatever went wrong, the label says so; only a missing label escapes.
    gtk_label_set_text(widget<GtkLabel>("keylang"), translated(std::string(kKeylangFallback)).c_str());
  }
}

}  // namespace welcome
