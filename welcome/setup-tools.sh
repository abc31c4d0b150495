#!/bin/sh
# Prints the programs the welcome's buttons start, one per line, from their
# table in launchers.h (kSetupTools): what scripts and tests stand in for.
# The window manager's own client is left out unless --all is given: tests
# that need it bring the real one or their own.
#   setup-tools.sh [--all]
header="$(dirname "$0")/launchers.h"
client=$(sed -n 's/^inline constexpr char kWindowManagerClient\[\] = "\(.*\)";$/\1/p' "$header")
sed -n '/kSetupTools\[\] = {/,/^};/s/^ *{"[a-z_]*", *\("[^"]*"\|[A-Za-z]*\),.*/\1/p' "$header" | tr -d '"' |
  sed "s/^kWindowManagerClient\$/$client/" | sort -u |
  if [ "${1:-}" = --all ]; then cat; else grep -vx "$client"; fi
