#!/bin/sh
# tests/pam-stack.sh copies the modules a stack names, never links them: a
# stack whose host runs as another user (nobody, when the suite runs as
# root) reaches them even when they sit in a directory of mode 0700, as a
# build tree in root's own home does. And the values it is given are put in
# literally, whatever characters they hold.
#   pam_stack_test.sh TESTS_DIR
set -u
. "$1/lib.sh"
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
mkdir -m 700 "$t/home"
echo module >"$t/home/pam_matrix.so"
echo fault >"$t/home/pam_fault.so"
mkdir -m 755 "$t/stack"
"$1/pam-stack.sh" --matrix "$t/home/pam_matrix.so" --fault "$t/home/pam_fault.so" --set 'CODE=a&b|c\d' \
  "$t/stack" code "user:secret" || fail "pam-stack.sh failed"
for module in pam_matrix.so pam_fault.so; do
  expect "$module is a copy, not a link" test -f "$t/stack/modules/$module" -a ! -L "$t/stack/modules/$module"
done
expect "the stack names its copies" grep -q "$t/stack/modules/pam_matrix.so" "$t/stack/services/login"
expect "a value with & | and \\ is put in as it is" grep -qF 'code=a&b|c\d' "$t/stack/services/login"
if [ "$(id -u)" -eq 0 ]; then
  chmod 755 "$t"
  expect "nobody reads the copies while the originals are out of its reach" \
    setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c "cat '$t/stack/modules/pam_matrix.so' >/dev/null && ! cat '$t/home/pam_matrix.so' 2>/dev/null"
fi
finish
