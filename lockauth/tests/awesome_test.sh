#!/bin/sh
# lockauth.glib inside the real awesome window manager: a check started from
# awesome's own Lua waits out a PAM fail delay while awesome goes on
# answering, and the callback then gets the answer. Runs inside the session
# (tests/awesome-session.sh) under pam_wrapper, on the "faildelay" stack with
# the password "secret" (tests/with-pam.sh).
#   awesome_test.sh MODULE_DIR TESTS_DIR
set -u
module_dir=$1
. "$2/lib.sh"
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

start() {  # start PASSWORD: a check from awesome's Lua, answered into corvane_check
  in_awesome "
    package.cpath = '$module_dir/?.so;' .. package.cpath
    package.path = '$module_dir/lua/?.lua;' .. package.path
    local GLib = require('lgi').GLib
    corvane_check = { started = GLib.get_monotonic_time() }
    require('lockauth.glib').start('$1', function(ok, messages)
      corvane_check.ok = ok
      corvane_check.calls = (corvane_check.calls or 0) + 1
      corvane_check.took = (GLib.get_monotonic_time() - corvane_check.started) / 1e6
    end)
    return 'started'"
}
answered() { [ "$(in_awesome 'return corvane_check.ok ~= nil')" = true ]; }
answer() {  # waits for the callback for up to 15 s; prints ok, calls and time taken
  wait_until 15 answered
  in_awesome 'return string.format("%s %d %.2f", tostring(corvane_check.ok), corvane_check.calls or 0, corvane_check.took or 0)'
}

expect "a check starts in awesome" test "$(start wrong)" = started
before=$(now_ms)
pending=$(in_awesome 'return corvane_check.ok == nil')
latency=$(( $(now_ms) - before ))
expect "awesome answers another call while the check runs ($latency ms; pending: $pending)" test "$pending" = true
result=$(answer)
set -- $result
expect "a wrong password: one callback with false ($result: answer, callbacks, seconds)" \
  test "${1:-}" = false -a "${2:-}" = 1
# The fail delay ran in the helper: the answer took a second or more.
expect "the answer waits out the fail delay ($result)" awk -v took="${3:-0}" 'BEGIN { exit !(took >= 1) }'

start secret >/dev/null
result=$(answer)
set -- $result
expect "the right password: one callback with true ($result)" test "${1:-}" = true -a "${2:-}" = 1
finish
