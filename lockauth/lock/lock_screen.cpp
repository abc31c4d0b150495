#include "lock_screen.h"

#include "channel.h"
#include "paths.h"
#include "secure_buffer.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <libintl.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <utility>

// Xlib's macros (None, Status, ...) come after every C++ header.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace lockauth {
namespace {

// The longest password PAM takes, in bytes.
constexpr gsize kMaxPasswordBytes = 511;
// Another client's grab is retried often: the keys typed between its end and
// the lock's grab go to whoever has the focus.
constexpr guint kGrabRetryMs = 20;
constexpr guint kReapRetryMs = 200;
constexpr gint64 kHandoverUs = 300 * G_TIME_SPAN_MILLISECOND;
constexpr gulong kHandoverPollUs = 1000;
constexpr gint64 kQuietWaitUs = 500 * G_TIME_SPAN_MILLISECOND;
constexpr int kPromptSpacing = 12;
constexpr int kFieldWidthChars = 28;
constexpr int kTextWidthChars = 60;
constexpr size_t kReadChunk = 4096;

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
  XkbStateRec state{};
  if (XkbGetState(x, XkbUseCoreKbd, &state) != Success)
    return {};
  XkbDescPtr keyboard = XkbAllocKeyboard();
  if (!keyboard)
    return {};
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

}  // namespace

LockScreen::LockScreen(std::string helperPath, int readyFd) : helperPath_(std::move(helperPath)), readyFd_(readyFd)
{
  build();  // the grabs are taken once the cover is painted, when it is viewable
}

LockScreen::~LockScreen()
{
  if (grabRetry_)
    g_source_remove(grabRetry_);
  if (reapTimer_)
    g_source_remove(reapTimer_);
  if (checkWatch_)
    g_source_remove(checkWatch_);
  if (check_.fd >= 0)
    close(check_.fd);
  if (promptIdle_)
    g_source_remove(promptIdle_);
  gdk_window_remove_filter(gdk_get_default_root_window(), onRootEvent, this);
  g_signal_handlers_disconnect_by_data(gdk_screen_get_default(), this);
  g_signal_handlers_disconnect_by_data(gdk_keymap_get_for_display(gdk_display_get_default()), this);
  if (cover_)
    gtk_widget_destroy(cover_);  // the password field's buffer is wiped as it goes
  if (readyFd_ >= 0)
    close(readyFd_);
}

void LockScreen::build()
{
  cover_ = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_widget_set_name(cover_, "lockauth-cover");
  gtk_window_set_title(GTK_WINDOW(cover_), tr("Locked"));
  gtk_widget_set_can_focus(cover_, TRUE);
  fixed_ = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(cover_), fixed_);

  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css,
                                  "#lockauth-cover { background-color: @theme_bg_color; }\n"
                                  ".lockauth-title { font-size: 200%; font-weight: bold; }\n"
                                  ".lockauth-warning { color: @warning_color; font-weight: bold; }\n"
                                  ".lockauth-status { color: @error_color; }\n",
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

  auto* keyPressed = +[](GtkWidget*, GdkEventKey* event, gpointer self) -> gboolean {
    return static_cast<LockScreen*>(self)->onKey(event);
  };
  g_signal_connect(cover_, "key-press-event", G_CALLBACK(keyPressed), this);
  auto* grabBroken = +[](GtkWidget*, GdkEventGrabBroken* event, gpointer self) -> gboolean {
    auto* lock = static_cast<LockScreen*>(self);
    (event->keyboard ? lock->keyboardHeld_ : lock->pointerHeld_) = false;
    lock->grabsChanged();
    return TRUE;
  };
  g_signal_connect(cover_, "grab-broken-event", G_CALLBACK(grabBroken), this);
  auto* drawn = +[](GtkWidget*, cairo_t*, gpointer self) -> gboolean {
    auto* lock = static_cast<LockScreen*>(self);
    if (!lock->painted_) {
      lock->painted_ = true;
      lock->sayCovered();
      if (!lock->keyboardHeld_ || !lock->pointerHeld_)
        lock->takeGrabsPromptly();
      lock->maybeReady();
      // The prompt is laid out once the lock is up: its text waits for the
      // fonts, and the cover need not.
      lock->promptIdle_ = g_idle_add(+[](gpointer self) -> gboolean {
        auto* screen = static_cast<LockScreen*>(self);
        screen->promptIdle_ = 0;
        screen->buildPrompt();
        return G_SOURCE_REMOVE;
      }, lock);
    }
    return FALSE;
  };
  g_signal_connect_after(cover_, "draw", G_CALLBACK(drawn), this);
  GdkScreen* screen = gdk_screen_get_default();
  auto* resized = +[](GdkScreen*, gpointer self) { static_cast<LockScreen*>(self)->place(); };
  g_signal_connect(screen, "size-changed", G_CALLBACK(resized), this);
  g_signal_connect(screen, "monitors-changed", G_CALLBACK(resized), this);
  gtk_widget_show_all(cover_);
  place();
  // Whatever is mapped, raised or restacked later, the cover goes back on top.
  GdkWindow* root = gdk_get_default_root_window();
  gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_STRUCTURE_MASK |
                                                         GDK_SUBSTRUCTURE_MASK));
  gdk_window_add_filter(root, onRootEvent, this);
  gdk_window_raise(gtk_widget_get_window(cover_));
}

