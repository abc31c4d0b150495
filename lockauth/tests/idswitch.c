/* A Lua module for the tests: idswitch.setresuid(real, effective, saved)
 * gives the host different real and effective user ids. */
#define _GNU_SOURCE
#include <lauxlib.h>
#include <lua.h>
#include <unistd.h>

static int set_ids(lua_State *L)
{
  const uid_t real = (uid_t)luaL_checkinteger(L, 1);
  const uid_t effective = (uid_t)luaL_checkinteger(L, 2);
  const uid_t saved = (uid_t)luaL_checkinteger(L, 3);
  lua_pushboolean(L, setresuid(real, effective, saved) == 0);
  return 1;
}

int luaopen_idswitch(lua_State *L)
{
  const luaL_Reg functions[] = {{"setresuid", set_ids}, {NULL, NULL}};
  luaL_newlib(L, functions);
  return 1;
}
