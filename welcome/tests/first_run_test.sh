#!/bin/sh
# The welcome screen as a new user meets it: the tree installed under a
# prefix of its own, its autostart entry found through XDG_CONFIG_DIRS, a
# fresh home, and the real awesome with Debian's stock rc.lua wired as the
# READMEs say (corvane.session and the lock's binding, each a line of its
# own at the end), on the X server of tests/headless.sh and a session bus of
# its own, with a stand-in settings daemon (on PATH, and the bus's one
# service) that owns its name on the bus and records each start.
#   first_run_test.sh CMAKE BUILD_DIR TESTS_DIR
set -u
cmake=$1 build=$2
. "$3/lib.sh"
t=$(mktemp -d)
awesome=
bus=
cleanup() {
  stop_awesome
  for pid in $(welcome_pids); do kill "$pid" 2>/dev/null; done
  pkill -f "$t/bin/mate-settings-daemon" 2>/dev/null
  [ -z "$bus" ] || kill "$bus" 2>/dev/null
  rm -rf "$t"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

"$cmake" --install "$build" --prefix "$t/prefix" >/dev/null || { fail "cannot install the tree"; finish; }
export HOME="$t/home"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_CONFIG_DIRS="$t/prefix/etc/xdg"
export XDG_DATA_DIRS="$t/prefix/share:/usr/share"
export PATH="$t/bin:$t/prefix/bin:$PATH"
export LANGUAGE=en
# Lua finds the tree's modules under a prefix other than /usr/local so.
export LUA_PATH="$t/prefix/share/lua/5.3/?.lua;;" LUA_CPATH="$t/prefix/lib/lua/5.3/?.so;;"
mkdir -p "$t/bin"
cat >"$t/bin/mate-settings-daemon" <<EOF2
#!/usr/bin/python3
from gi.repository import Gio, GLib
with open("$t/daemon.log", "a") as log:
    log.write("started\\n")
Gio.bus_own_name(Gio.BusType.SESSION, "org.mate.SettingsDaemon", Gio.BusNameOwnerFlags.DO_NOT_QUEUE, None, None, None)
GLib.MainLoop().run()
EOF2
chmod +x "$t/bin/mate-settings-daemon"
# A session bus of this test's own, whose services are the stand-in and the
# accessibility bus: the machine's own settings daemon, where it is
# installed, is never activated.
mkdir -p "$t/services" "$t/bus"
printf '[D-BUS Service]\nName=org.mate.SettingsDaemon\nExec=%s\n' "$t/bin/mate-settings-daemon" \
  >"$t/services/org.mate.SettingsDaemon.service"
# The accessibility bus, as on the stock session bus, for the welcome's GTK.
cp /usr/share/dbus-1/services/org.a11y.Bus.service "$t/services/" 2>/dev/null || true
session_bus_config "$t/bus" "<servicedir>$t/services</servicedir>" >"$t/bus.conf"
/usr/bin/dbus-daemon --config-file="$t/bus.conf" --nofork --print-address=3 3>"$t/bus.address" &
bus=$!
wait_until 10 test -s "$t/bus.address" || fail "the test's own session bus did not start"
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$t/bus.address")
export DBUS_SESSION_BUS_ADDRESS
daemons() { grep -c started "$t/daemon.log" 2>/dev/null || echo 0; }
mkdir -p "$XDG_CONFIG_HOME/awesome"
# The stock configuration (rc.lua and the menu it requires), the user's own now.
cp -R /etc/xdg/awesome/. "$XDG_CONFIG_HOME/awesome/"
# The READMEs' steps, as they say them (the stock rc.lua ends without a
# newline: each line goes on a line of its own).
printf '\n%s\n' 'require("corvane.session")' >>"$XDG_CONFIG_HOME/awesome/rc.lua"
printf '\n%s\n' 'require("lockauth.awesome").bind_key()' >>"$XDG_CONFIG_HOME/awesome/rc.lua"
checked=$(/usr/bin/awesome -k -c "$XDG_CONFIG_HOME/awesome/rc.lua" 2>&1)
expect "awesome -k takes the wired rc.lua: $checked" sh -c "/usr/bin/awesome -k -c '$XDG_CONFIG_HOME/awesome/rc.lua' >/dev/null 2>&1"
hidden_entry=$XDG_CONFIG_HOME/autostart/corvane-welcome-screen.desktop

start_awesome() {  # a login: awesome starts and runs rc.lua
  /usr/bin/awesome >>"$t/awesome.log" 2>&1 &
  awesome=$!
  wait_until 30 awesome_answers || fail "awesome did not start: $(tail -n 5 "$t/awesome.log")"
}
stop_awesome() {  # a logout
  [ -n "$awesome" ] || return 0
  kill "$awesome" 2>/dev/null
  wait "$awesome" 2>/dev/null
  awesome=
  wait_until 10 sh -c '! awesome-client "return 1" >/dev/null 2>&1' || true
}
windows() { in_awesome 'local n = 0
  for _, c in ipairs(client.get()) do if c.class == "corvane-welcome" then n = n + 1 end end
  return tostring(n)'; }
welcome_pids() { xdotool search --classname '^corvane-welcome$' getwindowpid %@ 2>/dev/null | sort -u; }
shown() { [ "$(windows)" = 1 ]; }
one_after() { sleep "$1"; shown; }  # one_after SECONDS: one welcome window, still after SECONDS
marker_gone() { [ "$(in_awesome 'return tostring(corvane_marker)')" = nil ]; }
none_after() {  # none_after SECONDS: no welcome window, even after SECONDS
  sleep "$1"
  [ "$(windows)" = 0 ] && [ -z "$(xdotool search --onlyvisible --classname '^corvane-welcome$' 2>/dev/null)" ]
}
press() {  # press KEY: in the welcome window
  window=$(xdotool search --onlyvisible --classname '^corvane-welcome$' | head -n 1)
  xdotool windowactivate --sync "$window" key "$1"
  sleep 0.5   # the page slides in
}
is_hidden() { grep -qx 'Hidden=true' "$hidden_entry" 2>/dev/null; }
program_gone() { [ -z "$(welcome_pids)" ]; }

# 1. The first login shows the welcome by itself, and starts the settings
# daemon; the lock's binding is there.
start_awesome
expect "the first login shows the welcome" wait_until 15 shown
expect "nothing is recorded before the user has seen it" test ! -e "$hidden_entry"
expect "the settings daemon started" wait_until 10 sh -c "[ \"\$(grep -c started '$t/daemon.log' 2>/dev/null)\" = 1 ]"
bound() { [ "$(in_awesome 'for _, k in ipairs(root.keys()) do
    local m = table.concat(k.modifiers, "+")
    if k.key == "l" and (m == "Mod4+Mod1" or m == "Mod1+Mod4") then return "bound" end
  end')" = bound ]; }
expect "Mod4+Alt+l is bound" bound
xdotool key --delay 30 super+alt+l
locked_by_key() { [ -n "$(xprop -root _LOCKAUTH_LOCK_PID 2>/dev/null | sed -n 's/.* = //p')" ]; }
expect "and locks" wait_until 10 locked_by_key
kill -TERM "$(xprop -root _LOCKAUTH_LOCK_PID | sed -n 's/.* = //p')" 2>/dev/null
wait_until 5 sh -c '! xprop -root _LOCKAUTH_LOCK_PID | grep -q "="' || true

# 2. The last Next: recorded, awesome restarts, its autostart brings nothing back.
in_awesome 'corvane_marker = "set"' >/dev/null
for _ in 1 2 3 4 5 6 7 8 9; do press Return; done  # eight pages on, then Finish
expect "finishing records the user's Hidden=true entry" wait_until 10 is_hidden
expect "finishing restarts awesome" wait_until 10 marker_gone
expect "the program ended" wait_until 10 program_gone
expect "the restart's autostart opens no new window" none_after 3
in_awesome 'awesome.restart()' >/dev/null
sleep 1
wait_until 20 awesome_answers || fail "awesome did not come back after a second restart"
expect "after two restarts: one settings daemon started ($(daemons))" test "$(daemons)" -eq 1
expect "the lock's binding is there again" bound

# 3. A later login shows nothing, and starts no second settings daemon:
# the one running (as if a MATE tool had started it) owns its name.
stop_awesome
start_awesome
expect "a second login shows no welcome" none_after 3
expect "nor a second settings daemon ($(daemons))" test "$(daemons)" -eq 1

# 4. The user deletes the entry: the welcome is back at the next login.
rm -f "$hidden_entry"
stop_awesome
start_awesome
expect "with the entry deleted the next login shows the welcome" wait_until 15 shown

# 5. Closing instead of finishing behaves the same.
in_awesome 'for _, c in ipairs(client.get()) do if c.class == "corvane-welcome" then c:kill() end end' >/dev/null
expect "closing ends the program" wait_until 10 program_gone
expect "closing records the user's Hidden=true entry" is_hidden
stop_awesome
start_awesome
expect "after closing, a later login shows no welcome" none_after 3

# 6. From a shell in the home directory, twice: the installed UI opens, and
# the second start brings the first window forward and exits 0.
# Another window is open already, where the stock placement (no overlap)
# would put the welcome beside it: the welcome is centred all the same.
/usr/bin/python3 -c 'import gi; gi.require_version("Gtk", "3.0"); from gi.repository import Gtk
w = Gtk.Window(title="another window"); w.set_wmclass("other", "Other"); w.set_default_size(400, 300); w.show_all(); Gtk.main()' &
other=$!
others() { [ "$(in_awesome 'local n = 0 for _, c in ipairs(client.get()) do if c.class == "Other" then n = n + 1 end end return tostring(n)')" = 1 ]; }
wait_until 10 others || fail "the other window did not open"
cd "$HOME"
corvane-welcome-screen 2>"$t/first.err" &
first=$!
expect "started from the home directory it opens the installed UI" wait_until 15 shown
centred() {
  [ "$(in_awesome '
    local area = screen[1].workarea
    for _, c in ipairs(client.get()) do
      if c.class == "corvane-welcome" then
        local dx = math.abs(c.x + c.width / 2 - (area.x + area.width / 2))
        local dy = math.abs(c.y + c.height / 2 - (area.y + area.height / 2))
        return (dx <= 20 and dy <= 20) and "centred" or string.format("at %d,%d", c.x, c.y)
      end
    end')" = centred ]
}
expect "centred on the screen beside another window, as awesome's stock placement would not" wait_until 3 centred
kill "$other" 2>/dev/null
second=0
timeout 20 corvane-welcome-screen 2>"$t/second.err" || second=$?
expect "a second start exits 0 ($second: $(cat "$t/second.err"))" test "$second" -eq 0
expect "a second start opens no second window, and the first stays" one_after 1
kill "$first" 2>/dev/null
wait "$first" 2>/dev/null

finish
