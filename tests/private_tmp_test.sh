#!/bin/sh
# tests/private-tmp.sh from a checkout under /tmp whose path has a space, as
# a newcomer's first clone often is: inside, the checkout, the build tree
# and the working directory are there at their own paths, nothing else of
# the real /tmp is, and nothing written to /tmp gets out. As root, the same
# again as an unprivileged user.
#   private_tmp_test.sh TESTS_DIR
set -u
. "$1/lib.sh"
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
chmod 755 "$t"
checkout="$t/a checkout"
build="$t/a build tree"
mkdir -p "$checkout/tests" "$build/sub"
cp "$1/private-tmp.sh" "$checkout/tests/"
echo source >"$checkout/marker"
echo build >"$build/marker"
echo outside >"$t/not kept"
chmod -R a+rX "$t"

inside() {  # inside [RUNNER...]: the checks, run inside by RUNNER
  (cd "$build/sub" && "$@" "$checkout/tests/private-tmp.sh" --keep "$build" sh -c '
    [ "$(cat "$1/marker")" = source ] || echo "the checkout is not visible"
    [ "$(cat "$2/marker")" = build ] || echo "the build tree is not visible"
    [ "$(pwd)" = "$2/sub" ] || echo "started in $(pwd), not in $2/sub"
    [ ! -e "$3/not kept" ] || echo "the rest of the real /tmp is visible"
    touch /tmp/written-inside || echo "/tmp cannot be written"
  ' sh "$checkout" "$build" "$t" 2>&1)
}
who=$(id -un)
said=$(inside)
expect "as $who, the checkout, the build tree and the working directory are there, nothing else: $said" test -z "$said"
expect "nothing written inside reaches the real /tmp" test ! -e /tmp/written-inside
if [ "$(id -u)" -eq 0 ]; then
  said=$(inside setpriv --reuid=nobody --regid=nogroup --clear-groups)
  expect "as nobody, the same: $said" test -z "$said"
fi
finish
