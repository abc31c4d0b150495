// What the prompt shows, and the keys it is handed typed into it:
// prompt_view.h says what.
#include "prompt_view.h"

#include "channel.h"
#include "clock_format.h"
#include "contrast.h"
#include "lock_text.h"
#include "secure_buffer.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <langinfo.h>
#include <sys/timerfd.h>
#include <unistd.h>

// Xlib's macros (None, Status, ...) come after every C++ header.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace lockauth {
namespace {

constexpr int kPromptSpacing = 12;
constexpr int kFieldWidthChars = 28;
constexpr int kTextWidthChars = 60;
constexpr int kSecondsPerMinute = 60;
// How dim secondary text (the layout) is drawn, before it is made readable.
constexpr double kDimmed = 0.7;
constexpr double kByteMax = 255.0;

// The look; the colours of texts come from the theme, made readable
// (update_colours), and the user's own lock.css comes after both.
constexpr char kStyle[] =
    "#lockauth-cover { background-color: @theme_bg_color; }\n"
    "#lockauth-cover.lockauth-blank { background-color: #000000; }\n"
    ".lockauth-time { font-size: 400%; font-weight: 300; }\n"
    ".lockauth-date { font-size: 120%; }\n"
    ".lockauth-title { font-size: 200%; }\n"
    ".lockauth-warning { font-weight: bold; }\n";

// The name of the keyboard layout in use, as XKB names its group.
std::string layoutName(GdkDisplay* display)
{
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  gdk_x11_display_error_trap_push(display);
  XkbStateRec state{};
  XkbDescPtr keyboard = XkbGetState(x, XkbUseCoreKbd, &state) == Success ? XkbAllocKeyboard() : nullptr;
  if (!keyboard) {
    gdk_x11_display_error_trap_pop_ignored(display);
    return {};
  }
  std::string name;
  if (XkbGetNames(x, XkbGroupNamesMask, keyboard) == Success && keyboard->names &&
      keyboard->names->groups[state.group] != 0) {
    char* text = XGetAtomName(x, keyboard->names->groups[state.group]);
    if (text) {
      name = text;
      XFree(text);
    }
  }
  XkbFreeKeyboard(keyboard, 0, True);
  gdk_x11_display_error_trap_pop_ignored(display);
  return name;
}

GtkWidget* label(const char* styleClass)
{
  GtkWidget* widget = gtk_label_new(nullptr);
  gtk_label_set_line_wrap(GTK_LABEL(widget), TRUE);
  gtk_label_set_justify(GTK_LABEL(widget), GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars(GTK_LABEL(widget), kTextWidthChars);
  if (styleClass)
    gtk_style_context_add_class(gtk_widget_get_style_context(widget), styleClass);
  return widget;
}

contrast::Colour colourOf(GtkStyleContext* style, const char* name, contrast::Colour fallback)
{
  GdkRGBA rgba{};
  if (!gtk_style_context_lookup_color(style, name, &rgba))
    return fallback;
  return {rgba.red, rgba.green, rgba.blue};
}

std::string css(contrast::Colour colour)
{
  g_autofree char* text = g_strdup_printf("#%02lx%02lx%02lx", std::lround(colour.red * kByteMax),
                                          std::lround(colour.green * kByteMax), std::lround(colour.blue * kByteMax));
  return text;
}

}  // namespace

PromptView::PromptView(void (*on_painted)(gpointer), gpointer data)
    : onPainted_(on_painted), data_(data),
      timeFormat_(minute_format(nl_langinfo(T_FMT)))
{
  build();
  // Its widgets are the view's for as long as it lives: the server may
  // destroy the window under it (another client destroying the cover), and
  // GTK then destroys them; held, they stay safe to use, showing nothing,
  // until the supervisor ends this prompt.
  for (GtkWidget* widget : widgets())
    if (widget)
      g_object_ref(widget);
  arm_clock();
}

std::array<GtkWidget*, PromptView::kWidgets> PromptView::widgets() const
{
  return {cover_, fixed_, box_, time_, date_, title_, question_, entry_, capsLock_, layout_, status_, memoryWarning_};
}

PromptView::~PromptView()
{
  if (clockWatch_)
    g_source_remove(clockWatch_);
  if (clockFd_ >= 0)
    close(clockFd_);
  g_signal_handlers_disconnect_by_data(gdk_screen_get_default(), this);
  g_signal_handlers_disconnect_by_data(gtk_settings_get_default(), this);
  g_signal_handlers_disconnect_by_data(gdk_keymap_get_for_display(gdk_display_get_default()), this);
  if (colours_) {
    gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(colours_));
    g_object_unref(colours_);
  }
  if (cover_)
    gtk_widget_destroy(cover_);  // the password field's buffer is wiped as it goes
  for (GtkWidget* widget : widgets())
    if (widget)
      g_object_unref(widget);
}

