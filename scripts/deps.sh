#!/bin/sh
# Installs what building, running and testing need, on Debian. Quiet and quick
# when everything is already there.
set -eu
packages="
  build-essential cmake pkg-config
  libgtk-3-dev libgtksourceview-4-dev libx11-dev libx11-xcb-dev libxcb1-dev libxcb-composite0-dev libxcb-xkb-dev libxcb-res0-dev libxcb-shape0-dev libxcb-dpms0-dev libxext-dev libxtst-dev libxfixes-dev
  liblua5.3-dev lua5.3 lua5.4 lua-lgi gir1.2-gtk-3.0 libpam0g-dev libpam-wrapper
  libgtest-dev mate-settings-daemon
  fonts-dejavu-core fonts-noto-cjk
  xvfb xauth xdotool x11-utils x11-xkb-utils x11-xserver-utils imagemagick dbus dbus-x11 dconf-cli dconf-service at-spi2-core adwaita-icon-theme awesome
  procps stress-ng valgrind python3 python3-pyatspi python3-gi locales gettext desktop-file-utils appstream luarocks dex
  clang-tidy cppcheck
"
missing=
for package in $packages; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing="$missing $package"
done
# Some images drop the translations of installed packages: the lock's test
# reads xkeyboard-config's German layout names.
reinstall=
[ -f /usr/share/locale/de/LC_MESSAGES/xkeyboard-config.mo ] || reinstall=xkb-data
[ -z "$missing$reinstall" ] && exit 0

sudo=
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "Missing packages:$missing $reinstall" >&2
    [ -z "$missing" ] || echo "As root, run: apt-get update && apt-get install --no-install-recommends$missing" >&2
    [ -z "$reinstall" ] || echo "As root, run: apt-get install --reinstall $reinstall" >&2
    exit 1
  fi
  sudo=sudo
fi
echo "Installing:$missing $reinstall"
$sudo apt-get update -qq
[ -z "$missing" ] || DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
[ -z "$reinstall" ] || DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --reinstall $reinstall >/dev/null
