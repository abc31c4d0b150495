#!/bin/sh
# The tree installed under another prefix than the configured one: the menu's
# entry starts the program where its UI is, the autostart entry is the same
# text but for OnlyShowIn=X-Corvane; (the desktop's own name, which
# corvane.session runs autostart entries for), neither carries a comment
# meant for translators, both are valid and
# translated, the icon is there in the hicolor theme, and the AppStream
# metadata and the catalogs come along.
#   install_test.sh CMAKE BUILD_DIR "LANG..."
set -eu
cmake=$1 build=$2 languages=$3
. "$(dirname "$0")/../../tests/lib.sh"
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT

DESTDIR="$t" "$cmake" --install "$build" --prefix /opt/corvane >/dev/null
root=$t/opt/corvane
entry=$root/share/applications/corvane-welcome-screen.desktop
autostart=$root/etc/xdg/autostart/corvane-welcome-screen.desktop

grep -qx 'Path=/opt/corvane/share/corvane-welcome-screen' "$entry" || fail "the menu entry does not start the program in its data directory"
grep -qx 'OnlyShowIn=X-Corvane;' "$autostart" || fail "the autostart entry opens the welcome outside the desktop"
! grep -q '^OnlyShowIn' "$entry" || fail "the menu's entry is shown only in the desktop"
grep -vx 'OnlyShowIn=X-Corvane;' "$autostart" >"$t/autostart-rest.desktop"
cmp -s "$entry" "$t/autostart-rest.desktop" || fail "the autostart entry is not the menu's entry"
for file in "$entry" "$autostart"; do
  desktop-file-validate "$file" || fail "$file is not a valid desktop entry"
  ! grep -q '^#' "$file" || fail "$file carries comments: $(grep '^#' "$file")"
  grep -qx 'Icon=org.corvane.welcome_screen' "$file" || fail "$file does not use the program's icon"
  for lang in $languages; do for key in Name Comment Keywords; do
    grep -q "^$key\[$lang\]=" "$file" || fail "$file has no $key[$lang]"
  done; done
done
test -f "$root/share/icons/hicolor/scalable/apps/org.corvane.welcome_screen.svg" || fail "no scalable icon"
test -f "$root/share/icons/hicolor/48x48/apps/org.corvane.welcome_screen.png" || fail "no 48x48 icon for menus that want one"

metainfo=$root/share/metainfo/org.corvane.welcome_screen.metainfo.xml
appstreamcli validate --no-net --pedantic "$metainfo" >/dev/null || fail "the AppStream metadata is not valid"
# Nothing in it points at a place that does not exist (a validation on the net would fail).
! grep -q '\.invalid' "$metainfo" || fail "the AppStream metadata names a placeholder address"
grep -q '<icon type="stock">org.corvane.welcome_screen</icon>' "$metainfo" || fail "the AppStream metadata names no icon"
for lang in $languages; do
  grep -q "<name xml:lang=.$lang.>" "$metainfo" || fail "the AppStream metadata has no $lang name"
  test -f "$root/share/locale/$lang/LC_MESSAGES/corvane-welcome-screen.mo" || fail "no $lang catalog"
done
test -f "$root/share/corvane-welcome-screen/ui/main.glade" || fail "no UI file"

[ "$failed" -gt 0 ] || pass "installed under another prefix: entries, icon, metadata, catalogs and UI all in place"

# Installed and undone as the README says, under a prefix (with a space)
# that has empty directories of its own before, as Debian's /usr/local has:
# those stay, and nothing else of the install does.
prefix="$t/usr local"
mkdir -p "$prefix/games" "$prefix/share/man" "$prefix/share/lua/5.3" "$prefix/lib"
(cd "$t" && find "usr local" | sort) >"$t/before"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
test -f "$prefix/share/lua/5.3/corvane/session.lua" || fail "the tree did not install under $prefix"
xargs -d '\n' rm -f <"$build/install_manifest.txt"
sort -r "$build/install_made_dirs.txt" | xargs -r -d '\n' rmdir --ignore-fail-on-non-empty
(cd "$t" && find "usr local" | sort) >"$t/after"
if cmp -s "$t/before" "$t/after"; then
  pass "undone as the README says: the directories there before stay, and nothing else is left"
else
  fail "undone as the README says, the prefix differs from before: $(diff "$t/before" "$t/after" | grep '^[<>]' | head -n 5)"
fi
finish
