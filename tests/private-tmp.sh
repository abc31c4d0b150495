#!/bin/sh
# Runs a command with a /tmp of its own (an empty tmpfs in a mount namespace
# of its own), so that what it leaves in /tmp (pam_wrapper's directories, for
# one) can neither meet nor disturb any other run on the machine. Everything
# else of the file system is shared as it is. Directories under /tmp that the
# command needs stay visible at their own paths: the checkout this script
# belongs to, the working directory, and each DIR given with --keep (a build
# tree, a scratch directory).
#   tests/private-tmp.sh [--keep DIR]... COMMAND...
set -eu
checkout=$(cd "$(dirname "$0")/.." && pwd -P)
cwd=$(pwd -P)
# The directories to keep, as arguments of the inner shell: a count, then each.
set -- --keep "$checkout" --keep "$cwd" "$@"
keeps=0
while [ "${1:-}" = --keep ]; do
  dir=$(realpath "$2")
  shift 2
  set -- "$@" "$dir"
  keeps=$((keeps + 1))
done
# "$@" is now COMMAND... followed by the kept directories: rotate those to the front.
total=$#
i=0
while [ "$i" -lt $((total - keeps)) ]; do
  set -- "$@" "$1"
  shift
  i=$((i + 1))
done

# Runs in the new mount namespace: the real /tmp is held open on descriptor
# 9 while the tmpfs covers it, and each kept directory under it is mounted
# again at its path from there. The command starts in the working directory
# this was started in.
export PRIVATE_TMP_CWD="$cwd"
setup='keeps=$1; shift
exec 9</tmp
mount -t tmpfs -o mode=1777,nosuid,nodev private-tmp /tmp
while [ "$keeps" -gt 0 ]; do
  case $1 in
    /tmp) echo "private-tmp: cannot keep /tmp itself" >&2; exit 1 ;;
    /tmp/*) mkdir -p "$1" && mount --no-canonicalize --bind "/proc/self/fd/9/${1#/tmp/}" "$1" ;;
  esac
  shift
  keeps=$((keeps - 1))
done
exec 9<&-
cd "$PRIVATE_TMP_CWD"
unset PRIVATE_TMP_CWD'
if [ "$(id -u)" -eq 0 ]; then
  exec unshare --mount --propagation private sh -ec "$setup"'
exec "$@"' sh "$keeps" "$@"
fi
# An unprivileged user mounts as root of a user namespace of its own, then
# takes back its own user and group ids in a nested one.
PRIVATE_TMP_UID=$(id -u) PRIVATE_TMP_GID=$(id -g) exec unshare --user --map-root-user --mount --propagation private \
  sh -ec "$setup"'
uid=$PRIVATE_TMP_UID gid=$PRIVATE_TMP_GID
unset PRIVATE_TMP_UID PRIVATE_TMP_GID
exec unshare --user --map-user="$uid" --map-group="$gid" -- "$@"' sh "$keeps" "$@"
