/*
 * Watches the supervisor's channel from the GLib main loop and turns each record read into one
 * call on the listener, except a ping, which is answered here with a pong. Key records reach the
 * listener raw; deliver_key, which uses no state of the link, turns one into a GDK event and runs
 * it through GTK's dispatch before returning. A failed or short read ends the watch for good.
 */
#include "supervisor_link.h"

#include <gdk/gdk.h>
#include <glib-unix.h>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace lockauth {
namespace {

// Where XKB keeps the keyboard group in a key event's state.
constexpr unsigned int kGroupShift = 13;
constexpr unsigned int kGroupMask = 3;

}  // namespace

SupervisorLink::SupervisorLink(int fd, Listener& listener) : fd_(fd), listener_(listener)
{
  watch_ = g_unix_fd_add(fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                         +[](gint, GIOCondition, gpointer self) -> gboolean {
                           return static_cast<SupervisorLink*>(self)->onReadable();
                         },
                         this);
}

SupervisorLink::~SupervisorLink()
{
  if (watch_)
    g_source_remove(watch_);
}

bool SupervisorLink::onReadable()
{
  lock_protocol::Record record{};
  const ssize_t got = lock_protocol::receive(fd_, record);
  // A wakeup with nothing to read is no loss of the channel, so the watch stays.
  if (got < 0 && errno == EAGAIN)
    return G_SOURCE_CONTINUE;
  if (got != static_cast<ssize_t>(sizeof record)) {  // the supervisor is gone (or broken): so is this
    // Zeroed before the listener is told: returning G_SOURCE_REMOVE drops the source, and the
    // destructor must not remove it a second time. No member is touched after on_gone().
    watch_ = 0;
    listener_.on_gone();
    return G_SOURCE_REMOVE;
  }
  switch (record.kind) {
  case lock_protocol::kCover:
    listener_.on_cover(record);
    break;
  case lock_protocol::kGrabs:
    listener_.on_grabs(record.a != 0, record.b != 0);
    break;
  case lock_protocol::kKey:
    listener_.on_key(record);
    break;
  case lock_protocol::kBlank:
    listener_.on_blank();
    break;
  case lock_protocol::kWake:
    listener_.on_wake();
    break;
  case lock_protocol::kPing:  // not hung
    tell(lock_protocol::kPong);
    break;
  default:
    break;
  }
  // A key record holds part of what is typed, so it does not stay on the stack.
  explicit_bzero(&record, sizeof record);
  return G_SOURCE_CONTINUE;
}

void SupervisorLink::tell(uint32_t kind, uint32_t a)
{
  const lock_protocol::Record record{kind, a, 0, 0, 0};
  ssize_t sent = 0;
  do {
    // MSG_NOSIGNAL makes a closed peer an error here instead of a SIGPIPE that would end the
    // process; the error is dropped.
    sent = send(fd_, &record, sizeof record, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
}

void SupervisorLink::deliver_key(GtkWidget* window, const lock_protocol::Record& record)
{
  const bool press = record.a != 0;
  const unsigned int keycode = record.b;
  const unsigned int state = record.c;
  const unsigned int time = record.d;
  // A widget not yet realized has no GdkWindow, and the key is then dropped.
  GdkWindow* gdkWindow = gtk_widget_get_window(window);
  if (!gdkWindow)
    return;
  GdkDisplay* display = gdk_display_get_default();
  GdkKeymap* keymap = gdk_keymap_get_for_display(display);
  GdkEvent* event = gdk_event_new(press ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
  GdkEventKey& key = event->key;
  // gdk_event_free() drops a reference to the window, so the event needs its own.
  key.window = GDK_WINDOW(g_object_ref(gdkWindow));
  key.send_event = FALSE;
  key.time = time;
  key.hardware_keycode = static_cast<guint16>(keycode);
  // XKB puts the group (the layout in use) in bits 13 and 14 of the state.
  key.group = static_cast<guint8>((state >> kGroupShift) & kGroupMask);
  // The group goes to the translation separately: state 0x2001 gives group 1 and modifiers 0x0001
  // (Shift).
  auto modifiers = static_cast<GdkModifierType>(state & ~(kGroupMask << kGroupShift));
  guint keyval = GDK_KEY_VoidSymbol;
  // If the keycode maps to nothing, keyval stays VoidSymbol.
  gdk_keymap_translate_keyboard_state(keymap, keycode, modifiers, key.group, &keyval, nullptr, nullptr, nullptr);
  gdk_keymap_add_virtual_modifiers(keymap, &modifiers);
  key.state = modifiers;
  key.keyval = keyval;
  // Shift_L to Hyper_R also spans Control, Caps Lock, Meta, Alt and Super; the others named lie
  // outside that range.
  key.is_modifier = (keyval >= GDK_KEY_Shift_L && keyval <= GDK_KEY_Hyper_R) || keyval == GDK_KEY_ISO_Level3_Shift ||
                    keyval == GDK_KEY_ISO_Level5_Shift || keyval == GDK_KEY_Mode_switch ||
                    keyval == GDK_KEY_Num_Lock;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

}  // namespace lockauth