void LockScreen::buildPrompt()
{
  if (box_)
    return;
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
  gtk_label_set_text(GTK_LABEL(prompt_), promptText);

  GtkEntryBuffer* buffer = lockauth_secure_buffer_new(kMaxPasswordBytes);
  entry_ = buffer ? gtk_entry_new_with_buffer(buffer) : gtk_entry_new();
  if (buffer)
    g_object_unref(buffer);
  gtk_entry_set_visibility(GTK_ENTRY(entry_), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(entry_), GTK_INPUT_PURPOSE_PASSWORD);
  gtk_entry_set_width_chars(GTK_ENTRY(entry_), kFieldWidthChars);
  gtk_widget_set_halign(entry_, GTK_ALIGN_CENTER);

  capsLock_ = label("lockauth-warning");
  /* TRANSLATORS: under the password field while Caps Lock is on, so that a password is not typed in capitals by mistake. */
  gtk_label_set_text(GTK_LABEL(capsLock_), tr("Caps Lock is on"));
  layout_ = label("dim-label");
  status_ = label("lockauth-status");

  for (GtkWidget* widget : {title_, prompt_, entry_, capsLock_, layout_, status_})
    gtk_box_pack_start(GTK_BOX(box_), widget, FALSE, FALSE, 0);
  gtk_widget_set_no_show_all(capsLock_, TRUE);

  auto* activated = +[](GtkEntry*, gpointer self) { static_cast<LockScreen*>(self)->startCheck(); };
  g_signal_connect(entry_, "activate", G_CALLBACK(activated), this);

  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
  auto* keymapChanged = +[](GdkKeymap*, gpointer self) { static_cast<LockScreen*>(self)->updateIndicators(); };
  g_signal_connect(keymap, "state-changed", G_CALLBACK(keymapChanged), this);
  g_signal_connect(keymap, "keys-changed", G_CALLBACK(keymapChanged), this);

  gtk_widget_show_all(box_);
  updateIndicators();
  showState();
}

