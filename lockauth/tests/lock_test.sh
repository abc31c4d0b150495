#!/bin/sh
# lockauth-lock on an X server with no window manager (tests/headless.sh),
# under pam_wrapper on the "plain" stack with the password "secret"
# (tests/with-pam.sh), with clients beneath it that record every key and
# click they receive and paint themselves magenta:
#   lock_test.sh LOCK RECORDER TESTS_DIR
# LOCK_PRELOAD is preloaded into the lock alone (pam_wrapper, and a
# sanitizer's runtime ahead of it), not into the X server or the tools.
set -u
lock=$1 recorder=$2
preload="LD_PRELOAD=${LOCK_PRELOAD:-}"
. "$3/lib.sh"
scratch=$(mktemp -d)
pids=
cleanup() {
  for pid in $pids; do kill -9 "$pid" 2>/dev/null; done
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# Presses only: the release of the Enter that unlocks goes to whoever is under the pointer then.
events() { grep -c '^\(key\|button\) press' "$1" 2>/dev/null || true; }
magenta() {  # magenta pixels on the screen
  import -window root "$scratch/shot.png" 2>/dev/null
  convert "$scratch/shot.png" -fill black +opaque '#ff00ff' -fill white -opaque '#ff00ff' \
    -format '%[fx:round(mean*w*h)]' info: 2>/dev/null
}
covered() { [ "$(magenta)" -eq 0 ]; }
lock_window() { xwininfo -root -children 2>/dev/null | grep -c '"Locked": ("lockauth-lock"'; }
mapped() { [ "$(lock_window)" -ge 1 ]; }
running() { kill -0 "$1" 2>/dev/null; }
ended() { ! kill -0 "$1" 2>/dev/null; }
typed() { xdotool type --delay 30 "$1"; sleep 0.3; }
key() { xdotool key --delay 30 "$@"; sleep 0.3; }
lock_process() { pgrep -P "$1" 2>/dev/null | head -n 1; }
start_recorder() {  # start_recorder NAME [GRAB_SECONDS]
  "$recorder" "$scratch/$1" ${2:-} &
  pids="$pids $!"
  wait_until 10 grep -qs ready "$scratch/$1"
}

# Without a display, and without its helper: a clear message, not 0.
status=0
DISPLAY= env "$preload" "$lock" 2>"$scratch/err" || status=$?
expect "no display: status $status, \"$(cat "$scratch/err")\"" test "$status" -ne 0 -a -s "$scratch/err"
mkdir "$scratch/alone"
cp "$lock" "$scratch/alone/"
status=0
env "$preload" "$scratch/alone/lockauth-lock" 2>"$scratch/err" || status=$?
expect "no helper: status $status, \"$(cat "$scratch/err")\"" sh -c "test $status -ne 0 && grep -q helper '$scratch/err'"
# The lock process on its own, not started by the supervisor: it does not lock.
status=0
env "$preload" "$(dirname "$lock")/lockauth-lock-screen" 2>"$scratch/err" || status=$?
expect "the lock process alone: status $status, \"$(cat "$scratch/err")\"" \
  sh -c "test $status -ne 0 && grep -q 'started by lockauth-lock' '$scratch/err' && test \$(xwininfo -root -children | grep -c lockauth) -eq 0"

# A client beneath; locked: covered, and nothing reaches it.
start_recorder rec1
xdotool mousemove 100 100   # with no window manager, keys go to the window under the pointer
xdotool type --delay 30 x
expect "unlocked, keys reach the client" grep -q '^key press x$' "$scratch/rec1"
expect "unlocked, the client can be seen" test "$(magenta)" -gt 0
mkfifo "$scratch/sleep"
(exec 9>"$scratch/sleep"; XSS_SLEEP_LOCK_FD=9 exec env "$preload" "$lock") &
supervisor=$!
pids="$pids $supervisor"
expect "the lock closes the sleep descriptor once it is up" timeout 20 cat "$scratch/sleep"
expect "the sleep descriptor is closed only once the lock is mapped" mapped
expect "the screen is covered" covered
mark=$(events "$scratch/rec1")
typed leak
xdotool mousemove 100 100 click 1 click 3
sleep 0.3
expect "no key or click reaches the client" test "$(events "$scratch/rec1")" -eq "$mark"

# A window mapped later is covered again at once.
start_recorder rec2
sleep 0.5
expect "a window mapped while locked is covered again" covered
mark2=$(events "$scratch/rec2")
typed more
expect "and it gets no key" test "$(events "$scratch/rec2")" -eq "$mark2"

# A second start while locked: exits 0 at once, no second lock.
status=0
timeout 5 env "$preload" "$lock" || status=$?
expect "a second start exits 0 at once (status $status)" test "$status" -eq 0
expect "one lock window" test "$(lock_window)" -eq 1

# A wrong password is refused; the lock stays.
key Escape
typed wrong
key Return
sleep 1
expect "a wrong password leaves the lock" running "$supervisor"
expect "still covered after a wrong password" covered

# The lock process killed: locked again at once, by a new one.
first=$(lock_process "$supervisor")
kill -SEGV "$first" 2>/dev/null
new_lock() { [ -n "$(lock_process "$supervisor")" ] && [ "$(lock_process "$supervisor")" != "$first" ] && mapped; }
expect "killed with SIGSEGV, the lock is back" wait_until 5 new_lock
expect "covered again" wait_until 5 covered
second=$(lock_process "$supervisor")
kill -KILL "$second" 2>/dev/null
expect "killed with SIGKILL, the lock is back" wait_until 5 sh -c '[ -n "$(pgrep -P '"$supervisor"')" ]'
sleep 1
mark=$(events "$scratch/rec1")
typed secret
key Return
expect "the right password unlocks: the lock exits 0" wait_until 5 ended "$supervisor"
status=0
wait "$supervisor" || status=$?
expect "with status 0 ($status)" test "$status" -eq 0
expect "nothing of the password reached the client" test "$(events "$scratch/rec1")" -eq "$mark"
expect "unlocked, the clients can be seen again" wait_until 3 sh -c "[ \$(import -window root png:- 2>/dev/null | convert - -fill black +opaque '#ff00ff' -fill white -opaque '#ff00ff' -format '%[fx:round(mean*w*h)]' info:) -gt 0 ]"

# Another client holds the keyboard when the lock starts: covered at once,
# no prompt, and the sleep descriptor held until the keyboard is taken.
start_recorder rec3 3
wait_until 5 grep -qs grabbed "$scratch/rec3"
(exec 9>"$scratch/sleep"; XSS_SLEEP_LOCK_FD=9 exec env "$preload" "$lock") &
supervisor=$!
pids="$pids $supervisor"
expect "the lock closes the sleep descriptor once it holds the keyboard" timeout 20 cat "$scratch/sleep"
expect "the sleep descriptor is held until the other client lets go" grep -qs released "$scratch/rec3"
expect "covered" covered
mark3=$(events "$scratch/rec3")
typed secret
key Return
expect "then the keyboard is the lock's: the right password unlocks" wait_until 5 ended "$supervisor"
expect "and the client that held it got nothing" test "$(events "$scratch/rec3")" -eq "$mark3"
finish
