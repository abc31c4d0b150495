#!/bin/sh
# lockauth-lock on an X server with no window manager (tests/headless.sh),
# under pam_wrapper on the "plain" stack with the password "secret"
# (tests/with-pam.sh), with clients beneath it that record every key and
# click they receive and paint themselves magenta, and a client that does
# to the lock what any client of the display could (lock_probe):
#   lock_test.sh LOCK RECORDER PROBE TESTS_DIR BUILD_DIR PAM_MATRIX PAM_FAULT SLEEP_CLOSE_PROBE
# With BUILD_DIR "-", LOCK is an installed lock (the Debian package's
# autopkgtest): the rows that need the build tree (a lock copied away from
# its parts, an install under another prefix) are left out, and
# LOCK_PROMPT names the installed prompt.
# LOCK_PRELOAD is preloaded into the lock alone (pam_wrapper), not into the
# X server or the tools; so is SLEEP_CLOSE_PROBE, which looks at the display
# at the moment the lock closes its sleep descriptor. Each phase is a row: what is done, what must hold.
set -u
lock=$1 recorder=$2 probe=$3 tests=$4 build=$5 matrix=$6 fault=$7 at_close=$8
preload="LD_PRELOAD=${LOCK_PRELOAD:+$LOCK_PRELOAD:}$at_close"
. "$4/lib.sh"
. "$(dirname "$0")/lock_lib.sh"
# LD_PRELOAD splits its list at spaces: the probe from a path with none.
cp "$at_close" "$scratch/sleep_close_probe.so"
preload="LD_PRELOAD=${LOCK_PRELOAD:+$LOCK_PRELOAD:}$scratch/sleep_close_probe.so"
# The rows of the lock's windows, grabs and claim against other clients
# are in lock_windows_test.sh.

# The prompt's helpers (not another run's).
helpers() { pgrep -P "$(lock_process "$supervisor")" 2>/dev/null | wc -l; }
no_helper() { [ "$(helpers)" -eq 0 ]; }
events() { grep -c '^\(key\|button\) press' "$scratch/$1" 2>/dev/null || true; }

phase "errors: a clear message, never a lock nobody can open"
status=0
DISPLAY= env "$preload" "$lock" 2>"$scratch/err" || status=$?
expect "no display: status $status, said as such: \"$(cat "$scratch/err")\"" \
  sh -c "test $status -ne 0 && grep -qx 'lockauth-lock: The screen could not be locked: no display is named (DISPLAY is not set)' '$scratch/err'"
# A mistake on the command line, in the user's language: the usage, then
# the one line a window manager shows.
status=0
LANGUAGE=de LC_ALL=C.UTF-8 env "$preload" "$lock" --bogus 2>"$scratch/err" || status=$?
expect "an unknown option, in German: status $status, the last line \"$(tail -n 1 "$scratch/err")\"" \
  sh -c "test $status -eq 1 && tail -n 1 '$scratch/err' | grep -qx 'lockauth-lock: Der Bildschirm konnte nicht gesperrt werden: --bogus: keine Option oder keine Anzahl Sekunden'"
if [ "$build" != - ]; then
  mkdir "$scratch/alone"
  cp "$lock" "$scratch/alone/"
  status=0
  env "$preload" "$scratch/alone/lockauth-lock" 2>"$scratch/err" || status=$?
  expect "no helper: status $status, \"$(cat "$scratch/err")\"" sh -c "test $status -ne 0 && grep -q helper '$scratch/err'"
fi
status=0
env "$preload" "${LOCK_PROMPT:-$(dirname "$lock")/lockauth-lock-prompt}" 2>"$scratch/err" || status=$?
expect "the prompt alone: status $status, \"$(cat "$scratch/err")\"" \
  sh -c "test $status -ne 0 && grep -q 'started by lockauth-lock' '$scratch/err' && test -z \"\$(xprop -root _LOCKAUTH_LOCK_PID | grep =)\""
status=0
XSS_SLEEP_LOCK_FD=0x timeout 3 env "$preload" "$lock" 2>"$scratch/err" || status=$?
expect "XSS_SLEEP_LOCK_FD not a number above 2: said, and locked all the same until SIGTERM ($status: $(head -n 1 "$scratch/err"))" \
  sh -c "grep -q 'XSS_SLEEP_LOCK_FD=0x' '$scratch/err' && test $status -eq 124"

