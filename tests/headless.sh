#!/bin/sh
# Runs a command against a private X server and a private session bus, with
# throw-away settings and runtime directories, so that tests never touch the
# desktop they are started from and need no display of their own.
#
# The command finds only the programs it is meant to run: PATH is a private
# directory holding links to the few system programs tests use, plus those
# named in HEADLESS_PROGRAMS (by name, or by absolute path). A desktop tool installed on the machine (the
# setup tools, a second dconf) cannot be started by accident; tests put their
# stand-ins in front of this PATH.
#
# HEADLESS_XVFB_ARGS are further arguments for the X server (as
# "-extension Composite", for a server without it).
#
# Whatever way this ends, even killed outright by a test runner's timeout, a
# watcher outside its process tree stops the X server and removes the
# scratch directory and what the server left of its socket and lock.
set -u
. "$(dirname "$0")/lib.sh"
scratch=$(mktemp -d)
xvfb_pid=
number=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

programs="sh cat sleep touch printf echo test true false kill env id date seq timeout
  grep sed awk head tail tr wc cut sort ls mkdir rm cp mv chmod mktemp basename dirname
  dconf dbus-send xdotool xprop xwininfo import ${HEADLESS_PROGRAMS:-}"
mkdir "$scratch/bin"
for program in $programs; do
  # An absolute path names the very program to link (and not a stand-in of
  # the same name earlier on the inherited PATH).
  case $program in
    /*) found=$program; [ -x "$found" ] || continue ;;
    *) found=$(command -v "$program") || continue ;;
  esac
  case $found in /*) ln -s "$found" "$scratch/bin/${program##*/}" ;; esac
done

# The server has said its display number, or has ended.
server_settled() { [ -s "$scratch/display" ] || ! kill -0 "$xvfb_pid" 2>/dev/null; }

# A display number of its own, picked at random so that a server still
# shutting down from an earlier run is never mistaken for ours.
attempt=0
while :; do
  attempt=$((attempt + 1))
  number=$(( $(od -An -N2 -tu2 /dev/urandom) % 900 + 100 ))
  : >"$scratch/display"
  # -noreset: without it the server resets when its first client leaves, and
  # a client that connects during the reset is refused ("cannot open display").
  # shellcheck disable=SC2086 # the extra arguments are words
  Xvfb ":$number" -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset ${HEADLESS_XVFB_ARGS:-} 3>"$scratch/display" 2>"$scratch/xvfb.log" &
  xvfb_pid=$!
  wait_until 10 server_settled || true
  [ -s "$scratch/display" ] && break
  kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null
  xvfb_pid=
  if [ "$attempt" -ge 10 ]; then
    echo "headless: Xvfb did not start" >&2
    cat "$scratch/xvfb.log" >&2
    exit 1
  fi
done
number=$(cat "$scratch/display")
# The socket's identity: its inode number, which the file system gives to
# the next file made once this one is gone, and when it was made.
socket=$(stat -c '%i %z' "/tmp/.X11-unix/X$number" 2>/dev/null)

# The watcher: detached (its parent exits at once), so a runner that kills
# this script's whole process tree does not reach it.
(
  setsid sh -c '
    while kill -0 "$1" 2>/dev/null; do sleep 1; done
    for signal in TERM KILL; do
      case $(tr "\0" " " <"/proc/$2/cmdline" 2>/dev/null) in
        Xvfb*) kill -s "$signal" "$2"; sleep 1 ;;
      esac
    done
    rm -rf "$3"
    # A server killed outright leaves its socket behind (and its lock, where
    # it makes one). They are ours only while they are the ones our server
    # made: once it is gone, another run may have taken the same display.
    [ "$(stat -c "%i %z" "/tmp/.X11-unix/X$4" 2>/dev/null)" = "$5" ] && rm -f "/tmp/.X11-unix/X$4"
    [ "$(tr -d " \n" <"/tmp/.X$4-lock" 2>/dev/null)" = "$2" ] && rm -f "/tmp/.X$4-lock"
  ' sh "$$" "$xvfb_pid" "$scratch" "$number" "$socket" </dev/null >/dev/null 2>&1 &
)

mkdir -m 700 "$scratch/runtime" "$scratch/config"
DISPLAY=:$number
XDG_RUNTIME_DIR=$scratch/runtime
XDG_CONFIG_HOME=$scratch/config
PATH=$scratch/bin
# English unless a test asks for a language of its own.
LC_ALL=C.UTF-8
export DISPLAY XDG_RUNTIME_DIR XDG_CONFIG_HOME PATH LC_ALL
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS LANGUAGE

# The session bus listens in the run's runtime directory, which goes with the
# run even when the run is killed outright (the stock configuration's socket
# in /tmp would stay behind). Otherwise it is the stock session bus, with the
# machine's services but a notification service: that one is the desktop's,
# and a test brings its own (or none) rather than start the machine's.
mkdir -p "$scratch/services"
old_ifs=$IFS
IFS=:
for data in ${XDG_DATA_DIRS:-/usr/local/share:/usr/share}; do
  for service in "$data"/dbus-1/services/*.service; do
    [ -f "$service" ] && [ ! -e "$scratch/services/${service##*/}" ] || continue
    grep -qx 'Name=org.freedesktop.Notifications' "$service" || cp "$service" "$scratch/services/"
  done
done
IFS=$old_ifs
session_bus_config "$XDG_RUNTIME_DIR" "<servicedir>$scratch/services</servicedir>" >"$scratch/session.conf"
/usr/bin/dbus-run-session --config-file="$scratch/session.conf" --dbus-daemon=/usr/bin/dbus-daemon -- "$@"
