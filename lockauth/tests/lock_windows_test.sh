#!/bin/sh
# lockauth-lock against other clients of the display, each row one small
# client doing one thing an attacker could (lock_probe), with no window
# manager (tests/headless.sh), under pam_wrapper on the "plain" stack with
# the password "secret" (tests/with-pam.sh), and a client beneath that
# records every key it receives and paints itself magenta:
#   lock_windows_test.sh LOCK RECORDER PROBE TESTS_DIR PAM_MATRIX PAM_FAULT
# Each row: what is done, what must hold; each ends unlocked.
set -u
lock=$1 recorder=$2 probe=$3 tests=$4 matrix=$5 fault=$6
preload="LD_PRELOAD=${LOCK_PRELOAD:-}"
. "$tests/lib.sh"
. "$(dirname "$0")/lock_lib.sh"
events() { grep -c '^\(key\|button\) press' "$scratch/$1" 2>/dev/null || true; }
# Screenshots, of COUNT, on which the recorder's magenta shows.
seen_in() {
  seen=0
  i=0
  while [ "$i" -lt "$1" ]; do
    covered || seen=$((seen + 1))
    i=$((i + 1))
  done
  echo "$seen"
}
# Held again within a fraction of a second: looked at every 0.1 s, 5 times.
held_soon() {
  for _ in 1 2 3 4 5; do held && return 0; sleep 0.1; done
  return 1
}

start_recorder rec
xdotool mousemove 100 100

phase "the overlay window and the cover, undone by another client's request: put back"
start_lock
wait_until 10 up
mark=$(events rec)
for attack in unmap-overlay lower-overlay unshape-overlay destroy-overlay destroy-cover; do
  "$probe" "$attack"
  expect "$attack: the cover over the whole screen again: $("$probe" cover)" wait_until 2 cover_whole
  expect "$attack: the desktop not seen in 5 screenshots after ($(seen_in 5) seen)" test "$(seen_in 5)" -eq 0
  expect "$attack: both grabs held all along" held
  expect "$attack: a prompt up in the cover" wait_until 10 up
done
typed leak
expect "no key reached the client ($(events rec) after $mark)" test "$(events rec)" -eq "$mark"
expect "said in the log: $(grep -c 'overlay\|cover' "$scratch/said") lines" grep -q 'cover was destroyed; built again' "$scratch/said"
unlock "after the overlay's and the cover's attacks"

phase "the cover destroyed every 50 ms for 3 s: rebuilt each time, the prompt started again by its back-off"
start_lock
wait_until 10 up
# The prompt processes seen meanwhile, looked at every 10 ms.
: >"$scratch/prompts"
(while :; do pgrep -P "$supervisor" >>"$scratch/prompts"; sleep 0.01; done) &
sampler=$!
pids="$pids $sampler"
i=0
while [ "$i" -lt 60 ]; do "$probe" destroy-cover; sleep 0.05; i=$((i + 1)); done
kill "$sampler" 2>/dev/null
wait "$sampler" 2>/dev/null
starts=$(sort -u "$scratch/prompts" | wc -l)
expect "covered at the end: $("$probe" cover)" wait_until 2 cover_whole
expect "held all along" held
expect "prompt processes in those 3 s: $starts, not one a rebuild" test "$starts" -le 12
expect "a prompt up once it stops" wait_until 10 up
unlock "after the cover's destruction again and again"

phase "a window inside the overlay raised every millisecond: taken away, its client disconnected"
start_lock
wait_until 10 up
"$probe" raise-inside 4 &
raiser=$!
sleep 0.3
seen=$(seen_in 20)
status=0
wait "$raiser" || status=$?
expect "seen in at most 1 of 20 screenshots ($seen)" test "$seen" -le 1
expect "its client was disconnected by the server (the raiser's status $status, 3 when disconnected)" test "$status" -eq 3
expect "and the lock says so" grep -q 'keeps putting windows over the lock: disconnected' "$scratch/said"
expect "held" held
unlock "the raiser inside"

phase "the cover unmapped 10 times a second while another client tries both grabs every millisecond"
start_lock
wait_until 10 up
got=$("$probe" unmap-poll 3)
expect "the poller never got the keyboard or the pointer ($got times)" test "$got" -eq 0
expect "covered" covered
unlock "the cover unmapped again and again"

