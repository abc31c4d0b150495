/*
 * Connects a GLib main loop to a descriptor that carries fixed-size records, and GTK to the keys
 * among them. Each wakeup of the watch reads one record and passes it by kind to the listener; a
 * ping is answered here with a pong. The two delivery methods turn a key record into GDK key
 * events and run them through GTK's own dispatch, so widgets handle them like keys from the
 * display. A read that yields no whole record ends the watch for good.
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
  // The watch holds a bare pointer to this object, so the object must stay where it is until the
  // watch is removed. G_IO_HUP and G_IO_ERR wake it even when no data comes.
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
  // Nothing to read after all: the watch stays. Only one record is taken per call; GLib calls
  // again while more are waiting.
  if (got < 0 && errno == EAGAIN)
    return G_SOURCE_CONTINUE;
  if (got != static_cast<ssize_t>(sizeof record)) {  // the supervisor is gone (or broken): so is this
    // Cleared before the listener hears of it: G_SOURCE_REMOVE drops the source, and the
    // destructor must not remove the same id again.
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
  case lock_protocol::kTyped:
    listener_.on_typed(record);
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
  // Key records can carry pieces of a password. explicit_bzero is used since a plain memset of a
  // dying local may be optimised away.
  explicit_bzero(&record, sizeof record);
  return G_SOURCE_CONTINUE;
}

void SupervisorLink::tell(uint32_t kind, uint32_t a)
{
  const lock_protocol::Record record{kind, a, 0, 0, 0};
  ssize_t sent = 0;
  do {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a fatal SIGPIPE;
    // onReadable() is where the closed channel is acted on.
    sent = send(fd_, &record, sizeof record, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
}

namespace {

bool isModifier(guint keyval)
{
  return (keyval >= GDK_KEY_Shift_L && keyval <= GDK_KEY_Hyper_R) || keyval == GDK_KEY_ISO_Level3_Shift ||
         keyval == GDK_KEY_ISO_Level5_Shift || keyval == GDK_KEY_Mode_switch || keyval == GDK_KEY_Num_Lock;
}

// A key event as GTK would make it of one the server sent.
struct Key {
  GdkEventType type;
  guint keyval;
  // Without the group bits, which both callers strip.
  GdkModifierType state;
  guint keycode;
  guint8 group;
  guint32 time;
};

void deliver(GdkWindow* gdkWindow, const Key& made)
{
  GdkDisplay* display = gdk_window_get_display(gdkWindow);
  GdkEvent* event = gdk_event_new(made.type);
  GdkEventKey& key = event->key;
  // gdk_event_free() drops a reference to the window, so the event needs one of its own.
  key.window = GDK_WINDOW(g_object_ref(gdkWindow));
  key.send_event = FALSE;
  key.time = made.time;
  key.hardware_keycode = static_cast<guint16>(made.keycode);
  key.group = made.group;
  key.state = made.state;
  key.keyval = made.keyval;
  key.is_modifier = isModifier(made.keyval);
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

}  // namespace

bool SupervisorLink::deliver_typed(GtkWidget* window, const lock_protocol::Record& record)
{
  GdkWindow* gdkWindow = gtk_widget_get_window(window);
  if (!gdkWindow)
    return false;
  // The key's name, as the window manager gave it: the character it types,
  // or its keysym's name.
  char name[lock_protocol::kLongestTypedKey + 1] = {};
  // The name lies across b, c and d in that order; the spare zero byte in the buffer terminates
  // one that fills all three.
  std::memcpy(name, &record.b, sizeof record.b);
  std::memcpy(name + sizeof record.b, &record.c, sizeof record.c);
  std::memcpy(name + sizeof record.b + sizeof record.c, &record.d, sizeof record.d);
  guint keyval = GDK_KEY_VoidSymbol;
  const char* past = nullptr;
  if (g_utf8_validate(name, -1, &past) && *name != '\0') {
    const gunichar first = g_utf8_get_char(name);
    // One character, such as "a", goes by its code point; a longer name, such as "Return", is
    // looked up as a keysym name.
    keyval = *g_utf8_next_char(name) == '\0' ? gdk_unicode_to_keyval(first) : gdk_keyval_from_name(name);
  }
  explicit_bzero(name, sizeof name);
  if (keyval == GDK_KEY_VoidSymbol || keyval == 0 || isModifier(keyval))
    return false;
  // A key that makes it, where the layout has one (input methods read
  // the keyval, not the key).
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(gdkWindow));
  guint keycode = 0;
  guint8 group = 0;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  // The first key found is taken. With none, keycode and group stay 0 and the keyval alone says
  // what was typed.
  if (gdk_keymap_get_entries_for_keyval(keymap, keyval, &keys, &count) && count > 0) {
    keycode = keys[0].keycode;
    group = static_cast<guint8>(keys[0].group);
  }
  g_free(keys);
  auto state = static_cast<GdkModifierType>(record.a & GDK_MODIFIER_MASK);
  gdk_keymap_add_virtual_modifiers(keymap, &state);
  const guint32 time = gtk_get_current_event_time();
  // One record stands for a whole keystroke here, so both halves are made; deliver_key() gets
  // press and release as separate records.
  deliver(gdkWindow, Key{GDK_KEY_PRESS, keyval, state, keycode, group, time});
  deliver(gdkWindow, Key{GDK_KEY_RELEASE, keyval, state, keycode, group, time});
  return true;
}

void SupervisorLink::deliver_key(GtkWidget* window, const lock_protocol::Record& record)
{
  const bool press = record.a != 0;
  const unsigned int keycode = record.b;
  const unsigned int state = record.c;
  GdkWindow* gdkWindow = gtk_widget_get_window(window);
  if (!gdkWindow)
    return;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(gdkWindow));
  // XKB puts the group (the layout in use) in bits 13 and 14 of the state.
  const auto group = static_cast<guint8>((state >> kGroupShift) & kGroupMask);
  // With state 0x2001, group becomes 1 and modifiers 0x0001 (Shift).
  auto modifiers = static_cast<GdkModifierType>(state & ~(kGroupMask << kGroupShift));
  guint keyval = GDK_KEY_VoidSymbol;
  // Translated before the virtual modifiers are added, so that the lookup sees only the modifiers
  // the record holds.
  gdk_keymap_translate_keyboard_state(keymap, keycode, modifiers, group, &keyval, nullptr, nullptr, nullptr);
  gdk_keymap_add_virtual_modifiers(keymap, &modifiers);
  deliver(gdkWindow, Key{press ? GDK_KEY_PRESS : GDK_KEY_RELEASE, keyval, modifiers, keycode, group, record.d});
}

}  // namespace lockauth
