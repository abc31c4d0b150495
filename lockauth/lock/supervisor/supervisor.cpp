// The supervisor's one loop and the wiring of its rooms: supervisor.h
// says what it holds.
#include "supervisor.h"

#include "claim.h"
#include "client.h"
#include "log.h"
#include "timing.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/uio.h>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/res.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
// XCB's XKB header names a field `explicit`, which C++ keeps for itself.
#define explicit explicit_  // NOLINT(cppcoreguidelines-macro-usage)
#include <xcb/xkb.h>
#undef explicit

namespace lockauth {
namespace {

namespace proto = lock_protocol;
using lock_log::cannot_lock;
using lock_log::line;

// How long a second start waits for the running lock to name itself.
constexpr int kNamedWaitMs = 1000;
// The pause between two tries to connect again, and how long a display that
// is not on this machine is tried.
constexpr int kReconnectPauseMs = 20;
constexpr int64_t kRemoteRetryMs = 30000;
constexpr size_t kProcLineSize = 512;
// How long a lock that holds the claim has to show that it holds the
// screen before this one locks all the same.
constexpr int kHolderWaitMs = 2000;
constexpr int kNamedPollMs = 10;
// How long an ending prompt is given to exit after saying "unlocked" (it
// may tell the notification service who tried before, which it gives 2 s).
constexpr int kExitWaitMs = 3000;
// How long a failing poll() or signalfd() waits before it is tried again.
constexpr int64_t kRetryBrokenMs = 10;
constexpr int64_t kSignalRetryMs = 1000;
constexpr int64_t kNsPerMs = 1000000;
constexpr useconds_t kUsPerMs = 1000;

int64_t nowMs()
{
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * kMsPerSecond + now.tv_nsec / kNsPerMs;
}

using x11::owned;

const char* displayName()
{
  const char* display = std::getenv("DISPLAY");
  return display ? display : "";
}

// Whether the display DISPLAY names is still there, `tried` ms after the
// lock's connection was lost: a local display while its socket exists;
// another for kRemoteRetryMs.
bool displayThere(int64_t tried)
{
  const char* name = displayName();
  const char* colon = std::strrchr(name, ':');
  constexpr char kUnix[] = "unix:";
  const bool local = colon && (colon == name || std::strncmp(name, kUnix, sizeof kUnix - 1) == 0);
  if (!local)
    return tried < kRemoteRetryMs;
  char* end = nullptr;
  const long number = std::strtol(colon + 1, &end, 10);
  if (end == colon + 1 || number < 0)
    return false;
  char socket[sizeof "/tmp/.X11-unix/X-9223372036854775808"] = {};
  static_cast<void>(std::snprintf(socket, sizeof socket, "/tmp/.X11-unix/X%ld", number));
  if (access(socket, F_OK) == 0)
    return true;
  // A server may listen on the abstract socket of that name alone: the
  // kernel lists it, "@" and the name, at the end of a line.
  std::FILE* sockets = std::fopen("/proc/net/unix", "re");
  if (!sockets)
    return false;
  const size_t length = std::strlen(socket);
  bool listed = false;
  char line[kProcLineSize];
  while (!listed && std::fgets(line, sizeof line, sockets)) {
    size_t last = std::strlen(line);
    while (last > 0 && (line[last - 1] == '\n' || line[last - 1] == ' '))
      --last;
    listed = last > length && line[last - length - 1] == '@' && std::strncmp(line + last - length, socket, length) == 0;
  }
  static_cast<void>(std::fclose(sockets));
  return listed;
}

}  // namespace

int termination_signal()
{
  sigset_t terminate;
  sigemptyset(&terminate);
  sigaddset(&terminate, SIGTERM);
  return signalfd(-1, &terminate, SFD_CLOEXEC | SFD_NONBLOCK);
}

Supervisor::Supervisor(Path program, const Options& options, int sleepFd, int signals, const Starter& starter)  // NOLINT(bugprone-easily-swappable-parameters): one caller, named there
    : sleepFd_(sleepFd), signals_(signals), token_(starter.token), heldKeys_(starter.keys), words_(starter.words),
      grabs_(grabs_changed, this), blanking_(options.blankAfterMs, nowMs()),
      prompt_(program, prompt_gone, this)
{
  if (signals_ < 0)
    nextSignalTry_ = nowMs() + kSignalRetryMs;
}

Supervisor::~Supervisor()
{
  prompt_.end();
  if (connection_)
    xcb_disconnect(connection_);
  if (words_ >= 0)
    close(words_);
}

// Starts the prompt at once: it takes far longer to start than what comes
// before the cover, and is ended if the lock does not happen. If it cannot
// start, it is tried again while locked.
void Supervisor::start_first()
{
  if (prompt_.start(nowMs()))
    prompt_started();
  else
    prompt_.ended(nullptr, nowMs());
}

bool Supervisor::connect_to_display()
{
  int screenNumber = 0;
  connection_ = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(connection_))
    return false;
  fcntl(xcb_get_file_descriptor(connection_), F_SETFD, FD_CLOEXEC);  // the supervisor's alone
  auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  for (int skip = screenNumber; skip > 0 && roots.rem > 0; --skip)
    xcb_screen_next(&roots);
  if (roots.rem == 0)
    return false;
  root_ = roots.data->root;
  promptAtom_ = x11::intern_atom(connection_, proto::kPromptProperty);
  if (!claim_.attach(connection_, root_) || !promptAtom_)
    return false;
  // Key events carry the keyboard group (the layout) only for clients that
  // speak XKB: the prompt needs it to read the keys right.
  if (x11::extension_present(connection_, &xcb_xkb_id))
    static_cast<void>(owned(xcb_xkb_use_extension_reply(
        connection_, xcb_xkb_use_extension(connection_, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr)));
  grabs_.attach(connection_, root_);
  blanking_.attach(connection_);
  cover_.attach(connection_, *roots.data);
  cover_.build(claim_.pid_atom(), static_cast<uint32_t>(getpid()));
  return true;
}

bool Supervisor::open()
{
  if (connect_to_display())
    return true;
  if (!xcb_connection_has_error(connection_))
    cannot_lock("the display answers nothing");
  else if (*displayName() == '\0')
    cannot_lock("no display is named (DISPLAY is not set)");
  else
    /* TRANSLATORS: %s is the X display, as ":0" */
    cannot_lock("cannot open the display %s", displayName());
  return false;
}

Supervisor::Claim Supervisor::claim()
{
  if (claim_.take(cover_.window(), nowMs()))
    return Claim::Claimed;
  if (xcb_connection_has_error(connection_)) {
    /* TRANSLATORS: %s is the X display, as ":0" */
    cannot_lock("the display %s went away", displayName());
    return Claim::Failed;
  }
  // Another lock of this user holds the claim: left to it once the screen
  // shows it holds it (one that has just claimed covers within moments).
  // A process that only looks like a lock does not keep this one from
  // locking.
  for (int waited = 0; waited < kHolderWaitMs; waited += kNamedPollMs) {
    if (claim_.holder_locks()) {
      for (int named = 0; named < kNamedWaitMs && !claim_.pid_published(); named += kNamedPollMs)
        usleep(kNamedPollMs * kUsPerMs);
      return Claim::Yielded;
    }
    usleep(kNamedPollMs * kUsPerMs);
  }
  line("the display's lock is held by a process that does not hold the screen as a lock does: locking");
  claim_.force(cover_.window(), nowMs());
  return Claim::Claimed;
}

// Maps the cover and takes the grabs at once: the server has the cover on
// the screen when show() returns, whatever events came meanwhile.
void Supervisor::show_cover()
{
  cover_.show();
  covered_ = true;
  // A window manager holding the keyboard while the lock starts (so that
  // nothing typed meanwhile reaches a window) lets go once it reads the
  // "covered" word below; until this lock's own grab is in, the keyboard
  // has no focus.
  grabs_.withhold_focus();
  const uint32_t covered = token_ ? token_ : static_cast<uint32_t>(getpid());
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, claim_.covered_atom(), XCB_ATOM_CARDINAL,
                      x11::kLongFormat, 1, &covered);
  xcb_flush(connection_);
  tell(proto::kCoveredWord);
  grabs_.start(nowMs());
  send(cover_record());
}

