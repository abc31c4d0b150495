rockspec_format = "3.0"
package = "lockauth"
version = "0.1.0-1"
-- Built from a checkout: `luarocks make` in this directory.
source = {
   url = "file://.",
}
description = {
   summary = "Checks the current user's password through PAM",
   detailed = [[
      auth_current_user(password) runs one PAM transaction for the service
      "login" as the user the Lua host runs as, and answers true or false.
      start(password) runs the same check in a helper process and returns at
      once; lockauth.glib calls back from a GLib main loop (lgi) when the
      answer is in, with the messages PAM sent.
   ]],
   license = "MIT",
}
dependencies = {
   "lua >= 5.3, < 5.4",
}
external_dependencies = {
   PAM = {
      header = "security/pam_appl.h",
      library = "pam",
   },
}
build = {
   -- CMake builds the module and its helper, which lives in lib/lockauth/
   -- beside the module, and installs lockauth.glib.
   type = "cmake",
   variables = {
      LUA_CMOD_DIR = "$(LIBDIR)",
      LUA_LMOD_DIR = "$(LUADIR)",
      LUA_INCDIR = "$(LUA_INCDIR)",
      CMAKE_BUILD_TYPE = "Release",
      BUILD_TESTING = "OFF",
   },
}
