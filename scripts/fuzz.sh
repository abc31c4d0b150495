#!/bin/sh
# Fuzzes the keyboard label text with libFuzzer (clang 14, AddressSanitizer and
# UndefinedBehaviorSanitizer) for SECONDS (default 60). The corpus grows in
# build/fuzz/corpus; crashing inputs land in build/fuzz/.
#   scripts/fuzz.sh 3600    # an hour
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo
if ! command -v clang++-14 >/dev/null || [ ! -e /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a ]; then
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends clang-14 libclang-rt-14-dev >/dev/null
fi

out=build/fuzz
mkdir -p "$out/corpus"
clang++-14 -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I welcome welcome/tests/fuzz/keylang_fuzzer.cpp welcome/keylang.cpp -o "$out/keylang_fuzzer"
cd "$out"
./keylang_fuzzer -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 \
  corpus ../../welcome/tests/fuzz/seeds
