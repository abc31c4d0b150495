#!/bin/sh
# Builds the Debian packages, checks them with lintian, installs them on this
# machine and tries them as a user would: the welcome screen started from its
# desktop entry, and lockauth required by a stock lua5.3. Needs root.
set -eu
cd "$(dirname "$0")/.."
./scripts/deps.sh
sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo
DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends \
  debhelper dpkg-dev lintian >/dev/null

out=build/debs
rm -rf "$out" && mkdir -p "$out"
DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage -us -uc -b >"$out/build.log" 2>&1 || { tail -40 "$out/build.log"; exit 1; }
mv ../corvane-welcome-screen_*.deb ../corvane-welcome-screen-dbgsym_*.deb ../corvane-gtk-theme_*.deb \
   ../lua-lockauth_*.deb ../lua-lockauth-dbgsym_*.deb ../lockauth-lock_*.deb ../lockauth-lock-dbgsym_*.deb \
   ../corvane-desktop_*.changes ../corvane-desktop_*.buildinfo "$out/"
debian/rules clean >/dev/null 2>&1  # the tree as it was: no debian/<package>/, no obj-*/
# Everything lintian reports, pedantic, informational and experimental tags
# included, is either mended or overridden with its reason in debian/.
lintian -E -I --pedantic --fail-on error,warning,info,pedantic,experimental "$out"/corvane-desktop_*.changes
echo "packages: built, lintian reports nothing"
# The packages' version is the project's (the top-level CMakeLists.txt).
project=$(sed -n 's/^project(corvane-desktop VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
changelog=$(dpkg-parsechangelog -SVersion)
[ "${changelog%%-*}" = "$project" ] || { echo "debian/changelog says $changelog, the project $project" >&2; exit 1; }

# Packaged as Debian packages Lua libraries: named for every Lua version it
# serves, needing no interpreter of its own, with its README and example.
lua_deb=$out/$(cd "$out" && ls lua-lockauth_*.deb)
dpkg-deb -f "$lua_deb" Provides | grep -qx 'lua5.3-lockauth' || { echo "lua-lockauth does not provide lua5.3-lockauth" >&2; exit 1; }
if dpkg-deb -f "$lua_deb" Depends | tr ',' '\n' | grep -q '^ *lua5'; then
  echo "lua-lockauth depends on a Lua interpreter: $(dpkg-deb -f "$lua_deb" Depends)" >&2; exit 1
fi
dpkg-deb -c "$lua_deb" | grep '/usr/share/doc/lua-lockauth/README' >/dev/null || { echo "lua-lockauth ships no README" >&2; exit 1; }
lock_deb=$out/$(cd "$out" && ls lockauth-lock_*.deb)
dpkg-deb -c "$lock_deb" | grep '/usr/share/doc/lockauth-lock/examples/rc-lock.lua' >/dev/null || { echo "lockauth-lock ships no rc.lua example" >&2; exit 1; }
dpkg-deb -c "$lock_deb" | grep '/usr/share/lua/5.3/lockauth/awesome.lua' >/dev/null || { echo "lockauth-lock ships no lockauth.awesome" >&2; exit 1; }
for deb in "$out"/*.deb; do
  case $deb in *dbgsym*) continue ;; esac
  dir=$(mktemp -d)
  dpkg-deb -x "$deb" "$dir"
  find "$dir" -type f \( -name '*.so' -o -perm -u+x \) | while read -r file; do
    if readelf -h "$file" >/dev/null 2>&1 && ! readelf -d "$file" | grep -q 'BIND_NOW\|FLAGS.*NOW'; then
      echo "not linked with -z now: ${file#"$dir"}" >&2; exit 1
    fi
  done
  rm -rf "$dir"
done
echo "packages: Lua library conventions kept, everything linked with -z now"

# Installed from the tree, everything goes under the prefix it is told.
cmake -S . -B build >/dev/null
cmake --build build --parallel "$(nproc)" >/dev/null
prefix=$(mktemp -d)
log=$(cmake --install build --prefix "$prefix/usr/local" 2>&1)
outside=$(echo "$log" | sed -n 's/^-- \(Installing\|Up-to-date\): //p' | grep -v "^$prefix/usr/local/" || true)
[ -z "$outside" ] || { echo "cmake --install wrote outside its prefix: $outside" >&2; exit 1; }
for file in lib/lua/5.3/lockauth.so lib/lua/5.3/lockauth/lockauth-check share/lua/5.3/lockauth/glib.lua bin/corvane-welcome-screen \
            bin/lockauth-lock libexec/lockauth/lockauth-lock-prompt share/lua/5.3/lockauth/awesome.lua etc/pam.d/lockauth-lock; do
  [ -e "$prefix/usr/local/$file" ] || { echo "cmake --install put no $file under its prefix" >&2; exit 1; }
done
rm -rf "$prefix"
echo "install from the tree: everything under its prefix, Lua's own directories for the modules"

DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends --reinstall \
  "./$out/$(cd "$out" && ls corvane-welcome-screen_*.deb)" "./$out/$(cd "$out" && ls lua-lockauth_*.deb)" \
  "./$out/$(cd "$out" && ls lockauth-lock_*.deb)" >/dev/null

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

# Its autostart entry opens it at a first login; from any other directory
# (a shell in the home directory) it opens the installed UI.
# It opens only in the desktop's own sessions (OnlyShowIn=X-Corvane;, which
# corvane.session runs autostart entries for); both entries validate.
autostart=/etc/xdg/autostart/corvane-welcome-screen.desktop
grep -qx 'OnlyShowIn=X-Corvane;' "$autostart" || { echo "the autostart entry opens outside the desktop" >&2; exit 1; }
desktop-file-validate "$entry" "$autostart"
rest=$(mktemp --suffix=.desktop)
grep -vx 'OnlyShowIn=X-Corvane;' "$autostart" >"$rest"
cmp -s "$entry" "$rest" || { echo "the autostart entry is not the menu's entry" >&2; rm -f "$rest"; exit 1; }
rm -f "$rest"
[ -f /usr/share/icons/hicolor/scalable/apps/org.corvane.welcome_screen.svg ] || { echo "no icon installed" >&2; exit 1; }
home=$(mktemp -d)
HEADLESS_PROGRAMS=corvane-welcome-screen tests/headless.sh sh -eu -c '
  cd "$1"
  corvane-welcome-screen &
  program=$!
  timeout 20 xdotool search --sync --onlyvisible --classname "^corvane-welcome\$" >/dev/null
  kill -0 "$program"
  kill "$program"
' sh "$home" 2>/dev/null
rm -rf "$home"
echo "installed welcome screen: autostart entry in place, opened its installed UI from another directory"

# The installed module finds its installed helper: a check on a stack that
# lets everyone in (pam_wrapper, in a /tmp of its own, so the machine's own
# "login" is not asked).
pam=$(mktemp -d)
tests/pam-stack.sh "$pam" permit "$(id -un):any"
(root=$(pwd) && cd / && "$root/tests/private-tmp.sh" --keep "$pam" env -u LUA_CPATH -u LUA_CPATH_5_3 -u LUA_PATH -u LUA_PATH_5_3 \
  LD_PRELOAD=libpam_wrapper.so PAM_WRAPPER=1 PAM_WRAPPER_SERVICE_DIR="$pam/services" lua5.3 -e '
  local lockauth = require("lockauth")
  assert(type(lockauth.auth_current_user) == "function")
  assert(lockauth.start("any"):wait() == true, "the installed helper did not answer")
  assert(package.searchpath("lockauth.glib", package.path), "no lockauth.glib")
  print("installed lockauth: loaded from " .. package.searchpath("lockauth", package.cpath)
    .. ", its helper answered, lockauth.glib at " .. package.searchpath("lockauth.glib", package.path))') 2>/dev/null
rm -rf "$pam"

# The lock's own PAM service is installed, as a configuration file.
[ -f /etc/pam.d/lockauth-lock ] || { echo "no /etc/pam.d/lockauth-lock installed" >&2; exit 1; }
dpkg-query -W -f='${Conffiles}' lockauth-lock | grep -q '/etc/pam.d/lockauth-lock' ||
  { echo "/etc/pam.d/lockauth-lock is not a configuration file of lockauth-lock" >&2; exit 1; }
echo "installed lockauth-lock: /etc/pam.d/lockauth-lock in place: $(grep -v '^#' /etc/pam.d/lockauth-lock)"

# The installed lock finds the installed helper, and checks through its own
# service: locked, then unlocked by the password on a stack of that name
# that lets everyone in, while "login" lets nobody in.
pam=$(mktemp -d)
tests/pam-stack.sh "$pam" deny
tests/pam-stack.sh --service lockauth-lock "$pam" permit "$(id -un):any"
tests/private-tmp.sh --keep "$pam" env LD_PRELOAD=libpam_wrapper.so PAM_WRAPPER=1 PAM_WRAPPER_SERVICE_DIR="$pam/services" \
  HEADLESS_PROGRAMS="lockauth-lock mkfifo" tests/headless.sh sh -eu -c '
  # Up (covered, keyboard and pointer held) once it closes the sleep descriptor.
  mkfifo "$1/up"
  (exec 9>"$1/up"; XSS_SLEEP_LOCK_FD=9 exec lockauth-lock) & lock=$!
  timeout 20 cat "$1/up" >/dev/null
  xdotool type any; xdotool key Return
  timeout 20 sh -c "while kill -0 $lock 2>/dev/null; do sleep 0.1; done" || {
    echo "the installed lock did not unlock" >&2
    pkill -KILL -P "$lock"; kill -KILL "$lock"; exit 1
  }
  wait "$lock"
' sh "$pam" 2>/dev/null
rm -rf "$pam"
echo "installed lockauth-lock: locked, and unlocked through the installed helper"

# With AUTOPKGTEST=1, the package's autopkgtest too: the tree's lock test
# against the installed lock (a minute more, so not in every CI run).
if [ "${AUTOPKGTEST:-0}" = 1 ]; then
  work=$(mktemp -d)
  AUTOPKGTEST_TMP=$work debian/tests/lock >"$out/autopkgtest.log" 2>&1 || { grep -v '^ok' "$out/autopkgtest.log" | tail -30; rm -rf "$work"; exit 1; }
  rm -rf "$work"
  echo "autopkgtest lock: $(tail -n 1 "$out/autopkgtest.log")"
fi

# The themes, installed: GTK loads each by name and draws with it; purged,
# they leave nothing behind.
DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends --reinstall \
  "./$out/$(cd "$out" && ls corvane-gtk-theme_*.deb)" >/dev/null
tests/headless.sh /usr/bin/python3 themes/tests/theme_test.py /usr/share >"$out/themes.log" 2>&1 || { cat "$out/themes.log"; exit 1; }
DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 purge -y -qq corvane-gtk-theme >/dev/null
[ ! -e /usr/share/themes/Corvane ] && [ ! -e /usr/share/themes/Corvane-Dark ] || { echo "themes left after purge" >&2; exit 1; }
echo "installed themes: GTK loads Corvane and Corvane-Dark and draws with their accent colour; purged, nothing left"

# Purged, the welcome screen leaves nothing behind, its autostart entry (a
# configuration file) included.
files=$(dpkg -L corvane-welcome-screen | while read -r file; do if [ -f "$file" ]; then echo "$file"; fi; done)
DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 purge -y -qq corvane-welcome-screen >/dev/null
left=$(for file in $files; do if [ -e "$file" ]; then echo "$file"; fi; done)
[ -z "$left" ] || { echo "left after purge: $left" >&2; exit 1; }
echo "purged welcome screen: nothing left"

# Purged, the lock and the module leave nothing behind either (the lock's
# PAM service, a configuration file, included): a machine the check ran on
# is as it was.
files=$(for package in lockauth-lock lua-lockauth; do dpkg -L "$package"; done | while read -r file; do if [ -f "$file" ]; then echo "$file"; fi; done)
DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 purge -y -qq lockauth-lock lua-lockauth >/dev/null
left=$(for file in $files; do if [ -e "$file" ]; then echo "$file"; fi; done)
[ -z "$left" ] || { echo "left after purge: $left" >&2; exit 1; }
echo "purged lockauth-lock and lua-lockauth: nothing left"
