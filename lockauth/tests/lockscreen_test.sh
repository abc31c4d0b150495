#!/bin/sh
# The lock screen in the real awesome window manager, tried as a user and as
# an attacker would: lockauth.awesome required at the top of rc.lua and bound
# to Mod4+Alt+l (tests/rc/), lockauth-lock doing the locking, two screens as
# awesome sees them with a client on each that records every key and click
# it receives and paints itself magenta, driven with xdotool. Runs inside the
# session (tests/awesome-session.sh) under pam_wrapper (tests/with-pam.sh);
# the phases write the stacks they need into PAM_STACK_DIR.
#   lockscreen_test.sh LOCK TESTS_DIR RECORDER PAM_MATRIX_MODULE PAM_FAULT_MODULE PROBE
# Each phase is one row of a table: what is done, and what must hold; each
# starts unlocked, and ends so whatever happened in it.
set -u
lock=$1 tests=$2 recorder=$3 matrix=$4 fault=$5 probe=$6
here=$(cd "$(dirname "$0")" && pwd)
. "$tests/lib.sh"
. "$here/lock_lib.sh"
# Longer than an allocator's chunk header (16 bytes on x86-64): a copy freed
# without being wiped keeps most of it, and the memory searches find it.
password=Unl0ck-Zebra-Crossing-At-Noon
aw() { in_awesome "$1"; }
stack() { "$tests/pam-stack.sh" --matrix "$matrix" --fault "$fault" "$PAM_STACK_DIR" "$1" "$(id -un):${2:-$password}"; }
# The process that draws the lock.
drawing_pid() { lock_process; }
locked() { [ "$(aw 'return tostring(require("lockauth.awesome").is_locked())')" = true ]; }
unlocked() { [ "$(aw 'return tostring(require("lockauth.awesome").is_locked())')" = false ] && [ -z "$(lock_pid)" ]; }
shown() { [ "$(part "$1" | cut -d' ' -f1)" = 1 ]; }
hidden() { [ "$(part "$1" | cut -d' ' -f1)" = 0 ]; }
text() { part "$1" | cut -d' ' -f2-; }
dots() { text field; }
prompt_up() { shown field; }
status_is() { [ "$(text status)" = "$1" ]; }
checking() { [ "$(part checking)" = 1 ]; }
answered() { [ "$(part checking)" = 0 ]; }
searched() {  # searched PID TEXT: 0 found, 1 not, 2 could not read
  python3 "$here/mem_search.py" "$1" "$2"
}
not_in_memory() { searched "$1" "$2"; [ $? -eq 1 ]; }
# Key and button events a recorder has received, but for modifiers: those
# of a key binding are pressed before it locks.
received() { grep '^\(key\|button\)' "$scratch/$1" 2>/dev/null | grep -v ' \(Super\|Alt\|Control\|Shift\|Meta\)_[LR]$'; }
events() { received "$1" | wc -l; }
# mark: what the recorders have received so far, once nothing more comes in
# (a key typed just before, on a loaded machine, may still be on its way).
mark() {
  settled=0
  while [ "$settled" -lt 10 ]; do
    before="$(events rec1) $(events rec2)"
    sleep 0.2
    [ "$before" = "$(events rec1) $(events rec2)" ] && break
    settled=$((settled + 1))
  done
  for r in rec1 rec2; do eval "mark_$r=$(events $r)"; done
}
nothing_reached() {  # nothing_reached WHAT: no recorder got an event since mark
  check "$1: no key or click reached a client (screen 1: $(events rec1), screen 2: $(events rec2); before: $mark_rec1, $mark_rec2; since: $(received rec1 | tail -n +$((mark_rec1 + 1)) | tr '\n' ';')$(received rec2 | tail -n +$((mark_rec2 + 1)) | tr '\n' ';'))" \
    test "$(events rec1)" -eq "$mark_rec1" -a "$(events rec2)" -eq "$mark_rec2"
}
check() { expect "$@"; }
# A lock running again, not the one in $first.
relocked() { [ -n "$(lock_pid)" ] && [ "$(lock_pid)" != "$first" ] && running "$(lock_pid)"; }
# Locks through the binding, as a user does, and waits for the prompt.
lock_by_key() { xdotool key --delay 30 super+alt+l; wait_until 5 prompt_up; }
unlock() {  # unlock WHAT: the password typed; unlocked
  key Escape
  typed "$password"
  key Return
  expect "$1: the password unlocks" wait_until 5 unlocked
  # Whatever happened, the next phase starts unlocked.
  unlocked || { kill -TERM "$(lock_pid)" 2>/dev/null; wait_until 5 unlocked; }
}
# In-memory marker: a restart of awesome's Lua state loses it.
aw 'corvane_marker = "still the same Lua state"' >/dev/null
same_state() { [ "$(aw 'return corvane_marker')" = "still the same Lua state" ]; }
aw 'lockauth_signals = { locked = 0, unlocked = 0 }
    awesome.connect_signal("lockauth::locked", function() lockauth_signals.locked = lockauth_signals.locked + 1 end)
    awesome.connect_signal("lockauth::unlocked", function() lockauth_signals.unlocked = lockauth_signals.unlocked + 1 end)' >/dev/null
