#!/bin/sh
# Runs a command against a private X server and a private session bus, with
# throw-away settings and runtime directories, so that tests never touch the
# desktop they are started from and need no display of their own.
set -u
scratch=$(mktemp -d)
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# A display number of its own, picked at random so that a server still
# shutting down from an earlier run is never mistaken for ours.
attempt=0
while :; do
  attempt=$((attempt + 1))
  number=$(( $(od -An -N2 -tu2 /dev/urandom) % 900 + 100 ))
  : >"$scratch/display"
  # -noreset: without it the server resets when its first client leaves, and
  # a client that connects during the reset is refused ("cannot open display").
  Xvfb ":$number" -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$scratch/display" 2>"$scratch/xvfb.log" &
  xvfb_pid=$!
  tries=0
  while [ ! -s "$scratch/display" ] && kill -0 "$xvfb_pid" 2>/dev/null && [ "$tries" -lt 100 ]; do
    tries=$((tries + 1))
    sleep 0.1
  done
  [ -s "$scratch/display" ] && break
  kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null
  xvfb_pid=
  if [ "$attempt" -ge 10 ]; then
    echo "headless: Xvfb did not start" >&2
    cat "$scratch/xvfb.log" >&2
    exit 1
  fi
done

mkdir -m 700 "$scratch/runtime" "$scratch/config"
DISPLAY=:$(cat "$scratch/display")
XDG_RUNTIME_DIR=$scratch/runtime
XDG_CONFIG_HOME=$scratch/config
export DISPLAY XDG_RUNTIME_DIR XDG_CONFIG_HOME
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

dbus-run-session -- "$@"
