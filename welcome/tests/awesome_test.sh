#!/bin/sh
# The welcome screen under the real awesome (tests/awesome-session.sh), with
# the shipped UI, driven by the keyboard and checked through awesome-client:
# it floats at its own size in the tile layout, it stays below other windows
# once the online-accounts button asked for it (also after the phone button
# hid and showed it), and Next on the last page really restarts awesome and
# ends the program with status 0.
#   awesome_test.sh PROGRAM UI_FILE TESTS_DIR
set -u
program=$1
ui=$2
. "$3/lib.sh"
scratch=$(mktemp -d)
trap 'kill "$welcome" 2>/dev/null; rm -rf "$scratch"' EXIT

# Recording stand-ins for the setup tools; awesome-client stays the real one.
mkdir -p "$scratch/bin" "$scratch/run/ui"
for tool in $("$(dirname "$ui")/../setup-tools.sh"); do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$scratch" >"$scratch/bin/$tool"
  chmod +x "$scratch/bin/$tool"
done
cp "$ui" "$scratch/run/ui/main.glade"

# What awesome knows of the welcome window: floating, size, below.
client() {
  in_awesome '
    for _, c in ipairs(client.get()) do
      if c.class == "corvane-welcome" then
        return string.format("floating=%s size=%dx%d below=%s", tostring(c.floating), c.width, c.height, tostring(c.below))
      end
    end
    return "no client"'
}
press() {
  window=$(xdotool search --onlyvisible --classname '^corvane-welcome$' | head -n 1)
  xdotool windowactivate --sync "$window" key "$1"
  sleep 0.6   # the page slides in
}
matches() { client | grep -Eq "$1"; }
wait_for() { wait_until 5 matches "$1"; }  # wait_for PATTERN: until client() matches, for up to 5 s

(cd "$scratch/run" && PATH="$scratch/bin:$PATH" LANGUAGE=en LANG=C.UTF-8 exec "$program") &
welcome=$!
xdotool search --sync --onlyvisible --classname '^corvane-welcome$' >/dev/null
wait_for 'floating=' || fail "awesome never managed the welcome window"

# Floating at about its own size, not tiled over the screen.
state=$(client)
echo "in the tile layout: $state"
echo "$state" | grep -q 'floating=true' || fail "not floating in the tile layout: $state"
size=${state#*size=}; size=${size%% *}
width=${size%x*}; height=${size#*x}
[ "$width" -ge 620 ] && [ "$width" -le 700 ] && [ "$height" -ge 460 ] && [ "$height" -le 540 ] ||
  fail "not about 640x480 in the tile layout: $size"

calls_of() { grep -c "^$1 \$" "$scratch/calls" 2>/dev/null || true; }
started() { [ "$(calls_of "$1")" -ge "$2" ]; }
wait_calls() { wait_until 5 started "$1" "$2"; }  # wait_calls TOOL COUNT: until TOOL has been started COUNT times

# Page 2 teaches awesome's keys: each is bound in awesome as the page shows
# it (stock rc.lua, on the root window or on every client; the lock's in the
# example rc.lua of the lock package),
# and its button (Alt+S) opens awesome's own shortcut help, which holds the
# keyboard until Escape.
press alt+n
for accel in $(sed -n 's/.*<property name="accelerator">\(.*\)<\/property>.*/\1/p' "$ui" | sed 's/&lt;/</g; s/&gt;/>/g'); do
  if [ "$accel" = "<Super><Alt>l" ]; then
    grep -q 'awful.key({ modkey, "Mod1" }, "l"' "$3/../lockauth/examples/rc-lock.lua" || fail "the lock's example binds no $accel"
    continue
  fi
  want= count=0
  for pair in Super:Mod4 Alt:Mod1 Shift:Shift Control:Control; do
    case $accel in *"<${pair%%:*}>"*) want="$want ${pair#*:} = true,"; count=$((count + 1)) ;; esac
  done
  bound=$(in_awesome "
    local want, key = {$want}, '${accel##*>}'
    local keys = root.keys()
    for _, c in ipairs(client.get()) do
      for _, k in ipairs(c:keys()) do table.insert(keys, k) end
    end
    for _, k in ipairs(keys) do
      if k.key == key and #k.modifiers == $count then
        local all = true
        for _, m in ipairs(k.modifiers) do all = all and want[m] == true end
        if all then return 'bound' end
      end
    end
    return 'unbound'")
  expect "awesome binds $accel as the welcome teaches" test "$bound" = bound
done
popup_open() { [ "$(in_awesome 'return tostring(keygrabber.isrunning())')" = true ]; }
popup_closed() { [ "$(in_awesome 'return tostring(keygrabber.isrunning())')" = false ]; }
expect "no shortcut help before the button" popup_closed
press alt+s
expect "the button opens awesome's shortcut help" wait_until 5 popup_open
xdotool key Escape
expect "Escape closes it" wait_until 5 popup_closed

# Page 5 holds the phone button (Alt+P): hidden and shown, the window is not
# put below anything it was not asked to be below.
press alt+n
press alt+n
press alt+n
press alt+p
wait_calls kdeconnect-app 1 || fail "the phone tool was not started"
sleep 0.5
state=$(client)
echo "$state" | grep -q 'below=false' || fail "below others without the online-accounts button: $state"

# Page 3 holds the online-accounts button (Alt+O); then below, for good.
press alt+b
press alt+b
press alt+o
wait_for 'below=true' || fail "not below after the online-accounts button: $(client)"
grep -q '^com.brackwater.ferrowind.driftmark_integration $' "$scratch/calls" 2>/dev/null ||
  fail "the cloud integration was not started"

# Page 5 again: hidden and shown, still below.
press alt+n
press alt+n
press alt+p
wait_calls kdeconnect-app 2 || fail "the phone tool was not started again"
sleep 0.5
wait_for 'below=true' || fail "no longer below after the phone button: $(client)"
echo "after hide and show: $(client)"

# A marker in awesome, gone once Next on the last page restarted it.
in_awesome 'corvane_restart_marker = "set"' >/dev/null
expect "a marker set in awesome" test "$(in_awesome 'return corvane_restart_marker')" = set
for _ in 6 7 8 9; do press alt+n; done
kill -0 "$welcome" 2>/dev/null || fail "the program ended before the last Next"
press alt+f  # the last page's Next reads "Finish"
status=0
wait "$welcome" || status=$?
welcome=
[ "$status" -eq 0 ] || fail "the program ended with status $status, not 0"
wait_until 10 awesome_answers
expect "awesome is restarted in place, not gone" kill -0 "$AWESOME_PID"
marker=$(in_awesome 'return tostring(corvane_restart_marker)')
expect "awesome was restarted: the marker reads $marker" test "$marker" = nil

echo "calls: $(tr '\n' ';' <"$scratch/calls")"
finish
