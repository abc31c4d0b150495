// lockauth: checks the password of the user the Lua host runs as, through
// the PAM service "login".
//
//   local lockauth = require("lockauth")
//   if lockauth.auth_current_user(password) then unlock() end   -- blocks
//
//   local check = lockauth.start(password)   -- returns at once
//   -- watch check:fd(); when it is readable:
//   local ok, messages = check:result()      -- nil while the check runs
//
// A check runs PAM in a helper program, lockauth-check, installed in the
// directory "lockauth" beside this module. The password reaches it over a
// socket; the host only ever waits on that socket, so a slow, crashing or
// hanging PAM module cannot block or take down the host.

#include "channel.h"
#include "pam_login.h"

#include <lua.hpp>
#include <security/pam_appl.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Lua 5.3 functions that later versions only have as macros. Referenced
// weakly, so that a host of another version still loads the module and
// refuses it with the standard version error, before any of them is used.
extern "C" {
#pragma weak lua_newuserdata
#pragma weak lua_setuservalue
#pragma weak lua_getuservalue
}

namespace {

using namespace lockauth;

constexpr char kCheckType[] = "lockauth.check";
constexpr char kHelperType[] = "lockauth.helper";
// The registry's set of helpers let go of but not yet reaped.
constexpr char kEndingHelpers[] = "lockauth.ending helpers";
// waitid's id type for a pidfd (P_PIDFD), which older C libraries do not name.
constexpr int kPidfdIdType = 3;
constexpr char kHelperName[] = "/lockauth/lockauth-check";
// Room for the text of an errno value.
constexpr size_t kErrorTextSize = 128;
// What one read from the helper takes at most.
constexpr size_t kReadChunk = 4096;
// The channel's descriptor in the host is moved at least this high, so that
// it can never already sit where the helper expects its channel.
constexpr int kLowestHostFd = channel::kHelperFd + 1;

// auth_current_user(password) -> boolean. Blocks for as long as PAM takes.
// The password is its last argument, as text; anything but a string or a
// number raises the standard argument error.
int auth_current_user(lua_State* L)
{
  size_t length = 0;
  const int top = lua_gettop(L);
  const char* password = luaL_checklstring(L, top > 0 ? top : 1, &length);
  lua_pushboolean(L, password_representable(password, length) &&
                         authenticate_current_user(password, nullptr) == PAM_SUCCESS);
  return 1;
}

// A helper process: our child until it is reaped. The pidfd makes sure
// only that very process is ever reaped, even when the host reaps children
// itself (some do, for every child) and the pid goes to another process.
struct Helper {
  pid_t pid;  // 0 once reaped, or when there is none
  int pidfd;  // -1 where the kernel has no pidfds
};

// A check in progress or done. Lives in a full userdata; its uservalue holds
// the messages once the answer is in. NotStarted only while start() makes it
// (a check start() gives up on is collected in that state).
struct Check {
  enum class State { NotStarted, Running, Answered, Cancelled };
  State state;
  bool accepted;
  Helper helper;
  int fd;       // the host's end of the channel, while running; else -1
  char* bytes;  // what the helper sent so far
  size_t length;
};

Check* to_check(lua_State* L)
{
  return static_cast<Check*>(luaL_checkudata(L, 1, kCheckType));
}

void close_fd(int& fd)
{
  if (fd >= 0)
    close(fd);
  fd = -1;
}

// Reaps the helper if it has ended, without waiting. True when it is gone:
// reaped here, or already by the host.
bool try_reap(Helper& helper)
{
  if (helper.pid <= 0)
    return true;
  for (;;) {
    siginfo_t info{};
    const int got = helper.pidfd >= 0
                        ? waitid(static_cast<idtype_t>(kPidfdIdType), static_cast<id_t>(helper.pidfd), &info,
                                 WEXITED | WNOHANG)
                        : waitid(P_PID, static_cast<id_t>(helper.pid), &info, WEXITED | WNOHANG);
    if (got < 0 && errno == EINTR)
      continue;
    if (got == 0 && info.si_pid == 0)
      return false;  // still running
    break;           // reaped, or not ours to reap any more (ECHILD)
  }
  helper.pid = 0;
  close_fd(helper.pidfd);
  return true;
}

int helper_gc(lua_State* L)
{
  try_reap(*static_cast<Helper*>(luaL_checkudata(L, 1, kHelperType)));
  return 0;
}

// Reaps every helper handed over earlier that has ended since.
void sweep_helpers(lua_State* L)
{
  if (lua_getfield(L, LUA_REGISTRYINDEX, kEndingHelpers) != LUA_TTABLE) {
    lua_pop(L, 1);
    return;
  }
  lua_pushnil(L);
  while (lua_next(L, -2)) {
    lua_pop(L, 1);
    if (try_reap(*static_cast<Helper*>(lua_touserdata(L, -1)))) {
      lua_pushvalue(L, -1);
      lua_pushnil(L);
      lua_rawset(L, -4);  // clearing a field during the traversal is allowed
    }
  }
  lua_pop(L, 1);
}

// Lets the helper of a check go: it ends by itself once its answer is
// written or its channel is closed. Reaped now if it has ended already;
// otherwise kept with the helpers ending, to be reaped by a later call.
void reap_later(lua_State* L, Check& check)
{
  if (try_reap(check.helper))
    return;
  if (lua_getfield(L, LUA_REGISTRYINDEX, kEndingHelpers) != LUA_TTABLE) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, kEndingHelpers);
  }
  auto* helper = static_cast<Helper*>(lua_newuserdata(L, sizeof(Helper)));
  *helper = check.helper;
  check.helper = Helper{0, -1};
  luaL_setmetatable(L, kHelperType);
  lua_pushboolean(L, 1);
  lua_rawset(L, -3);
  lua_pop(L, 1);
}