signals() { aw 'return lockauth_signals.locked .. " " .. lockauth_signals.unlocked'; }
suspended() { [ "$(aw 'return tostring(require("naughty").is_suspended())')" = true ]; }

stack plain
check "the module is loaded from rc.lua" test "$(aw 'return type(package.loaded["lockauth.awesome"])')" = table

# Two screens side by side as awesome sees them, a recorder on each: the
# second fullscreen, the first focused.
check "two screens" test "$(aw 'screen[1]:fake_resize(0, 0, 640, 1024); screen.fake_add(640, 0, 640, 1024); return tostring(screen.count())')" = 2
start_recorder rec1; pid1=$!
start_recorder rec2; pid2=$!
two_clients() { [ "$(aw 'return #client.get()')" = 2 ]; }
wait_until 10 two_clients || fail "awesome did not manage both recorders"
aw "for _, c in ipairs(client.get()) do
      if c.pid == $pid2 then c:move_to_screen(screen[2]); c.fullscreen = true end
    end
    for _, c in ipairs(client.get()) do
      if c.pid == $pid1 then c:move_to_screen(screen[1]); client.focus = c; c:raise() end
    end" >/dev/null
sleep 0.5
typed x
check "unlocked, typed keys reach the focused client" grep -q '^key press x$' "$scratch/rec1"
check "unlocked, both recorders can be seen" test "$(magenta)" -gt 0

phase "the binding locks: covered, asked for the password, nothing reaches a client"
mark
xdotool key --delay 30 super+alt+l type --delay 20 "$password"
check "Mod4+Alt+l locks: the prompt is up" wait_until 5 prompt_up
nothing_reached "the password typed at once after the binding"
key Escape  # what the lock got of it
check "lockauth::locked emitted once: $(signals)" test "$(signals)" = "1 0"
check "is_locked()" locked
check "notifications suspended" suspended
check "both screens covered" covered
check "the prompt asks for the user's password: $(text prompt)" test "$(text prompt)" = "Password for $(id -un)"
typed leak
check "one dot per character: $(dots)" test "$(dots)" = 4
key BackSpace
check "Backspace deletes one: $(dots)" test "$(dots)" = 3
key ctrl+u
check "Ctrl+U clears: $(dots)" test "$(dots)" = 0
typed ab
key Escape
check "Escape clears: $(dots)" test "$(dots)" = 0
key super+Return alt+F4 ctrl+alt+BackSpace super+r super+w
xdotool mousemove 100 100 click 1 click 3 mousemove 900 500 click 1
sleep 0.3
nothing_reached "keys, window manager bindings and clicks"
check "no binding ran: no prompt, no menu, no terminal" test "$(aw 'return #client.get() .. tostring(mymainmenu.wibox.visible)')" = 2false
stack faildelay
typed W7rongPhrase-Of-Some-Length
key Return
check "Enter starts a check, shown as Checking…: $(text status)" status_is "Checking…"
typed leak
wait_until 8 answered || fail "the check did not answer"
check "a wrong password: the reason is shown: $(text status)" status_is "Wrong password"
check "keys typed during the check were dropped: $(dots)" test "$(dots)" = 0
sleep 1
check "the reason stays" status_is "Wrong password"
typed a
check "the next key clears the reason and is typed: $(text status), $(dots)" test "$(text status)" = "" -a "$(dots)" = 1
if [ "$(id -u)" -eq 0 ]; then
  check "the wrong password is not in the lock's memory" not_in_memory "$(drawing_pid)" W7rongPhrase-Of-Some-Length
  check "(the lock's memory can be searched: its prompt is found)" searched "$(drawing_pid)" "Password for"
