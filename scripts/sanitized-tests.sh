#!/bin/sh
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ and runs the whole suite there. LeakSanitizer's suppressions are
# in tests/lsan.supp; the Lua module runs in a stock lua5.3 with the sanitizer
# runtime preloaded ahead of pam_wrapper.
set -eu
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake -S . -B build-asan -DSANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=ON >/dev/null
cmake --build build-asan --parallel "$(nproc)"
cd build-asan
ctest --output-on-failure --timeout 900 --parallel "$(nproc)"
