#!/bin/sh
# Photographs lockauth-lock into build/screenshots/: in English with Caps
# Lock on and a few characters typed (lock.png), and in Arabic after a wrong
# password (lock-ar.png). Runs on a private X server, under pam_wrapper with
# a stack of its own. Expects a built tree.
set -eu
cd "$(dirname "$0")/.."
out=${SCREENSHOTS_DIR:-$(pwd)/build/screenshots}
mkdir -p "$out"
matrix=$(pkg-config --variable=modules pam_wrapper)/pam_matrix.so
exec tests/with-pam.sh --matrix "$matrix" plain secret env LD_PRELOAD=libpam_wrapper.so \
  tests/headless.sh sh -eu -c '
  out=$1 lock=$2
  . tests/lib.sh
  mapped() { xwininfo -root -children 2>/dev/null | grep -q "\"lockauth-lock\""; }
  "$lock" & pid=$!
  wait_until 10 mapped; sleep 0.5
  xdotool key Caps_Lock; xdotool type --delay 30 abcd; sleep 0.5
  import -window root -crop 640x480+320+272 +repage "$out/lock.png"
  xdotool key Caps_Lock Escape; xdotool type secret; xdotool key Return
  wait "$pid"
  LANGUAGE=ar LC_ALL=C.UTF-8 "$lock" & pid=$!
  wait_until 10 mapped; sleep 0.5
  xdotool type --delay 30 wrong; xdotool key Return; sleep 1
  import -window root -crop 640x480+320+272 +repage "$out/lock-ar.png"
  xdotool type secret; xdotool key Return
  wait "$pid"
' sh "$out" "$(pwd)/build/lockauth/lockauth-lock" 2>/dev/null