else
  searched "$(drawing_pid)" "Password for"
  check "no other process of the user can read the lock's memory (not dumpable)" test $? -eq 2
  searched "$(lock_pid)" "_LOCKAUTH_LOCK"
  check "nor the supervisor's, which the keys pass through" test $? -eq 2
fi
stack plain
nothing_reached "the whole lock"
unlock "the binding's lock"
check "lockauth::unlocked emitted once: $(signals)" test "$(signals)" = "1 1"
check "notifications resumed" not suspended
check "unlocked: the recorders can be seen again" test "$(magenta)" -gt 0
aw 'corvane_found = "Marker" .. "Found42"' >/dev/null
check "the password is not in awesome's memory" not_in_memory "$AWESOME_PID" "$password"
check "(awesome's memory can be searched: a marker is found)" searched "$AWESOME_PID" MarkerFound42
mark
typed ok
check "unlocked: typed keys reach a client again (the one under the pointer)" test "$(( $(events rec1) + $(events rec2) ))" -gt "$(( mark_rec1 + mark_rec2 ))"

phase "the binding, then the password at once, on a loaded machine: it unlocks every time"
# What the hold took is typed into the prompt before what the lock reads
# itself: at xdotool's full speed, in one command, and at 30 ms a key.
stress-ng --cpu 2 --quiet >/dev/null 2>&1 &
stress=$!
pids="$pids $stress"
aw 'lockauth_notes = {}
    require("naughty").config.notify_callback = function(args)
      table.insert(lockauth_notes, tostring(args.title or args.text))
      return args
    end' >/dev/null
mark
opened=0 refused=""
for delay in 0 0 0 0 0 0 0 0 0 0 30 30 30 30 30 30 30 30 30 30; do
  # (xdotool's type takes every word after it as text: Enter on its own.)
  xdotool key super+alt+l type --delay "$delay" "$password"
  xdotool key Return
  if wait_until 10 unlocked; then
    opened=$((opened + 1))
  else
    refused="$refused ${delay}ms:$(text status);"
    unlock "after a refused try" >/dev/null
  fi
done
kill "$stress" 2>/dev/null
wait "$stress" 2>/dev/null
check "20 of 20 unlocked ($opened; not:$refused)" test "$opened" -eq 20
sleep 1  # a notification would come as the lock finishes
check "no failed attempt was reported afterwards: $(aw 'return table.concat(lockauth_notes, "|")')" \
  test -z "$(aw 'return table.concat(lockauth_notes, "|")')"
aw 'require("naughty").config.notify_callback = nil' >/dev/null
# The Enter that unlocks is let go of after the unlock: its release goes to
# the window under the pointer, as it should; no press does.
presses_since() { received "$1" | tail -n "+$(( $2 + 1 ))" | grep -c ' press ' || true; }
check "twenty passwords typed at once after the binding: no key press reached a client ($(received rec1 | tail -n "+$((mark_rec1 + 1))" | grep ' press ' | tr '\n' ';')$(received rec2 | tail -n "+$((mark_rec2 + 1))" | grep ' press ' | tr '\n' ';'))" \
  test "$(presses_since rec1 "$mark_rec1")" -eq 0 -a "$(presses_since rec2 "$mark_rec2")" -eq 0

