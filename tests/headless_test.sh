#!/bin/sh
# tests/headless.sh leaves nothing behind, and takes nothing that is not its
# own: a run killed outright has its X server's socket, lock and scratch
# directory removed; once a run has ended, a server that took the same
# display number after it keeps its socket and lock.
#   headless_test.sh TESTS_DIR
set -u
tests=$1
work=$(mktemp -d)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
gone_within() {  # gone_within SECONDS PATH...: true once none of the paths exists
  limit=$(( $1 * 10 )); shift
  tries=0
  while [ "$tries" -lt "$limit" ]; do
    left=0
    for path in "$@"; do [ -e "$path" ] || [ -L "$path" ] && left=1; done
    [ "$left" -eq 0 ] && return 0
    tries=$((tries + 1)); sleep 0.1
  done
  return 1
}

# 1. Killed outright, with its X server, as a test runner's timeout does.
setsid "$tests/headless.sh" sh -c 'echo "${DISPLAY#:} $XDG_RUNTIME_DIR" >"$1"; exec sleep 60' sh "$work/killed" &
tries=0
while [ ! -s "$work/killed" ] && [ "$tries" -lt 100 ]; do tries=$((tries + 1)); sleep 0.1; done
read -r number runtime <"$work/killed" || fail "the command never ran under headless.sh"
if [ -n "${number:-}" ]; then
  [ -S "/tmp/.X11-unix/X$number" ] || fail "no X socket while the run lasts"
  kill -9 "-$!"   # the whole process group: script, server, bus, command
  gone_within 10 "/tmp/.X11-unix/X$number" "/tmp/.X$number-lock" "$(dirname "$runtime")" ||
    fail "a killed run left behind: $(ls -d "/tmp/.X11-unix/X$number" "/tmp/.X$number-lock" "$(dirname "$runtime")" 2>/dev/null | tr '\n' ' ')"
fi

# 2. Ended, and its display number taken by another server before the
# watcher looks: that server's socket and lock stay.
"$tests/headless.sh" sh -c 'echo "${DISPLAY#:}" >"$1"' sh "$work/ended"
read -r number <"$work/ended" || fail "the command never ran under headless.sh"
if [ -n "${number:-}" ]; then
  sleep 30 &
  other=$!
  printf '%10d\n' "$other" >"/tmp/.X$number-lock"
  : >"/tmp/.X11-unix/X$number"
  sleep 3
  [ -e "/tmp/.X$number-lock" ] && [ -e "/tmp/.X11-unix/X$number" ] ||
    fail "the watcher removed the socket or lock of another server on :$number"
  kill "$other"
  rm -f "/tmp/.X$number-lock" "/tmp/.X11-unix/X$number"
fi

rm -rf "$work"
[ "$failures" -eq 0 ] && echo "2 passed, 0 failed" || echo "failed: $failures"
[ "$failures" -eq 0 ]
