#!/bin/sh
# Sets up everything on a Debian machine, builds, and runs every test.
set -eu
cd "$(dirname "$0")"
./scripts/deps.sh
cmake -S . -B build -DBUILD_TESTING=ON >/dev/null
cmake --build build --parallel "$(nproc)"
cd build
ctest --output-on-failure --timeout 600 --parallel "$(nproc)"
