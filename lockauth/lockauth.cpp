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
// directory "lockauth" beside this module (or where the build was configured
// to put it). The password reaches it over a
// socket; the host only ever waits on that socket, so a slow, crashing or
// hanging PAM module cannot block or take down the host.

#include "channel.h"
#include "helper_client.h"
#include "pam_login.h"

#include <lua.hpp>
#include <security/pam_appl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <new>
#include <poll.h>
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
constexpr char kHelperName[] = "/lockauth/lockauth-check";
// Room for the text of an errno value.
constexpr size_t kErrorTextSize = 128;
// What one read from the helper takes at most.
constexpr size_t kReadChunk = 4096;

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

// Adds a message to the table on top of the Lua stack.
void push_message(void* state, char kind, const char* text, size_t size)
{
  auto* L = static_cast<lua_State*>(state);
  lua_createtable(L, 0, 2);
  lua_pushstring(L, kind == channel::kInfo ? "info" : "error");
  lua_setfield(L, -2, "kind");
  lua_pushlstring(L, text, size);
  lua_setfield(L, -2, "text");
  lua_rawseti(L, -2, static_cast<lua_Integer>(lua_rawlen(L, -2)) + 1);
}

// Reads the records the helper sent. Returns whether PAM accepted the
// password: a helper that ended without a well-formed answer (it crashed, or
// was killed) counts as a refusal. Sets *complete to whether the answer
// record was found. With a Lua state, also pushes the messages as a table.
bool parse_records(const Check& check, bool* complete, lua_State* L = nullptr)
{
  if (!L)
    return channel::parse_reply(check.bytes, check.length, complete);
  lua_newtable(L);
  return channel::parse_reply(check.bytes, check.length, complete, push_message, L);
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

// The io.open way of failing: nil and a message, "lockauth: cannot <step>
// <path>: <error>".
int fail(lua_State* L, const char* step, const char* path, int error)
{
  char text[kErrorTextSize];
  lua_pushnil(L);
  lua_pushfstring(L, "lockauth: cannot %s %s: %s", step, path, error_text(error, text));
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

  StartedCheck started{};
  StartFailure failure{};
  if (!start_check(helper_path, password, length, &started, &failure))
    return fail(L, failure.step, helper_path, failure.error);
  check->fd = started.fd;
  check->helper = started.helper;
  check->state = Check::State::Running;
  return 1;
}

// Where the helper is: beside this module, found from the module's own
// file; where it is not, at the path the build was configured with, when it
// was (a distribution's directory of helper programs).
void push_helper_path(lua_State* L)
{
  Dl_info info{};
  char* module = nullptr;
  if (dladdr(reinterpret_cast<void*>(&start), &info) && info.dli_fname)
    module = realpath(info.dli_fname, nullptr);
  char* slash = module ? std::strrchr(module, '/') : nullptr;
  if (slash) {
    *slash = '\0';
    lua_pushfstring(L, "%s%s", module, kHelperName);
  }
  std::free(module);
#ifdef LOCKAUTH_CONFIGURED_HELPER
  if (!slash || access(lua_tostring(L, -1), F_OK) != 0) {
    if (slash)
      lua_pop(L, 1);
    lua_pushstring(L, LOCKAUTH_CONFIGURED_HELPER);
    return;
  }
#endif
  if (!slash)
    lua_pushnil(L);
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