phase "the lock's connection killed (KillClient of the cover): it connects again"
start_lock
wait_until 10 up
mark=$(events rec)
"$probe" kill-cover
expect "in the gap the keyboard has no focus: keys typed then reach no window ($("$probe" focus))" test "$("$probe" focus)" = none
expect "held again within half a second" held_soon
expect "covered: $("$probe" cover)" wait_until 1 cover_whole
expect "the same supervisor, still named" still_there
expect "a new prompt up" wait_until 10 up
typed leak
expect "no key reached the client" test "$(events rec)" -eq "$mark"
unlock "after KillClient"

phase "every client slot of the server taken, the display's socket in the abstract namespace alone, then the lock's connection killed"
start_lock
wait_until 10 up
# The server listens on the abstract socket too: with its file out of the
# way, the display is there all the same (and clients still reach it).
socket=/tmp/.X11-unix/X${DISPLAY#:}
mv "$socket" "$socket.away"
# The lock stopped meanwhile, so that the filler surely takes the slot its
# connection leaves, and the lock meets a full server.
kill -STOP "$supervisor"
"$probe" fill-and-kill 4 >"$scratch/full" 2>/dev/null &
filler=$!
pids="$pids $filler"
wait_until 5 grep -qs full "$scratch/full" || fail "the filler did not fill the server"
kill -CONT "$supervisor"
expect "the server is full: $(cat "$scratch/full") connections of the filler" grep -q '^full [0-9]' "$scratch/full"
# Said once it has met the full server (later on a loaded machine, while
# the server is still full for a few seconds).
wait_until 3 grep -q 'takes no connection' "$scratch/said"
expect "the lock runs on, trying to connect again: $(grep -c 'takes no connection' "$scratch/said") line says so" \
  sh -c "kill -0 $supervisor && grep -q 'the display takes no connection now; trying again' '$scratch/said'"
wait "$filler"
mv "$socket.away" "$socket"
expect "once a slot is free, held again" wait_until 5 held
expect "and covered" wait_until 2 cover_whole
expect "a new prompt up" wait_until 10 up
unlock "after a full server"

phase "a window put inside the prompt's window, again and again: taken away"
start_lock
wait_until 10 up
"$probe" inside-prompt 3 &
inside=$!
pids="$pids $inside"
sleep 1
expect "the desktop's colour not seen in 5 screenshots while it goes on ($(seen_in 5) seen)" test "$(seen_in 5)" -eq 0
wait "$inside"
expect "covered" covered
unlock "windows inside the prompt's"

phase "the prompt's window made 1x1 by another client: put back"
start_lock
wait_until 10 up
"$probe" shrink-prompt
expect "its size and place again: $("$probe" prompt-size)" \
  wait_until 2 sh -c "[ \"\$('$probe' prompt-size)\" = '$(screen_size)+0+0' ]"
unlock "after the prompt's window shrank"

phase "a claim whose owner names the claimant's own pid"
status=0
# The shell's pid is the lock's once it execs it; the probe names it.
sh -c "'$probe' own-selection \$\$ 20 >'$scratch/owned' & sleep 0.5; exec env '$preload' '$lock'" 2>"$scratch/said" &
supervisor=$!
pids="$pids $supervisor"
expect "it locks all the same" wait_until 10 up
expect "and names itself" test "$(lock_pid)" = "$supervisor"
unlock "the forged claim"

phase "another client takes the claim while locked, again and again"
start_lock
wait_until 10 up
"$probe" squat 3 &
squatter=$!
changes=$("$probe" owners 3)
wait "$squatter"
# Taken back after a pause that doubles up to a second: about twenty changes
# in 3 s, where a lock that fought would make thousands.
expect "taken back, never fought over: $changes changes of owner in 3 s" test "$changes" -gt 0 -a "$changes" -le 40
expect "the lock owns it again once the squatter stops: $("$probe" cover)" wait_until 3 cover_whole
# After a calm the pause is none again: one theft is answered at once.
sleep 3
back=$("$probe" steal 4242)
expect "after a calm, one theft taken back at once: $back" sh -c "echo '$back' | awk '\$1 == \"back\" && \$2 < 500 { ok = 1 } END { exit !ok }'"
# A claim that names this very lock on its window is a stranger's all the
# same: the server says whose client owns it.
back=$("$probe" steal "$supervisor")
expect "a theft naming this lock's own pid is taken back too: $back" sh -c "echo '$back' | grep -q '^back '"
unlock "the squatter"

# A copy of the lock whose prompt is a stand-in: HOW is "hang" (the first
# start sleeps, before it is up), "slow" (the first start waits 2 s before
# it runs the real prompt) or "exit" (the first start exits 0 without a
# word); later starts run the real prompt.
stand_in() {
  rm -rf "$scratch/standin"
  mkdir -p "$scratch/standin/lockauth"
  cp "$lock" "$scratch/standin/"
  cp "$(dirname "$lock")/lockauth/lockauth-check" "$scratch/standin/lockauth/"
  cp "$(dirname "$lock")/lockauth-lock-prompt" "$scratch/standin/real-prompt"
  case $1 in
    hang) first='exec sleep 600' ;;
    slow) first='sleep 2' ;;
    exit) first='exit 0' ;;
  esac
  cat >"$scratch/standin/lockauth-lock-prompt" <<SCRIPT
