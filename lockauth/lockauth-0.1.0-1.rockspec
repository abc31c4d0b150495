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
      answer is in, with the messages PAM sent. lockauth.awesome is the
      awesome window manager's side of the lock screen program lockauth-lock,
      which the rock does not build (it needs GTK 3; build it from the
      source tree, or install Debian's lockauth-lock): it starts the program
      from PATH.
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
   -- CMake builds the module and installs it with its helper (in the
   -- directory lockauth/ beside it, where the module finds it),
   -- lockauth.glib and lockauth.awesome, with PAM from where LuaRocks found
   -- it (PAM_INCDIR, PAM_LIBDIR). It builds in a directory of its own
   -- outside the source tree, removed afterwards: LuaRocks' "cmake" type
   -- would build in build.luarocks/ inside the tree and leave it there.
   -- Everything CMake says is shown, errors above all.
   type = "command",
   build_command = [[
      set -e
      build=$(mktemp -d)
      trap 'rm -rf "$build"' EXIT
      cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
         -DLUA_INCDIR="$(LUA_INCDIR)" -DLUA_CMOD_DIR="$(LIBDIR)" -DLUA_LMOD_DIR="$(LUADIR)" \
         -DCMAKE_INCLUDE_PATH="$(PAM_INCDIR)" -DCMAKE_LIBRARY_PATH="$(PAM_LIBDIR)" \
         -DLOCKAUTH_LOCK=OFF
      cmake --build "$build"
      cmake --install "$build"
   ]],
}
