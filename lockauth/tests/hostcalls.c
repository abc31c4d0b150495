/* A Lua module for the tests: what a Lua host can do to itself that plain
 * Lua cannot.
 *   hostcalls.setresuid(real, effective, saved)  different real and effective user ids
 *   hostcalls.exec(path, arg...)                 replaces the host with another program
 */
#define _GNU_SOURCE
#include <lauxlib.h>
#include <lua.h>
#include <errno.h>
#include <string.h>
#include <unistd.h>

static int set_ids(lua_State *L)
{
  const uid_t real = (uid_t)luaL_checkinteger(L, 1);
  const uid_t effective = (uid_t)luaL_checkinteger(L, 2);
  const uid_t saved = (uid_t)luaL_checkinteger(L, 3);
  lua_pushboolean(L, setresuid(real, effective, saved) == 0);
  return 1;
}

/* Returns only when the exec fails: false and the reason. */
static int exec(lua_State *L)
{
  enum { kMaxArgs = 16 };
  const char *argv[kMaxArgs + 1];
  const int count = lua_gettop(L);
  luaL_argcheck(L, count >= 1 && count <= kMaxArgs, 1, "a program and at most 15 arguments");
  for (int i = 0; i < count; ++i)
    argv[i] = luaL_checkstring(L, i + 1);
  argv[count] = NULL;
  execv(argv[0], (char *const *)argv);
  lua_pushboolean(L, 0);
  lua_pushstring(L, strerror(errno));
  return 2;
}

int luaopen_hostcalls(lua_State *L)
{
  const luaL_Reg functions[] = {{"setresuid", set_ids}, {"exec", exec}, {NULL, NULL}};
  luaL_newlib(L, functions);
  return 1;
}
