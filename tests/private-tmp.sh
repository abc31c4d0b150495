#!/bin/sh
# Runs a command with a /tmp of its own (an empty tmpfs in a mount namespace
# of its own), so that what it leaves in /tmp (pam_wrapper's directories, for
# one) can neither meet nor disturb any other run on the machine. Everything
# else of the file system is shared as it is; --keep DIR keeps the directory
# DIR under /tmp visible at the same path.
#   tests/private-tmp.sh [--keep DIR] COMMAND...
set -eu
keep=
if [ "${1:-}" = --keep ]; then
  keep=$(realpath "$2")
  shift 2
fi
# Runs in the new mount namespace: DIR is held as the working directory while
# the tmpfs covers /tmp, then mounted at its old path again. The command
# starts in the working directory this was started in, where it still exists.
export PRIVATE_TMP_CWD="$(pwd)"
setup='if [ -n "$1" ]; then cd "$1"; fi
mount -t tmpfs -o mode=1777,nosuid,nodev private-tmp /tmp
if [ -n "$1" ]; then mkdir -p "$1" && mount --no-canonicalize --bind . "$1"; fi
cd "$PRIVATE_TMP_CWD" 2>/dev/null || cd /
unset PRIVATE_TMP_CWD'
if [ "$(id -u)" -eq 0 ]; then
  exec unshare --mount --propagation private sh -ec "$setup"'
shift; exec "$@"' sh "$keep" "$@"
fi
# An unprivileged user mounts as root of a user namespace of its own, then
# takes back its own user and group ids in a nested one.
exec unshare --user --map-root-user --mount --propagation private sh -ec "$setup"'
uid=$2 gid=$3; shift 3
exec unshare --user --map-user="$uid" --map-group="$gid" -- "$@"' sh "$keep" "$(id -u)" "$(id -g)" "$@"
