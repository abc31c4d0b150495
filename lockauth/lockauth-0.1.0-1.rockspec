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
   type = "builtin",
   modules = {
      lockauth = {
         sources = { "lockauth.cpp" },
         libraries = { "pam" },
         incdirs = { "$(PAM_INCDIR)" },
         libdirs = { "$(PAM_LIBDIR)" },
      },
   },
}
