#!/bin/sh
# The module exports its entry point alone and leaves the Lua core to the
# host: it does not link a Lua library of its own. lockauth-lock's
# supervisor, which every lock waits for, loads no toolkit and no C++
# library: it starts at once.
#   linkage_test.sh MODULE [LOCK]
set -u
. "$(dirname "$0")/../../tests/lib.sh"
exported=$(nm -D --defined-only "$1" | awk '$2 == "T" { print $3 }')
expect "only luaopen_lockauth is exported: $exported" test "$exported" = luaopen_lockauth
expect "no Lua library is linked" sh -c "! readelf -d '$1' | grep NEEDED | grep -q liblua"
# The helper starts for every check: the C++ library would cost each one
# its loading (a guarded static is enough to pull it in). A sanitized build
# brings it along with the sanitizers' runtime, and is not asked.
for file in "$1" "$(dirname "$1")/lockauth/lockauth-check"; do
  needed=$(readelf -d "$file" | sed -n 's/.*NEEDED.*\[\(.*\)\]/\1/p' | tr '\n' ' ')
  case $needed in *libasan*) continue ;; esac
  expect "${file##*/} loads no C++ library: $needed" sh -c "! echo '$needed' | grep -q 'stdc++'"
done
if [ -n "${2:-}" ]; then
  needed=$(readelf -d "$2" | sed -n 's/.*NEEDED.*\[\(.*\)\]/\1/p' | tr '\n' ' ')
  expect "the lock's supervisor loads no GTK, GLib or C++ library: $needed" \
    sh -c "! echo '$needed' | grep -Eq 'gtk|gdk|glib|gobject|stdc\+\+'"
fi
finish
