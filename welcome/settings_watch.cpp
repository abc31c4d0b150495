// The Appearance page's watch on the settings daemon and the display's
// XSETTINGS manager.
#include "settings_watch.h"

#include "launchers.h"

#include <gdk/gdkx.h>

#include <string>

// Xlib's macros (None, Status, ...) come after every other header.
#include <X11/Xlib.h>

namespace welcome {
namespace {

// The XSETTINGS selection of the display's default screen.
std::string managerSelection(GdkDisplay* display)
{
  return "_XSETTINGS_S" + std::to_string(XDefaultScreen(GDK_DISPLAY_XDISPLAY(display)));
}

}  // namespace

SettingsWatch::SettingsWatch(GdkDisplay* display, Changed changed, void* context)
    : display_(display), changed_(changed), context_(context)
{
  auto* appeared = +[](GDBusConnection* /*bus*/, const gchar* /*name*/, const gchar* /*owner*/, gpointer self) {
    auto* watch = static_cast<SettingsWatch*>(self);
    watch->onBus_ = true;
    watch->tell();
  };
  auto* vanished = +[](GDBusConnection* /*bus*/, const gchar* /*name*/, gpointer self) {
    auto* watch = static_cast<SettingsWatch*>(self);
    watch->onBus_ = false;
    watch->tell();
  };
  busWatch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kSettingsDaemonBus, G_BUS_NAME_WATCHER_FLAGS_NONE, appeared,
                               vanished, this, nullptr);
  if (GDK_IS_X11_DISPLAY(display_)) {
    // GTK asks the server to tell it of every new owner of a selection it
    // has a clipboard object for; this one is only ever read.
    manager_ = gtk_clipboard_get_for_display(display_, gdk_atom_intern(managerSelection(display_).c_str(), FALSE));
    auto* ownerChanged = +[](GtkClipboard* /*clipboard*/, GdkEvent* /*event*/, gpointer self) {
      static_cast<SettingsWatch*>(self)->tell();
    };
    ownerChange_ = g_signal_connect(manager_, "owner-change", G_CALLBACK(ownerChanged), this);
  }
  tell();
}

SettingsWatch::~SettingsWatch()
{
  if (ownerChange_)
    g_signal_handler_disconnect(manager_, ownerChange_);
  if (busWatch_)
    g_bus_unwatch_name(busWatch_);
}

bool SettingsWatch::managerServes() const
{
  if (!GDK_IS_X11_DISPLAY(display_))
    return true;  // not an X display: nothing here can tell
  Display* x = GDK_DISPLAY_XDISPLAY(display_);
  return XGetSelectionOwner(x, XInternAtom(x, managerSelection(display_).c_str(), False)) != 0;
}

void SettingsWatch::tell() const
{
  changed_(applies(), context_);
}

}  // namespace welcome