int Supervisor::run()
{
  show_cover();
  // One loop that never strands an event: what XCB read while it waited
  // for a reply is handled before the next wait on its socket.
  while (!ending_) {
    handle_events();
    if (!ending_)
      do_what_is_due();
    if (!ending_)
      wait_and_handle();
  }
  return status_;
}

void Supervisor::handle_events()
{
  // Handling an event may wait for a reply, and XCB queues what comes
  // meanwhile: the loop goes on until the queue is empty.
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
    on_event(event);
    std::free(event);
  }
  if (xcb_connection_has_error(connection_))
    reconnect();
}

// Waits for the display, the prompt or a signal, or for what is due next.
void Supervisor::wait_and_handle()
{
  // Requests made since the last look may have queued events too.
  if (xcb_generic_event_t* queued = xcb_poll_for_queued_event(connection_)) {
    on_event(queued);
    std::free(queued);
    return;
  }
  xcb_flush(connection_);
  pollfd watched[] = {{xcb_get_file_descriptor(connection_), POLLIN, 0},
                       {prompt_.channel(), POLLIN, 0},
                       {signals_, POLLIN, 0},
                       {heldKeys_.fd(), POLLIN, 0}};
  const int64_t deadline = next_deadline();
  const int64_t wait = deadline < 0 ? -1 : std::max<int64_t>(0, deadline - nowMs());
  const int ready = poll(watched, std::size(watched), static_cast<int>(std::min<int64_t>(wait, INT32_MAX)));
  if (ready < 0) {
    if (errno != EINTR) {  // still covered and held: tried again in a moment
      line("cannot wait for events: %s; trying again", std::strerror(errno));
      usleep(kRetryBrokenMs * kUsPerMs);
    }
    return;
  }
  if (signals_ >= 0 && (watched[2].revents & POLLIN)) {  // SIGTERM: the lock ends cleanly
    end(kTerminated);
    return;
  }
  if (heldKeys_.fd() >= 0 && watched[3].revents)
    heldKeys_.read(held_key, this);
  if (prompt_.channel() >= 0 && watched[1].revents)
    on_channel();
  if (unlocked_)
    end(0);
}