void LockScreen::place()
{
  // The root window's size as the server has it now: GDK's own can lag
  // behind a resize.
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  Window root = 0;
  int rootX = 0;
  int rootY = 0;
  unsigned int rootWidth = 0;
  unsigned int rootHeight = 0;
  unsigned int border = 0;
  unsigned int depth = 0;
  if (!XGetGeometry(xdisplay, DefaultRootWindow(xdisplay), &root, &rootX, &rootY, &rootWidth, &rootHeight, &border, &depth))
    return;
  const int width = static_cast<int>(rootWidth);
  const int height = static_cast<int>(rootHeight);
  gtk_window_move(GTK_WINDOW(cover_), 0, 0);
  gtk_window_resize(GTK_WINDOW(cover_), width, height);
  if (GdkWindow* cover = gtk_widget_get_window(cover_))
    gdk_window_move_resize(cover, 0, 0, width, height);
  gtk_widget_set_size_request(fixed_, width, height);
  if (!box_)
    return;

  // The prompt in the middle of the primary monitor (or the first).
  GdkDisplay* display = gdk_display_get_default();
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

GdkFilterReturn LockScreen::onRootEvent(GdkXEvent* xevent, GdkEvent* /*event*/, gpointer self)
{
  auto* lock = static_cast<LockScreen*>(self);
  const auto* event = static_cast<const XEvent*>(xevent);
  GdkWindow* cover = gtk_widget_get_window(lock->cover_);
  if (!cover)
    return GDK_FILTER_CONTINUE;
  const Window ours = GDK_WINDOW_XID(cover);
  Window other = 0;
  if (event->type == ConfigureNotify && event->xconfigure.window == event->xconfigure.event &&
      event->xconfigure.window == DefaultRootWindow(event->xconfigure.display)) {
    lock->place();  // the root window itself resized
    return GDK_FILTER_CONTINUE;
  }
  switch (event->type) {
  case MapNotify:
    other = event->xmap.window;
    break;
  case ConfigureNotify:
    other = event->xconfigure.window;
    break;
  case CirculateNotify:
    other = event->xcirculate.window;
    break;
  default:
    return GDK_FILTER_CONTINUE;
  }
  if (other != ours)
    gdk_window_raise(cover);
  return GDK_FILTER_CONTINUE;
}

bool LockScreen::tryGrabs()
{
  takeMissingGrabs();
  grabsChanged();
  return keyboardHeld_ && pointerHeld_;
}

void LockScreen::takeGrabsPromptly()
{
  // The window manager may be holding the keyboard until it reads that the
  // cover is up: what is typed between its letting go and this taking it
  // would reach a window. So the grabs are tried at once and every
  // millisecond for a moment, not on the next retry.
  const gint64 until = g_get_monotonic_time() + kHandoverUs;
  while (!takeMissingGrabs() && g_get_monotonic_time() < until)
    g_usleep(kHandoverPollUs);
  grabsChanged();
}

bool LockScreen::takeMissingGrabs()
{
  GdkWindow* window = gtk_widget_get_window(cover_);
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (!keyboardHeld_ && window)
    keyboardHeld_ = gdk_device_grab(gdk_seat_get_keyboard(seat), window, GDK_OWNERSHIP_NONE, FALSE,
                                    static_cast<GdkEventMask>(GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK), nullptr,
                                    GDK_CURRENT_TIME) == GDK_GRAB_SUCCESS;
  if (!pointerHeld_ && window)
    pointerHeld_ = gdk_device_grab(gdk_seat_get_pointer(seat), window, GDK_OWNERSHIP_NONE, FALSE,
                                   static_cast<GdkEventMask>(GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                                             GDK_POINTER_MOTION_MASK | GDK_SCROLL_MASK),
                                   nullptr, GDK_CURRENT_TIME) == GDK_GRAB_SUCCESS;
  G_GNUC_END_IGNORE_DEPRECATIONS
  return keyboardHeld_ && pointerHeld_;
}

void LockScreen::grabsChanged()
{
  showState();
  if (keyboardHeld_ && pointerHeld_) {
    if (grabRetry_)
      g_source_remove(grabRetry_);
    grabRetry_ = 0;
    maybeReady();
    return;
  }
  if (!grabRetry_) {
    grabRetry_ = g_timeout_add(kGrabRetryMs, +[](gpointer self) -> gboolean {
      auto* lock = static_cast<LockScreen*>(self);
      if (!lock->tryGrabs())
        return G_SOURCE_CONTINUE;
      lock->grabRetry_ = 0;
      return G_SOURCE_REMOVE;
    }, this);
  }
}

void LockScreen::showState()
{
  if (!box_)
    return;  // laid out once the lock is up
  const bool held = keyboardHeld_ && pointerHeld_;
  // Nothing invites typing while a grab is missing.
  gtk_widget_set_visible(prompt_, held);
  gtk_widget_set_visible(entry_, held);
  if (!held) {
    // A grab that ends within moments (a key binding's, the window
    // manager's) is not worth a message.
    const bool quiet = g_get_monotonic_time() - started_ < kQuietWaitUs;
    std::string waiting;
    if (!quiet && !keyboardHeld_)
      /* TRANSLATORS: shown while another program keeps the keyboard to itself, so that typing does not reach the lock. */
      waiting = tr("Another program is holding the keyboard: waiting for it to let go…");
    if (!quiet && !pointerHeld_)
      /* TRANSLATORS: shown while another program keeps the mouse pointer to itself, so that clicks do not reach the lock. */
      waiting += std::string(waiting.empty() ? "" : "\n") +
                 tr("Another program is holding the pointer: waiting for it to let go…");
    gtk_label_set_text(GTK_LABEL(status_), waiting.c_str());
    reasonShown_ = false;
  } else if (!reasonShown_ && check_.fd < 0) {
    gtk_label_set_text(GTK_LABEL(status_), "");
  }
  if (held)
    gtk_widget_grab_focus(entry_);
  place();
}

void LockScreen::sayCovered()
{
  // A window manager holding the keyboard while the lock starts (so that
  // nothing typed meanwhile reaches a window) lets go once it reads this.
  Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const long pid = getpid();
  XChangeProperty(x, DefaultRootWindow(x), XInternAtom(x, kCoveredProperty, False), XA_CARDINAL, kLongFormat,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid),  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
                  1);
  XFlush(x);
}

void LockScreen::maybeReady()
{
  if (readyFd_ < 0 || !painted_ || !keyboardHeld_ || !pointerHeld_)
    return;
  const char up = '1';
  static_cast<void>(write(readyFd_, &up, 1));
  close(readyFd_);
  readyFd_ = -1;
}

void LockScreen::updateIndicators()
{
  if (!box_)
    return;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
  gtk_widget_set_visible(capsLock_, gdk_keymap_get_caps_lock_state(keymap));
  gtk_label_set_text(GTK_LABEL(layout_), layoutName(gdk_display_get_default()).c_str());
}

void LockScreen::clearReason()
{
  reasonShown_ = false;
  gtk_label_set_text(GTK_LABEL(status_), "");
}

