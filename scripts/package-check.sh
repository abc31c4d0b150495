#!/bin/sh
# Builds the Debian packages, checks them with lintian, installs them on this
# machine and tries them as a user would: the welcome screen started from its
# desktop entry, and lockauth required by a stock lua5.3. Needs root.
set -eu
cd "$(dirname "$0")/.."
./scripts/deps.sh
sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
  debhelper dpkg-dev lintian >/dev/null

out=build/debs
rm -rf "$out" && mkdir -p "$out"
DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage -us -uc -b >"$out/build.log" 2>&1 || { tail -40 "$out/build.log"; exit 1; }
mv ../corvane-welcome-screen_*.deb ../corvane-welcome-screen-dbgsym_*.deb \
   ../lua-lockauth_*.deb ../lua-lockauth-dbgsym_*.deb \
   ../corvane-desktop_*.changes ../corvane-desktop_*.buildinfo "$out/"
lintian --fail-on error "$out"/corvane-desktop_*.changes
echo "packages: built, lintian reports no errors"

DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends --reinstall \
  "./$out/$(cd "$out" && ls corvane-welcome-screen_*.deb)" "./$out/$(cd "$out" && ls lua-lockauth_*.deb)" >/dev/null

entry=/usr/share/applications/corvane-welcome-screen.desktop
desktop-file-validate "$entry"
workdir=$(sed -n 's/^Path=//p' "$entry")
command=$(sed -n 's/^Exec=//p' "$entry")
HEADLESS_PROGRAMS=corvane-welcome-screen tests/headless.sh sh -eu -c '
  cd "$1"
  $2 &
  program=$!
  timeout 20 xdotool search --sync --onlyvisible --classname "^corvane-welcome\$" >/dev/null
  kill -0 "$program"
  kill "$program"
' sh "$workdir" "$command" 2>/dev/null
echo "installed welcome screen: started from its desktop entry in $workdir and showed its window"

# The installed module finds its installed helper: a check on a stack that
# lets everyone in (pam_wrapper, so the machine's own "login" is not asked).
services=$(mktemp -d)
echo 'auth required pam_permit.so' >"$services/login"
(cd / && env -u LUA_CPATH -u LUA_CPATH_5_3 -u LUA_PATH -u LUA_PATH_5_3 \
  LD_PRELOAD=libpam_wrapper.so PAM_WRAPPER=1 PAM_WRAPPER_SERVICE_DIR="$services" lua5.3 -e '
  local lockauth = require("lockauth")
  assert(type(lockauth.auth_current_user) == "function")
  assert(lockauth.start("any"):wait() == true, "the installed helper did not answer")
  assert(package.searchpath("lockauth.glib", package.path), "no lockauth.glib")
  print("installed lockauth: loaded from " .. package.searchpath("lockauth", package.cpath)
    .. ", its helper answered, lockauth.glib at " .. package.searchpath("lockauth.glib", package.path))') 2>/dev/null
rm -rf "$services"
sh lockauth/tests/sweep-pam-wrapper.sh
