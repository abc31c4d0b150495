#include "lock_screen.h"

#include "keys.h"

#include "channel.h"
#include "protocol.h"
#include "secure_buffer.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <libintl.h>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

// Xlib's macros (None, Status, ...) come after every C++ header.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace lockauth {
namespace {

constexpr guint kReapRetryMs = 200;
// Where XKB keeps the keyboard group in a key event's state.
constexpr unsigned int kGroupShift = 13;
constexpr unsigned int kGroupMask = 3;
constexpr gint64 kQuietWaitUs = 500 * G_TIME_SPAN_MILLISECOND;
constexpr int kPromptSpacing = 12;
constexpr int kFieldWidthChars = 28;
constexpr int kTextWidthChars = 60;

const char* tr(const char* text)
{
  return dgettext("lockauth", text);
}

std::string loginName()
{
  return g_get_user_name();
}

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

// The PAM service the lock checks with: its own, "lockauth-lock", where the
// system has it (with pam_wrapper, in its service directory). Otherwise
// "login", said in the log: without the file PAM would run "other", which
// refuses everyone on some systems, and a lock nobody can open is the worst
// outcome.
std::string lockService()
{
  constexpr char kOwn[] = "lockauth-lock";
  const char* wrapped = g_strcmp0(g_getenv("PAM_WRAPPER"), "1") == 0 ? g_getenv("PAM_WRAPPER_SERVICE_DIR") : nullptr;
  const std::vector<const char*> dirs =
      wrapped ? std::vector<const char*>{wrapped} : std::vector<const char*>{"/etc/pam.d", "/usr/lib/pam.d"};
  for (const char* dir : dirs) {
    g_autofree char* path = g_build_filename(dir, kOwn, nullptr);
    if (g_file_test(path, G_FILE_TEST_IS_REGULAR))
      return kOwn;
  }
  g_printerr("lockauth-lock: no PAM service %s (/etc/pam.d/%s): checking passwords with \"login\"\n", kOwn, kOwn);
  return "login";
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

}  // namespace

LockScreen::LockScreen(std::string helperPath, int channelFd)
    : helperPath_(std::move(helperPath)), service_(lockService()), channelFd_(channelFd)
{
  build();
  channelWatch_ = g_unix_fd_add(channelFd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                +[](gint, GIOCondition, gpointer self) -> gboolean {
                                  return static_cast<LockScreen*>(self)->onChannel();
                                },
                                this);
}

LockScreen::~LockScreen()
{
  if (channelWatch_)
    g_source_remove(channelWatch_);
  if (quietTimer_)
    g_source_remove(quietTimer_);
  if (reapTimer_)
    g_source_remove(reapTimer_);
  if (checkWatch_)
    g_source_remove(checkWatch_);
  check_.finish(reaper_);
  g_signal_handlers_disconnect_by_data(gdk_screen_get_default(), this);
  g_signal_handlers_disconnect_by_data(gdk_keymap_get_for_display(gdk_display_get_default()), this);
  if (cover_) {
    if (afterPaint_)
      g_signal_handler_disconnect(gtk_widget_get_frame_clock(cover_), afterPaint_);
    gtk_widget_destroy(cover_);  // the password field's buffer is wiped as it goes
  }
}

void LockScreen::build()
{
  // The styles first: added once the window is there, they would have every
  // widget's style looked up again.
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css,
                                  "#lockauth-cover { background-color: @theme_bg_color; }\n"
                                  ".lockauth-title { font-size: 200%; }\n"
                                  ".lockauth-warning { color: @warning_color; font-weight: bold; }\n"
                                  ".lockauth-status { color: @error_color; }\n"
                                  ".lockauth-progress { color: @theme_fg_color; }\n",
                                  -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  // The user's own colours and font: $XDG_CONFIG_HOME/lockauth/lock.css.
  g_autofree char* userCss = g_build_filename(g_get_user_config_dir(), "lockauth", "lock.css", nullptr);
  if (g_file_test(userCss, G_FILE_TEST_IS_REGULAR)) {
    GtkCssProvider* own = gtk_css_provider_new();
    if (gtk_css_provider_load_from_path(own, userCss, nullptr))
      gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(own),
                                                GTK_STYLE_PROVIDER_PRIORITY_USER);
    g_object_unref(own);
  }