void Supervisor::end(int status)
{
  ending_ = true;
  status_ = finish(status);
}

void Supervisor::do_what_is_due()
{
  const int64_t now = nowMs();
  grabs_.do_what_is_due(now);
  cover_.do_what_is_due(now);
  if (cover_.rebuilt()) {
    // The display's lock was the old cover's, and went with it: taken
    // again. So did the prompt's window: a new prompt, by the one way a
    // prompt starts again (at once, then after a pause that grows while
    // it goes on).
    if (!claim_.yielded() && !claim_.take(cover_.window(), now) && left_to_another(now))
      return;
    if (prompt_.pid() > 0)
      prompt_.ended("lost its window with the cover", now);
    send(cover_record());
  }
  if (!claim_.do_what_is_due(cover_.window(), now) && left_to_another(now))
    return;
  prompt_.do_what_is_due(now);
  if (prompt_.start_due(now)) {
    if (prompt_.start(now))
      prompt_started();
    else
      prompt_.ended(nullptr, now);  // tried again after a pause
  }
  if (blanking_.due(now)) {
    blanking_.asked(now);
    if (prompt_.up())
      send(proto::Record{proto::kBlank, 0, 0, 0, 0});
  }
  if (nextSignalTry_ >= 0 && now >= nextSignalTry_) {
    signals_ = termination_signal();
    nextSignalTry_ = signals_ < 0 ? now + kSignalRetryMs : -1;
  }
}

// Another lock of this user holds the display's lock now (it took it while
// this one's cover was away, say): left to it where the server shows that
// it holds the screen, and this one ends (true), since two covers would
// fight; otherwise taken from it.
bool Supervisor::left_to_another(int64_t now)
{
  // Holding the keyboard, this one is the lock that holds the screen (and
  // a look at the other's grab would let go of its own).
  if (!grabs_.keyboard() && !xcb_connection_has_error(connection_) && claim_.holder_locks()) {
    leave();
    return true;
  }
  claim_.force(cover_.window(), now);
  return false;
}

// Leaves the screen to another lock of this user that holds it: what is
// this lock's own goes (its prompt, its cover, a grab it may hold, its
// pid); the focus, DPMS and DPMS's record are the holder's now, and stay.
void Supervisor::leave()
{
  line("another lock of this user's holds the screen now: left to it");
  claim_.withdraw_pid();
  prompt_.end();
  grabs_.let_go();
  cover_.remove();
  x11::sync(connection_);
  ending_ = true;
  status_ = 0;
}

int64_t Supervisor::next_deadline() const
{
  int64_t deadline = -1;
  const auto consider = [&](int64_t at) {
    if (at >= 0 && (deadline < 0 || at < deadline))
      deadline = at;
  };
  consider(grabs_.next_deadline());
  consider(claim_.next_deadline());
  consider(nextSignalTry_);
  consider(cover_.next_deadline());
  consider(prompt_.next_deadline());
  consider(blanking_.next_deadline());
  return deadline;
}