phase "locked: covered, held, nothing reaches a client"
start_recorder rec1
xdotool mousemove 100 100   # with no window manager, keys go to the window under the pointer
xdotool type --delay 30 x
expect "unlocked, keys reach the client" grep -q '^key press x$' "$scratch/rec1"
expect "unlocked, the client can be seen" test "$(magenta)" -gt 0
mkfifo "$scratch/sleep"
# What the display shows at the very moment the descriptor closes.
at_close="'$probe' cover >'$scratch/at-close'; '$probe' grabs >/dev/null && echo held >>'$scratch/at-close'"
(exec 9>"$scratch/sleep"; XSS_SLEEP_LOCK_FD=9 LOCK_AT_SLEEP_CLOSE=$at_close exec env "$preload" "$lock") &
supervisor=$!
pids="$pids $supervisor"
expect "the lock closes the sleep descriptor once it is up" timeout 20 cat "$scratch/sleep"
expect "as it closed it, the cover was on the screen, over all of it, in the overlay window: $(head -n 1 "$scratch/at-close")" \
  grep -q "^viewable $(screen_size)+0+0 parent=overlay\$" "$scratch/at-close"
expect "and both grabs were held" grep -qx held "$scratch/at-close"
expect "the cover is still there: $("$probe" cover)" cover_whole
expect "the screen is covered" covered
expect "the keyboard has no focus while locked, the grab in ($("$probe" focus))" test "$("$probe" focus)" = none
expect "the prompt comes up in the cover" wait_until 10 prompt_window
first=$(lock_process "$supervisor")
expect "the password field is in locked memory: VmLck $(locked_kib "$first") kB" test "$(locked_kib "$first")" -gt 0
mark=$(events rec1)
typed leak
xdotool mousemove 100 100 click 1 click 3
sleep 0.3
expect "no key or click reaches the client" test "$(events rec1)" -eq "$mark"
start_recorder rec2
sleep 0.5
expect "a window mapped while locked is covered" covered
mark2=$(events rec2)
typed more
expect "and it gets no key" test "$(events rec2)" -eq "$mark2"
status=0
timeout 5 env "$preload" "$lock" || status=$?
expect "a second start exits 0 at once (status $status)" test "$status" -eq 0
expect "and the first lock is still the one named" test "$(lock_pid)" = "$supervisor"
key Escape
typed wrong
key Return
sleep 1
expect "a wrong password leaves the lock" running "$supervisor"
expect "still covered after a wrong password" covered

phase "the prompt killed again and again, a poller grabbing every millisecond, keys typed"
"$probe" poll 8 >"$scratch/poll" &
poller=$!
mark=$(events rec1)
for signal in KILL SEGV KILL SEGV KILL; do
  before=$(lock_process "$supervisor")
  kill -"$signal" "$before"
  xdotool type --delay 5 typedwhiledead
  expect "killed with SIG$signal: a new prompt is up" wait_until 10 replaced "$before"
done
wait "$poller"
expect "the poller never got the keyboard or the pointer (got one $(cat "$scratch/poll") times)" test "$(cat "$scratch/poll")" -eq 0
expect "no key reached the client beneath" test "$(events rec1)" -eq "$mark"
expect "covered all along" covered
unlock "after the kills"
xdotool type --delay 30 y
expect "unlocked, the keyboard's focus is back: a key reaches a client again" wait_until 2 grep -qs '^key press y$' "$scratch/rec1" "$scratch/rec2"