  cover_ = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_widget_set_name(cover_, "lockauth-cover");
  gtk_window_set_title(GTK_WINDOW(cover_), tr("Locked"));
  gtk_widget_set_can_focus(cover_, TRUE);
  fixed_ = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(cover_), fixed_);

  auto* keyEvent = +[](GtkWidget*, GdkEventKey* event, gpointer self) -> gboolean {
    // Keys come from the supervisor alone: one another client sent to this
    // window (the X server marks those) goes nowhere.
    if (event->send_event)
      return TRUE;
    return event->type == GDK_KEY_PRESS && static_cast<LockScreen*>(self)->onKey(event);
  };
  g_signal_connect(cover_, "key-press-event", G_CALLBACK(keyEvent), this);
  g_signal_connect(cover_, "key-release-event", G_CALLBACK(keyEvent), this);
  auto* drawn = +[](GtkWidget*, cairo_t*, gpointer self) -> gboolean {
    auto* lock = static_cast<LockScreen*>(self);
    if (!lock->painted_) {
      lock->painted_ = true;
      lock->onPainted();
    }
    return FALSE;
  };
  g_signal_connect_after(cover_, "draw", G_CALLBACK(drawn), this);
  GdkScreen* screen = gdk_screen_get_default();
  auto* resized = +[](GdkScreen*, gpointer self) { static_cast<LockScreen*>(self)->place(); };
  g_signal_connect(screen, "size-changed", G_CALLBACK(resized), this);
  g_signal_connect(screen, "monitors-changed", G_CALLBACK(resized), this);
  buildPrompt();
  place();  // sized before the window is made, not after
  gtk_widget_realize(cover_);  // shown once it is inside the supervisor's cover
}

void LockScreen::buildPrompt()
{
  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, kPromptSpacing);
  gtk_widget_set_name(box_, "lockauth-prompt");
  gtk_fixed_put(GTK_FIXED(fixed_), box_, 0, 0);

  title_ = label("lockauth-title");
  /* TRANSLATORS: the lock screen's title, above the password field. */
  gtk_label_set_text(GTK_LABEL(title_), tr("Locked"));
  prompt_ = label(nullptr);
  const std::string login = loginName();
  /* TRANSLATORS: above the password field; %s is the user's login name. */
  g_autofree char* promptText = g_strdup_printf(tr("Password for %s"), login.c_str());
  defaultPrompt_ = promptText;

  GtkEntryBuffer* buffer = lockauth_secure_buffer_new(channel::kMaxAnswerBytes);
  entry_ = buffer ? gtk_entry_new_with_buffer(buffer) : gtk_entry_new();
  memoryWarning_ = label("lockauth-warning");
  if (!buffer || !lockauth_secure_buffer_is_locked(buffer)) {
    g_printerr("lockauth-lock: no locked memory for the password (see ulimit -l): it could be swapped out\n");
    /* TRANSLATORS: under the password field when the system gives the lock no memory that stays out of swap (ulimit -l): the password typed could end up on disk. */
    gtk_label_set_text(GTK_LABEL(memoryWarning_), tr("The password could be written to swap: the system gives the lock no locked memory"));
  }
  if (buffer)
    g_object_unref(buffer);
  gtk_entry_set_visibility(GTK_ENTRY(entry_), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(entry_), GTK_INPUT_PURPOSE_PASSWORD);
  gtk_entry_set_width_chars(GTK_ENTRY(entry_), kFieldWidthChars);
  gtk_widget_set_halign(entry_, GTK_ALIGN_CENTER);
  // The field is named by the prompt above it, for screen readers too.
  gtk_label_set_mnemonic_widget(GTK_LABEL(prompt_), entry_);
  setPrompt(promptText, false);

  capsLock_ = label("lockauth-warning");
  /* TRANSLATORS: under the password field while Caps Lock is on, so that a password is not typed in capitals by mistake. */
  gtk_label_set_text(GTK_LABEL(capsLock_), tr("Caps Lock is on"));
  layout_ = label("dim-label");
  status_ = label("lockauth-status");

  for (GtkWidget* widget : {title_, prompt_, entry_, capsLock_, layout_, status_, memoryWarning_})
    gtk_box_pack_start(GTK_BOX(box_), widget, FALSE, FALSE, 0);
  gtk_widget_set_no_show_all(capsLock_, TRUE);
  gtk_widget_set_no_show_all(memoryWarning_, TRUE);
  gtk_widget_set_visible(memoryWarning_, gtk_label_get_text(GTK_LABEL(memoryWarning_))[0] != '\0');

  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
  auto* keymapChanged = +[](GdkKeymap*, gpointer self) { static_cast<LockScreen*>(self)->updateIndicators(); };
  g_signal_connect(keymap, "state-changed", G_CALLBACK(keymapChanged), this);
  g_signal_connect(keymap, "keys-changed", G_CALLBACK(keymapChanged), this);

  gtk_widget_show_all(fixed_);
  showState();
}

