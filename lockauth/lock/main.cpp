// lockauth-lock: locks the screen of any X11 window manager until the user's
// password is accepted, then exits 0.
//
// This program is the lock's supervisor, and it holds the screen for the
// whole lock: it loads nothing but the C library and XCB, maps its own
// cover over everything (inside the Composite extension's overlay window
// where the server has one, above every normal window), grabs the keyboard
// and the pointer on its own connection, and keeps all three however other
// clients try to take them. It never draws a prompt. The lock process
// (lockauth-lock-screen) draws the prompt in a window inside this cover and
// gets the keys from here; it may crash or be killed at any time without
// anything being freed: it is started again (with a growing pause, for as
// long as the display lives), and the lock ends only on its explicit
// "unlocked" record. protocol.h says what the two say to each other.
//
// One lock per display: a second start while a lock of this user runs exits
// 0 once that one has named itself. For xss-lock's --transfer-sleep-lock, it
// closes XSS_SLEEP_LOCK_FD once the cover is on the screen and both grabs
// are held. SIGTERM ends the lock; a terminal's signals do not.
//
// While it runs, the root window's _LOCKAUTH_LOCK_PID names it. The property
// is deleted only when the lock ends by itself (a password accepted, or
// SIGTERM), so a window manager that finds it naming a process that is gone
// knows the lock was killed and locks again.
#include "claim.h"
#include "paths.h"
#include "protocol.h"
#include "timing.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <libintl.h>
#include <clocale>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/xcb.h>
// XCB's XKB header names a field `explicit`, which C++ keeps for itself.
#define explicit explicit_  // NOLINT(cppcoreguidelines-macro-usage)
#include <xcb/xkb.h>
#undef explicit

