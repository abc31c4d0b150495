#!/bin/sh
# The lock's tests as people run it: as an ordinary user, from a checkout in
# that user's home under a path with a space. Run as root, it makes a
# throwaway user for the run and removes it afterwards, with everything it
# left; run as an ordinary user, it is that user. The lock, its attackers
# and awesome then run without root's powers (root reads any /proc and
# ignores the lock's non-dumpable guard, which hides what users meet).
#   scripts/user-tests.sh [CTEST_REGEX]
set -eu
cd "$(dirname "$0")/.."
tests=${1:-^lockauth_(lock|lock_windows|lock_fallback|lockscreen|awesome)$}
if [ "$(id -u)" -ne 0 ]; then
  cmake -S . -B build -DBUILD_TESTING=ON >/dev/null
  cmake --build build --parallel "$(nproc)" >/dev/null
  cd build
  exec ctest --output-on-failure --timeout 600 --parallel "$(nproc)" -R "$tests"
fi
./scripts/deps.sh
user=corvane-test-$$
useradd --create-home --shell /bin/sh "$user"
trap 'pkill -KILL -u "$user" 2>/dev/null || true; userdel --remove "$user" 2>/dev/null || true' EXIT
home=$(getent passwd "$user" | cut -d: -f6)
checkout="$home/my code/corvane"
mkdir -p "$checkout"
# The tracked files alone, as a clone has them.
git ls-files -z | tar --null -T - -cf - | tar -C "$checkout" -xf -
chown -R "$user:" "$home/my code"
su "$user" -s /bin/sh -c 'cd "$1" && ./scripts/user-tests.sh "$2"' sh "$checkout" "$tests"