void LockScreen::place()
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

bool LockScreen::onChannel()
{
  lock_protocol::Record record{};
  ssize_t got = 0;
  do {
    got = recv(channelFd_, &record, sizeof record, MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  if (got < 0 && errno == EAGAIN)
    return G_SOURCE_CONTINUE;
  if (got != static_cast<ssize_t>(sizeof record)) {  // the supervisor is gone (or broken): so is this
    channelWatch_ = 0;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  switch (record.kind) {
  case lock_protocol::kCover:
    enterCover(record.a);
    break;
  case lock_protocol::kGrabs:
    keyboardHeld_ = record.a != 0;
    pointerHeld_ = record.b != 0;
    showState();
    break;
  case lock_protocol::kKey:
    injectKey(record);
    break;
  case lock_protocol::kPing:  // not hung
    tell(lock_protocol::kPong);
    break;
  default:
    break;
  }
  return G_SOURCE_CONTINUE;
}

void LockScreen::enterCover(unsigned long window)
{
  if (inCover_)
    return;
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  GdkWindow* parent = gdk_x11_window_foreign_new_for_display(display, window);
  if (parent) {
    gdk_window_reparent(gtk_widget_get_window(cover_), parent, 0, 0);
    g_object_unref(parent);
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  if (!parent)
    return;  // gone: the supervisor is ending
  inCover_ = true;
  gtk_widget_show(cover_);
  place();
  // The supervisor has the keyboard; the keys it hands over are this
  // window's, as if it had the focus.
  GdkEvent* focus = gdk_event_new(GDK_FOCUS_CHANGE);
  focus->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(cover_)));
  focus->focus_change.in = TRUE;
  gtk_widget_send_focus_change(cover_, focus);
  gdk_event_free(focus);
  showState();
}

void LockScreen::onPainted()
{
  // Up once the server has the frame: after this paint, and a round trip.
  GdkFrameClock* clock = gtk_widget_get_frame_clock(cover_);
  if (!clock)
    return;
  afterPaint_ = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* clock, gpointer self) {
                                   auto* lock = static_cast<LockScreen*>(self);
                                   g_signal_handler_disconnect(clock, lock->afterPaint_);
                                   lock->afterPaint_ = 0;
                                   g_idle_add(+[](gpointer self) -> gboolean {
                                     auto* lock = static_cast<LockScreen*>(self);
                                     gdk_display_sync(gdk_display_get_default());
                                     lock->up_ = true;
                                     lock->tell(lock_protocol::kUp);
                                     // What asks the server more comes once the prompt is up.
                                     lock->updateIndicators();
                                     return G_SOURCE_REMOVE;
                                   }, lock);
                                 }),
                                 this);
}

