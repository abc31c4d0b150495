#!/bin/sh
# Runs a command against a PAM "login" stack of its own through pam_wrapper:
# writes the stack STACK (a template of tests/pam/) with PASSWORD for the
# current user into a scratch directory, and runs COMMAND with PAM_WRAPPER=1
# and PAM_WRAPPER_SERVICE_DIR set (the preload itself is the command's to
# choose: LD_PRELOAD, or AWESOME_PRELOAD for tests/awesome-session.sh).
# PAM_STACK_DIR names the directory, so that the command can write another
# stack there with tests/pam-stack.sh. Options go to tests/pam-stack.sh.
#   tests/with-pam.sh [--matrix MODULE] [--fault MODULE] STACK PASSWORD COMMAND...
set -eu
here=$(cd "$(dirname "$0")" && pwd)
options=
while :; do
  case ${1:-} in
    --matrix|--fault) options="$options $1 $2"; shift 2 ;;
    *) break ;;
  esac
done
stack=$1 password=$2
shift 2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
trap 'exit 143' TERM INT
# shellcheck disable=SC2086 # the options are words without spaces of their own
"$here/pam-stack.sh" $options "$dir" "$stack" "$(id -un):$password"
PAM_WRAPPER=1 PAM_WRAPPER_SERVICE_DIR=$dir/services PAM_STACK_DIR=$dir "$@"