phase "the processes the password passes through are not dumpable"
# Run as a user other than root (nobody, when the test runs as root), from a
# copy that user can read: root's own files are root's whatever the process.
as_user=
[ "$(id -u)" -eq 0 ] && as_user="setpriv --reuid=65534 --regid=65534 --clear-groups"
mkdir -p "$scratch/user/lockauth"
cp "$lock" "$(dirname "$lock")/lockauth-lock-prompt" "$scratch/user/"
cp "$(dirname "$lock")/lockauth/lockauth-check" "$scratch/user/lockauth/"
chmod -R a+rX "$scratch/user"
chmod 711 "$scratch"
$as_user env HOME="$scratch/user" "$scratch/user/lockauth-lock" 2>/dev/null &
other=$!
pids="$pids $other"
$as_user sleep 60 &
plain=$!
pids="$pids $plain"
wait_until 10 sh -c "[ -n \"\$(pgrep -P $other)\" ]"
wait_until 10 prompt_window
user=$(stat -c %u "/proc/$other")
# Not dumpable, its /proc files are root's: uid 0, or the overflow uid where
# the test runs in a user namespace that does not map root (as a user).
not_users() {
  owner=$(proc_owner "$1") && { [ "$owner" = 0 ] || [ "$owner" = "$(cat /proc/sys/kernel/overflowuid)" ]; } &&
    [ "$owner" != "$user" ]
}
expect "the prompt's memory is root's, not its user's ($user): $(proc_owner "$(lock_process "$other")")" \
  not_users "$(lock_process "$other")"
expect "the supervisor's, which the keys pass through, too: $(proc_owner "$other")" not_users "$other"
expect "(a plain process of that user has its user's, so the check tells them apart: $(proc_owner "$plain"))" \
  test "$(proc_owner "$plain")" = "$user" -a "$user" != 0
kill -TERM "$other"
wait "$other"
kill "$plain"
chmod 700 "$scratch"

phase "self-raising windows and other clients' requests: the cover stays"
start_lock
wait_until 10 up
"$probe" raise 3 &
raiser=$!
sleep 0.2
before=$(( $(ticks "$supervisor") + $(ticks "$(lock_process "$supervisor")") ))
seen=0
for shot in 1 2 3 4 5 6 7 8 9 10; do
  covered || seen=$((seen + 1))
done
wait "$raiser"
spent=$(( $(ticks "$supervisor") + $(ticks "$(lock_process "$supervisor")") - before ))
expect "a window raised every millisecond is never seen above the lock (seen in $seen of 10 screenshots)" test "$seen" -eq 0
expect "the lock keeps both grabs" held
expect "and stays near idle meanwhile: $spent ticks" test "$spent" -le 30
mark=$(events rec1)
for attack in unmap shrink reparent; do
  "$probe" "$attack"
  expect "the cover after another client's $attack: $("$probe" cover)" wait_until 2 cover_whole
  expect "held again after $attack" wait_until 2 held
done
"$probe" unmap-prompt
expect "the prompt's window unmapped by another client: mapped again" wait_until 2 prompt_window
typed leak
expect "no key reached the client" test "$(events rec1)" -eq "$mark"
setxkbmap -option grab:break_actions
xdotool key ctrl+alt+KP_Divide
sleep 0.3
expect "the grabs broken through XKB: taken back within a fraction of a second" held
expect "(they were broken: $(grep -c 'taken back' "$scratch/said") times said)" grep -q 'keyboard grab was broken; taken back' "$scratch/said"
typed marker
expect "nothing typed after the break reached the client" test "$(events rec1)" -eq "$mark"
setxkbmap -option
"$probe" send secret
sleep 1
expect "the password sent as made-up key events does not unlock" running "$supervisor"
unlock "after the attacks"

phase "started by a parent that ignores SIGCHLD, the prompt killed"
(trap '' CHLD; exec env "$preload" "$lock") &
supervisor=$!
pids="$pids $supervisor"
wait_until 10 up
for signal in KILL SEGV; do
  before=$(lock_process "$supervisor")
  kill -"$signal" "$before"
  expect "SIG$signal: a new prompt" wait_until 10 replaced "$before"
  expect "SIG$signal: the supervisor is still there, still named" still_there
done
expect "covered" covered
unlock "SIGCHLD ignored"

phase "its standard error a pipe nobody reads any more (awesome restarted or gone), the prompt killed"
mkfifo "$scratch/stderr"
cat "$scratch/stderr" >/dev/null &
reader=$!
(exec env "$preload" "$lock" 2>"$scratch/stderr") &
supervisor=$!
pids="$pids $supervisor"
wait_until 10 up
kill "$reader"
wait "$reader" 2>/dev/null
before=$(lock_process "$supervisor")
kill -KILL "$before"  # the supervisor says so on its standard error, and so does the new prompt
expect "a new prompt comes up" wait_until 10 replaced "$before"
expect "the supervisor is still there, still named" still_there
expect "covered" covered
expect "held" held
unlock "standard error unread"