void Supervisor::on_event(xcb_generic_event_t* event)
{
  const bool synthetic = x11::sent_by_client(event);
  const uint8_t type = x11::event_type(event);
  switch (type) {
  case 0:  // an error: logged, never fatal
    on_error(reinterpret_cast<const xcb_generic_error_t*>(event));
    break;
  case XCB_KEY_PRESS:
  case XCB_KEY_RELEASE:
    // Another client's made-up keys go nowhere; typed ones are wiped once
    // read.
    if (!synthetic) {
      someone_is_there();
      on_key(reinterpret_cast<const xcb_key_press_event_t*>(event));
    }
    explicit_bzero(event, sizeof(xcb_key_press_event_t));
    break;
  case XCB_FOCUS_IN:
  case XCB_FOCUS_OUT:
  case XCB_LEAVE_NOTIFY:
    if (!synthetic)
      grabs_.handle(event, nowMs());
    break;
  case XCB_MOTION_NOTIFY:
  case XCB_BUTTON_PRESS:
    if (!synthetic)
      someone_is_there();
    break;
  case XCB_SELECTION_CLEAR:
    if (!synthetic)
      claim_.taken(nowMs());
    break;
  default:
    if (!synthetic)
      static_cast<void>(cover_.handle(event));
    break;
  }
}

void Supervisor::on_error(const xcb_generic_error_t* error)
{
  const char* request = lock_log::request_name(error->major_code);
  const struct {
    xcb_extension_t* extension;
    const char* name;
  } extensions[] = {{&xcb_composite_id, "Composite"}, {&xcb_shape_id, "SHAPE"}, {&xcb_res_id, "X-Resource"},
                    {&xcb_xkb_id, "XKEYBOARD"}};
  for (const auto& known : extensions) {
    if (x11::extension_opcode(connection_, known.extension) == error->major_code)
      request = known.name;
  }
  line("X error %s (%u) on %s (%u.%u), resource %#x: ignored", lock_log::error_name(error->error_code),
       error->error_code, request, error->major_code, error->minor_code, error->resource_id);
}

// Keys the server sent because they were typed go to the prompt, or are
// kept for it until it is up.
void Supervisor::on_key(const xcb_key_press_event_t* key)
{
  if (!grabs_.held())
    return;
  const uint32_t pressed = x11::event_type(reinterpret_cast<const xcb_generic_event_t*>(key)) == XCB_KEY_PRESS ? 1 : 0;
  proto::Record record{proto::kKey, pressed, key->detail, key->state, key->time};
  prompt_.key(record, nowMs());
  explicit_bzero(&record, sizeof record);
}

// A key the window manager's hold took before the lock had the keyboard:
// to the prompt as the keys the server sends, before them.
void Supervisor::held_key(void* self, const proto::Record& key)
{
  auto* supervisor = static_cast<Supervisor*>(self);
  supervisor->prompt_.key(key, nowMs());
}

// A word to the window manager that started the lock (protocol.h), if one
// did; one it cannot take at once (gone, or not reading) is dropped.
void Supervisor::tell(const char* word)
{
  if (words_ < 0)
    return;
  // One write, so that the line arrives whole.
  char newline[] = "\n";
  iovec line[] = {{const_cast<char*>(word), std::strlen(word)}, {newline, 1}};  // NOLINT(cppcoreguidelines-pro-type-const-cast): writev only reads
  ssize_t written = 0;
  do {
    written = writev(words_, line, 2);
  } while (written < 0 && errno == EINTR);
}

// A key or the pointer: the prompt lit again if it went dark (before the
// key reaches it, so that the key is typed into its field).
void Supervisor::someone_is_there()
{
  const int64_t now = nowMs();
  if (!blanking_.input(now))
    return;
  if (prompt_.pid() > 0)
    send(proto::Record{proto::kWake, 0, 0, 0, 0});  // asked to go dark, and not yet
  else if (prompt_.next_deadline() < 0)
    prompt_.start_at(now);  // gone with the dark
}

proto::Record Supervisor::cover_record() const
{
  return proto::Record{proto::kCover, cover_.window(), refused_, lastRefused_, 0};
}

