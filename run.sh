#!/bin/sh
# Sets up everything on a Debian machine, builds, and shows the welcome screen.
# Without a display it runs under Xvfb and saves a screenshot instead.
set -eu
cd "$(dirname "$0")"
./scripts/deps.sh
cmake -S . -B build >/dev/null
cmake --build build --parallel "$(nproc)" --target corvane-welcome-screen
cd build/welcome   # the program reads ui/main.glade from here

if [ -n "${DISPLAY:-}" ]; then
  exec ./corvane-welcome-screen
fi

shot=$(pwd)/../screenshot.png
xvfb-run -a -s "-screen 0 1024x768x24" dbus-run-session -- sh -ec '
  ./corvane-welcome-screen &
  program=$!
  window=$(xdotool search --sync --onlyvisible --classname "^corvane-welcome\$" | head -n 1)
  sleep 1
  import -window "$window" "$1"
  kill "$program"
' sh "$shot" 2>/dev/null
echo "No display: the welcome screen ran under Xvfb; its screenshot is build/screenshot.png"