namespace {

using namespace lockauth;
namespace proto = lockauth::lock_protocol;

// How long a second start waits for the running lock to name itself.
constexpr int kNamedWaitMs = 1000;
constexpr int kNamedPollMs = 10;
// Putting the cover back on top at most this often: a window that raises
// itself whenever it is covered cannot make a war of it.
constexpr int64_t kRestackMs = 10;
// How long an ending lock process is given to exit after saying "unlocked".
constexpr int kExitWaitMs = 1000;
// The cover's own colour, until the lock process draws over it.
constexpr uint32_t kCoverPixel = 0x000000;
// A terminal's or a session's signals, which do not end the lock; and
// SIGPIPE, which a log line to a standard error nobody reads any more (a
// pipe from a window manager that restarted) would end it with.
constexpr int kIgnored[] = {SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGPIPE};
// How the supervisor's run ends when SIGTERM ended it (as a shell says it).
constexpr int kTerminated = 128 + SIGTERM;
constexpr int64_t kMsPerSecond = 1000;
constexpr int64_t kNsPerMs = 1000000;
constexpr useconds_t kUsPerMs = 1000;
// What /proc names and lines need at most.
constexpr size_t kProcPathSize = 64;
constexpr size_t kProcLineSize = 256;
// XCB's event types: the low seven bits; the eighth marks an event another
// client sent.
constexpr uint8_t kEventType = 0x7f;
constexpr uint8_t kSentByClient = 0x80;
// The format of text properties.
constexpr uint8_t kByteFormat = 8;
// Keys typed before the prompt is up (at once after a key binding locks,
// or while a new prompt starts) are kept for it, up to this many presses
// and releases.
constexpr size_t kKeptKeys = 256;

void report(const char* format, const char* what, const char* why = "")
{
  static_cast<void>(std::fprintf(stderr, format, what, why));
}

// The lock's texts in the user's language (the text domain its prompt uses).
const char* tr(const char* text)
{
  return dgettext("lockauth", text);
}

// Says, in the user's language, that the screen could not be locked and
// why: one line on standard error, "lockauth-lock: " and the sentence.
// awesome's side shows that sentence as it is. `reason` is a format for
// `what` and `why`.
void cannotLock(const char* reason, const char* what = "", const char* why = "")
{
  constexpr size_t kLongestReason = 512;
  char because[kLongestReason];
  static_cast<void>(std::snprintf(because, sizeof because, tr(reason), what, why));
  static_cast<void>(std::fprintf(stderr, "lockauth-lock: "));
  /* TRANSLATORS: shown by the window manager when the lock cannot start; %s is why, one of the lock's reasons */
  static_cast<void>(std::fprintf(stderr, tr("The screen could not be locked: %s"), because));
  static_cast<void>(std::fputc('\n', stderr));
}

void reportNumbers(const char* format, long first, long second)
{
  static_cast<void>(std::fprintf(stderr, format, first, second));
}

int64_t nowMs()
{
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * kMsPerSecond + now.tv_nsec / kNsPerMs;
}

// An XCB reply, freed as XCB asks.
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, void (*)(void*)>;

template <typename Reply>
ReplyPtr<Reply> owned(Reply* reply)
{
  return ReplyPtr<Reply>(reply, std::free);
}

// Whether two paths name one file.
bool sameFile(const char* first, const char* second)
{
  struct stat a {};
  struct stat b {};
  return stat(first, &a) == 0 && stat(second, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `pid` is a running lockauth-lock of this user: this very program,
// run by this user, not a zombie.
bool isLockOfThisUser(uint32_t pid)
{
  char path[kProcPathSize];
  static_cast<void>(std::snprintf(path, sizeof path, "/proc/%u/exe", pid));
  if (pid == 0 || !sameFile(path, "/proc/self/exe"))
    return false;
  static_cast<void>(std::snprintf(path, sizeof path, "/proc/%u/status", pid));
  std::FILE* status = std::fopen(path, "re");
  if (!status)
    return false;
  bool mine = false;
  bool alive = true;
  char line[kProcLineSize];
  while (std::fgets(line, sizeof line, status)) {
    unsigned long uid = 0;
    char state = 0;
    if (std::sscanf(line, "Uid: %lu", &uid) == 1)  // NOLINT(cert-err34-c): a number or nothing
      mine = uid == getuid();
    else if (std::sscanf(line, "State: %c", &state) == 1)
      alive = state != 'Z' && state != 'X';
  }
  static_cast<void>(std::fclose(status));
  return mine && alive;
}

// xss-lock's sleep descriptor, close-on-exec (ours alone: a lock process that
// held it too would keep the machine awake); -1 when there is none, or when
// the variable is not a whole number above 2 (the standard streams are not
// ours to close).
int sleepDescriptor()
{
  const char* variable = std::getenv("XSS_SLEEP_LOCK_FD");
  if (!variable)
    return -1;
  char* end = nullptr;
  errno = 0;
  const long fd = std::strtol(variable, &end, 10);
  if (errno != 0 || end == variable || *end != '\0' || fd <= 2 || fd > INT32_MAX) {
    report("lockauth-lock: XSS_SLEEP_LOCK_FD=%s is not a descriptor above 2: ignored%s\n", variable);
    return -1;
  }
  return fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC) == 0 ? static_cast<int>(fd) : -1;
}

// The token whoever started the lock gave it for the "covered" word; 0 when
// none (or not a number from 1 to 2^32 - 1).
uint32_t coveredToken()
{
  const char* variable = std::getenv(proto::kTokenVariable);
  if (!variable)
    return 0;
  char* end = nullptr;
  errno = 0;
  const unsigned long long token = std::strtoull(variable, &end, 10);
  const bool valid = errno == 0 && end != variable && *end == '\0' && token > 0 && token <= UINT32_MAX;
  return valid ? static_cast<uint32_t>(token) : 0;
}

// Keys kept for the prompt until it is up: in memory that is never swapped
// out nor dumped, wiped once handed over.
class KeptKeys {
public:
  KeptKeys()
  {
    void* memory = mmap(nullptr, sizeof(Keys), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
      return;
    static_cast<void>(mlock(memory, sizeof(Keys)));
    static_cast<void>(madvise(memory, sizeof(Keys), MADV_DONTDUMP));
    keys_ = static_cast<Keys*>(memory);
  }
  ~KeptKeys()
  {
    if (!keys_)
      return;
    explicit_bzero(keys_, sizeof(Keys));
    munmap(keys_, sizeof(Keys));
  }
  KeptKeys(const KeptKeys&) = delete;
  KeptKeys& operator=(const KeptKeys&) = delete;
  KeptKeys(KeptKeys&&) = delete;
  KeptKeys& operator=(KeptKeys&&) = delete;

  void keep(const proto::Record& key)
  {
    if (keys_ && keys_->count < kKeptKeys)
      keys_->records[keys_->count++] = key;
  }

  // Hands every key kept to `send`, in order, and wipes them.
  template <typename Send>
  void handOver(Send send)
  {
    if (!keys_)
      return;
    for (size_t i = 0; i < keys_->count; ++i)
      send(keys_->records[i]);
    explicit_bzero(keys_, sizeof(Keys));
  }

private:
  struct Keys {
    proto::Record records[kKeptKeys];
    size_t count;
  };
  Keys* keys_ = nullptr;
};

// The lock process: started, speaking on its end of the channel, gone.
struct LockProcess {
  pid_t pid = -1;
  int channel = -1;
  bool up = false;
  int64_t startedAt = 0;
};

class Supervisor {
public:
  Supervisor(Path program, int sleepFd, int signals)  // NOLINT(bugprone-easily-swappable-parameters): one caller, named there
      : program_(program), sleepFd_(sleepFd), signals_(signals), token_(coveredToken())
  {
  }
  ~Supervisor()
  {
    endLockProcess();
    if (connection_)
      xcb_disconnect(connection_);
  }
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;
  Supervisor(Supervisor&&) = delete;
  Supervisor& operator=(Supervisor&&) = delete;

  // Starts the lock process at once: it takes far longer to start than
  // what comes before the cover, and is ended if the lock does not happen.
  bool startFirst() { return launch(); }

  // Connects to the display; false with a message if it cannot.
  bool connect();

  // Takes the display's one lock; false when a lock of this user holds it
  // (this then waits until that one has named itself).
  bool claim();

  // Covers the screen, takes the grabs, and keeps the lock process going
  // until it says "unlocked" (0), the display goes (1) or SIGTERM comes.
  int run();

private:
  xcb_atom_t intern(const char* name);
  void sync();
  void selectEvents(xcb_window_t window, uint32_t mask);
  void buildCover();
  void name();
  void unname();
  bool named();
  void onEvent(xcb_generic_event_t* event);
  void onRootConfigured(const xcb_configure_notify_event_t* event);
  void onCoverPainted();
  void restack();
  void tryGrabs();
  void grabsChanged(bool keyboard, bool pointer);
  void sendGrabs();
  bool launch();
  void onChannel();
  void lockProcessEnded(const char* how);
  void endLockProcess();
  void send(const proto::Record& record);
  int finish(int status);
  [[nodiscard]] int64_t nextDeadline() const;
  void waitAndHandle();
  void doWhatIsDue();
  void onKey(const xcb_key_press_event_t* key, bool synthetic);
  void onUnmap(const xcb_unmap_notify_event_t* unmap);
  void onConfigured(const xcb_configure_notify_event_t* configure);
  void onReparented(const xcb_reparent_notify_event_t* reparent);
  void grabLost(bool keyboard);

  Path program_;
  int sleepFd_;
  int signals_;
  uint32_t token_;
  xcb_connection_t* connection_ = nullptr;
  int screenNumber_ = 0;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  uint16_t width_ = 0;
  uint16_t height_ = 0;
  xcb_window_t parent_ = XCB_WINDOW_NONE;  // the overlay window, or the root
  xcb_window_t cover_ = XCB_WINDOW_NONE;
  xcb_atom_t selectionAtom_ = XCB_ATOM_NONE;
  xcb_atom_t pidAtom_ = XCB_ATOM_NONE;
  xcb_atom_t coveredAtom_ = XCB_ATOM_NONE;
  xcb_atom_t promptAtom_ = XCB_ATOM_NONE;
  bool painted_ = false;
  bool keyboard_ = false;
  bool pointer_ = false;
  int64_t coveredAt_ = 0;
  int64_t nextGrabTry_ = -1;
  int64_t lastRestack_ = -1;
  bool restackWanted_ = false;
  LockProcess lock_;
  KeptKeys keptKeys_;
  int failures_ = 0;
  int64_t nextLaunch_ = -1;
  bool unlocked_ = false;
  bool ending_ = false;
  int status_ = 0;
};

xcb_atom_t Supervisor::intern(const char* name)
{
  return x11::intern_atom(connection_, name);
}

// Waits until the server has done all that was asked.
void Supervisor::sync()
{
  x11::sync(connection_);
}

void Supervisor::selectEvents(xcb_window_t window, uint32_t mask)
{
  xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &mask);
}

bool Supervisor::connect()
{
  connection_ = xcb_connect(nullptr, &screenNumber_);
  if (xcb_connection_has_error(connection_)) {
    const char* display = std::getenv("DISPLAY");
    /* TRANSLATORS: %s is the X display, as ":0" */
    cannotLock("cannot open the display %s", display ? display : "");
    return false;
  }
  fcntl(xcb_get_file_descriptor(connection_), F_SETFD, FD_CLOEXEC);  // the supervisor's alone
  auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  for (int skip = screenNumber_; skip > 0 && roots.rem > 0; --skip)
    xcb_screen_next(&roots);
  if (roots.rem == 0) {
    cannotLock("the display has no screen");
    return false;
  }
  root_ = roots.data->root;
  width_ = roots.data->width_in_pixels;
  height_ = roots.data->height_in_pixels;
  selectionAtom_ = intern(proto::kSelection);
  pidAtom_ = intern(proto::kPidProperty);
  coveredAtom_ = intern(proto::kCoveredProperty);
  promptAtom_ = intern(proto::kPromptProperty);
  if (!selectionAtom_ || !pidAtom_ || !coveredAtom_ || !promptAtom_) {
    cannotLock("the display answers nothing");
    return false;
  }
  // Key events carry the keyboard group (the layout) only for clients that
  // speak XKB: the lock process needs it to read the keys right.
  const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(connection_, &xcb_xkb_id);
  if (xkb && xkb->present)
    static_cast<void>(owned(xcb_xkb_use_extension_reply(
        connection_, xcb_xkb_use_extension(connection_, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr)));
  buildCover();
  return true;
}

void Supervisor::buildCover()
{
  // Inside the overlay window where the server has Composite: above every
  // normal window, whatever raises itself.
  parent_ = root_;
  const xcb_query_extension_reply_t* composite = xcb_get_extension_data(connection_, &xcb_composite_id);
  if (composite && composite->present) {
    static_cast<void>(owned(xcb_composite_query_version_reply(
        connection_, xcb_composite_query_version(connection_, XCB_COMPOSITE_MAJOR_VERSION, XCB_COMPOSITE_MINOR_VERSION),
        nullptr)));
    const auto overlay = owned(xcb_composite_get_overlay_window_reply(
        connection_, xcb_composite_get_overlay_window(connection_, root_), nullptr));
    if (overlay && overlay->overlay_win != XCB_WINDOW_NONE)
      parent_ = overlay->overlay_win;
  }
  cover_ = xcb_generate_id(connection_);
  const uint32_t values[] = {kCoverPixel, 1,
                             XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                 XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_KEY_PRESS |
                                 XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_FOCUS_CHANGE |
                                 XCB_EVENT_MASK_LEAVE_WINDOW};
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, cover_, parent_, 0, 0, width_, height_, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  static const char title[] = "lockauth-lock";
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, cover_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, kByteFormat,
                      sizeof title - 1, title);
  static const char wmClass[] = "lockauth-lock\0lockauth-lock";
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, cover_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, kByteFormat,
                      sizeof wmClass, wmClass);
}

// Another lock's claim is believed only when it is what it says: its owner
// window (which a lock names before it claims) names a process that is this
// program, run by this user.
bool ownerIsLock(xcb_connection_t* connection, xcb_window_t owner, void* pidAtom)
{
  const auto reply = owned(xcb_get_property_reply(
      connection,
      xcb_get_property(connection, 0, owner, *static_cast<const xcb_atom_t*>(pidAtom), XCB_ATOM_CARDINAL, 0, 1),
      nullptr));
  if (!reply || reply->type != XCB_ATOM_CARDINAL || reply->format != proto::kLongFormat ||
      xcb_get_property_value_length(reply.get()) != sizeof(uint32_t))
    return false;
  uint32_t pid = 0;
  std::memcpy(&pid, xcb_get_property_value(reply.get()), sizeof pid);
  return isLockOfThisUser(pid);
}

bool Supervisor::claim()
{
  // The cover is named before it claims, so that a lock started at the same
  // moment, which finds the claim taken, finds it believable too.
  const auto pid = static_cast<uint32_t>(getpid());
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, cover_, pidAtom_, XCB_ATOM_CARDINAL, proto::kLongFormat, 1,
                      &pid);
  if (x11::claim_selection(connection_, cover_, selectionAtom_, ownerIsLock, &pidAtom_) == cover_) {
    name();
    return true;
  }
  for (int waited = 0; waited < kNamedWaitMs && !named(); waited += kNamedPollMs)
    usleep(kNamedPollMs * kUsPerMs);
  return false;
}

