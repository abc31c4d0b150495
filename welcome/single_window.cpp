#include "single_window.h"

#include "claim.h"
#include "client.h"

#include <gdk/gdkx.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

// Xlib's macros (None, Status, ...) come after every other header.
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>

namespace welcome {
namespace {

constexpr char kSelection[] = "_CORVANE_WELCOME";
// A client message of 32-bit items.
constexpr int kLongFormat = 32;

Display* xDisplay()
{
  return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

// The real user `pid` runs as (the first of /proc's "Uid:" numbers); false
// when it does not say.
bool realUid(pid_t pid, uid_t* uid)
{
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const std::string field = "Uid:";
  constexpr int kDecimal = 10;
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, field.size(), field) != 0)
      continue;
    const std::string numbers = line.substr(field.size());
    const char* digits = numbers.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long real = std::strtoul(digits, &end, kDecimal);
    if (errno != 0 || end == digits)
      return false;
    *uid = static_cast<uid_t>(real);
    return true;
  }
  return false;
}

// An owner of the selection is given way to only when the server says its
// window is a client of a process of this user's: anything else (another
// user's client, one over TCP, a server without X-Resource) is a stranger,
// and this program takes the selection and shows its window.
bool ownerIsOurs(xcb_connection_t* connection, xcb_window_t owner, void* /*context*/)
{
  const pid_t pid = x11::client_pid(connection, owner);
  uid_t uid = 0;
  return pid > 0 && realUid(pid, &uid) && uid == getuid();
}

}  // namespace

SingleWindow::SingleWindow()
{
  Display* display = xDisplay();
  atom_ = XInternAtom(display, kSelection, False);
  owner_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XFlush(display);  // the window exists before the claim's own requests
  const xcb_window_t won = x11::claim_selection(XGetXCBConnection(display), static_cast<xcb_window_t>(owner_),
                                                static_cast<xcb_atom_t>(atom_), ownerIsOurs, nullptr);
  if (won != XCB_WINDOW_NONE && won != owner_) {  // another program holds it, or won at the same moment
    other_ = won;
    XDestroyWindow(display, owner_);
    owner_ = 0;
  }
}

SingleWindow::~SingleWindow()
{
  if (window_)
    gdk_window_remove_filter(nullptr, onEvent, this);
  if (owner_)
    XDestroyWindow(xDisplay(), owner_);
}

void SingleWindow::presentOpenWindow() const
{
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = other_;
  event.xclient.message_type = atom_;
  event.xclient.format = kLongFormat;
  // With an empty event mask the X server delivers to the client that created the window.
  XSendEvent(xDisplay(), other_, False, NoEventMask, &event);
  // The caller exits right after this, so the request must leave Xlib's buffer now.
  XSync(xDisplay(), False);
}

void SingleWindow::presentOnRequest(GtkWindow* window)
{
  window_ = window;
  // A null window filters every event; owner_ was made with Xlib, so no GdkWindow exists to attach
  // to.
  gdk_window_add_filter(nullptr, onEvent, this);
}

GdkFilterReturn SingleWindow::onEvent(GdkXEvent* xevent, GdkEvent* /*event*/, gpointer self)
{
  auto* single = static_cast<SingleWindow*>(self);
  const auto* event = static_cast<const XEvent*>(xevent);
  if (event->type != ClientMessage || event->xclient.window != single->owner_ ||
      event->xclient.message_type != single->atom_)
    return GDK_FILTER_CONTINUE;
  gtk_window_present(single->window_);
  return GDK_FILTER_REMOVE;
}

}  // namespace welcome