phase "another client deletes the root window's covered word as it appears, then the lock is killed"
(while :; do xprop -root -remove _LOCKAUTH_LOCK_COVERED 2>/dev/null; done) &
deleter=$!
pids="$pids $deleter"
lock_by_key
first=$(lock_pid)
kill -KILL "$first"
check "awesome locks again: its own child said covered" wait_until 5 relocked
check "covered" covered
kill "$deleter" 2>/dev/null
unlock "a deleted covered word"

phase "Mod4+Alt+l while the last lock finishes (its refusals told after the unlock)"
# A lock that goes on 2 s after it said "unlocked", as one whose prompt
# waits on the notification service.
printf '#!/bin/sh\n"%s" "$@"\nstatus=$?\nsleep 2\nexit $status\n' "$lock" >"$scratch/finishing-lock"
chmod +x "$scratch/finishing-lock"
aw "require('lockauth.awesome').program = '$scratch/finishing-lock'" >/dev/null
lock_by_key
typed wrong
key Return
wait_until 8 status_is "Wrong password" || fail "the wrong password was not refused"
key Escape
typed "$password"
key Return
not_locked() { [ "$(aw 'return tostring(require("lockauth.awesome").is_locked())')" = false ]; }
wait_until 5 not_locked || fail "the unlock was not heard"
xdotool key --delay 30 super+alt+l
check "it locks while the last one finishes ($(pgrep -fc finishing-lock) running)" wait_until 5 prompt_up
check "is_locked()" locked
check "covered" covered
unlock "a lock while the last one finishes"
aw "require('lockauth.awesome').program = '$lock'" >/dev/null
wait_until 5 sh -c '! pgrep -f finishing-lock >/dev/null' || true

phase "the run prompt open when locked (xss-lock's way: lock() from awesome-client)"
key super+r
typed "awesome-cl"
check "the run prompt is open" test -n "$(aw 'return require("awful").screen.focused().mypromptbox.widget.text')"
aw 'require("lockauth.awesome").lock()' >/dev/null
check "the prompt is up" wait_until 5 prompt_up
check "the run prompt is closed" test -z "$(aw 'return require("awful").screen.focused().mypromptbox.widget.text')"
mark
typed "ient 'awesome.restart()'"
key Return
sleep 0.5
check "what was typed went to the lock, not the prompt: awesome was not restarted" same_state
check "covered" covered
nothing_reached "the run prompt"
unlock "the run prompt"

phase "the main menu open when locked"
key super+w
check "the menu is open" test "$(aw 'return tostring(mymainmenu.wibox.visible)')" = true
aw 'require("lockauth.awesome").lock()' >/dev/null
check "the prompt is up" wait_until 5 prompt_up
check "the menu is closed" test "$(aw 'return tostring(mymainmenu.wibox.visible)')" = false
mark
key Down Down Down Return Up Return
check "the arrows and Return went to the lock, not the menu: awesome was not restarted" same_state
check "covered" covered
nothing_reached "the main menu"

phase "awesome's grabs ended while locked"
aw 'mymainmenu:hide(); require("awful").keygrabber.stop(); keygrabber.stop(); mousegrabber.stop()' >/dev/null
typed abc
check "after mymainmenu:hide() and keygrabber.stop(), keys still go to the lock: $(dots)" test "$(dots)" = 3
nothing_reached "keygrabber.stop()"
unlock "awesome's grabs"

phase "a client holds the keyboard when locked"
start_recorder holdkb 60
holdkb=$!
aw 'require("lockauth.awesome").lock()' >/dev/null
check "and it says loudly not to type" wait_until 5 says 'Do not type your password: another program is holding the keyboard and could read it.'
check "announced to screen readers as an alert" test "$(part alert)" = 1
check "covered at once" covered
check "no prompt while the keyboard is held: $(view | tr '\n' ';')" hidden field
kill -USR1 "$holdkb"
check "the prompt comes once it lets go" wait_until 3 prompt_up
mark
marks=$(events holdkb)
typed abc
check "then keys go to the lock: $(dots)" test "$(dots)" = 3
check "and not to the client that held it" test "$(events holdkb)" -eq "$marks"
nothing_reached "a keyboard held"
unlock "a keyboard held"