// Names this process on the root window for as long as it locks.
void Supervisor::name()
{
  const auto pid = static_cast<uint32_t>(getpid());
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, pidAtom_, XCB_ATOM_CARDINAL, proto::kLongFormat, 1,
                      &pid);
  sync();
}

// Removes the names, unless another lock's are there by now.
void Supervisor::unname()
{
  xcb_grab_server(connection_);
  const auto reply = owned(xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, root_, pidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr));
  uint32_t naming = 0;
  if (reply && reply->format == proto::kLongFormat && xcb_get_property_value_length(reply.get()) == sizeof naming)
    std::memcpy(&naming, xcb_get_property_value(reply.get()), sizeof naming);
  if (naming == static_cast<uint32_t>(getpid())) {
    xcb_delete_property(connection_, root_, pidAtom_);
    xcb_delete_property(connection_, root_, coveredAtom_);
  }
  xcb_ungrab_server(connection_);
  sync();
}

// Whether the running lock has named itself yet: a second start returns
// only once it has, so that whoever started it finds the lock by its name.
bool Supervisor::named()
{
  const auto reply = owned(xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, root_, pidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr));
  return reply && reply->type == XCB_ATOM_CARDINAL && reply->format == proto::kLongFormat && reply->value_len == 1;
}

int Supervisor::run()
{
  selectEvents(root_, XCB_EVENT_MASK_STRUCTURE_NOTIFY | (parent_ == root_ ? XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY : 0));
  if (parent_ != root_)
    selectEvents(parent_, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
  xcb_map_window(connection_, cover_);
  const uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(connection_, cover_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  xcb_flush(connection_);
  {
    const proto::Record cover{proto::kCover, cover_, 0, 0, 0};
    send(cover);
  }

  while (!ending_) {
    waitAndHandle();
    if (!ending_)
      doWhatIsDue();
  }
  return status_;
}

// Waits for the display, the lock process or a signal, or for what is due
// next, and handles what came.
void Supervisor::waitAndHandle()
{
  pollfd watched[3] = {{xcb_get_file_descriptor(connection_), POLLIN, 0}, {signals_, POLLIN, 0}, {lock_.channel, POLLIN, 0}};
  const int64_t deadline = nextDeadline();
  const int64_t wait = deadline < 0 ? -1 : std::max<int64_t>(0, deadline - nowMs());
  const int ready = poll(watched, lock_.channel >= 0 ? 3 : 2, static_cast<int>(std::min<int64_t>(wait, INT32_MAX)));
  if (ready < 0 && errno != EINTR) {
    ending_ = true;
    status_ = finish(proto::kCannotLock);
    return;
  }
  if (watched[1].revents & POLLIN) {  // SIGTERM: the lock ends cleanly
    ending_ = true;
    status_ = finish(kTerminated);
    return;
  }
  if (lock_.channel >= 0 && watched[2].revents)
    onChannel();
  if (unlocked_) {
    ending_ = true;
    status_ = finish(0);
    return;
  }
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
    onEvent(event);
    std::free(event);
  }
  if (xcb_connection_has_error(connection_)) {
    const char* display = std::getenv("DISPLAY");
    /* TRANSLATORS: %s is the X display, as ":0" */
    cannotLock("the display %s went away", display ? display : "");
    endLockProcess();
    ending_ = true;
    status_ = proto::kCannotLock;
  }
}

void Supervisor::doWhatIsDue()
{
  const int64_t now = nowMs();
  if (nextGrabTry_ >= 0 && now >= nextGrabTry_)
    tryGrabs();
  if (restackWanted_ && now - lastRestack_ >= kRestackMs)
    restack();
  if (nextLaunch_ >= 0 && now >= nextLaunch_ && !launch())
    lockProcessEnded(nullptr);  // tried again after a pause
  xcb_flush(connection_);
}

int64_t Supervisor::nextDeadline() const
{
  int64_t deadline = -1;
  const auto consider = [&](int64_t at) {
    if (at >= 0 && (deadline < 0 || at < deadline))
      deadline = at;
  };
  consider(nextGrabTry_);
  consider(nextLaunch_);
  if (restackWanted_)
    consider(lastRestack_ + kRestackMs);
  return deadline;
}

void Supervisor::onEvent(xcb_generic_event_t* event)
{
  const bool synthetic = (event->response_type & kSentByClient) != 0;
  switch (event->response_type & kEventType) {
  case 0: {  // an error: logged, never fatal
    const auto* error = reinterpret_cast<const xcb_generic_error_t*>(event);
    reportNumbers("lockauth-lock: X error %ld on request %ld (ignored)\n", error->error_code, error->major_code);
    break;
  }
  case XCB_KEY_PRESS:
  case XCB_KEY_RELEASE:
    onKey(reinterpret_cast<const xcb_key_press_event_t*>(event), synthetic);
    break;
  case XCB_EXPOSE:
    if (reinterpret_cast<const xcb_expose_event_t*>(event)->window == cover_ && !painted_)
      onCoverPainted();
    break;
  case XCB_FOCUS_OUT: {
    // The keyboard grab ended without our asking (the cover unmapped, XKB's
    // break actions).
    const auto* focus = reinterpret_cast<const xcb_focus_out_event_t*>(event);
    if (!synthetic && focus->event == cover_ && focus->mode == XCB_NOTIFY_MODE_UNGRAB)
      grabLost(true);
    break;
  }
  case XCB_LEAVE_NOTIFY: {
    const auto* leave = reinterpret_cast<const xcb_leave_notify_event_t*>(event);
    if (!synthetic && leave->event == cover_ && leave->mode == XCB_NOTIFY_MODE_UNGRAB)
      grabLost(false);
    break;
  }
  case XCB_UNMAP_NOTIFY:
    if (!synthetic)
      onUnmap(reinterpret_cast<const xcb_unmap_notify_event_t*>(event));
    break;
  case XCB_CONFIGURE_NOTIFY:
    if (!synthetic)
      onConfigured(reinterpret_cast<const xcb_configure_notify_event_t*>(event));
    break;
  case XCB_MAP_NOTIFY:
  case XCB_CIRCULATE_NOTIFY:
    restackWanted_ = true;
    break;
  case XCB_REPARENT_NOTIFY:
    if (!synthetic)
      onReparented(reinterpret_cast<const xcb_reparent_notify_event_t*>(event));
    break;
  case XCB_SELECTION_CLEAR:
    // Another client took the display's lock: taken back (another real lock
    // never takes it from a running one).
    xcb_set_selection_owner(connection_, cover_, selectionAtom_, XCB_CURRENT_TIME);
    break;
  default:
    break;
  }
}

// Keys the server sent because they were typed go to the lock process, or
// are kept for it until its prompt is up; another client's made-up ones go
// nowhere.
void Supervisor::onKey(const xcb_key_press_event_t* key, bool synthetic)
{
  if (synthetic || !keyboard_ || !pointer_)
    return;
  const uint32_t pressed = (key->response_type & kEventType) == XCB_KEY_PRESS ? 1 : 0;
  const proto::Record record{proto::kKey, pressed, key->detail, key->state, key->time};
  if (lock_.up)
    send(record);
  else
    keptKeys_.keep(record);
}

void Supervisor::grabLost(bool keyboard)
{
  if (keyboard ? !keyboard_ : !pointer_)
    return;
  report("lockauth-lock: the %s grab was broken; taken back%s\n", keyboard ? "keyboard" : "pointer");
  grabsChanged(keyboard ? false : keyboard_, keyboard ? pointer_ : false);
}

void Supervisor::onUnmap(const xcb_unmap_notify_event_t* unmap)
{
  if (unmap->window == cover_) {  // mapped again at once
    xcb_map_window(connection_, cover_);
    restackWanted_ = true;
    grabsChanged(false, false);  // an unmapped window holds no grab
  } else if (unmap->event == cover_ && lock_.pid > 0) {
    // The lock process's window; gone already if that process ended.
    xcb_discard_reply(connection_, xcb_map_window_checked(connection_, unmap->window).sequence);
  }
}

void Supervisor::onConfigured(const xcb_configure_notify_event_t* configure)
{
  if (configure->window == root_ && configure->event == root_) {
    onRootConfigured(configure);
  } else if (configure->window == cover_ && configure->event == cover_) {
    if (configure->x != 0 || configure->y != 0 || configure->width != width_ || configure->height != height_) {
      const uint32_t geometry[] = {0, 0, width_, height_, 0};
      xcb_configure_window(connection_, cover_,
                           XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                               XCB_CONFIG_WINDOW_HEIGHT | XCB_CONFIG_WINDOW_BORDER_WIDTH,
                           geometry);
    }
  } else if (configure->event == parent_ && (configure->window != cover_ || configure->above_sibling != XCB_WINDOW_NONE)) {
    restackWanted_ = true;  // something else moved in the stack, or the cover was lowered
  }
}

void Supervisor::onReparented(const xcb_reparent_notify_event_t* reparent)
{
  if (reparent->window != cover_ || reparent->parent == parent_)
    return;
  xcb_reparent_window(connection_, cover_, parent_, 0, 0);
  xcb_map_window(connection_, cover_);
  restackWanted_ = true;
  grabsChanged(false, false);
}

void Supervisor::onRootConfigured(const xcb_configure_notify_event_t* event)
{
  if (event->width == width_ && event->height == height_)
    return;
  width_ = event->width;
  height_ = event->height;
  const uint32_t size[] = {width_, height_};
  xcb_configure_window(connection_, cover_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
}

void Supervisor::onCoverPainted()
{
  // The server has the cover mapped and its background painted once its
  // first Expose comes; a round trip makes sure of the rest.
  sync();
  painted_ = true;
  coveredAt_ = nowMs();
  // A window manager holding the keyboard while the lock starts (so that
  // nothing typed meanwhile reaches a window) lets go once it reads this.
  const uint32_t covered = token_ ? token_ : static_cast<uint32_t>(getpid());
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, coveredAtom_, XCB_ATOM_CARDINAL, proto::kLongFormat, 1,
                      &covered);
  xcb_flush(connection_);
  tryGrabs();
}

// Puts the cover back on top if something is above it.
void Supervisor::restack()
{
  restackWanted_ = false;
  lastRestack_ = nowMs();
  const auto tree = owned(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, parent_), nullptr));
  if (!tree)
    return;
  const int count = xcb_query_tree_children_length(tree.get());
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  if (count > 0 && children[count - 1] != cover_) {
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(connection_, cover_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  }
}