void PromptView::build()
{
  // The styles first: added once the window is there, they would have every
  // widget's style looked up again.
  GdkScreen* screen = gdk_screen_get_default();
  GtkCssProvider* look = gtk_css_provider_new();
  gtk_css_provider_load_from_data(look, kStyle, -1, nullptr);
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(look), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(look);
  colours_ = gtk_css_provider_new();
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(colours_),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The user's own colours and font: $XDG_CONFIG_HOME/lockauth/lock.css.
  g_autofree char* userCss = g_build_filename(g_get_user_config_dir(), "lockauth", "lock.css", nullptr);
  if (g_file_test(userCss, G_FILE_TEST_IS_REGULAR)) {
    GtkCssProvider* own = gtk_css_provider_new();
    if (gtk_css_provider_load_from_path(own, userCss, nullptr))
      gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(own), GTK_STYLE_PROVIDER_PRIORITY_USER);
    g_object_unref(own);
  }

  cover_ = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_widget_set_name(cover_, "lockauth-cover");
  /* TRANSLATORS: the lock screen's title, above the password field. */
  gtk_window_set_title(GTK_WINDOW(cover_), tr("Locked"));
  gtk_widget_set_can_focus(cover_, TRUE);
  fixed_ = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(cover_), fixed_);

  // Keys come from the supervisor alone (type()): one another client sent
  // to this window (the X server marks those) goes nowhere.
  auto* keyEvent = +[](GtkWidget*, GdkEventKey* event, gpointer) -> gboolean { return event->send_event ? TRUE : FALSE; };
  g_signal_connect(cover_, "key-press-event", G_CALLBACK(keyEvent), nullptr);
  g_signal_connect(cover_, "key-release-event", G_CALLBACK(keyEvent), nullptr);
  auto* drawn = +[](GtkWidget*, cairo_t*, gpointer self) -> gboolean {
    auto* view = static_cast<PromptView*>(self);
    if (!view->painted_) {
      view->painted_ = true;
      view->onPainted_(view->data_);
    }
    return FALSE;
  };
  g_signal_connect_after(cover_, "draw", G_CALLBACK(drawn), this);
  auto* resized = +[](GdkScreen*, gpointer self) { static_cast<PromptView*>(self)->place(); };
  g_signal_connect(screen, "size-changed", G_CALLBACK(resized), this);
  g_signal_connect(screen, "monitors-changed", G_CALLBACK(resized), this);
  auto* themed = +[](GObject*, GParamSpec*, gpointer self) { static_cast<PromptView*>(self)->update_colours(); };
  GtkSettings* settings = gtk_settings_get_default();
  g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(themed), this);
  g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(themed), this);
  build_texts();
  update_colours();
  update_clock();
  place();  // sized before the window is made, not after
  gtk_widget_realize(cover_);  // shown once it is inside the supervisor's cover
}

void PromptView::build_texts()
{
  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, kPromptSpacing);
  gtk_widget_set_name(box_, "lockauth-prompt");
  gtk_fixed_put(GTK_FIXED(fixed_), box_, 0, 0);

  time_ = label("lockauth-time");
  date_ = label("lockauth-date");
  title_ = label("lockauth-title");
  gtk_label_set_text(GTK_LABEL(title_), tr("Locked"));
  question_ = label(nullptr);

  GtkEntryBuffer* buffer = lockauth_secure_buffer_new(channel::kMaxAnswerBytes);
  entry_ = buffer ? gtk_entry_new_with_buffer(buffer) : gtk_entry_new();
  fieldLocked_ = buffer && lockauth_secure_buffer_is_locked(buffer);
  memoryWarning_ = label("lockauth-warning");
  if (!fieldLocked_)
    /* TRANSLATORS: under the password field when the system gives the lock no memory that stays out of swap (ulimit -l): the password typed could end up on disk. */
    gtk_label_set_text(GTK_LABEL(memoryWarning_), tr("The password could be written to swap: the system gives the lock no locked memory"));
  if (buffer)
    g_object_unref(buffer);
  gtk_entry_set_visibility(GTK_ENTRY(entry_), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(entry_), GTK_INPUT_PURPOSE_PASSWORD);
  gtk_entry_set_width_chars(GTK_ENTRY(entry_), kFieldWidthChars);
  gtk_widget_set_halign(entry_, GTK_ALIGN_CENTER);
  // The field is named by the question above it, for screen readers too.
  gtk_label_set_mnemonic_widget(GTK_LABEL(question_), entry_);

  capsLock_ = label("lockauth-warning");
  /* TRANSLATORS: under the password field while Caps Lock is on, so that a password is not typed in capitals by mistake. */
  gtk_label_set_text(GTK_LABEL(capsLock_), tr("Caps Lock is on"));
  layout_ = label("lockauth-dim");
  status_ = label("lockauth-progress");

  for (GtkWidget* widget : {time_, date_, title_, question_, entry_, capsLock_, layout_, status_, memoryWarning_})
    gtk_box_pack_start(GTK_BOX(box_), widget, FALSE, FALSE, 0);
  gtk_widget_set_no_show_all(capsLock_, TRUE);
  gtk_widget_set_no_show_all(memoryWarning_, TRUE);
  gtk_widget_set_visible(memoryWarning_, !fieldLocked_);

  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
  auto* keymapChanged = +[](GdkKeymap*, gpointer self) { static_cast<PromptView*>(self)->update_indicators(); };
  g_signal_connect(keymap, "state-changed", G_CALLBACK(keymapChanged), this);
  g_signal_connect(keymap, "keys-changed", G_CALLBACK(keymapChanged), this);
  gtk_widget_show_all(fixed_);
}