bool LockScreen::onKey(GdkEventKey* event)
{
  const bool escape = event->keyval == GDK_KEY_Escape;
  if (check_.fd >= 0) {  // keys during a check are dropped, but Escape cancels it
    if (escape)
      cancelCheck();
    return true;
  }
  if (!keyboardHeld_ || !pointerHeld_ || !entry_)
    return true;
  if (reasonShown_)
    clearReason();  // a reason stays until the next key, which is typed as well
  const bool control = (event->state & GDK_CONTROL_MASK) != 0;
  if (escape || (control && (event->keyval == GDK_KEY_u || event->keyval == GDK_KEY_U))) {
    gtk_entry_buffer_delete_text(gtk_entry_get_buffer(GTK_ENTRY(entry_)), 0, -1);
    return true;
  }
  if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter || event->keyval == GDK_KEY_ISO_Enter) {
    startCheck();
    return true;
  }
  return false;  // to the password field and its input method
}

void LockScreen::startCheck()
{
  GtkEntryBuffer* buffer = gtk_entry_get_buffer(GTK_ENTRY(entry_));
  if (check_.fd >= 0 || gtk_entry_buffer_get_bytes(buffer) == 0)
    return;
  StartFailure failure{};
  const bool started = start_check(helperPath_.c_str(), gtk_entry_buffer_get_text(buffer),
                                   gtk_entry_buffer_get_bytes(buffer), &check_, &failure);
  gtk_entry_buffer_delete_text(buffer, 0, -1);  // wiped: the helper has it now
  if (!started) {
    g_autofree char* why = g_strdup_printf("lockauth: cannot %s %s: %s", failure.step, helperPath_.c_str(),
                                           g_strerror(failure.error));
    /* TRANSLATORS: %s is the reason, in English, such as "lockauth: cannot start the helper …". */
    g_autofree char* text = g_strdup_printf(tr("Cannot check the password: %s"), why);
    gtk_label_set_text(GTK_LABEL(status_), text);
    reasonShown_ = true;
    return;
  }
  reply_.clear();
  gtk_label_set_text(GTK_LABEL(status_), tr("Checking…"));
  gtk_widget_set_sensitive(entry_, FALSE);
  checkWatch_ = g_unix_fd_add(check_.fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                              +[](gint, GIOCondition, gpointer self) -> gboolean {
                                return static_cast<LockScreen*>(self)->readAnswer();
                              },
                              this);
}

bool LockScreen::readAnswer()
{
  char chunk[kReadChunk];
  bool ended = false;
  for (;;) {
    const ssize_t got = read(check_.fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0 && errno == EAGAIN)
      break;
    if (got <= 0 || reply_.size() + static_cast<size_t>(got) > channel::kMaxReplyBytes) {
      ended = true;  // end of channel, an error, or more than a helper sends
      break;
    }
    reply_.append(chunk, static_cast<size_t>(got));
  }
  std::vector<std::string> messages;
  bool complete = false;
  const bool accepted = channel::parse_reply(
      reply_.data(), reply_.size(), &complete,
      +[](void* list, char, const char* text, size_t size) {
        static_cast<std::vector<std::string>*>(list)->emplace_back(text, size);
      },
      &messages);
  if (!complete && !ended)
    return G_SOURCE_CONTINUE;
  checkWatch_ = 0;
  finishCheck(accepted, messages);
  return G_SOURCE_REMOVE;
}

void LockScreen::finishCheck(bool accepted, const std::vector<std::string>& messages)
{
  letGoOfHelper();
  gtk_widget_set_sensitive(entry_, TRUE);
  gtk_widget_grab_focus(entry_);
  if (accepted) {
    unlocked_ = true;
    gtk_main_quit();
    return;
  }
  std::string reason;
  for (const std::string& message : messages)
    reason += (reason.empty() ? "" : "\n") + message;
  gtk_label_set_text(GTK_LABEL(status_), reason.empty() ? tr("Wrong password") : reason.c_str());
  reasonShown_ = true;
}

void LockScreen::letGoOfHelper()
{
  close(check_.fd);  // a helper still at work ends itself
  check_.fd = -1;
  if (!try_reap(check_.helper))
    ending_.push_back(check_.helper);
  check_.helper = Helper{0, -1};
  if (ending_.empty() || reapTimer_)
    return;
  reapTimer_ = g_timeout_add(kReapRetryMs, +[](gpointer self) -> gboolean {
    auto* lock = static_cast<LockScreen*>(self);
    auto& ending = lock->ending_;
    for (auto it = ending.begin(); it != ending.end();)
      it = try_reap(*it) ? ending.erase(it) : it + 1;
    if (!ending.empty())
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
  letGoOfHelper();
  gtk_widget_set_sensitive(entry_, TRUE);
  gtk_widget_grab_focus(entry_);
  clearReason();
}

}  // namespace lockauth