phase "the prompt's program gone for a while (an upgrade)"
mkdir -p "$scratch/copy/lockauth" "$scratch/copy/lua/lockauth"
cp "$lock" "$(dirname "$lock")/lockauth-lock-prompt" "$scratch/copy/"
cp "$(dirname "$lock")/lockauth/lockauth-check" "$scratch/copy/lockauth/"
start_lock "$scratch/copy/lockauth-lock"
wait_until 10 up
mv "$scratch/copy/lockauth-lock-prompt" "$scratch/away"
kill -KILL "$(lock_process "$supervisor")"
sleep 1
before=$(ticks "$supervisor")
sleep 3
spent=$(( $(ticks "$supervisor") - before ))
expect "covered while it cannot be started" covered
expect "held while it cannot be started" held
expect "the supervisor waits, near idle: $spent ticks in 3 s" test "$spent" -le 10
expect "and has not given up" running "$supervisor"
mv "$scratch/away" "$scratch/copy/lockauth-lock-prompt"
expect "back once it is there again" wait_until 5 prompt_window
unlock "after the upgrade"

phase "SIGTERM ends the lock cleanly"
start_lock
wait_until 10 up
drawing=$(lock_process "$supervisor")
kill -TERM "$supervisor"
expect "the lock ends" wait_until 3 ended "$supervisor"
expect "its prompt too" ended "$drawing"
expect "and its name is gone" test -z "$(lock_pid)"

phase "two locks started at the same moment"
env "$preload" "$lock" 2>/dev/null &
one=$!
env "$preload" "$lock" 2>/dev/null &
two=$!
pids="$pids $one $two"
wait_until 10 up
sleep 1
if running "$one"; then supervisor=$one other=$two; else supervisor=$two other=$one; fi
status=0
ended "$other" && wait "$other" || status=$?
expect "exactly one locks: the other ended ($(ended "$other" && echo yes || echo no)), with status 0 ($status)" \
  sh -c "! kill -0 $other 2>/dev/null && test $status -eq 0"
expect "and the one that locks is the one named" test "$(lock_pid)" = "$supervisor"
unlock "two at once"

phase "the supervisor killed outright"
start_lock
wait_until 10 up
drawing=$(lock_process "$supervisor")
kill -KILL "$supervisor"
expect "its prompt is gone at once" wait_until 1 ended "$drawing"

phase "a stranger owns the selection and names a process called lockauth-lock"
cp "$(command -v sleep)" "$scratch/lockauth-lock"
"$scratch/lockauth-lock" 60 &
fake=$!
pids="$pids $fake"
"$probe" own-selection "$fake" 60 >"$scratch/owned" &
pids="$pids $!"
wait_until 5 grep -qs owned "$scratch/owned"
start_lock
expect "a new lock still locks" wait_until 10 up
expect "and names itself" test "$(lock_pid)" = "$supervisor"
expect "covered" covered
unlock "the stranger's selection"

phase "a disguised claimant: a process of the lock's user named lockauth-lock, not dumpable, owns the claim"
# Both run as the user the lock runs as (nobody, when the test runs as
# root, which reads any process's program), from the user's copy above.
cp "$probe" "$scratch/user/lock_probe"
chmod a+rx "$scratch/user/lock_probe"
chmod 711 "$scratch"
$as_user "$scratch/user/lock_probe" disguise 60 >"$scratch/disguised" &
claimant=$!
pids="$pids $claimant"
wait_until 5 grep -qs owned "$scratch/disguised" || fail "the claimant did not start"
$as_user env HOME="$scratch/user" "$scratch/user/lockauth-lock" 2>"$scratch/said-user" &
other=$!
pids="$pids $other"
expect "a new lock does not give way to it: it names itself" wait_until 10 sh -c "[ \"\$(xprop -root _LOCKAUTH_LOCK_PID | sed -n 's/.* = //p')\" = $other ]"
expect "it covers the screen" wait_until 5 covered
expect "and holds the keyboard and the pointer" wait_until 3 held
expect "and runs on: it did not end as if the screen were locked" running "$other"
expect "it says why: $(grep 'does not hold' "$scratch/said-user")" \
  grep -q "^lockauth-lock: the display's lock is held by a process that does not hold the screen as a lock does: locking" "$scratch/said-user"