// Closes the channel, which ends a helper still at work, and hands the
// helper over to be reaped. Never waits for it.
void release(lua_State* L, Check& check)
{
  close_fd(check.fd);
  reap_later(L, check);
  std::free(check.bytes);
  check.bytes = nullptr;
  check.length = 0;
}

// Reads the records the helper sent. Returns whether PAM accepted the
// password: a helper that ended without a well-formed answer (it crashed, or
// was killed) counts as a refusal. Sets *complete to whether the answer
// record was found. With a Lua state, also pushes the messages as a table.
bool parse_records(const Check& check, bool* complete, lua_State* L = nullptr)
{
  if (L)
    lua_newtable(L);
  *complete = false;
  size_t at = 0;
  lua_Integer count = 0;
  while (at < check.length) {
    const char kind = check.bytes[at];
    if (kind == channel::kAnswer) {
      *complete = at + 2 == check.length;
      return *complete && check.bytes[at + 1] == 1;
    }
    uint32_t size = 0;
    if ((kind != channel::kInfo && kind != channel::kError) || check.length - at < 1 + sizeof size)
      return false;
    std::memcpy(&size, check.bytes + at + 1, sizeof size);
    at += 1 + sizeof size;
    if (size > check.length - at)
      return false;
    if (L) {
      lua_createtable(L, 0, 2);
      lua_pushstring(L, kind == channel::kInfo ? "info" : "error");
      lua_setfield(L, -2, "kind");
      lua_pushlstring(L, check.bytes + at, size);
      lua_setfield(L, -2, "text");
      lua_rawseti(L, -2, ++count);
    }
    at += size;
  }
  return false;
}

// Takes what the helper has sent so far, waiting for it when `block` is set.
// When the helper is done (its answer is in, or its end of the channel is
// closed), records the answer and its messages and lets the helper go.
void read_answer(lua_State* L, Check& check, bool block)
{
  bool ended = false;
  while (!ended && check.state == Check::State::Running) {
    char chunk[kReadChunk];
    const ssize_t got = read(check.fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0 && errno == EAGAIN) {
      if (!block)
        return;
      pollfd watch{check.fd, POLLIN, 0};
      poll(&watch, 1, -1);
      continue;
    }
    if (got > 0 && check.length + static_cast<size_t>(got) <= channel::kMaxReplyBytes) {
      void* grown = std::realloc(check.bytes, check.length + static_cast<size_t>(got));
      if (grown) {
        check.bytes = static_cast<char*>(grown);
        std::memcpy(check.bytes + check.length, chunk, static_cast<size_t>(got));
        check.length += static_cast<size_t>(got);
        parse_records(check, &ended);
        continue;
      }
    }
    ended = true;  // end of channel, an error, or more than a helper sends
  }
  if (check.state != Check::State::Running)
    return;
  bool complete = false;
  check.accepted = parse_records(check, &complete, L);
  lua_setuservalue(L, 1);
  check.state = Check::State::Answered;
  release(L, check);
}