// The server closed this connection (another client's KillClient, say):
// while the display takes clients, the lock goes on on a new one, covered
// and held at once, with a new prompt (its window went with the cover).
void Supervisor::reconnect()
{
  line("the display closed the lock's connection; connecting again");
  xcb_disconnect(connection_);
  connection_ = nullptr;
  covered_ = false;
  // Tried again and again while the display is there (a server with every
  // client slot taken refuses a while): only a display that is gone, or
  // SIGTERM, ends the lock.
  const int64_t since = nowMs();
  bool logged = false;
  while (!connect_to_display()) {
    xcb_disconnect(connection_);
    connection_ = nullptr;
    if (!displayThere(nowMs() - since)) {
      /* TRANSLATORS: %s is the X display, as ":0" */
      cannot_lock("the display %s went away", displayName());
      prompt_.end();
      ending_ = true;
      status_ = proto::kCannotLock;
      return;
    }
    if (!logged)
      line("the display takes no connection now; trying again");
    logged = true;
    pollfd terminate{signals_, POLLIN, 0};
    if (poll(&terminate, 1, kReconnectPauseMs) > 0 && (terminate.revents & POLLIN)) {
      prompt_.end();
      ending_ = true;
      status_ = kTerminated;
      return;
    }
  }
  // Another lock of this user that took the claim meanwhile, and holds the
  // screen, is left to it: two covers would fight.
  if (!claim_.take(cover_.window(), nowMs()) && left_to_another(nowMs()))
    return;
  prompt_.end();
  show_cover();
  if (!blanking_.dark())  // a dark lock's prompt comes at the first key
    prompt_.start_at(nowMs());
}

// What the grabs hold changed, or was tried again.
void Supervisor::grabs_changed(void* self, bool keyboardGained, bool changed)
{
  auto* supervisor = static_cast<Supervisor*>(self);
  // The window manager's hold let go before this grab could be in: every
  // key it took is on its stream by now, and goes before any the server
  // sends from here on.
  if (keyboardGained)
    supervisor->heldKeys_.read(held_key, supervisor);
  if (supervisor->grabs_.held() && supervisor->sleepFd_ >= 0) {  // covered and held: the machine may sleep now
    close(supervisor->sleepFd_);
    supervisor->sleepFd_ = -1;
  }
  if (changed)
    supervisor->send_grabs();
}

void Supervisor::send_grabs()
{
  const proto::Record grabs{proto::kGrabs, grabs_.keyboard() ? 1U : 0U, grabs_.pointer() ? 1U : 0U, 0, 0};
  send(grabs);
}

void Supervisor::send(const proto::Record& record)
{
  prompt_.send(record, nowMs());
}

// A new prompt: its windows may go inside the cover, and it is told the
// cover and the grabs.
void Supervisor::prompt_started()
{
  cover_.allow(prompt_.pid());
  if (covered_) {
    send(cover_record());
    send_grabs();
  }
}

void Supervisor::prompt_gone(void* self, bool wasUp)
{
  auto* supervisor = static_cast<Supervisor*>(self);
  supervisor->cover_.allow(0);
  if (wasUp && supervisor->connection_ && !xcb_connection_has_error(supervisor->connection_))
    xcb_delete_property(supervisor->connection_, supervisor->cover_.window(), supervisor->promptAtom_);
}

void Supervisor::on_channel()
{
  switch (prompt_.read(nowMs())) {
  case PromptProcess::Said::Up: {
    const auto pid = static_cast<uint32_t>(prompt_.pid());
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, cover_.window(), promptAtom_, XCB_ATOM_CARDINAL,
                        x11::kLongFormat, 1, &pid);
    break;
  }
  case PromptProcess::Said::Unlocked:
    unlocked_ = true;
    break;
  case PromptProcess::Said::Blanked:
    // Dark, only the supervisor stays: the prompt comes back at the first
    // key or motion, which is kept for it with every key after.
    if (blanking_.blanked())
      prompt_.end();
    break;
  case PromptProcess::Said::Refused:
    ++refused_;
    lastRefused_ = prompt_.said_value();
    break;
  case PromptProcess::Said::Nothing:
  case PromptProcess::Said::Gone:
    break;
  }
}

int Supervisor::finish(int status)
{
  // The claim first: a lock asked for from now on locks, even while this
  // one uncovers.
  claim_.give_up(cover_.window());
  claim_.withdraw_pid();
  if (!unlocked_)
    prompt_.end();
  blanking_.restore();
  grabs_.release();
  cover_.remove();
  x11::sync(connection_);
  if (unlocked_)
    tell(proto::kUnlockedWord);
  // A prompt that said "unlocked" took its window away first; it may still
  // say who tried before: given a moment to go by itself.
  if (unlocked_)
    prompt_.let_exit(kExitWaitMs);
  prompt_.end();
  return status;
}

}  // namespace lockauth
