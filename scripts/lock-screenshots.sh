#!/bin/sh
# Photographs lockauth-lock into build/screenshots/: with the time, Caps Lock
# on and a few characters typed (lock.png); after a wrong password, in the
# light and the dark theme (lock-refused.png, lock-refused-dark.png); and in
# Arabic after a wrong password (lock-ar.png). Runs on a private X server,
# under pam_wrapper with a stack of its own. Expects a built tree.
set -eu
cd "$(dirname "$0")/.."
out=${SCREENSHOTS_DIR:-$(pwd)/build/screenshots}
mkdir -p "$out"
matrix=$(pkg-config --variable=modules pam_wrapper)/pam_matrix.so
exec tests/with-pam.sh --matrix "$matrix" plain secret env LD_PRELOAD=libpam_wrapper.so \
  HEADLESS_PROGRAMS="localedef gzip" tests/headless.sh sh -eu -c '
  out=$1 lock=$2
  . tests/lib.sh
  mapped() { xwininfo -root -children 2>/dev/null | grep -q "\"lockauth-lock\""; }
  shot() { import -window root -crop 720x600+280+212 +repage "$out/$1"; }
  "$lock" & pid=$!
  wait_until 10 mapped; sleep 0.5
  xdotool key Caps_Lock; xdotool type --delay 30 abcd; sleep 0.5
  shot lock.png
  xdotool key Caps_Lock Escape; xdotool type --delay 30 wrong; xdotool key Return; sleep 1
  shot lock-refused.png
  xdotool type secret; xdotool key Return
  wait "$pid"
  GTK_THEME=Adwaita:dark "$lock" & pid=$!
  wait_until 10 mapped; sleep 0.5
  xdotool type --delay 30 wrong; xdotool key Return; sleep 1
  shot lock-refused-dark.png
  xdotool type secret; xdotool key Return
  wait "$pid"
  # An Arabic locale of its own for the time and date (the machine may have none).
  mkdir "$XDG_RUNTIME_DIR/locale"
  localedef -i ar_EG -f UTF-8 "$XDG_RUNTIME_DIR/locale/ar_EG.UTF-8" >/dev/null 2>&1 || true
  LOCPATH=$XDG_RUNTIME_DIR/locale LANGUAGE=ar LC_ALL=ar_EG.UTF-8 "$lock" & pid=$!
  wait_until 10 mapped; sleep 0.5
  xdotool type --delay 30 wrong; xdotool key Return; sleep 1
  shot lock-ar.png
  xdotool type secret; xdotool key Return
  wait "$pid"
' sh "$out" "$(pwd)/build/lockauth/lockauth-lock" 2>/dev/null