// Pushes the answer of a check: nil while it runs or after it was
// cancelled; then true or false and the messages.
int push_answer(lua_State* L, const Check& check)
{
  if (check.state != Check::State::Answered) {
    lua_pushnil(L);
    return 1;
  }
  lua_pushboolean(L, check.accepted);
  lua_getuservalue(L, 1);
  return 2;
}

// check:fd() -> the descriptor that becomes readable when the answer is
// ready; nil once the answer has been taken or the check was cancelled.
int check_fd(lua_State* L)
{
  const Check& check = *to_check(L);
  if (check.state == Check::State::Running)
    lua_pushinteger(L, check.fd);
  else
    lua_pushnil(L);
  return 1;
}

// check:result() -> nil while running; then ok, messages.
int check_result(lua_State* L)
{
  Check& check = *to_check(L);
  sweep_helpers(L);
  read_answer(L, check, false);
  return push_answer(L, check);
}

// check:wait() -> ok, messages, once the answer is ready; nil if cancelled.
int check_wait(lua_State* L)
{
  Check& check = *to_check(L);
  sweep_helpers(L);
  read_answer(L, check, true);
  return push_answer(L, check);
}

// check:cancel(): closes the channel, so the helper ends itself, and
// forgets the check; result() stays nil.
int check_cancel(lua_State* L)
{
  Check& check = *to_check(L);
  sweep_helpers(L);
  if (check.state == Check::State::Running) {
    check.state = Check::State::Cancelled;
    release(L, check);
  }
  return 0;
}

int check_gc(lua_State* L)
{
  release(L, *to_check(L));
  return 0;
}

int check_tostring(lua_State* L)
{
  const Check& check = *to_check(L);
  const char* state = check.state == Check::State::Running     ? "running"
                      : check.state == Check::State::Answered  ? (check.accepted ? "accepted" : "refused")
                      : check.state == Check::State::Cancelled ? "cancelled"
                                                               : "not started";
  lua_pushfstring(L, "lockauth check (%s)", state);
  return 1;
}

// The text of an errno value; thread-safe, for hosts with threads.
const char* error_text(int error, char (&buffer)[kErrorTextSize])
{
  return strerror_r(error, buffer, sizeof buffer);
}

