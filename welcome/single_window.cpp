/*
 * Settles through an X selection which program on the display shows the window. The constructor
 * leaves either owner_ or other_ nonzero: a later program sends a client message to other_, and
 * the holder's event filter matches it by window and atom, then presents the GTK window given to
 * presentOnRequest.
 */
#include "single_window.h"

#include "claim.h"

#include <gdk/gdkx.h>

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

}  // namespace

SingleWindow::SingleWindow()
{
  Display* display = xDisplay();
  atom_ = XInternAtom(display, kSelection, False);
  owner_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XFlush(display);  // the window exists before the claim's own requests
  const xcb_window_t won = x11::claim_selection(XGetXCBConnection(display), static_cast<xcb_window_t>(owner_),
                                                static_cast<xcb_atom_t>(atom_), nullptr, nullptr);
  if (won != XCB_WINDOW_NONE && won != owner_) {  // another program holds it, or won at the same moment
    other_ = won;
    XDestroyWindow(display, owner_);
    // Zero keeps the destructor from destroying the window a second time.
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
