#!/bin/sh
# lockauth-lock on an X server without the Composite extension (started so
# by tests/headless.sh with HEADLESS_XVFB_ARGS), where its cover is a
# top-level window over the root, under pam_wrapper on the "plain" stack:
#   lock_fallback_test.sh LOCK RECORDER PROBE TESTS_DIR
set -u
lock=$1 recorder=$2 probe=$3 tests=$4
preload="LD_PRELOAD=${LOCK_PRELOAD:-}"
. "$tests/lib.sh"
. "$(dirname "$0")/lock_lib.sh"
cover_over_root() { "$probe" cover | grep -q "^viewable $(screen_size)+0+0 parent=root$"; }

phase "no Composite: the cover over the root window, on top"
start_lock
expect "the cover is a window of the root, over the whole screen: $("$probe" cover)" wait_until 5 cover_over_root
wait_until 10 up
start_recorder rec
sleep 0.5
expect "a window mapped later is covered" covered
"$probe" raise 0 &
raiser=$!
sleep 0.5
expect "a window raised over it once is covered again" covered
wait "$raiser"
# A window that raises itself for ever wins now and again on any lock
# without the overlay; the lock puts itself back at most every 10 ms.
"$probe" raise 3 &
raiser=$!
sleep 0.2
before=$(ticks "$supervisor")
sleep 2
spent=$(( $(ticks "$supervisor") - before ))
wait "$raiser"
expect "beside a window that raises itself every millisecond the supervisor makes no war of it: $spent ticks in 2 s" \
  test "$spent" -le 60
expect "held" held
mark=$(grep -c '^key press' "$scratch/rec" 2>/dev/null || true)
typed leak
expect "no key reached the client" test "$(grep -c '^key press' "$scratch/rec" 2>/dev/null || true)" -eq "$mark"
unlock "without Composite"
finish
