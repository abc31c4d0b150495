#!/bin/sh
# The welcome screen as a new user meets it: the tree installed under a
# prefix of its own, its autostart entry found through XDG_CONFIG_DIRS, a
# fresh home, and the real awesome with Debian's stock rc.lua wired as the
# READMEs say (the lines they give, taken from them), on the X server of
# tests/headless.sh and a session bus of its own for each login, with
# Debian's own settings daemon, started by that bus as the installed
# package's service file says, or from PATH where the bus knows no such
# service.
#   first_run_test.sh CMAKE BUILD_DIR TESTS_DIR SOURCE_DIR
set -u
cmake=$1 build=$2 source=$4
. "$3/lib.sh"
t=$(mktemp -d)
awesome=
bus=
probe=
daemon=/usr/bin/mate-settings-daemon
cleanup() {
  stop_awesome
  for pid in $(welcome_pids); do kill "$pid" 2>/dev/null; done
  [ -z "$probe" ] || kill "$probe" 2>/dev/null
  stop_bus
  for pid in $(daemons_here); do kill "$pid" 2>/dev/null; done
  rm -rf "$t"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

"$cmake" --install "$build" --prefix "$t/prefix" >/dev/null || { fail "cannot install the tree"; finish; }
export HOME="$t/home"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_CONFIG_DIRS="$t/prefix/etc/xdg"
export XDG_DATA_DIRS="$t/prefix/share:/usr/share"
export PATH="$t/prefix/bin:$PATH"
export LANGUAGE=en
# Lua finds the tree's modules under a prefix other than /usr/local so.
export LUA_PATH="$t/prefix/share/lua/5.3/?.lua;;" LUA_CPATH="$t/prefix/lib/lua/5.3/?.so;;"
mkdir -p "$HOME"
[ -x "$daemon" ] || { fail "$daemon is not installed (scripts/deps.sh installs it)"; finish; }

# The settings daemons of this display (another run's have another one).
daemons_here() {
  for pid in $(/usr/bin/pgrep -f "^(/usr/bin/)?${daemon##*/}( |\$)"); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "DISPLAY=$DISPLAY" && echo "$pid"
  done
}
daemons() { daemons_here | wc -l; }
no_daemon() { [ "$(daemons)" -eq 0 ]; }
some_daemon() { [ "$(daemons)" -ge 1 ]; }
one_daemon_after() { sleep "$1"; [ "$(daemons)" -eq 1 ]; }  # one_daemon_after SECONDS
theme_announced() { /usr/bin/python3 "$source/welcome/tests/xsettings.py" Net/ThemeName 2>/dev/null; }
announces() { [ "$(theme_announced)" = "$1" ]; }  # announces THEME: the XSETTINGS manager says so

# A session bus of a login's own, whose services are the installed settings
# daemon's (unless the login is one whose bus does not know it), dconf's and
# the accessibility bus, as on the stock session bus: nothing else of the
# machine is ever activated.
start_bus() {  # start_bus with-daemon|without-daemon
  rm -rf "$t/services" "$t/bus"
  mkdir -p "$t/services" "$t/bus"
  services="ca.desrt.dconf.service org.a11y.Bus.service"
  [ "$1" = without-daemon ] || services="$services org.mate.SettingsDaemon.service"
  for service in $services; do cp "/usr/share/dbus-1/services/$service" "$t/services/" 2>/dev/null; done
  session_bus_config "$t/bus" "<servicedir>$t/services</servicedir>" >"$t/bus.conf"
  : >"$t/bus.address"
  /usr/bin/dbus-daemon --config-file="$t/bus.conf" --nofork --print-address=3 3>"$t/bus.address" &
  bus=$!
  wait_until 10 test -s "$t/bus.address" || fail "the test's own session bus did not start"
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$t/bus.address")
  export DBUS_SESSION_BUS_ADDRESS
}
stop_bus() {  # its services end with it, the settings daemon among them
  [ -n "$bus" ] || return 0
  kill "$bus" 2>/dev/null
  wait "$bus" 2>/dev/null
  bus=
  wait_until 10 no_daemon || true
}
start_bus with-daemon
mkdir -p "$XDG_CONFIG_HOME/awesome"
# The stock configuration (rc.lua and the menu it requires), the user's own now.
cp -R /etc/xdg/awesome/. "$XDG_CONFIG_HOME/awesome/"
# The READMEs' steps, as they say them: the printf lines they give for
# rc.lua, run as they stand (the stock rc.lua ends without a newline: each
# line goes on a line of its own).
for readme in "$source/welcome/README.md" "$source/lockauth/README.md"; do
  step=$(grep "^printf .*>>~/.config/awesome/rc.lua\$" "$readme")
  [ -n "$step" ] || fail "$readme gives no line for rc.lua"
  eval "$(printf '%s\n' "$step" | sed 's|>>~/.config/awesome/rc.lua$|>>"$XDG_CONFIG_HOME/awesome/rc.lua"|')"
done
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
# daemon, which serves the display; the lock's binding is there.
start_awesome
expect "the first login shows the welcome" wait_until 15 shown
expect "nothing is recorded before the user has seen it" test ! -e "$hidden_entry"
expect "the settings daemon started" wait_until 10 some_daemon
expect "it serves the display: the XSETTINGS manager announces a theme ($(theme_announced))" wait_until 10 theme_announced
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

# 2. Dark on the Appearance page: the daemon announces it and a GTK window
# already open follows. Then the last Next: recorded, awesome restarts, its
# autostart brings nothing back.
/usr/bin/python3 -c 'import sys, gi; gi.require_version("Gtk", "3.0"); from gi.repository import Gtk
def follow(settings, _):
    with open(sys.argv[1], "w") as out: out.write(settings.props.gtk_theme_name + "\n")
w = Gtk.Window(title="open window"); w.set_wmclass("open", "Open"); w.show_all()
settings = Gtk.Settings.get_default(); settings.connect("notify::gtk-theme-name", follow); follow(settings, None)
Gtk.main()' "$t/open-window-theme" &
probe=$!
wait_until 10 test -s "$t/open-window-theme" || fail "the open GTK window did not start"
open_window_has() { [ "$(cat "$t/open-window-theme" 2>/dev/null)" = "$1" ]; }
in_awesome 'corvane_marker = "set"' >/dev/null
for _ in 1 2 3 4 5 6 7; do press alt+n; done  # on to the Appearance page
press alt+d
theme_key_is() { [ "$(dconf read /org/mate/desktop/interface/gtk-theme)" = "'$1'" ]; }
expect "Dark writes the theme key" wait_until 5 theme_key_is Corvane-Dark
expect "the XSETTINGS manager announces Corvane-Dark ($(theme_announced))" wait_until 5 announces Corvane-Dark
expect "a GTK window already open follows ($(cat "$t/open-window-theme"))" wait_until 5 open_window_has Corvane-Dark
kill "$probe" 2>/dev/null
probe=
sleep 3  # the welcome restyles itself in the new theme first (seconds, on a loaded machine): a key typed meanwhile was seen lost
press alt+n
before_finish=$(wc -l <"$t/awesome.log")
press alt+f
expect "finishing records the user's Hidden=true entry" wait_until 10 is_hidden
is_hidden || {
  echo "focused: $(in_awesome 'return client.focus and client.focus.class or "none"')"
  [ -z "${FIRST_RUN_SHOT:-}" ] || import -window root "$FIRST_RUN_SHOT"
}
expect "finishing restarts awesome" wait_until 10 marker_gone
expect "the program ended" wait_until 10 program_gone
expect "the restart's autostart opens no new window" none_after 3
x_errors() { tail -n "+$((before_finish + 1))" "$t/awesome.log" | grep 'X error' || true; }
expect "the restarted awesome met none of the welcome's windows going: no X error ($(x_errors | head -n 3))" test -z "$(x_errors)"
in_awesome 'awesome.restart()' >/dev/null
sleep 1
wait_until 20 awesome_answers || fail "awesome did not come back after a second restart"
expect "after two restarts: one settings daemon ($(daemons))" test "$(daemons)" -eq 1
expect "still announcing Corvane-Dark ($(theme_announced))" announces Corvane-Dark
expect "the lock's binding is there again" bound

# 3. A second login in the same home (a session bus of its own): the look
# chosen is there at once, and no welcome.
stop_awesome
stop_bus
expect "the logout ended the settings daemon ($(daemons))" no_daemon
start_bus with-daemon
start_awesome
expect "the second login announces Corvane-Dark at once ($(theme_announced))" wait_until 5 announces Corvane-Dark
expect "a second login shows no welcome" none_after 3
expect "one settings daemon ($(daemons))" test "$(daemons)" -eq 1

# 3b. A login whose settings daemon runs already, as when a MATE tool
# started it first: it is not doubled.
stop_awesome
start_awesome
expect "a daemon running already is not doubled" one_daemon_after 2

# 4. The user deletes the entry: the welcome is back at the next login.
# This login's bus knows no settings daemon: corvane.session starts it from
# PATH, where it serves the display by itself.
rm -f "$hidden_entry"
stop_awesome
stop_bus
start_bus without-daemon
start_awesome
expect "with the entry deleted the next login shows the welcome" wait_until 15 shown
expect "started from PATH, the daemon announces Corvane-Dark ($(theme_announced))" wait_until 10 announces Corvane-Dark
expect "one settings daemon ($(daemons))" one_daemon_after 1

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

# 7. The packages removed, the READMEs' lines still in rc.lua: the next
# login runs the user's rc.lua with no startup error, and awesome's log
# says once what is missing.
stop_awesome
rm -rf "$t/prefix/share/lua/5.3/corvane" "$t/prefix/share/lua/5.3/lockauth" "$t/prefix/lib/lua/5.3/lockauth.so"
logged=$(wc -l <"$t/awesome.log")
start_awesome
since_login() { tail -n "+$((logged + 1))" "$t/awesome.log"; }
expect "with the modules gone awesome runs the user's rc.lua ($(in_awesome 'return awesome.conffile'))" \
  test "$(in_awesome 'return awesome.conffile')" = "$XDG_CONFIG_HOME/awesome/rc.lua"
expect "and meets no startup error ($(in_awesome 'return tostring(awesome.startup_errors)'))" \
  test "$(in_awesome 'return tostring(awesome.startup_errors)')" = nil
# A module the machine has installed itself (its packages) is still found:
# that row is skipped, saying so.
machine_has() { lua5.3 -e "io.write(package.searchpath('$1', '/usr/local/share/lua/5.3/?.lua;/usr/share/lua/5.3/?.lua') or '')"; }
missing_once() {  # missing_once MODULE PREFIX WHAT
  installed=$(machine_has "$1")
  if [ -n "$installed" ]; then
    echo "skip the log says once that $3 is missing: the machine has it installed ($installed)"
  else
    expect "the log says once that $3 is missing ($(since_login | grep "^rc.lua: $2" | head -n 2))" \
      test "$(since_login | grep -c "^rc.lua: $2: module '$1' not found")" -eq 1
  fi
}
missing_once corvane.session "no Corvane session" "the session module"
missing_once lockauth.awesome "no screen lock" "the lock's module"
# awesome's own errors (its log has the settings daemon's output too).
awesome_errors() { since_login | grep -E ' E: awesome|stack traceback|^rc\.lua:|error' | grep -v -e '^rc.lua: no ' -e '^ALSA lib'; }
expect "and no other error: $(awesome_errors | head -n 3)" test -z "$(awesome_errors)"

finish