phase "a client holds the pointer when locked"
start_recorder holdptr --grab-pointer 60
holdptr=$!
aw 'require("lockauth.awesome").lock()' >/dev/null
check "and it says why" wait_until 5 says 'Another program is holding the pointer'
check "covered at once" covered
check "no prompt while the pointer is held: $(view | tr '\n' ';')" hidden field
kill -USR1 "$holdptr"
check "the prompt comes once it lets go" wait_until 3 prompt_up
xdotool mousemove 300 300 click 1
sleep 0.3
check "then clicks do not reach the client that held it" not grep -q '^button' "$scratch/holdptr"
unlock "a pointer held"

phase "attacks while locked: a grabber, a popup, a notification, an ontop wibox"
lock_by_key
start_recorder snatch --snatch
snatcher=$!
start_recorder popup --popup 300x200+100+100
popup=$!
aw 'require("naughty").notify({ text = "look", ignore_suspend = true, timeout = 0, bg = "#ff00ff", width = 300, height = 200 })
    corvane_box = wibox({ ontop = true, visible = true, bg = "#ff00ff", x = 700, y = 100, width = 300, height = 300 })' >/dev/null
sleep 1.5
check "nothing of the popup, the notification or the wibox can be seen: $(magenta) pixels" covered
mark
xdotool mousemove 150 150 click 1 mousemove 800 200 click 1
typed zz
check "the popup got no key or click" not grep -q '^\(key\|button\)' "$scratch/popup"
check "the grabber never took the keyboard or the pointer" not grep -q '^took' "$scratch/snatch"
nothing_reached "attacks"
check "keys went to the lock: $(dots)" test "$(dots)" = 2
unlock "attacks"
check "(unlocked, the grabber takes them at once)" wait_until 3 grep -q '^took' "$scratch/snatch"
aw 'corvane_box.visible = false; require("naughty").destroy_all_notifications()' >/dev/null
kill "$snatcher" "$popup" 2>/dev/null

phase "another client forges the \"covered\" word while the binding locks"
mark
"$probe" forge-covered 3 &
forger=$!
sleep 0.2
xdotool key --delay 30 super+alt+l type --delay 20 "marker"
check "the prompt is up" wait_until 5 prompt_up
nothing_reached "a marker typed at once after the binding"
wait "$forger"
unlock "a forged covered word"

phase "a lock that takes a second to cover: awesome holds the keyboard meanwhile"
# A wrapper that waits a second before it runs the lock.
printf '#!/bin/sh\nsleep 1\nexec "%s" "$@"\n' "$lock" >"$scratch/slow-lock"
chmod +x "$scratch/slow-lock"
aw "require('lockauth.awesome').program = '$scratch/slow-lock'" >/dev/null
mark
xdotool key --delay 30 super+alt+l type --delay 20 "marker"
check "the prompt is up" wait_until 6 prompt_up
nothing_reached "a marker typed while the lock was starting"
dots_are() { [ "$(dots)" = "$1" ]; }
check "what awesome's hold took is in the prompt's field, no key lost or doubled: $(dots)" wait_until 2 dots_are 6
unlock "the slow lock"
# The whole password, Enter and all, typed before the lock covers: the hold
# hands it over, BackSpace and Escape with their meaning.
mark
xdotool key --delay 30 super+alt+l type --delay 20 "xy"
xdotool key --delay 20 Escape BackSpace
xdotool type --delay 20 "${password}z"
xdotool key --delay 20 BackSpace Return
check "a password typed while the lock starts, mended with Escape and BackSpace, unlocks" wait_until 8 unlocked
nothing_reached "a password typed while the lock was starting"
unlocked || unlock "after the password through the hold"
mark
xdotool key --delay 30 super+alt+l
"$probe" covered 12345
xdotool type --delay 20 "marker"
check "with a \"covered\" word of the wrong token meanwhile: the prompt is up" wait_until 6 prompt_up
nothing_reached "a marker typed after the wrong token"
unlock "the slow lock and the wrong token"
aw "local lock = require('lockauth.awesome'); lock.program = '$lock'" >/dev/null