kill -TERM "$other" "$claimant" 2>/dev/null
wait "$other" 2>/dev/null
chmod 700 "$scratch"

phase "another user's lock holds the screen: this user's lock does not give way to it"
if as_root "a lock of another user beside this one's (two users)"; then
  chmod 711 "$scratch"
  $as_user env HOME="$scratch/user" "$scratch/user/lockauth-lock" 2>/dev/null &
  stranger=$!
  pids="$pids $stranger"
  wait_until 10 sh -c "[ \"\$(xprop -root _LOCKAUTH_LOCK_PID | sed -n 's/.* = //p')\" = $stranger ]"
  wait_until 5 held || fail "the other user's lock did not hold the screen"
  # The same program (the same path) for both: only the user tells them apart.
  env "$preload" "$scratch/user/lockauth-lock" 2>"$scratch/said" &
  supervisor=$!
  pids="$pids $supervisor"
  sleep 3  # longer than a lock waits for the holder to show it holds the screen
  expect "this user's lock runs on, not given way to a stranger's (status 0 is giving way)" running "$supervisor"
  kill -TERM "$supervisor" "$stranger" 2>/dev/null
  wait "$supervisor" 2>/dev/null
  wait "$stranger" 2>/dev/null
  chmod 700 "$scratch"
fi

phase "the root window grown after the lock started"
xrandr --fb 800x600 >/dev/null 2>&1
start_lock
wait_until 10 up
xrandr --fb 1280x1024 >/dev/null 2>&1
sleep 0.8
expect "every pixel of the grown screen covered ($(screen_size))" covered
expect "the cover follows: $("$probe" cover)" cover_whole
unlock "the grown screen"

phase "a client holds the keyboard when the lock starts, and its prompt dies before it is up"
start_recorder rec3 3
wait_until 5 grep -qs grabbed "$scratch/rec3"
# The reader first: opening the FIFO to write waits for one.
timeout 20 cat "$scratch/sleep" >/dev/null &
reader=$!
(exec 9>"$scratch/sleep"; XSS_SLEEP_LOCK_FD=9 exec env "$preload" "$lock") &
supervisor=$!
pids="$pids $supervisor $reader"
expect "its prompt starts" wait_until 5 sh -c "[ -n \"\$(pgrep -P $supervisor)\" ]"
kill -KILL "$(lock_process "$supervisor")"
sleep 0.5
expect "the sleep descriptor stays open while the keyboard is another client's" running "$reader"
status=0
wait "$reader" || status=$?
expect "and closes once the lock is up (the reader's status $status)" test "$status" -eq 0
expect "which is once the other client let go" grep -qs released "$scratch/rec3"
expect "covered" covered
mark3=$(events rec3)
wait_until 10 prompt_window
unlock "the keyboard held at the start"
expect "the client that held it got nothing" test "$(events rec3)" -eq "$mark3"

phase "a client holds only the pointer when the lock starts"
start_recorder rec4 0 --grab-pointer 2
wait_until 5 grep -qs 'pointer grabbed' "$scratch/rec4"
timeout 20 cat "$scratch/sleep" >/dev/null &
reader=$!
(exec 9>"$scratch/sleep"; XSS_SLEEP_LOCK_FD=9 exec env "$preload" "$lock") &
supervisor=$!
pids="$pids $supervisor $reader"
sleep 1
expect "the sleep descriptor stays open while the pointer is another client's" running "$reader"
status=0
wait "$reader" || status=$?
expect "and closes once both grabs are held (the reader's status $status)" \
  sh -c "test $status -eq 0 && grep -qs 'pointer released' '$scratch/rec4'"
wait_until 10 prompt_window
unlock "the pointer held at the start"

