#!/bin/sh
# lockauth.awesome inside the real awesome window manager, on two screens,
# with a client beneath the lock that records every key and button event it
# receives, driven with xdotool as a user would type. Runs inside the session
# (tests/awesome-session.sh) under pam_wrapper (tests/with-pam.sh, the
# password "secret"); the phases write the stacks they need (plain, fail
# delay, faillock) into PAM_STACK_DIR. With SHOTS_DIR, screenshots of the
# lock screen in English and Arabic are saved there.
#   lockscreen_test.sh MODULE_DIR TESTS_DIR RECORDER PAM_MATRIX_MODULE [SHOTS_DIR]
set -u
tests=$2
recorder=$3
matrix=$4
shots=${5:-}
. "$tests/lib.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The module from a copy of its own, whose helper a phase takes away.
modules=$scratch/modules
mkdir "$modules"
cp -R "$1/lockauth.so" "$1/lockauth" "$1/lua" "$modules/"
aw() { in_awesome "$1"; }
stack() { "$tests/pam-stack.sh" --matrix "$matrix" "$PAM_STACK_DIR" "$1" "$(id -un):secret"; }
# The lock's state, by name: covers, dots, checking, grabbed, status, prompt.
field() { aw "return tostring(lock._view().$1)"; }
view() { aw 'local v = lock._view()
  return string.format("covers=%d dots=%d checking=%s grabbed=%s status=%s", v.covers, v.dots, tostring(v.checking), tostring(v.grabbed), v.status)'; }
contains() { printf '%s\n' "$1" | grep -q "$2"; }
status() { field status; }
dots() { field dots; }
locked() { aw 'return tostring(lock.is_locked())'; }
unlocked() { [ "$(locked)" = false ]; }
events() { grep -c '^\(key\|button\)' "$1" 2>/dev/null || true; }
not_checking() { [ "$(field checking)" = false ]; }
check() { expect "$@"; }
typed() { xdotool type --delay 30 "$1"; sleep 0.3; }
key() { xdotool key --delay 30 "$@"; sleep 0.3; }
# Pixels of the recorders' magenta on the part of the root window at WxH+X+Y.
magenta() {
  import -window root "$scratch/shot.png" 2>/dev/null
  convert "$scratch/shot.png" -crop "$1" +repage -fill black +opaque '#ff00ff' -fill white -opaque '#ff00ff' \
    -format '%[fx:round(mean*w*h)]' info: 2>/dev/null
}
screen1=640x1024+0+0
screen2=640x1024+640+0
nothing_reaches() {  # nothing_reaches PHASE: the recorders got no event since the last mark
  check "$1: no key or click reached a client ($(events "$scratch/rec1") and $(events "$scratch/rec2") events, $mark1 and $mark2 before)" \
    test "$(events "$scratch/rec1")" -eq "$mark1" -a "$(events "$scratch/rec2")" -eq "$mark2"
}
mark() { mark1=$(events "$scratch/rec1"); mark2=$(events "$scratch/rec2"); }

# The module, from the scratch copy, in awesome's own Lua; signals counted.
aw "package.cpath = '$modules/?.so;' .. package.cpath
    package.path = '$modules/lua/?.lua;' .. package.path
    lock = require('lockauth.awesome')
    lock_signals = { locked = 0, unlocked = 0 }
    awesome.connect_signal('lockauth::locked', function() lock_signals.locked = lock_signals.locked + 1 end)
    awesome.connect_signal('lockauth::unlocked', function() lock_signals.unlocked = lock_signals.unlocked + 1 end)
    return 'loaded'" | grep -q loaded || fail "lockauth.awesome does not load in awesome"

# A key for ü in the keyboard map, so that typing it needs no remapping.
xmodmap -e 'keycode 200 = udiaeresis Udiaeresis'

# Two screens side by side, a recorder on each: the second fullscreen, the
# first focused.
check "two screens" test "$(aw 'screen[1]:fake_resize(0, 0, 640, 1024); screen.fake_add(640, 0, 640, 1024); return tostring(screen.count())')" = 2
"$recorder" "$scratch/rec1" & pid1=$!
"$recorder" "$scratch/rec2" & pid2=$!
wait_until 10 grep -qs ready "$scratch/rec1" && wait_until 10 grep -qs ready "$scratch/rec2" || fail "the recorders did not start"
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
check "unlocked, both recorders can be seen" test "$(magenta $screen1)" -gt 0 -a "$(magenta $screen2)" -gt 0

# Locked: both screens covered, keys and clicks go nowhere but the lock.
mark
aw 'lock.lock()' >/dev/null
sleep 0.3
check "lock() locks" test "$(locked)" = true
check "lockauth::locked emitted once" test "$(aw 'return tostring(lock_signals.locked)')" = 1
check "every screen covered: none of the recorders can be seen (screen 1: $(magenta $screen1), screen 2: $(magenta $screen2) pixels)" \
  test "$(magenta $screen1)" -eq 0 -a "$(magenta $screen2)" -eq 0
check "a cover for each screen: $(view)" test "$(field covers)" = 2
check "the prompt asks for the user's password: $(field prompt)" test "$(field prompt)" = "Password for $(id -un)"
typed leak
nothing_reaches "typing"
check "one dot per character typed: $(view)" test "$(dots)" = 4
key udiaeresis
check "one dot for a character of two bytes: $(view)" test "$(dots)" = 5
key BackSpace BackSpace
check "Backspace deletes one character: $(view)" test "$(dots)" = 3
key Escape
check "Escape clears the input: $(view)" test "$(dots)" = 0
for combo in ctrl+u ctrl+c ctrl+g; do
  typed ab
  key "$combo"
  check "$combo clears the input and the lock stays: $(view)" test "$(dots)" = 0 -a "$(locked)" = true
done
key super+Return alt+F4 ctrl+alt+BackSpace
xdotool mousemove 100 100 click 1 click 3 mousemove 900 500 click 1
sleep 0.3
nothing_reaches "after Escape, Ctrl+U, Ctrl+C, Ctrl+G, other keys and clicks"
key Return
check "an empty Enter starts no check: $(view)" test "$(field checking)" = false -a "$(status)" = ""
check "the lock still covers every screen after those keys" test "$(magenta $screen1)" -eq 0 -a "$(magenta $screen2)" -eq 0

# A wrong password on the fail-delay stack: "Checking…" while it runs, keys
# typed meanwhile dropped, then the reason until the next key.
stack faildelay
typed wrong
key Return
check "Enter starts a check, shown as Checking…: $(view)" test "$(status)" = "Checking…"
typed leak
nothing_reaches "during a check"
wait_until 8 not_checking || fail "the check did not answer"
check "a wrong password: the reason is shown: $(view)" test "$(status)" = "Wrong password"
check "keys typed during the check are dropped: $(view)" test "$(dots)" = 0
sleep 1.5
check "the reason stays: $(view)" test "$(status)" = "Wrong password"
typed a
check "the next key clears the reason and is typed: $(view)" test "$(status)" = "" -a "$(dots)" = 1
key Escape
nothing_reaches "after a failure"

# faillock: after three failures the right password is refused with PAM's reason.
stack faillock
for attempt in 1 2 3; do
  typed wrong; key Return
  wait_until 5 not_checking || fail "faillock: attempt $attempt did not answer"
done
typed secret; key Return
wait_until 5 not_checking || fail "faillock: the right password did not answer"
check "faillock: the lockout reason is shown: $(view)" contains "$(status)" 'The account is locked due to 3 failed logins'
check "faillock: the reason is all of PAM's messages, in order: $(status)" contains "$(status)" 'left to unlock'
check "faillock: still locked" test "$(locked)" = true
key Escape
rm -f "$PAM_STACK_DIR"/tally/*

# A check that cannot start: the reason, and the lock stays.
stack plain
mv "$modules/lockauth/lockauth-check" "$modules/lockauth-check.away"
typed secret; key Return
check "a check that cannot start says why: $(view)" contains "$(status)" "Cannot check the password: lockauth: cannot start the helper .*lockauth-check"
check "a check that cannot start leaves the lock" test "$(locked)" = true
mv "$modules/lockauth-check.away" "$modules/lockauth/lockauth-check"
key Escape

# A screen added while locked is covered at once.
aw 'screen.fake_add(0, 0, 200, 200)' >/dev/null
sleep 0.2
check "a screen added while locked is covered: $(view)" test "$(field covers)" = 3
aw 'screen[3]:fake_remove()' >/dev/null
sleep 0.2
check "a screen removed while locked is uncovered: $(view)" test "$(field covers)" = 2

if [ -n "$shots" ]; then
  typed secr
  import -window root -crop $screen1 +repage "$shots/lockscreen.png" 2>/dev/null
  key Escape
fi

# The right password unlocks: covers gone, keys reach the client again.
nothing_reaches "before the right password"
typed secret; key Return
wait_until 5 unlocked ||
  fail "the right password did not unlock: $(view)"
check "lockauth::unlocked emitted once" test "$(aw 'return tostring(lock_signals.unlocked)')" = 1
check "unlocked: no cover left: $(view)" test "$(field covers)" = 0
check "unlocked: the recorders can be seen again" test "$(magenta $screen1)" -gt 0 -a "$(magenta $screen2)" -gt 0
mark
typed ok
check "unlocked: typed keys reach the client again" test "$(events "$scratch/rec1")" -gt "$mark1"

# Another client holds the keyboard when lock() is called: the lock covers
# every screen, says so, and takes the keyboard once it is let go.
"$recorder" "$scratch/rec3" 6 & pid3=$!
wait_until 10 grep -qs grabbed "$scratch/rec3" || fail "the third recorder did not grab the keyboard"
aw 'lock.lock()' >/dev/null
state=$(view)
check "keyboard held elsewhere: the lock says so: $state" \
  test "$(field covers) $(field dots) $(field checking) $(field grabbed)" = "2 0 false false" -a \
  -n "$(status | grep 'Another program is holding the keyboard')"
check "keyboard held elsewhere: still covered (screen 1: $(magenta $screen1), screen 2: $(magenta $screen2) pixels)" \
  test "$(magenta $screen1)" -eq 0 -a "$(magenta $screen2)" -eq 0
wait_until 10 grep -qs released "$scratch/rec3" || fail "the third recorder never let go"
sleep 0.6
check "the lock takes the keyboard once it is free: $(view)" test "$(field grabbed)" = true
mark
mark3=$(events "$scratch/rec3")
typed zz
nothing_reaches "after taking the keyboard from another client"
check "the client that held the keyboard gets nothing either" test "$(events "$scratch/rec3")" -eq "$mark3"
key Escape
typed secret; key Return
wait_until 5 unlocked ||
  fail "the right password did not unlock after the grab: $(view)"
kill "$pid3" 2>/dev/null

# The lock screen in Arabic, for the README.
if [ -n "$shots" ]; then
  aw "local GLib = require('lgi').GLib
      GLib.setenv('LANGUAGE', 'ar', true)
      package.loaded['lockauth.awesome'] = nil
      lock_ar = require('lockauth.awesome')
      GLib.unsetenv('LANGUAGE')
      lock_ar.lock()" >/dev/null
  sleep 0.3
  typed secr
  import -window root -crop $screen1 +repage "$shots/lockscreen-ar.png" 2>/dev/null
  key Escape
  typed secret; key Return
  sleep 1
fi
kill "$pid1" "$pid2" 2>/dev/null

finish