phase "a stranger owns the lock's selection and names a process called lockauth-lock"
cp "$(command -v sleep)" "$scratch/lockauth-lock"
"$scratch/lockauth-lock" 60 &
fake=$!
"$probe" own-selection "$fake" 60 >"$scratch/owned" &
stranger=$!
pids="$pids $fake $stranger"
wait_until 5 grep -qs owned "$scratch/owned"
sleep 1.5  # awesome looks for locks started elsewhere every second
check "awesome does not adopt it" not locked
lock_by_key
check "the binding still locks" locked
check "covered" covered
unlock "a stranger's selection"
kill "$fake" "$stranger" 2>/dev/null

phase "a disguised claimant: a process of this user named lockauth-lock, not dumpable, owns the selection"
# (As root, awesome and the lock read any process's program and see through
# it anyway; as the user, only what the X server shows tells them apart.)
"$probe" disguise 60 >"$scratch/disguised" &
claimant=$!
pids="$pids $claimant"
wait_until 5 grep -qs owned "$scratch/disguised"
lock_by_key
check "the binding locks all the same" locked
check "covered" covered
check "the lock that holds the screen is not the claimant" test "$(lock_pid)" != "$claimant"
unlock "a disguised claimant"
kill "$claimant" 2>/dev/null

phase "the lock killed while awesome restarts"
lock_by_key
first=$(lock_pid)
aw 'require("gears").timer.delayed_call(awesome.restart)' >/dev/null
kill -KILL "$first"
sleep 1
wait_until 20 awesome_answers || fail "awesome did not come back after awesome.restart()"
check "locked again by the new Lua state" wait_until 5 relocked
check "is_locked()" locked
check "covered" wait_until 3 covered
check "the prompt is up" wait_until 5 prompt_up
unlock "killed during a restart"

phase "awesome restarted while locked"
lock_by_key
first=$(lock_pid)
aw 'require("gears").timer.delayed_call(awesome.restart)' >/dev/null
sleep 1
wait_until 20 awesome_answers || fail "awesome did not come back after awesome.restart()"
check "after awesome.restart(): a new Lua state" not same_state
check "it found the lock again: is_locked()" locked
check "the same lock: $first, $(lock_pid)" test "$(lock_pid)" = "$first"
check "notifications suspended again" suspended
check "covered" covered
kill -HUP "$AWESOME_PID"
sleep 1
wait_until 20 awesome_answers || fail "awesome did not come back after SIGHUP"
check "after SIGHUP: the same lock: $(lock_pid)" test "$(lock_pid)" = "$first"
check "after SIGHUP: is_locked()" locked

phase "the lock killed"
drawing=$(drawing_pid)
kill -SEGV "$drawing"
redrawn() { [ -n "$(drawing_pid)" ] && [ "$(drawing_pid)" != "$drawing" ]; }
check "its drawing process killed with SIGSEGV: drawn again" wait_until 5 redrawn
check "covered" wait_until 3 covered
kill -KILL "$(drawing_pid)"
check "with SIGKILL: drawn again" wait_until 5 prompt_up
kill -KILL "$first"
check "the lock itself killed with SIGKILL: awesome locks again" wait_until 5 relocked
check "covered" wait_until 3 covered
check "the prompt is up again" wait_until 5 prompt_up
check "is_locked() all along" locked

phase "the lock's name deleted by another client, then its connection killed, then the lock killed"
first=$(lock_pid)
xprop -root -remove _LOCKAUTH_LOCK_PID
"$probe" kill-cover
covered_and_held() { covered && held; }
check "its connection killed (KillClient): covered and held again" wait_until 2 covered_and_held
check "the same lock goes on" running "$first"
check "is_locked()" locked
check "a prompt up again" wait_until 10 prompt_up
xprop -root -remove _LOCKAUTH_LOCK_PID
kill -KILL "$first"
check "killed with its name deleted: awesome, which started it, locks again" wait_until 5 relocked
check "covered" wait_until 3 covered
check "is_locked() all along" locked
unlock "the name deleted and the lock killed"
lock_by_key

