#!/bin/sh
# Static analysis: clang-tidy over the program and module sources (.clang-tidy,
# lockauth/.clang-tidy) and cppcheck over every C++ source, tests included
# (.cppcheck-suppressions). Any finding fails.
set -eu
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake -S . -B build -DBUILD_TESTING=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null

status=0
# One clang-tidy per core, each on one source.
printf '%s\n' welcome/*.cpp lockauth/*.cpp lockauth/lock/*.cpp lockauth/lock/supervisor/*.cpp lockauth/lock/prompt/*.cpp x11/claim.cpp x11/client.cpp |
  xargs -P "$(nproc)" -n 1 sh -c 'clang-tidy -p build --quiet "$0" 2>/dev/null' || status=1
[ "$status" -eq 0 ] && echo "clang-tidy: no findings"

cppcheck -j "$(nproc)" --enable=warning,style,performance,portability --std=c++17 --inline-suppr --quiet \
  --library=googletest --library=gtk --suppressions-list=.cppcheck-suppressions \
  --project=build/compile_commands.json --error-exitcode=1 || status=1
[ "$status" -eq 0 ] && echo "cppcheck: no findings"
exit "$status"