// Each kind of text in the theme's colour where it stands out 4.5:1 from
// the background, and moved toward white (or black) until it does where
// not: the dark theme's error red on its grey, for one.
void PromptView::update_colours()
{
  GtkStyleContext* style = gtk_widget_get_style_context(cover_);
  const contrast::Colour background = colourOf(style, "theme_bg_color", {1, 1, 1});
  const contrast::Colour text = colourOf(style, "theme_fg_color", {0, 0, 0});
  const contrast::Colour dim{background.red + (text.red - background.red) * kDimmed,
                             background.green + (text.green - background.green) * kDimmed,
                             background.blue + (text.blue - background.blue) * kDimmed};
  const struct {
    const char* selector;
    contrast::Colour colour;
  } kinds[] = {{"", text},
               {".lockauth-progress", text},
               {".lockauth-dim", dim},
               {".lockauth-warning", colourOf(style, "warning_color", text)},
               {".lockauth-status", colourOf(style, "error_color", text)}};
  std::string rules;
  for (const auto& kind : kinds)
    rules += std::string("#lockauth-cover label") + kind.selector + " { color: " + css(contrast::readable(kind.colour, background)) + "; }\n";
  gtk_css_provider_load_from_data(colours_, rules.c_str(), -1, nullptr);
}

void PromptView::place()
{
  // The root window's size as the server has it now: GDK's own can lag
  // behind a resize.
  GdkDisplay* display = gdk_display_get_default();
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  Window root = 0;
  int rootX = 0;
  int rootY = 0;
  unsigned int rootWidth = 0;
  unsigned int rootHeight = 0;
  unsigned int border = 0;
  unsigned int depth = 0;
  gdk_x11_display_error_trap_push(display);
  const Status known = XGetGeometry(xdisplay, DefaultRootWindow(xdisplay), &root, &rootX, &rootY, &rootWidth,
                                    &rootHeight, &border, &depth);
  gdk_x11_display_error_trap_pop_ignored(display);
  if (!known)
    return;
  const int width = static_cast<int>(rootWidth);
  const int height = static_cast<int>(rootHeight);
  gtk_window_move(GTK_WINDOW(cover_), 0, 0);
  gtk_window_resize(GTK_WINDOW(cover_), width, height);
  if (GdkWindow* cover = gtk_widget_get_window(cover_))
    gdk_window_move_resize(cover, 0, 0, width, height);
  gtk_widget_set_size_request(fixed_, width, height);

  // The prompt in the middle of the primary monitor (or the first).
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor)
    monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, width, height};
  if (monitor)
    gdk_monitor_get_geometry(monitor, &area);
  GtkRequisition natural{};
  gtk_widget_get_preferred_size(box_, nullptr, &natural);
  const int x = MAX(0, MIN(area.x + (area.width - natural.width) / 2, width - natural.width));
  const int y = MAX(0, MIN(area.y + (area.height - natural.height) / 2, height - natural.height));
  gtk_fixed_move(GTK_FIXED(fixed_), box_, x, y);
}

