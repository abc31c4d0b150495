# What the lock tests share: looking at the screen and the lock, typing,
# and clients beneath it. Source it after tests/lib.sh, with $scratch (a
# scratch directory), $recorder (input_recorder) and $probe (lock_probe)
# set, and $pids collecting the processes to end.

# Pixels of the recorders' magenta anywhere on the root window.
magenta() {
  import -window root "$scratch/shot.png" 2>/dev/null
  convert "$scratch/shot.png" -precision 12 -fill black +opaque '#ff00ff' -fill white -opaque '#ff00ff' \
    -format '%[fx:round(mean*w*h)]' info: 2>/dev/null
}
covered() { [ "$(magenta)" -eq 0 ]; }
typed() { xdotool type --delay 30 "$1"; sleep 0.3; }
key() { xdotool key --delay 30 "$@"; sleep 0.3; }
start_recorder() {  # start_recorder NAME [ARGS...]
  name=$1
  shift
  "$recorder" "$scratch/$name" "$@" &
  pids="$pids $!"
  wait_until 10 grep -qs ready "$scratch/$name" || fail "the recorder $name did not start"
}

# The lock as the root window names it, and its lock process.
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
# The lock process's window up inside the cover.
prompt_window() { "$probe" prompt; }
# CPU time a process has used, in clock ticks.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }

# Who owns PID's private /proc files: its user while it is dumpable, root
# once it is not (no other process of its user may then read its memory).
proc_owner() { stat -c %u "/proc/$1/environ" 2>/dev/null; }
# Memory PID keeps locked (never swapped out), in KiB.
locked_kib() { awk '/^VmLck:/ { print $2 }' "/proc/$1/status"; }