void Supervisor::tryGrabs()
{
  const xcb_grab_keyboard_cookie_t keyboard = xcb_grab_keyboard(
      connection_, 0, cover_, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  const xcb_grab_pointer_cookie_t pointer =
      xcb_grab_pointer(connection_, 0, cover_,
                       XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION,
                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_WINDOW_NONE, XCB_CURSOR_NONE, XCB_CURRENT_TIME);
  const auto keyboardReply = owned(xcb_grab_keyboard_reply(connection_, keyboard, nullptr));
  const auto pointerReply = owned(xcb_grab_pointer_reply(connection_, pointer, nullptr));
  grabsChanged(keyboardReply && keyboardReply->status == XCB_GRAB_STATUS_SUCCESS,
               pointerReply && pointerReply->status == XCB_GRAB_STATUS_SUCCESS);
}

void Supervisor::grabsChanged(bool keyboard, bool pointer)
{
  const bool changed = keyboard != keyboard_ || pointer != pointer_;
  keyboard_ = keyboard;
  pointer_ = pointer;
  const int64_t now = nowMs();
  if (!painted_) {
    nextGrabTry_ = -1;  // tried once the cover is up
  } else {
    nextGrabTry_ = now + lock_timing::nextGrabIn(keyboard_ && pointer_, now - coveredAt_, changed);
    if (keyboard_ && pointer_ && sleepFd_ >= 0) {  // covered and held: the machine may sleep now
      close(sleepFd_);
      sleepFd_ = -1;
    }
  }
  if (changed)
    sendGrabs();
}

void Supervisor::sendGrabs()
{
  const proto::Record grabs{proto::kGrabs, keyboard_ ? 1U : 0U, pointer_ ? 1U : 0U, 0, 0};
  send(grabs);
}

void Supervisor::send(const proto::Record& record)
{
  if (lock_.channel < 0)
    return;
  ssize_t sent = 0;
  do {
    sent = ::send(lock_.channel, &record, sizeof record, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (sent < 0 && errno == EINTR);
  // A lock process that does not take its records is not answering: it is
  // ended, and started again.
  if (sent != static_cast<ssize_t>(sizeof record))
    lockProcessEnded("stopped reading");
}

// Starts a lock process on one end of a new channel. It gets the channel
// as kChannelFd and none of this process's other descriptors (close-on-exec):
// not xss-lock's, which would keep the machine awake, not the X connection.
// It is told this process's pid, and ends with it.
bool Supervisor::launch()
{
  nextLaunch_ = -1;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    report("lockauth-lock: cannot start the lock: %s%s\n", std::strerror(errno));
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], proto::kChannelFd);  // clears close-on-exec
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  char parent[sizeof "-9223372036854775808"] = {};
  static_cast<void>(std::snprintf(parent, sizeof parent, "%ld", static_cast<long>(getpid())));
  Path program = program_;
  char* const argv[] = {program.text, parent, nullptr};
  pid_t pid = -1;
  // Spawned as by vfork: the lock process runs at once, with no copy made.
  const int error = posix_spawn(&pid, argv[0], &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  if (error != 0) {
    close(ends[0]);
    report("lockauth-lock: cannot start the lock screen %s: %s\n", program_.text, std::strerror(error));
    return false;
  }
  lock_ = LockProcess{pid, ends[0], false, nowMs()};
  if (cover_ != XCB_WINDOW_NONE && connection_) {
    const proto::Record cover{proto::kCover, cover_, 0, 0, 0};
    send(cover);
    sendGrabs();
  }
  return true;
}

void Supervisor::onChannel()
{
  proto::Record record{};
  ssize_t got = 0;
  do {
    got = recv(lock_.channel, &record, sizeof record, MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  if (got < 0 && errno == EAGAIN)
    return;
  if (got != static_cast<ssize_t>(sizeof record)) {  // its end closed: it ended, or is ending
    lockProcessEnded(got == 0 ? "ended" : "sent a broken record");
    return;
  }
  switch (record.kind) {
  case proto::kUp: {
    lock_.up = true;
    keptKeys_.handOver([this](const proto::Record& key) { send(key); });
    const auto pid = static_cast<uint32_t>(lock_.pid);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, cover_, promptAtom_, XCB_ATOM_CARDINAL,
                        proto::kLongFormat, 1, &pid);
    break;
  }
  case proto::kUnlocked:
    unlocked_ = true;
    break;
  default:
    lockProcessEnded("sent a record out of place");
    break;
  }
}

// The lock process ended (or is made to): whatever it was, the screen stays
// covered and held by this process, and a new one is started after a pause
// that grows while they keep ending soon. `how` is null when it never
// started.
void Supervisor::lockProcessEnded(const char* how)
{
  const bool ran = lock_.pid > 0;
  const int64_t lived = ran ? nowMs() - lock_.startedAt : 0;
  endLockProcess();
  if (how)
    report("lockauth-lock: the lock screen %s; starting it again%s\n", how);
  if (ran && lived >= lock_timing::kStableMs)
    failures_ = 0;
  nextLaunch_ = nowMs() + lock_timing::relaunchPause(failures_++);
}

// Ends the lock process, if there is one, and reaps it.
void Supervisor::endLockProcess()
{
  if (lock_.up && connection_)
    xcb_delete_property(connection_, cover_, promptAtom_);
  if (lock_.channel >= 0)
    close(lock_.channel);
  if (lock_.pid > 0) {
    kill(lock_.pid, SIGKILL);  // if it has not ended yet, it ends now
    while (waitpid(lock_.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  lock_ = LockProcess{};
}

int Supervisor::finish(int status)
{
  if (unlocked_ && lock_.pid > 0) {
    // It says "unlocked" on its way out: given a moment to go by itself.
    for (int waited = 0; waited < kExitWaitMs && waitpid(lock_.pid, nullptr, WNOHANG) == 0; ++waited)
      usleep(kUsPerMs);
  }
  endLockProcess();
  xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
  xcb_ungrab_pointer(connection_, XCB_CURRENT_TIME);
  xcb_destroy_window(connection_, cover_);
  unname();
  return status;
}

}  // namespace

int main(int argc, char* argv[])
{
  using namespace lockauth;
  if (argc > 1) {
    report("%s%s", "usage: lockauth-lock\nLocks the screen until the user's password is accepted.\n");
    return std::strcmp(argv[1], "--help") == 0 ? 0 : 1;
  }
  static_cast<void>(setlocale(LC_ALL, ""));
  static_cast<void>(bindtextdomain("lockauth", locale_dir().text));
  // Standard error read by a parent through a pipe (awesome's side does)
  // never holds the lock up: a line it cannot take at once is dropped.
  struct stat error {};
  if (fstat(STDERR_FILENO, &error) == 0 && S_ISFIFO(error.st_mode))
    static_cast<void>(fcntl(STDERR_FILENO, F_SETFL, fcntl(STDERR_FILENO, F_GETFL) | O_NONBLOCK));
  // A parent that ignored SIGCHLD would leave lock processes unwaitable.
  static_cast<void>(std::signal(SIGCHLD, SIG_DFL));
  for (const int signal : kIgnored)
    static_cast<void>(std::signal(signal, SIG_IGN));
  const Path helper = helper_path();
  if (access(helper.text, X_OK) != 0) {
    /* TRANSLATORS: the first %s is where the program was looked for, the second why it is not there */
    cannotLock("no helper to check passwords at %s: %s", helper.text, std::strerror(errno));
    return proto::kCannotLock;
  }
  const Path program = lock_program_path();
  if (access(program.text, X_OK) != 0) {
    /* TRANSLATORS: the first %s is where the program was looked for, the second why it is not there */
    cannotLock("no lock screen at %s: %s", program.text, std::strerror(errno));
    return proto::kCannotLock;
  }
  sigset_t terminate;
  sigemptyset(&terminate);
  sigaddset(&terminate, SIGTERM);
  sigprocmask(SIG_BLOCK, &terminate, nullptr);
  const int signals = signalfd(-1, &terminate, SFD_CLOEXEC | SFD_NONBLOCK);
  const int sleepFd = sleepDescriptor();
  unsetenv("XSS_SLEEP_LOCK_FD");  // this process's alone

  int status = proto::kCannotLock;
  {
    Supervisor supervisor(program, sleepFd, signals);
    if (supervisor.startFirst() && supervisor.connect())
      status = supervisor.claim() ? supervisor.run() : 0;
  }
  if (status == kTerminated) {  // ended by SIGTERM, as such
    sigprocmask(SIG_UNBLOCK, &terminate, nullptr);
    static_cast<void>(std::signal(SIGTERM, SIG_DFL));
    static_cast<void>(raise(SIGTERM));
  }
  return status;
}