void LockScreen::tell(unsigned int kind)
{
  const lock_protocol::Record record{kind, 0, 0, 0, 0};
  ssize_t sent = 0;
  do {
    sent = send(channelFd_, &record, sizeof record, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
}

void LockScreen::injectKey(const lock_protocol::Record& record)
{
  const bool press = record.a != 0;
  const unsigned int keycode = record.b;
  const unsigned int state = record.c;
  const unsigned int time = record.d;
  GdkWindow* window = gtk_widget_get_window(cover_);
  if (!window || !up_)
    return;
  GdkDisplay* display = gdk_display_get_default();
  GdkKeymap* keymap = gdk_keymap_get_for_display(display);
  GdkEvent* event = gdk_event_new(press ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
  GdkEventKey& key = event->key;
  key.window = GDK_WINDOW(g_object_ref(window));
  key.send_event = FALSE;
  key.time = time;
  key.hardware_keycode = static_cast<guint16>(keycode);
  // XKB puts the group (the layout in use) in bits 13 and 14 of the state.
  key.group = static_cast<guint8>((state >> kGroupShift) & kGroupMask);
  auto modifiers = static_cast<GdkModifierType>(state & ~(kGroupMask << kGroupShift));
  guint keyval = GDK_KEY_VoidSymbol;
  gdk_keymap_translate_keyboard_state(keymap, keycode, modifiers, key.group, &keyval, nullptr, nullptr, nullptr);
  gdk_keymap_add_virtual_modifiers(keymap, &modifiers);
  key.state = modifiers;
  key.keyval = keyval;
  key.is_modifier = (keyval >= GDK_KEY_Shift_L && keyval <= GDK_KEY_Hyper_R) || keyval == GDK_KEY_ISO_Level3_Shift ||
                    keyval == GDK_KEY_ISO_Level5_Shift || keyval == GDK_KEY_Mode_switch ||
                    keyval == GDK_KEY_Num_Lock;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

void LockScreen::showState()
{
  const bool held = keyboardHeld_ && pointerHeld_;
  // Nothing invites typing while a grab is missing.
  gtk_widget_set_visible(prompt_, held);
  gtk_widget_set_visible(entry_, held);
  if (!held) {
    // A grab that ends within moments (a key binding's, the window
    // manager's) is not worth a message.
    const gint64 waited = g_get_monotonic_time() - started_;
    const bool quiet = waited < kQuietWaitUs;
    if (quiet && !quietTimer_)  // said once the quiet moment is over, if still so
      quietTimer_ = g_timeout_add(static_cast<guint>((kQuietWaitUs - waited) / G_TIME_SPAN_MILLISECOND) + 1,
                                  +[](gpointer self) -> gboolean {
                                    auto* lock = static_cast<LockScreen*>(self);
                                    lock->quietTimer_ = 0;
                                    lock->showState();
                                    return G_SOURCE_REMOVE;
                                  },
                                  this);
    std::string waiting;
    if (!quiet && !keyboardHeld_)
      /* TRANSLATORS: shown while another program keeps the keyboard to itself, so that typing does not reach the lock. */
      waiting = tr("Another program is holding the keyboard: waiting for it to let go…");
    if (!quiet && !pointerHeld_)
      /* TRANSLATORS: shown while another program keeps the mouse pointer to itself, so that clicks do not reach the lock. */
      waiting += std::string(waiting.empty() ? "" : "\n") +
                 tr("Another program is holding the pointer: waiting for it to let go…");
    say(waiting.c_str());
    reasonShown_ = false;
  } else if (!reasonShown_ && !check_.running()) {
    say("");
  }
  // Without selecting what is typed already: a key typed then would replace it.
  if (held)
    gtk_entry_grab_focus_without_selecting(GTK_ENTRY(entry_));
  place();
}

void LockScreen::updateIndicators()
{
  if (!box_)
    return;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
  gtk_widget_set_visible(capsLock_, gdk_keymap_get_caps_lock_state(keymap));
  // In the user's language, as xkeyboard-config's own catalog names it.
  const std::string layout = layoutName(gdk_display_get_default());
  gtk_label_set_text(GTK_LABEL(layout_), layout.empty() ? "" : dgettext("xkeyboard-config", layout.c_str()));
}

void LockScreen::clearReason()
{
  reasonShown_ = false;
  say("");
}

bool LockScreen::onKey(GdkEventKey* event)
{
  GtkEntryBuffer* field = gtk_entry_get_buffer(GTK_ENTRY(entry_));
  const KeyAction action =
      keyAction(event->keyval, static_cast<GdkModifierType>(event->state),
                PromptState{keyboardHeld_ && pointerHeld_ && entry_, check_.running(), answered_});
  if (reasonShown_ && action != KeyAction::Drop && action != KeyAction::Cancel)
    clearReason();  // a reason stays until the next key, which is typed as well
  switch (action) {
  case KeyAction::Cancel:  // the next key starts afresh
    if (check_.running())
      cancelCheck();
    else
      gtk_entry_buffer_delete_text(field, 0, -1);
    return true;
  case KeyAction::Drop:
  case KeyAction::Chord:
    return true;
  case KeyAction::ClearField:
    gtk_entry_buffer_delete_text(field, 0, -1);
    return true;
  case KeyAction::StartAndType:
    startCheck();
    return false;  // typed as well, whether the check started or not
  case KeyAction::Type:
    return false;  // to the field and its input method
  case KeyAction::StartAndAnswer:
    startCheck();
    if (!check_.running())
      return true;  // it could not start: the reason is shown
    [[fallthrough]];
  case KeyAction::Answer:
    if (promptPending_) {
      answer();
    } else {
      answerWhenAsked_ = true;  // the field is the answer as soon as PAM asks
      answered_ = true;
    }
    showChecking();
    return true;
  }
  return true;
}

void LockScreen::startCheck()
{
  StartFailure failure{};
  if (!check_.converse(helperPath_.c_str(), service_.c_str(), &failure)) {
    g_autofree char* why = g_strdup_printf("lockauth: cannot %s %s: %s", failure.step, helperPath_.c_str(),
                                           g_strerror(failure.error));
    /* TRANSLATORS: %s is the reason, in English, such as "lockauth: cannot start the helper …". */
    g_autofree char* text = g_strdup_printf(tr("Cannot check the password: %s"), why);
    say(text, true);
    reasonShown_ = true;
    return;
  }
  messages_.clear();
  promptPending_ = false;
  answerWhenAsked_ = false;
  answered_ = false;
  checkWatch_ = g_unix_fd_add(check_.fd(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                              +[](gint, GIOCondition, gpointer self) -> gboolean {
                                return static_cast<LockScreen*>(self)->readAnswer();
                              },
                              this);
}

void LockScreen::answer()
{
  GtkEntryBuffer* buffer = gtk_entry_get_buffer(GTK_ENTRY(entry_));
  // An empty answer is an answer: a stack may take an empty password.
  static_cast<void>(channel::send_response(check_.fd(), gtk_entry_buffer_get_text(buffer),
                                           gtk_entry_buffer_get_bytes(buffer)));
  gtk_entry_buffer_delete_text(buffer, 0, -1);  // wiped: the helper has it now
  promptPending_ = false;
  answerWhenAsked_ = false;
  answered_ = true;
}

void LockScreen::showChecking()
{
  gtk_widget_set_sensitive(entry_, FALSE);  // nothing to type until PAM asks again
  /* TRANSLATORS: shown while PAM checks what was typed. */
  say(tr("Checking…"));
}

bool LockScreen::readAnswer()
{
  const bool ended = check_.receive(false);
  // Every record as it comes: the messages at once, the prompts asked.
  for (;;) {
    channel::Record record{};
    const int taken = check_.take_record(&record);
    if (taken < 0) {  // not the helper's: the check has failed
      g_printerr("lockauth-lock: the helper sent a record out of place; the check failed\n");
      break;
    }
    if (taken == 0) {
      if (!ended)
        return G_SOURCE_CONTINUE;
      break;
    }
    // PAM's modules say what they like: a byte that is not UTF-8 is shown
    // as a replacement character, and the rest of the text as it is.
    g_autofree char* valid = g_utf8_make_valid(record.text ? record.text : "", static_cast<gssize>(record.size));
    const std::string text(valid);
    if (record.kind == channel::kAnswer) {
      checkWatch_ = 0;
      finishCheck(record.flag);
      return G_SOURCE_REMOVE;
    }
    if (record.kind == channel::kPrompt)
      onPrompt(text, record.flag);
    else
      onMessage(text, record.kind == channel::kError);
  }
  checkWatch_ = 0;
  finishCheck(false);  // ended without an answer
  return G_SOURCE_REMOVE;
}

void LockScreen::onMessage(const std::string& text, bool error)
{
  messages_.push_back(text);
  std::string shown;
  for (const std::string& message : messages_)
    shown += (shown.empty() ? "" : "\n") + message;
  say(shown.c_str(), error);
}

void LockScreen::onPrompt(const std::string& text, bool shownAsTyped)
{
  promptPending_ = true;
  // PAM's own words above the field; what is typed is shown only when PAM
  // says it may be (a one-time code, say).
  std::string label = text;
  while (!label.empty() && (label.back() == ' ' || label.back() == '\n'))
    label.pop_back();
  // What was typed before PAM asked was typed as a password, hidden: a
  // question whose answer is shown starts with an empty field.
  if (shownAsTyped && !answerWhenAsked_)
    gtk_entry_buffer_delete_text(gtk_entry_get_buffer(GTK_ENTRY(entry_)), 0, -1);
  setPrompt(label.empty() ? defaultPrompt_.c_str() : label.c_str(), shownAsTyped);
  answered_ = false;
  if (answerWhenAsked_) {  // Enter came before the question: the field is the answer
    answer();
    showChecking();
    return;
  }
  gtk_widget_set_sensitive(entry_, TRUE);
  gtk_entry_grab_focus_without_selecting(GTK_ENTRY(entry_));
  if (messages_.empty())
    say("");
}

void LockScreen::setPrompt(const char* text, bool shownAsTyped)
{
  gtk_label_set_text(GTK_LABEL(prompt_), text);
  atk_object_set_name(gtk_widget_get_accessible(entry_), text);  // what a screen reader calls the field
  gtk_entry_set_visibility(GTK_ENTRY(entry_), shownAsTyped);
  gtk_entry_set_input_purpose(GTK_ENTRY(entry_), shownAsTyped ? GTK_INPUT_PURPOSE_FREE_FORM : GTK_INPUT_PURPOSE_PASSWORD);
}

void LockScreen::say(const char* text, bool error)
{
  gtk_label_set_text(GTK_LABEL(status_), text);
  GtkStyleContext* style = gtk_widget_get_style_context(status_);
  // A refusal looks like an error; a check in progress, or PAM's news, not.
  gtk_style_context_add_class(style, error ? "lockauth-status" : "lockauth-progress");
  gtk_style_context_remove_class(style, error ? "lockauth-progress" : "lockauth-status");
  // Read out by screen readers as the field's description.
  atk_object_set_description(gtk_widget_get_accessible(entry_), text);
}

void LockScreen::finishCheck(bool accepted)
{
  letGoOfHelper();
  if (accepted) {
    unlocked_ = true;
    tell(lock_protocol::kUnlocked);  // the one word that ends the lock
    gtk_main_quit();
    return;
  }
  std::string reason;
  for (const std::string& message : messages_)
    reason += (reason.empty() ? "" : "\n") + message;
  resetPrompt();
  gtk_entry_grab_focus_without_selecting(GTK_ENTRY(entry_));
  /* TRANSLATORS: shown when the password (or another answer PAM asked for) was refused. */
  say(reason.empty() ? tr("Wrong password") : reason.c_str(), true);
  reasonShown_ = true;
}

void LockScreen::resetPrompt()
{
  gtk_widget_set_sensitive(entry_, TRUE);
  promptPending_ = false;
  answerWhenAsked_ = false;
  answered_ = false;
  messages_.clear();
  gtk_entry_buffer_delete_text(gtk_entry_get_buffer(GTK_ENTRY(entry_)), 0, -1);
  setPrompt(defaultPrompt_.c_str(), false);
}

void LockScreen::letGoOfHelper()
{
  check_.finish(reaper_);  // a helper still at work ends itself
  if (reaper_.waiting() == 0 || reapTimer_)
    return;
  reapTimer_ = g_timeout_add(kReapRetryMs, +[](gpointer self) -> gboolean {
    auto* lock = static_cast<LockScreen*>(self);
    if (lock->reaper_.sweep() > 0)
      return G_SOURCE_CONTINUE;
    lock->reapTimer_ = 0;
    return G_SOURCE_REMOVE;
  }, this);
}

void LockScreen::cancelCheck()
{
  if (checkWatch_)
    g_source_remove(checkWatch_);
  checkWatch_ = 0;
  letGoOfHelper();  // the helper ends as its channel closes
  resetPrompt();
  gtk_entry_grab_focus_without_selecting(GTK_ENTRY(entry_));
  clearReason();
}

}  // namespace lockauth
