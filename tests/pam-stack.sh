#!/bin/sh
# Writes a PAM "login" stack (or the service --service names) from one of
# the templates in tests/pam/ into DIR, for pam_wrapper
# (PAM_WRAPPER_SERVICE_DIR=DIR/services):
#   DIR/services/login   the template, with its words filled in
#   DIR/services/other   a stack that refuses everyone
#   DIR/passdb           pam_matrix's passwords: one USER:PASSWORD each
#   DIR/tally/           scratch for the modules that keep state
#   DIR/modules/         the modules the stack names by path
# The modules are named through copies in DIR/modules, so that a path with a
# space in it (PAM splits its lines at spaces) never reaches the stack; DIR
# itself must have none. The template's words: @MATRIX@ (pam_matrix), @FAULT@ (the
# tests' misbehaving module), @PASSDB@, @TALLY@, @DIR@, and any NAME given
# with --set NAME=VALUE as @NAME@.
#   tests/pam-stack.sh [--matrix MODULE] [--fault MODULE] [--service NAME] [--set NAME=VALUE]... DIR STACK [USER:PASSWORD]...
set -eu
templates=$(cd "$(dirname "$0")/pam" && pwd)
matrix= fault= sets= service=login
while :; do
  case ${1:-} in
    --matrix) matrix=$2; shift 2 ;;
    --service) service=$2; shift 2 ;;
    --fault) fault=$2; shift 2 ;;
    --set) sets="$sets$2
"; shift 2 ;;
    *) break ;;
  esac
done
dir=$1 stack=$2
shift 2
case $dir in *[[:space:]]*) echo "pam-stack: $dir: a stack's directory must have no space in its path" >&2; exit 1 ;; esac
[ -f "$templates/$stack.pam" ] || { echo "pam-stack: no stack $stack in $templates" >&2; exit 1; }
[ -n "$matrix" ] || matrix=$(pkg-config --variable=modules pam_wrapper)/pam_matrix.so

mkdir -p "$dir/services" "$dir/tally" "$dir/modules"
# Copied, not linked: a stack whose host runs as another user (nobody) must
# reach its modules, and the build tree may be in a home of mode 0700.
cp -f "$matrix" "$dir/modules/pam_matrix.so"
[ -z "$fault" ] || cp -f "$fault" "$dir/modules/pam_fault.so"
: >"$dir/passdb"
for entry in "$@"; do
  printf '%s:%s:%s\n' "${entry%%:*}" "${entry#*:}" "$service" >>"$dir/passdb"
done
# lit TEXT: TEXT as a sed replacement that stands for itself (\, | and & escaped).
lit() { printf '%s' "$1" | sed 's/[\\|&]/\\&/g'; }
d=$(lit "$dir")
script="s|@MATRIX@|$d/modules/pam_matrix.so|g; s|@FAULT@|$d/modules/pam_fault.so|g
s|@PASSDB@|$d/passdb|g; s|@TALLY@|$d/tally|g; s|@DIR@|$d|g"
while IFS= read -r set; do
  [ -n "$set" ] || continue
  case ${set%%=*} in
    ''|*[!A-Z_]*) echo "pam-stack: --set $set: the name must be capitals and underscores" >&2; exit 2 ;;
  esac
  script="$script; s|@${set%%=*}@|$(lit "${set#*=}")|g"
done <<EOF2
$sets
EOF2
sed "$script" "$templates/$stack.pam" >"$dir/services/$service"
if grep -q '@[A-Z]*@' "$dir/services/$service"; then
  echo "pam-stack: $stack: words left unfilled: $(grep -o '@[A-Z]*@' "$dir/services/$service" | sort -u | tr '\n' ' ')" >&2
  exit 1
fi
echo 'auth required pam_deny.so' >"$dir/services/other"