bool PromptView::enter(unsigned long parent)
{
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  GdkWindow* cover = gdk_x11_window_foreign_new_for_display(display, parent);
  if (cover) {
    gdk_window_reparent(gtk_widget_get_window(cover_), cover, 0, 0);
    g_object_unref(cover);
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  if (!cover)
    return false;
  gtk_widget_show(cover_);
  place();
  // The supervisor has the keyboard; the keys it hands over are this
  // window's, as if it had the focus.
  GdkEvent* focus = gdk_event_new(GDK_FOCUS_CHANGE);
  focus->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(cover_)));
  focus->focus_change.in = TRUE;
  gtk_widget_send_focus_change(cover_, focus);
  gdk_event_free(focus);
  return true;
}

void PromptView::set_question(const char* text, bool shownAsTyped)
{
  gtk_label_set_text(GTK_LABEL(question_), text);
  atk_object_set_name(gtk_widget_get_accessible(entry_), text);  // what a screen reader calls the field
  gtk_entry_set_visibility(GTK_ENTRY(entry_), shownAsTyped);
  gtk_entry_set_input_purpose(GTK_ENTRY(entry_), shownAsTyped ? GTK_INPUT_PURPOSE_FREE_FORM : GTK_INPUT_PURPOSE_PASSWORD);
}

void PromptView::show_field(bool shown)
{
  gtk_widget_set_visible(question_, shown);
  gtk_widget_set_visible(entry_, shown);
  place();
}

void PromptView::set_field_sensitive(bool sensitive)
{
  gtk_widget_set_sensitive(entry_, sensitive);
}

void PromptView::focus_field()
{
  // Without selecting what is typed already: a key typed then would replace it.
  gtk_entry_grab_focus_without_selecting(GTK_ENTRY(entry_));
}

void PromptView::clear_field()
{
  gtk_entry_buffer_delete_text(field(), 0, -1);
}

void PromptView::say(const char* text, bool error)
{
  gtk_label_set_text(GTK_LABEL(status_), text);
  GtkStyleContext* style = gtk_widget_get_style_context(status_);
  // A refusal looks like an error; a check in progress, or PAM's news, not.
  gtk_style_context_add_class(style, error ? "lockauth-status" : "lockauth-progress");
  gtk_style_context_remove_class(style, error ? "lockauth-progress" : "lockauth-status");
  // Read out by screen readers as the field's description.
  atk_object_set_description(gtk_widget_get_accessible(entry_), text);
  atk_object_set_role(gtk_widget_get_accessible(status_), ATK_ROLE_LABEL);
}

void PromptView::warn(const char* text)
{
  say(text, true);
  // The field may be hidden: the warning is an alert of its own.
  atk_object_set_role(gtk_widget_get_accessible(status_), ATK_ROLE_ALERT);
}

void PromptView::update_indicators()
{
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
  gtk_widget_set_visible(capsLock_, gdk_keymap_get_caps_lock_state(keymap));
  // In the user's language, as xkeyboard-config's own catalog names it.
  const std::string layout = layoutName(gdk_display_get_default());
  gtk_label_set_text(GTK_LABEL(layout_), layout.empty() ? "" : dgettext("xkeyboard-config", layout.c_str()));
}

void PromptView::blank()
{
  blanked_ = true;
  clear_field();
  gtk_widget_hide(box_);
  gtk_style_context_add_class(gtk_widget_get_style_context(cover_), "lockauth-blank");
}

void PromptView::wake()
{
  blanked_ = false;
  gtk_style_context_remove_class(gtk_widget_get_style_context(cover_), "lockauth-blank");
  update_clock();
  gtk_widget_show(box_);
  place();
}

void PromptView::update_clock()
{
  g_autoptr(GDateTime) now = g_date_time_new_now_local();
  if (!now)
    return;
  g_autofree char* time = g_date_time_format(now, timeFormat_.c_str());
  /* TRANSLATORS: the date on the lock screen, under the time: a format of g_date_time_format (%A the weekday, %B the month, %-d the day), in your language's own order */
  g_autofree char* date = g_date_time_format(now, tr("%A, %B %-d"));
  gtk_label_set_text(GTK_LABEL(time_), time ? time : "");
  gtk_label_set_text(GTK_LABEL(date_), date ? date : "");
}