#!/bin/sh
if mkdir "\$(dirname "\$0")/started" 2>/dev/null; then $first; fi
exec "\$(dirname "\$0")/real-prompt" "\$@"
SCRIPT
  chmod +x "$scratch/standin/lockauth-lock-prompt"
}

phase "a prompt that hangs before it is up: replaced"
stand_in hang
start_lock "$scratch/standin/lockauth-lock"
expect "covered and held meanwhile" wait_until 2 held
expect "a working prompt replaces it" wait_until 20 up
expect "the log says why: $(grep 'prompt' "$scratch/said" | head -n 1)" grep -q 'did not come up in time' "$scratch/said"
unlock "the prompt that hung"

phase "a prompt that stops answering once up: replaced"
start_lock
wait_until 10 up
first=$(lock_process "$supervisor")
kill -STOP "$first"
expect "a new prompt replaces it" wait_until 10 replaced "$first"
expect "the log says why" grep -q 'stopped answering\|stopped reading' "$scratch/said"
unlock "the prompt that stopped"

phase "keys typed before the prompt is up"
stand_in slow
start_lock "$scratch/standin/lockauth-lock"
wait_until 2 held
mark=$(events rec)
typed abc
expect "(typed while no prompt was up)" not prompt_window
expect "they arrive in its field: $(part field)" wait_until 10 shows field "1 3"
expect "and reach no client" test "$(events rec)" -eq "$mark"
unlock "keys typed before the prompt"

phase "a prompt that exits 0 without saying \"unlocked\": still locked"
stand_in exit
start_lock "$scratch/standin/lockauth-lock"
expect "a new prompt comes up" wait_until 10 up
expect "the supervisor still locks" still_there
unlock "the prompt that exited"

phase "the lock's program replaced while locked (an upgrade), and a second start"
rm -rf "$scratch/upgrade"
mkdir -p "$scratch/upgrade/lockauth"
cp "$lock" "$(dirname "$lock")/lockauth-lock-prompt" "$scratch/upgrade/"
cp "$(dirname "$lock")/lockauth/lockauth-check" "$scratch/upgrade/lockauth/"
start_lock "$scratch/upgrade/lockauth-lock"
wait_until 10 up
rm "$scratch/upgrade/lockauth-lock"
cp "$lock" "$scratch/upgrade/lockauth-lock"
"$probe" owners 4 >"$scratch/owners" &
watcher=$!
status=0
timeout 5 env "$preload" "$scratch/upgrade/lockauth-lock" 2>/dev/null || status=$?
expect "the second start exits 0 at once (status $status)" test "$status" -eq 0
wait "$watcher"
expect "the claim changed owner at most twice ($(cat "$scratch/owners"))" test "$(cat "$scratch/owners")" -le 2
expect "the first lock is still the one named" still_there
unlock "after the upgrade"

