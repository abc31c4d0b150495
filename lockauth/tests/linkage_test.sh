#!/bin/sh
# The module exports its entry point alone and leaves the Lua core to the
# host: it does not link a Lua library of its own.
#   linkage_test.sh MODULE
set -u
. "$(dirname "$0")/../../tests/lib.sh"
exported=$(nm -D --defined-only "$1" | awk '$2 == "T" { print $3 }')
expect "only luaopen_lockauth is exported: $exported" test "$exported" = luaopen_lockauth
expect "no Lua library is linked" sh -c "! readelf -d '$1' | grep NEEDED | grep -q liblua"
finish