// Starts the helper with `channel` as its descriptor 3. Returns 0 or an errno value.
int spawn_helper(const char* helper_path, int channel, pid_t* pid)
{
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  int error = posix_spawn_file_actions_init(&actions);
  if (error)
    return error;
  error = posix_spawnattr_init(&attributes);
  if (error) {
    posix_spawn_file_actions_destroy(&actions);
    return error;
  }
  // The helper starts with default signal handling and nothing blocked,
  // whatever the host did with its own signals.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  char* const argv[] = {const_cast<char*>(helper_path), nullptr};
  if (!(error = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0)) &&
      !(error = posix_spawn_file_actions_adddup2(&actions, channel, channel::kHelperFd)) &&
      !(error = posix_spawnattr_setsigmask(&attributes, &none)) &&
      !(error = posix_spawnattr_setsigdefault(&attributes, &all)) &&
      !(error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)))
    error = posix_spawn(pid, helper_path, &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

// Sends the password and shuts the host's side of the channel for writing.
// A helper that is already gone is noticed when its answer is read.
void send_password(int fd, const char* password, size_t length)
{
  while (length > 0) {
    const ssize_t sent = send(fd, password, length, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR)
      continue;
    if (sent <= 0)
      break;
    password += sent;
    length -= static_cast<size_t>(sent);
  }
  shutdown(fd, SHUT_WR);
}

// The io.open way of failing: nil and a message.
int fail(lua_State* L, const char* format, const char* what, int error)
{
  char text[kErrorTextSize];
  lua_pushnil(L);
  lua_pushfstring(L, format, what, error_text(error, text));
  return 2;
}

// start(password) -> check, or nil and a message when no check can be
// started. Returns as soon as the helper is started. The password is the
// first argument; anything but a string or a number raises the standard
// argument error. A password PAM cannot be given as it stands makes a check
// that answers false.
int start(lua_State* L)
{
  size_t length = 0;
  const char* password = luaL_checklstring(L, 1, &length);
  sweep_helpers(L);
  const char* helper_path = lua_tostring(L, lua_upvalueindex(1));
  if (!helper_path) {
    lua_pushnil(L);
    lua_pushliteral(L, "lockauth: cannot find where the module is installed, so not its helper either");
    return 2;
  }

  // The check owns what is made from here on, so that an error of Lua's own
  // (out of memory) leaves nothing behind once it is collected.
  auto* check = static_cast<Check*>(lua_newuserdata(L, sizeof(Check)));
  *check = Check{Check::State::NotStarted, false, Helper{0, -1}, -1, nullptr, 0};
  luaL_setmetatable(L, kCheckType);

  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    return fail(L, "lockauth: cannot make the channel to %s: %s", helper_path, errno);
  check->fd = fcntl(ends[0], F_DUPFD_CLOEXEC, kLowestHostFd);
  const int peer = fcntl(ends[1], F_DUPFD_CLOEXEC, kLowestHostFd);
  const int dup_error = errno;
  close(ends[0]);
  close(ends[1]);
  if (check->fd < 0 || peer < 0 || fcntl(check->fd, F_SETFL, O_NONBLOCK) != 0) {
    const int error = check->fd >= 0 && peer >= 0 ? errno : dup_error;
    if (peer >= 0)
      close(peer);
    close_fd(check->fd);
    return fail(L, "lockauth: cannot make the channel to %s: %s", helper_path, error);
  }

  if (password_representable(password, length)) {
    // Asked first, so that the message is the same however the C library
    // starts programs (some cannot tell that the program was not there).
    if (access(helper_path, X_OK) != 0) {
      const int error = errno;
      close(peer);
      close_fd(check->fd);
      return fail(L, "lockauth: cannot start the helper %s: %s", helper_path, error);
    }
    const int error = spawn_helper(helper_path, peer, &check->helper.pid);
    if (error) {
      close(peer);
      check->helper.pid = 0;
      close_fd(check->fd);
      return fail(L, "lockauth: cannot start the helper %s: %s", helper_path, error);
    }
    check->helper.pidfd = static_cast<int>(syscall(SYS_pidfd_open, check->helper.pid, 0));
    if (check->helper.pidfd >= 0)
      static_cast<void>(fcntl(check->helper.pidfd, F_SETFD, FD_CLOEXEC));
    send_password(check->fd, password, length);
  }
  // Without a helper the channel just ends: the check answers false.
  close(peer);
  check->state = Check::State::Running;
  return 1;
}

// Where the helper is: beside this module, found from the module's own file.
void push_helper_path(lua_State* L)
{
  Dl_info info{};
  char* module = nullptr;
  if (dladdr(reinterpret_cast<void*>(&start), &info) && info.dli_fname)
    module = realpath(info.dli_fname, nullptr);
  char* slash = module ? std::strrchr(module, '/') : nullptr;
  if (!slash) {
    std::free(module);
    lua_pushnil(L);
    return;
  }
  *slash = '\0';
  lua_pushfstring(L, "%s%s", module, kHelperName);
  std::free(module);
}

const luaL_Reg functions[] = {
    {"auth_current_user", auth_current_user},
    {"start", start},
    {nullptr, nullptr},
};

const luaL_Reg check_methods[] = {
    {"fd", check_fd},
    {"result", check_result},
    {"wait", check_wait},
    {"cancel", check_cancel},
    {nullptr, nullptr},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int luaopen_lockauth(lua_State* L)
{
  luaL_checkversion(L);
  if (luaL_newmetatable(L, kCheckType)) {
    luaL_newlib(L, check_methods);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, check_gc);
    lua_setfield(L, -2, "__gc");
    lua_pushcfunction(L, check_tostring);
    lua_setfield(L, -2, "__tostring");
  }
  lua_pop(L, 1);
  if (luaL_newmetatable(L, kHelperType)) {
    lua_pushcfunction(L, helper_gc);
    lua_setfield(L, -2, "__gc");
  }
  lua_pop(L, 1);

  luaL_newlibtable(L, functions);
  push_helper_path(L);
  luaL_setfuncs(L, functions, 1);
  return 1;
}