phase "screens added, removed and resized while locked"
aw 'screen.fake_add(1000, 0, 280, 300)' >/dev/null
sleep 0.3
check "a screen added: covered" covered
aw 'screen[screen.count()]:fake_remove()' >/dev/null
xrandr --output screen --off --fb 1024x768
sleep 0.5
check "the root window shrunk: covered" covered
xrandr --fb 1280x1024 --output screen --auto
sleep 0.8
check "grown again: every pixel covered ($(xdpyinfo 2>/dev/null | sed -n 's/ *dimensions: *//p'))" covered
unlock "screens"

phase "awesome's own setting: dark after blank_after seconds"
aw 'require("lockauth.awesome").blank_after = 1' >/dev/null
lock_by_key
check "the lock is started with it: $(tr '\0' ' ' <"/proc/$(lock_pid)/cmdline")" \
  sh -c "tr '\0' ' ' <'/proc/$(lock_pid)/cmdline' | grep -q -- '--blank-after 1 \$'"
check "dark a second after the last key" wait_until 3 dark
xdotool mousemove_relative 5 5
check "the prompt back at a motion" wait_until 3 prompt_up
unlock "dark"
# Settings the lock would refuse: no number, and one past the lock's own
# bound (365 days), which awesome's side takes from the lock's options.
for wrong in '"soon"' 31536001; do
  aw "require('lockauth.awesome').blank_after = $wrong" >/dev/null
  lock_by_key
  check "blank_after = $wrong: the lock runs with its own ($(tr '\0' ' ' <"/proc/$(lock_pid)/cmdline"))" \
    sh -c "! tr '\0' ' ' <'/proc/$(lock_pid)/cmdline' | grep -q -- --blank-after"
  unlock "blank_after = $wrong"
done
aw "require('lockauth.awesome').blank_after = 31536000" >/dev/null
lock_by_key
check "blank_after = 31536000, the bound itself: the lock runs with it and locks ($(tr '\0' ' ' <"/proc/$(lock_pid)/cmdline"))" \
  sh -c "tr '\0' ' ' <'/proc/$(lock_pid)/cmdline' | grep -q -- '--blank-after 31536000 \$'"
unlock "blank_after at the bound"
aw 'require("lockauth.awesome").blank_after = nil' >/dev/null

phase "who tried to get in: awesome's own notifications say it after the unlock"
stack plain
aw 'lockauth_notes = {}
    require("naughty").config.notify_callback = function(args)
      table.insert(lockauth_notes, tostring(args.title or args.text))  -- a summary with no body is its text
      return args
    end' >/dev/null