// The clock changes on the minute, by the wall clock: a timer that also
// fires at once when the clock is set or the machine wakes from sleep.
void PromptView::arm_clock()
{
  if (clockFd_ < 0) {
    clockFd_ = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    if (clockFd_ < 0)
      return;
    clockWatch_ = g_unix_fd_add(clockFd_, G_IO_IN, +[](gint fd, GIOCondition, gpointer self) -> gboolean {
      uint64_t expirations = 0;
      static_cast<void>(read(fd, &expirations, sizeof expirations));  // ECANCELED: the clock was set
      auto* view = static_cast<PromptView*>(self);
      view->update_clock();
      view->arm_clock();
      return G_SOURCE_CONTINUE;
    }, this);
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  itimerspec next{};
  next.it_value.tv_sec = (now.tv_sec / kSecondsPerMinute + 1) * kSecondsPerMinute;
  static_cast<void>(
      timerfd_settime(clockFd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &next, nullptr));
}

namespace {

// Where XKB keeps the keyboard group in a key event's state.
constexpr unsigned int kGroupShift = 13;
constexpr unsigned int kGroupMask = 3;

bool isModifier(guint keyval)
{
  return (keyval >= GDK_KEY_Shift_L && keyval <= GDK_KEY_Hyper_R) || keyval == GDK_KEY_ISO_Level3_Shift ||
         keyval == GDK_KEY_ISO_Level5_Shift || keyval == GDK_KEY_Mode_switch || keyval == GDK_KEY_Num_Lock;
}

}  // namespace

bool PromptView::key_of(const lock_protocol::Record& record, RelayedKey& key) const
{
  GdkWindow* gdkWindow = gtk_widget_get_window(cover_);
  if (!gdkWindow)
    return false;
  const unsigned int state = record.c;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(gdkWindow));
  key.press = record.a != 0;
  key.keycode = record.b;
  // XKB puts the group (the layout in use) in bits 13 and 14 of the state.
  key.group = static_cast<guint8>((state >> kGroupShift) & kGroupMask);
  key.state = static_cast<GdkModifierType>(state & ~(kGroupMask << kGroupShift));
  key.keyval = GDK_KEY_VoidSymbol;
  gdk_keymap_translate_keyboard_state(keymap, key.keycode, key.state, key.group, &key.keyval, nullptr, nullptr,
                                      nullptr);
  gdk_keymap_add_virtual_modifiers(keymap, &key.state);
  key.time = record.d;
  return true;
}

bool PromptView::typed_key_of(const lock_protocol::Record& record, RelayedKey& key) const
{
  GdkWindow* gdkWindow = gtk_widget_get_window(cover_);
  if (!gdkWindow)
    return false;
  // The key's name, as the window manager gave it: the character it types,
  // or its keysym's name.
  char name[lock_protocol::kLongestTypedKey + 1] = {};
  std::memcpy(name, &record.b, sizeof record.b);
  std::memcpy(name + sizeof record.b, &record.c, sizeof record.c);
  std::memcpy(name + sizeof record.b + sizeof record.c, &record.d, sizeof record.d);
  guint keyval = GDK_KEY_VoidSymbol;
  const char* past = nullptr;
  if (g_utf8_validate(name, -1, &past) && *name != '\0') {
    const gunichar first = g_utf8_get_char(name);
    keyval = *g_utf8_next_char(name) == '\0' ? gdk_unicode_to_keyval(first) : gdk_keyval_from_name(name);
  }
  explicit_bzero(name, sizeof name);
  if (keyval == GDK_KEY_VoidSymbol || keyval == 0 || isModifier(keyval))
    return false;
  // A key that makes it, where the layout has one (input methods read
  // the keyval, not the key).
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(gdkWindow));
  key = RelayedKey{};
  key.press = true;
  key.keyval = keyval;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (gdk_keymap_get_entries_for_keyval(keymap, keyval, &keys, &count) && count > 0) {
    key.keycode = keys[0].keycode;
    key.group = static_cast<guint8>(keys[0].group);
  }
  g_free(keys);
  key.state = static_cast<GdkModifierType>(record.a & GDK_MODIFIER_MASK);
  gdk_keymap_add_virtual_modifiers(keymap, &key.state);
  key.time = gtk_get_current_event_time();
  return true;
}

void PromptView::type(const RelayedKey& key)
{
  GdkWindow* gdkWindow = gtk_widget_get_window(cover_);
  if (!gdkWindow)
    return;
  GdkEvent* event = gdk_event_new(key.press ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
  GdkEventKey& made = event->key;
  made.window = GDK_WINDOW(g_object_ref(gdkWindow));
  made.send_event = FALSE;
  made.time = key.time;
  made.hardware_keycode = static_cast<guint16>(key.keycode);
  made.group = key.group;
  made.state = key.state;
  made.keyval = key.keyval;
  made.is_modifier = isModifier(key.keyval);
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_window_get_display(gdkWindow))));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

}  // namespace lockauth