phase "a second lock started while the first's cover was away: the second goes, the first stays"
start_lock
wait_until 10 up
first=$supervisor
# The first lock stopped and its cover destroyed: its claim went with the
# cover, and the second lock takes it and covers; the first's grabs stay.
kill -STOP "$first"
"$probe" destroy-cover
env "$preload" "$lock" 2>"$scratch/second-said" &
second=$!
pids="$pids $second"
expect "the second lock took the claim meanwhile" wait_until 5 sh -c "[ \"\$(xprop -root _LOCKAUTH_LOCK_PID 2>/dev/null | sed -n 's/.* = //p')\" = $second ]"
sleep 0.5
kill -CONT "$first"
expect "the second lock ends within 5 s" wait_until 5 ended "$second"
running "$second" && kill -9 "$second"  # the rows after start from one lock
status=0
wait "$second" || status=$?
expect "with status 0 (status $status): it left the screen to the first" test "$status" -eq 0
expect "and says why: $(tail -n 1 "$scratch/second-said")" grep -q "holds the screen now: left to it" "$scratch/second-said"
expect "the first lock is the one named" still_there
expect "and holds both grabs" held
reconnects=$(grep -c 'connecting again' "$scratch/said")
expect "no war: the first lock connected again $reconnects times, at most once" test "$reconnects" -le 1
expect "the cover whole" wait_until 2 cover_whole
unlock "the first lock, after the second went"

phase "the unlock gives up the display's lock before the cover goes"
start_lock
wait_until 10 up
"$probe" uncover-order 20 >"$scratch/order" &
watcher=$!
pids="$pids $watcher"
wait_until 5 grep -qs watching "$scratch/order"
unlock "with the order watched"
wait "$watcher"
expect "by the server's events, the claim went first: $(tail -n 1 "$scratch/order")" \
  test "$(tail -n 1 "$scratch/order")" = claim

phase "a session bus that never answers"
python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_UNIX)
s.bind(sys.argv[1]); s.listen(16)
print("ready", flush=True)
held = []
while True:
    held.append(s.accept()[0])
' "$scratch/bus" >"$scratch/bus-ready" &
pids="$pids $!"
wait_until 5 grep -qs ready "$scratch/bus-ready"
DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/bus" env "$preload" "$lock" 2>"$scratch/said" &
supervisor=$!
pids="$pids $supervisor"
sleep 1
expect "both grabs held within a second" held
expect "covered" covered
kill -TERM "$supervisor"
wait "$supervisor" 2>/dev/null

phase "what the prompt is started with: no descriptor its parent leaked, no token"
: >"$scratch/leaked"
# Descriptor 7 open without close-on-exec, as a careless parent leaves one.
(exec 7>"$scratch/leaked"; LOCKAUTH_LOCK_TOKEN=424242 exec env "$preload" "$lock" 2>"$scratch/said") &
supervisor=$!
pids="$pids $supervisor"
wait_until 10 up
prompt=$(lock_process "$supervisor")
if as_root "the descriptors and the environment of the lock and its prompt (neither is dumpable: only root reads them)"; then
  expect "the supervisor has the leaked descriptor" sh -c "ls -l /proc/$supervisor/fd | grep -q leaked"
  expect "its prompt does not (its descriptors can be read)" \
    sh -c "ls -l /proc/$prompt/fd >'$scratch/fds' && ! grep -q leaked '$scratch/fds'"
  expect "nor the token in its environment" not grep -qa LOCKAUTH_LOCK_TOKEN "/proc/$prompt/environ"
  expect "(its environment can be read: $(tr '\0' '\n' <"/proc/$prompt/environ" 2>/dev/null | grep -c .) entries)" \
    grep -qa DISPLAY "/proc/$prompt/environ"
fi
unlock "the leaked descriptor"

phase "PAM: a message with a byte that is not UTF-8"
stack --set TEXT="$(printf 'Before\377after')" badtext
start_lock
wait_until 10 up
typed wrong
key Return
expect "its valid parts are shown: $(part status)" wait_until 5 says "Before.after"
stack plain
unlock "the message not in UTF-8"

phase "PAM: a first prompt with echo on, after keys typed as a password"
stack echo-on
start_lock
wait_until 10 up
key h  # the first key starts the check, and is typed as well
expect "the question is asked with echo on" wait_until 5 shows echo 1
expect "and what was typed before is not in the field: $(part field)" test "$(part field | cut -d' ' -f2)" = 0
stack plain
key Escape
unlock "the echo-on prompt"

finish
