# What the lock tests share: a scratch directory and the processes to end
# ($scratch, $pids, removed and killed on exit), looking at the screen and
# the lock, typing, and clients beneath it. Source it after tests/lib.sh,
# with $recorder (input_recorder) and $probe (lock_probe) set; the tests
# without a window manager set $lock, $preload, $tests, $matrix and $fault
# too, for start_lock, unlock and stack.
scratch=$(mktemp -d)
pids=
cleanup() {
  for pid in $pids; do kill -9 "$pid" 2>/dev/null; done
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 143' TERM INT
lock_tests=$(cd "$(dirname "$0")" && pwd)

phase() { echo "--- $*"; }
# What the lock shows, read through AT-SPI: "PART SHOWN TEXT" (lock_view.py).
view() { python3 "$lock_tests/lock_view.py" 2>/dev/null; }
part() { view | sed -n "s/^$1 //p"; }
says() { view | grep -q "$1"; }
shows() { [ "$(part "$1")" = "$2" ]; }

# Pixels of the recorders' magenta anywhere on the root window.
magenta() {
  import -window root "$scratch/shot.png" 2>/dev/null
  convert "$scratch/shot.png" -precision 12 -fill black +opaque '#ff00ff' -fill white -opaque '#ff00ff' \
    -format '%[fx:round(mean*w*h)]' info: 2>/dev/null
}
covered() { [ "$(magenta)" -eq 0 ]; }
# How many colours the whole screen shows: 1 when it is dark.
colours() { import -window root "$scratch/shot.png" 2>/dev/null && convert "$scratch/shot.png" -format %k info: 2>/dev/null; }
dark() { [ "$(colours)" = 1 ]; }
lit() { [ "$(colours)" -gt 1 ] 2>/dev/null; }
typed() { xdotool type --delay 30 "$1"; sleep 0.3; }
key() { xdotool key --delay 30 "$@"; sleep 0.3; }
start_recorder() {  # start_recorder NAME [ARGS...]
  name=$1
  shift
  "$recorder" "$scratch/$name" "$@" &
  pids="$pids $!"
  wait_until 10 grep -qs ready "$scratch/$name" || fail "the recorder $name did not start"
}

# The lock as the root window names it, and its prompt.
lock_pid() { xprop -root _LOCKAUTH_LOCK_PID 2>/dev/null | sed -n 's/.* = \([0-9][0-9]*\)$/\1/p'; }
lock_process() { pgrep -P "${1:-$(lock_pid)}" 2>/dev/null | head -n 1; }
# Whether a process runs: not gone, not a zombie waiting to be reaped.
running() { [ -n "$1" ] && [ -e "/proc/$1" ] && ! grep -q '^[^)]*) [ZX]' "/proc/$1/stat" 2>/dev/null; }
ended() { ! running "$1"; }
not() { ! "$@"; }
# Both grabs held by someone else than a new client (the lock).
held() { "$probe" grabs >/dev/null; }
# The cover viewable over the whole screen, inside the overlay window.
cover_whole() { "$probe" cover | grep -q "^viewable $(screen_size)+0+0 parent=overlay$"; }
screen_size() { xdpyinfo 2>/dev/null | sed -n 's/ *dimensions: *\([0-9]*x[0-9]*\) .*/\1/p'; }
# The prompt's window up inside the cover.
prompt_window() { "$probe" prompt; }
# CPU time a process has used, in clock ticks.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }

# Who owns PID's private /proc files: its user while it is dumpable, root
# once it is not (no other process of its user may then read its memory).
proc_owner() { stat -c %u "/proc/$1/environ" 2>/dev/null; }
# Memory PID keeps locked (never swapped out), in KiB.
locked_kib() { awk '/^VmLck:/ { print $2 }' "/proc/$1/status"; }

# The user's PAM stack: stack [OPTION VALUE]... STACK [PASSWORD] (the
# options are pam-stack.sh's).
stack() {
  options=
  while [ "${1#--}" != "$1" ]; do options="$options $1 $2"; shift 2; done
  # shellcheck disable=SC2086 # options are words without spaces
  "$tests/pam-stack.sh" --matrix "$matrix" --fault "$fault" $options "$PAM_STACK_DIR" "$1" "$(id -un):${2:-secret}"
}
# The lock, started: start_lock [PROGRAM [ARGUMENT...]]; its pid in
# $supervisor, what it says in $scratch/said.
start_lock() {
  program=${1:-$lock}
  [ $# -eq 0 ] || shift
  env "$preload" "$program" "$@" 2>"$scratch/said" &
  supervisor=$!
  pids="$pids $supervisor"
  wait_until 10 sh -c "[ \"\$(xprop -root _LOCKAUTH_LOCK_PID 2>/dev/null | sed -n 's/.* = //p')\" = $supervisor ]"
}
up() { held && prompt_window; }
# The prompt replaced by a new one, with its window up.
replaced() { [ -n "$(lock_process "$supervisor")" ] && [ "$(lock_process "$supervisor")" != "$1" ] && prompt_window; }
# The supervisor running, and the one named (a dead one leaves its name behind).
still_there() { running "$supervisor" && [ "$(lock_pid)" = "$supervisor" ]; }
unlock() {  # unlock WHAT: the right password typed; the lock ends with 0
  key Escape
  typed secret
  key Return
  expect "$1: the right password unlocks" wait_until 5 ended "$supervisor"
  running "$supervisor" && sed 's/^/    it said: /' "$scratch/said" 2>/dev/null
  status=0
  kill -TERM "$supervisor" 2>/dev/null  # still locked: the next row starts from a known state
  wait "$supervisor" || status=$?
  expect "$1: with status 0 ($status)" test "$status" -eq 0
}
