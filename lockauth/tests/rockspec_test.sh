#!/bin/sh
# The rockspec, from a copy of the module's sources alone, builds and
# installs a module that loads and finds its helper in the rock tree (a
# check on a stack that lets everyone in answers true), with lockauth.glib
# and lockauth.awesome beside it (filled in with the names of the lock's
# protocol.h and the bounds of its options.h, the files of the lock it
# needs); the build leaves the
# copied sources as they were.
# Its version is the project's.
#   rockspec_test.sh SOURCE_DIR LUAROCKS LUA PAM_WRAPPER_LIB PROJECT_VERSION
set -u
src=$1 luarocks=$2 lua=$3 wrapper=$4 version=$5
tests=$(cd "$(dirname "$0")/../../tests" && pwd)
. "$tests/lib.sh"
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
mkdir -p "$t/src/lock/supervisor"
cp -R "$src"/*.cpp "$src"/*.h "$src"/*.lua "$src"/*.lua.in "$src"/po "$src"/CMakeLists.txt "$src"/cmake "$src"/lockauth-*.rockspec "$t/src/"
cp "$src"/lock/protocol.h "$t/src/lock/"
cp "$src"/lock/supervisor/options.h "$t/src/lock/supervisor/"
before=$(cd "$t/src" && find . | sort)
if ! (cd "$t/src" && "$luarocks" --lua-version 5.3 make --tree "$t/tree" lockauth-*.rockspec >"$t/build.log" 2>&1); then
  cat "$t/build.log"
  fail "the rockspec does not build"
  finish
fi
pass "the rockspec builds and installs"
rockspec=$(cd "$src" && ls lockauth-*.rockspec)
expect "the rockspec is version $version of the project: $rockspec" \
  sh -c "test '$rockspec' = 'lockauth-$version-1.rockspec' && grep -qx 'version = \"$version-1\"' '$src/$rockspec'"
expect "the build leaves the sources as they were" test "$(cd "$t/src" && find . | sort)" = "$before"
"$tests/pam-stack.sh" "$t/pam" permit "$(id -un):any"
expect "the installed module loads and its helper answers" env LD_PRELOAD="$wrapper" PAM_WRAPPER=1 \
  PAM_WRAPPER_SERVICE_DIR="$t/pam/services" "$lua" -e "
  package.cpath = '$t/tree/lib/lua/5.3/?.so'; package.path = '$t/tree/share/lua/5.3/?.lua;' .. package.path
  local lockauth = require('lockauth'); assert(lockauth.start('any'):wait() == true, 'no helper')
  assert(package.searchpath('lockauth.glib', package.path):find('$t/tree', 1, true))
  assert(package.searchpath('lockauth.awesome', package.path):find('$t/tree', 1, true))"
awesome_lua=$(find "$t/tree" -path '*/lockauth/awesome.lua' | head -n 1)
expect "lockauth.awesome carries the lock's names from protocol.h and its bounds from options.h" \
  sh -c "grep -q '\"_LOCKAUTH_LOCK_PID\"' '$awesome_lua' && grep -q '^local LONGEST_BLANK_AFTER = 31536000\$' '$awesome_lua' && ! grep -q '@LOCK_' '$awesome_lua'"
finish
