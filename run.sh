#!/bin/sh
# Sets up everything on a Debian machine, builds, and shows the welcome screen.
# Without a display it runs under Xvfb and saves screenshots of every page instead.
set -eu
cd "$(dirname "$0")"
./scripts/deps.sh
cmake -S . -B build >/dev/null
cmake --build build --parallel "$(nproc)" --target corvane-welcome-screen

if [ -n "${DISPLAY:-}" ]; then
  cd build/welcome   # the program reads ui/main.glade from here
  exec ./corvane-welcome-screen
fi

./scripts/screenshots.sh
echo "No display: every page, light and dark, in German, Arabic, Japanese and Chinese, is in build/screenshots/"