phase "the prompt stopped (SIGSTOP), then the supervisor killed"
start_lock
wait_until 10 up
drawing=$(lock_process "$supervisor")
kill -STOP "$drawing"
kill -KILL "$supervisor"
expect "the stopped prompt is gone with it" wait_until 2 ended "$drawing"

phase "PAM: the lock's own service"
stack deny
stack --service lockauth-lock plain Own-Service-Pass
start_lock
wait_until 10 up
key Escape
typed Own-Service-Pass
key Return
expect "the lock's own service unlocks while \"login\" denies everyone" wait_until 5 ended "$supervisor"
expect "and the lock said nothing of falling back to login" not grep -q 'checking passwords with "login"' "$scratch/said"
rm -f "$PAM_STACK_DIR/services/lockauth-lock"
stack plain
start_lock
wait_until 10 up
expect "without its own service it uses login, and says so" grep -q 'no PAM service lockauth-lock' "$scratch/said"
expect "through AT-SPI, the field is named by the prompt: $(part named)" test "$(part named)" = "Password for $(id -un)"
typed wrong
key Return
expect "a wrong password: the reason is the field's description" wait_until 5 shows described "Wrong password"
unlock "login"

phase "PAM: the item PAM_TTY is the display"
stack tty
start_lock
wait_until 10 up
typed wrong
key Return
wait_until 5 says "Wrong password"
expect "PAM_TTY as a module sees it: $(cat "$PAM_STACK_DIR/tty" 2>/dev/null)" \
  test "$(cat "$PAM_STACK_DIR/tty" 2>/dev/null)" = "$DISPLAY"
stack plain
unlock "PAM_TTY"

phase "PAM: a password, then a message and a one-time code"
stack --set CODE=123456 code
: >"$PAM_STACK_DIR/setcred"
start_lock
wait_until 10 up
key Escape
typed secret
key Return
expect "the message is shown at once" wait_until 5 says "status 1 A code was sent to your phone."
expect "the code is asked with PAM's words" wait_until 3 shows prompt "1 Verification code:"
expect "with echo on: $(part echo)" shows echo 1
expect "and the field is named by it: $(part named)" shows named "Verification code:"
typed 654321
key Return
expect "a wrong code gives the reason: $(part status)" wait_until 5 says "Wrong verification code"
expect "and the prompt is the password's again, hidden" wait_until 3 shows echo 0
typed secret
key Return
wait_until 5 says "Verification code"
typed 12
key Escape
expect "Escape at the second prompt ends the helper: $(helpers) left" wait_until 2 no_helper
expect "and clears the field: $(part field)" test "$(part field | cut -d' ' -f2)" = 0
expect "and puts back the first prompt: $(part prompt)" test "$(part prompt)" = "1 Password for $(id -un)"
typed secret
key Return
wait_until 5 says "Verification code"
typed 123456
key Return
expect "the right code unlocks" wait_until 5 ended "$supervisor"
expect "credentials refreshed after the unlock: $(cat "$PAM_STACK_DIR/setcred")" grep -q '^setcred refresh$' "$PAM_STACK_DIR/setcred"

phase "PAM: a fingerprint reader"
stack finger
start_lock
wait_until 10 up
key a
expect "after the first key, its message is shown" wait_until 3 says "Place your finger on the reader"
expect "and the lock opens with no other key" wait_until 5 ended "$supervisor"

phase "PAM: an empty password, on a stack that takes one"
stack empty
start_lock
wait_until 10 up
key Return
expect "Enter on an empty field unlocks" wait_until 5 ended "$supervisor"

phase "PAM: a module that hangs, Escape, and keys typed during a check"
stack hang
start_lock
wait_until 10 up
typed secret
key Return
expect "Checking…, looking like waiting" wait_until 3 says "status 1 Checking…"
typed leak
key Escape
expect "Escape during a check ends its helper: $(helpers) left" wait_until 2 no_helper
stack faildelay
typed wrong
key Return
typed leak
wait_until 8 says "Wrong password"
expect "keys typed while the check ran were dropped, not typed into the next try: $(part field)" \
  test "$(part field | cut -d' ' -f2)" = 0
stack plain
unlock "after the hang"

