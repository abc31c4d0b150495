#!/bin/sh
# lockauth.glib inside the real awesome window manager: a check started from
# awesome's own Lua waits out a PAM fail delay while awesome goes on
# answering, and the callback then gets the answer.
#   awesome_test.sh MODULE_DIR PAM_WRAPPER_LIB PAM_MATRIX_MODULE TESTS_DIR
# It makes a "login" stack with a 3 s fail delay and starts awesome under
# pam_wrapper (TESTS_DIR holds headless.sh and awesome-session.sh), then runs
# again inside the session with --inside MODULE_DIR.
set -u
if [ "$1" != --inside ]; then
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  mkdir "$scratch/services"
  printf '%s:secret:login\n' "$(id -un)" >"$scratch/passdb"
  printf 'auth optional pam_faildelay.so delay=3000000\nauth required %s passdb=%s\n' "$3" "$scratch/passdb" \
    >"$scratch/services/login"
  PAM_WRAPPER=1 PAM_WRAPPER_SERVICE_DIR=$scratch/services AWESOME_PRELOAD=$2 \
    "$4/headless.sh" "$4/awesome-session.sh" "$0" --inside "$1"
  exit
fi
module_dir=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
eval_in_awesome() { awesome-client "$1" | sed -n 's/^ *\(string\|boolean\|double\) "*\([^"]*\)"*$/\2/p'; }
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

start() {  # start PASSWORD: a check from awesome's Lua, answered into corvane_check
  eval_in_awesome "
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
answer() {  # waits for the callback for up to 15 s; prints ok, calls and time taken
  tries=0
  while [ "$(eval_in_awesome 'return corvane_check.ok ~= nil')" != true ]; do
    tries=$((tries + 1)); [ "$tries" -ge 150 ] && break; sleep 0.1
  done
  eval_in_awesome 'return string.format("%s %d %.2f", tostring(corvane_check.ok), corvane_check.calls or 0, corvane_check.took or 0)'
}

[ "$(start wrong)" = started ] || fail "cannot start a check in awesome"
before=$(now_ms)
pending=$(eval_in_awesome 'return corvane_check.ok == nil')
latency=$(( $(now_ms) - before ))
echo "awesome answered another call in $latency ms while the check ran"
[ "$pending" = true ] || fail "awesome answered only after the check was done (pending: $pending)"
result=$(answer)
echo "wrong password: $result (answer, callbacks, seconds)"
set -- $result
[ "${1:-}" = false ] && [ "${2:-}" = 1 ] || fail "a wrong password: $result, not one callback with false"
# The fail delay ran in the helper: the answer took a second or more.
awk -v took="${3:-0}" 'BEGIN { exit !(took >= 1) }' || fail "the answer came without the fail delay ($result)"

start secret >/dev/null
result=$(answer)
echo "right password: $result"
set -- $result
[ "${1:-}" = true ] && [ "${2:-}" = 1 ] || fail "the right password: $result, not one callback with true"

[ "$failures" -eq 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
[ "$failures" -eq 0 ]