notes() { aw 'return table.concat(lockauth_notes, "|")'; }
told() { notes | grep -q '^2 failed attempts to unlock while the screen was locked; the last at [0-9][0-9]:[0-9][0-9]$'; }
with_icon() {  # the notification shown with its icon loaded
  [ "$(aw 'for _, place in pairs(require("naughty").notifications) do
      for _, list in pairs(place) do
        for _, n in ipairs(type(list) == "table" and list or {}) do
          if n.textbox and n.textbox.text:find("failed attempts", 1, true) then return tostring(n.iconbox ~= nil) end
        end
      end
    end')" = true ]
}
logged=$(wc -l <"$XDG_RUNTIME_DIR/awesome.log")
lock_by_key
for attempt in 1 2; do
  key Escape
  typed "wrong$attempt"
  key Return
  wait_until 8 status_is "Wrong password"
done
unlock "after two refusals"
check "naughty got one notification naming both: $(notes)" wait_until 3 told
check "and shows it with its icon" wait_until 3 with_icon
naughty_errors() { tail -n "+$((logged + 1))" "$XDG_RUNTIME_DIR/awesome.log" | grep -i -e 'failed to load' -e error -e traceback; }
check "awesome logged no error for it: $(naughty_errors | head -n 2)" test -z "$(naughty_errors)"
aw 'require("naughty").config.notify_callback = nil' >/dev/null

phase "the keyboard's own ways: dead keys, Caps Lock, the layout"
setxkbmap -layout us -variant intl
stack plain "pässwörd"
lock_by_key
check "the layout is shown: $(text layout)" test -n "$(text layout)"
key Caps_Lock
check "Caps Lock on: the warning is shown" shown caps
key Caps_Lock
check "Caps Lock off: no warning" hidden caps
key p dead_diaeresis a s s w dead_diaeresis o r d
check "dead keys type one character each: $(dots)" test "$(dots)" = 8
key Return
check "pässwörd typed with dead keys unlocks" wait_until 5 unlocked
setxkbmap -layout us
stack plain

phase "a PAM module that hangs"
stack hang
lock_by_key
typed "$password"
key Return
check "Checking…" status_is "Checking…"
sleep 1
key Escape
check "Escape cancels the check: $(text status)" answered
check "the reason is cleared" status_is ""
stack plain
unlock "after a hang"

phase "PAM's messages in the user's language"
printf '#!/bin/sh\nLANGUAGE=de LC_ALL=C.UTF-8 exec "%s" "$@"\n' "$lock" >"$scratch/lockauth-lock-de"
chmod +x "$scratch/lockauth-lock-de"
aw "require('lockauth.awesome').program = '$scratch/lockauth-lock-de'" >/dev/null
stack faillock
lock_by_key
check "the lock speaks German: $(text title)" test "$(text title)" = Gesperrt
check "the layout in xkeyboard-config's own German words: $(text layout)" test "$(text layout)" = "English (USA)"
for attempt in 1 2 3; do
  typed wrong; key Return
  wait_until 5 answered
done
typed "$password"; key Return
sleep 1
wait_until 5 answered
check "faillock's lockout, in German: $(text status)" says 'Das Konto ist wegen 3 fehlgeschlagener Anmelde-Versuche gesperrt'
rm -f "$PAM_STACK_DIR"/tally/*
stack plain
unlock "German"

phase "a lock that cannot lock: awesome shows why, in the lock's own German words"
printf '#!/bin/sh\nDISPLAY=:9999 LANGUAGE=de LC_ALL=C.UTF-8 exec "%s" "$@"\n' "$lock" >"$scratch/lockauth-lock-nowhere"
chmod +x "$scratch/lockauth-lock-nowhere"
aw "require('naughty').destroy_all_notifications(); require('lockauth.awesome').program = '$scratch/lockauth-lock-nowhere'" >/dev/null
notified() {  # the texts of the notifications awesome holds, shown or suspended
  aw 'local texts = {}
      for _, place in pairs(require("naughty").notifications) do
        for _, list in pairs(place) do
          for _, n in ipairs(type(list) == "table" and list or {}) do
            if type(n) == "table" and n.textbox then texts[#texts + 1] = n.textbox.text end
          end
          if type(list) == "table" and list.textbox then texts[#texts + 1] = list.textbox.text end
        end
      end
      return table.concat(texts, " | ")'
}
told() { [ "$(notified)" = "Der Bildschirm konnte nicht gesperrt werden: die Anzeige :9999 kann nicht geöffnet werden" ]; }
xdotool key --delay 30 super+alt+l
check "told, in German: $(sleep 1; notified)" wait_until 5 told
check "and not locked" wait_until 5 unlocked
aw "require('naughty').destroy_all_notifications()" >/dev/null
aw "require('lockauth.awesome').program = '$lock'" >/dev/null

phase "xss-lock: the sleep descriptor, and a lock awesome did not start"
start_recorder sleepkb 2
mkfifo "$scratch/sleep"
(exec 9>"$scratch/sleep"; XSS_SLEEP_LOCK_FD=9 LD_PRELOAD=$AWESOME_PRELOAD exec "$lock") &
xss=$!
pids="$pids $xss"
check "the sleep descriptor is held until the lock is up" timeout 20 cat "$scratch/sleep"
check "which was once the keyboard was let go" grep -qs released "$scratch/sleepkb"
check "covered" covered
check "awesome knows it is locked" wait_until 3 locked
unlock "xss-lock's lock"
check "awesome knows it is unlocked" not locked

kill "$pid1" "$pid2" 2>/dev/null
finish