phase "dark when nobody is there (--blank-after 2): the supervisor alone, what was typed wiped"
no_prompt() { [ -z "$(lock_process "$supervisor")" ]; }
start_lock "$lock" --blank-after 2
wait_until 10 up
key Escape
typed sec
expect "2 s after the last key, the screen is one colour (it shows $(colours))" wait_until 4 dark
expect "and the prompt's process has ended ($(lock_process "$supervisor") left)" wait_until 2 no_prompt
expect "still covered and held" held
typed ret
key Return
expect "the half typed before the dark is gone: the second half and Enter are refused" wait_until 5 says "Wrong password"
expect "still locked" still_there
expect "dark again 2 s later" wait_until 4 dark
wait_until 2 no_prompt
xdotool key x
expect "a key brings the prompt back, and is typed into its field: $(part field)" wait_until 3 shows field "1 1"
key Escape
expect "dark again" wait_until 4 dark
wait_until 2 no_prompt
# Dark and idle: only the supervisor, asleep until the server says
# something (its processes' resident memory and their wake-ups, from the
# kernel's own counts).
tree() { echo "$supervisor" "$(pgrep -P "$supervisor" | tr '\n' ' ')"; }
status_sum() {  # status_sum FIELD FILE...: summed over the files
  field=$1
  shift
  awk -v field="$field" '$1 == field { sum += $2 } END { print sum + 0 }' "$@" 2>/dev/null
}
# Every thread of every process counts its own wake-ups.
wakeups() {
  set -- $(for pid in $(tree); do echo /proc/"$pid"/task/*/status; done)
  echo $(( $(status_sum voluntary_ctxt_switches: "$@") + $(status_sum nonvoluntary_ctxt_switches: "$@") ))
}
before=$(wakeups)
sleep 10
woke=$(( $(wakeups) - before ))
resident=$(status_sum VmRSS: $(for pid in $(tree); do echo /proc/"$pid"/status; done))
expect "dark and idle for 10 s, the lock's processes ($(tree)) hold $resident KiB resident, at most 5 MiB" \
  test "$resident" -le 5120
expect "and woke $woke times, at most twice a second" test "$woke" -le 20
# The whole password straight into the dark at full speed, with no look in
# between (a look that takes longer than the dark's 2 s on a loaded machine
# would let the screen go dark again halfway).
xdotool type --delay 0 secret
xdotool key Return
expect "the password typed into the dark at full speed unlocks" wait_until 5 ended "$supervisor"
start_lock "$lock" --blank-after 2
wait_until 10 up
wait_until 4 dark
xdotool mousemove_relative 5 5
expect "a pointer motion lights it too: $(part field)" wait_until 1 shows field "1 0"
unlock "after a motion"

phase "never dark while PAM needs the prompt: a second question (--blank-after 1)"
stack --set CODE=123456 code
start_lock "$lock" --blank-after 1
wait_until 10 up
key Escape
typed secret
key Return
wait_until 5 says "Verification code"
sleep 2.5
expect "the code's question is still there after 2.5 s: $(part prompt)" shows prompt "1 Verification code:"
expect "and the screen is not dark: $(colours) colours" lit
typed 123456
key Return
expect "and the code answers it" wait_until 5 ended "$supervisor"
stack plain

phase "the time and date, in the locale's own format"
clock() { echo "$(part time | cut -d' ' -f2-) $(part date | cut -d' ' -f2-)"; }
start_lock
wait_until 10 up
before=$(date '+%H:%M %A, %B %-d')
shown=$(clock)
after=$(date '+%H:%M %A, %B %-d')
expect "in English: \"$shown\", by the clock \"$after\"" test "$shown" = "$before" -o "$shown" = "$after"
unlock "with the clock"
mkdir "$scratch/locale"
if localedef -i de_DE -f UTF-8 "$scratch/locale/de_DE.UTF-8" >"$scratch/localedef" 2>&1; then
  german="LOCPATH=$scratch/locale LC_ALL=de_DE.UTF-8 LANGUAGE=de"
  # shellcheck disable=SC2086 # the variables are words without spaces
  start_lock env $german "$lock"
  wait_until 10 up
  # shellcheck disable=SC2086
  before=$(env $german date '+%H:%M %A, %-d. %B')
  shown=$(clock)
  # shellcheck disable=SC2086
  after=$(env $german date '+%H:%M %A, %-d. %B')
  expect "in German: \"$shown\", by the clock \"$after\"" test "$shown" = "$before" -o "$shown" = "$after"
  unlock "with the German clock"
else
  expect "the German locale can be made (localedef, from the locales package): $(cat "$scratch/localedef")" false
fi

phase "who tried to get in: told after the unlock"
refuse() {
  key Escape
  typed wrong
  key Return
  wait_until 8 says "Wrong password"
}
start_lock
wait_until 10 up
refuse
refuse
unlock "after two refusals, no notification service on the bus"
expect "the sentence goes to the log: $(grep failed "$scratch/said")" \
  grep -q "^lockauth-lock: 2 failed attempts to unlock while the screen was locked; the last at [0-9][0-9]:[0-9][0-9] (no notification" "$scratch/said"
python3 "$lock_tests/notification_service.py" "$scratch/notes" &
service=$!
pids="$pids $service"
wait_until 10 test -s "$scratch/notes.ready"
start_lock
wait_until 10 up
unlock "with nothing refused"
expect "no notification when nothing was refused: $(cat "$scratch/notes" 2>/dev/null)" test ! -s "$scratch/notes"
# Escape while PAM works on an answer (the stack's fail delay) ends the
# check: no attempt was refused.
checking() { [ "$(part checking)" = 1 ]; }
stack faildelay
start_lock
wait_until 10 up
typed wrong
key Return
expect "a check runs" checking
key Escape
stack plain
unlock "after Escape during a check"
expect "Escape during a check is no refused attempt: no notification ($(cat "$scratch/notes" 2>/dev/null))" \
  test ! -s "$scratch/notes"
start_lock
wait_until 10 up
refuse
before=$(lock_process "$supervisor")
expect "the prompt that refused, killed: $before" kill -KILL "$before"
expect "a new prompt is up" wait_until 10 replaced "$before"
refuse
unlock "after two refusals, the prompt replaced between them"
expect "one notification, naming both attempts: $(cat "$scratch/notes" 2>/dev/null)" \
  sh -c "[ \"\$(wc -l <'$scratch/notes')\" -eq 1 ] && grep -q '^lockauth-lock|2 failed attempts to unlock while the screen was locked; the last at [0-9][0-9]:[0-9][0-9]|\$' '$scratch/notes'"

phase "a notification service that never answers: the desktop is seen at once after the unlock"
kill "$service" 2>/dev/null
wait "$service" 2>/dev/null
rm -f "$scratch/notes" "$scratch/notes.ready"
python3 "$lock_tests/notification_service.py" "$scratch/notes" --mute &
service=$!
pids="$pids $service"
wait_until 10 test -s "$scratch/notes.ready"
start_lock
wait_until 10 up
refuse
key Escape
typed secret
key Return
wait_until 5 test -s "$scratch/notes" || fail "no notification was sent"
lit_while_finishing() { running "$supervisor" && [ "$(magenta)" -gt 0 ]; }
expect "the screen shows the desktop while the lock still waits on the service" wait_until 1 lit_while_finishing
expect "the lock ends in time all the same" wait_until 6 ended "$supervisor"
status=0
wait "$supervisor" || status=$?
expect "with status 0 ($status)" test "$status" -eq 0
expect "the sentence went to the log instead: $(grep 'failed attempt' "$scratch/said")" \
  grep -q "^lockauth-lock: 1 failed attempt to unlock while the screen was locked; the last at [0-9][0-9]:[0-9][0-9] (no notification: " "$scratch/said"

if [ "$build" = - ]; then finish; fi
phase "installed under a prefix chosen at install time"
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
start_lock "$scratch/prefix/bin/lockauth-lock"
expect "it finds its parts, and locks" wait_until 10 up
program=$(tr '\0' '\n' <"/proc/$(lock_process "$supervisor")/cmdline" | head -n 1)
expect "its prompt is the installed one: $program" test "$program" = "$scratch/prefix/libexec/lockauth/lockauth-lock-prompt"
unlock "installed under a prefix"
finish
