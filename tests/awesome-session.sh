#!/bin/sh
# Runs a command inside a real awesome window manager session: awesome with
# its stock rc.lua, but with "tile" as the first layout (the layout many users
# pick first), on the X server and session bus of tests/headless.sh. The
# settings live in the throw-away XDG_CONFIG_HOME. awesome gets this
# environment, plus AWESOME_PRELOAD as its LD_PRELOAD when that is set.
# AWESOME_RC_TOP and AWESOME_RC_BOTTOM name files of Lua put at the top and
# at the end of rc.lua.
#   tests/headless.sh tests/awesome-session.sh COMMAND...
set -u
stock=/etc/xdg/awesome/rc.lua
mkdir -p "$XDG_CONFIG_HOME/awesome"
sed 's/^awful\.layout\.layouts = {$/&\n    awful.layout.suit.tile,/' "$stock" >"$XDG_CONFIG_HOME/awesome/rc.lua"
grep -q '^    awful.layout.suit.tile,$' "$XDG_CONFIG_HOME/awesome/rc.lua" || { echo "awesome-session: no layout list in $stock" >&2; exit 1; }
if [ -n "${AWESOME_RC_TOP:-}${AWESOME_RC_BOTTOM:-}" ]; then
  cat ${AWESOME_RC_TOP:+"$AWESOME_RC_TOP"} "$XDG_CONFIG_HOME/awesome/rc.lua" ${AWESOME_RC_BOTTOM:+"$AWESOME_RC_BOTTOM"} \
    >"$XDG_CONFIG_HOME/awesome/rc.new.lua" &&
    mv "$XDG_CONFIG_HOME/awesome/rc.new.lua" "$XDG_CONFIG_HOME/awesome/rc.lua" || exit 1
fi

if [ -n "${AWESOME_PRELOAD:-}" ]; then
  LD_PRELOAD=$AWESOME_PRELOAD /usr/bin/awesome >"$XDG_RUNTIME_DIR/awesome.log" 2>&1 &
else
  /usr/bin/awesome >"$XDG_RUNTIME_DIR/awesome.log" 2>&1 &
fi
awesome=$!
stop() { kill "$awesome" 2>/dev/null; wait "$awesome" 2>/dev/null; }
trap stop EXIT
trap 'exit 143' TERM INT

. "$(dirname "$0")/lib.sh"
starting() { awesome_answers || ! kill -0 "$awesome" 2>/dev/null; }
if ! wait_until 30 starting || ! awesome_answers; then
  echo "awesome-session: awesome did not start" >&2
  cat "$XDG_RUNTIME_DIR/awesome.log" >&2
  exit 1
fi
layout=$(in_awesome 'return require("awful").layout.getname()')
[ "$layout" = tile ] || { echo "awesome-session: the first layout is $layout, not tile" >&2; exit 1; }

AWESOME_PID=$awesome "$@"
