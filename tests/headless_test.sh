#!/bin/sh
# tests/headless.sh leaves nothing behind, and takes nothing that is not its
# own: a run killed outright has its X server's socket, lock and scratch
# directory removed, and its session bus leaves nothing in /tmp; once a run has ended, a server that took the same
# display number after it keeps its socket and lock.
#   headless_test.sh TESTS_DIR
set -u
tests=$1
. "$tests/lib.sh"
work=$(mktemp -d)
none_of() {  # none_of PATH...: none of the paths exists
  for path in "$@"; do
    if [ -e "$path" ] || [ -L "$path" ]; then return 1; fi
  done
}

# 1. Killed outright, with its X server, as a test runner's timeout does.
setsid "$tests/headless.sh" sh -c 'echo "${DISPLAY#:} $XDG_RUNTIME_DIR $DBUS_SESSION_BUS_ADDRESS" >"$1"; exec sleep 60' sh "$work/killed" &
wait_until 10 test -s "$work/killed"
read -r number runtime bus <"$work/killed" || fail "the command never ran under headless.sh"
if [ -n "${number:-}" ]; then
  expect "an X socket while the run lasts" test -S "/tmp/.X11-unix/X$number"
  # The session bus's socket is in the run's own directory, which goes with it.
  bus_socket=$(echo "$bus" | sed -n 's/^unix:path=\([^,]*\).*/\1/p')
  expect "the session bus listens in the run's own directory: $bus" \
    sh -c 'test -S "$1" && case $1 in "$2"/*) ;; *) exit 1 ;; esac' sh "$bus_socket" "$runtime"
  kill -9 "-$!"   # the whole process group: script, server, bus, command
  wait_until 10 none_of "/tmp/.X11-unix/X$number" "/tmp/.X$number-lock" "$(dirname "$runtime")" ||
    fail "a killed run left behind: $(ls -d "/tmp/.X11-unix/X$number" "/tmp/.X$number-lock" "$(dirname "$runtime")" 2>/dev/null | tr '\n' ' ')"
  expect "and its socket is gone with it" test ! -e "$bus_socket"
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
  expect "the watcher leaves the socket and lock of another server on :$number" \
    test -e "/tmp/.X$number-lock" -a -e "/tmp/.X11-unix/X$number"
  kill "$other"
  rm -f "/tmp/.X$number-lock" "/tmp/.X11-unix/X$number"
fi

rm -rf "$work"
finish
