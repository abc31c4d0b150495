#!/bin/sh
# Photographs every page of the welcome screen into build/screenshots/: in
# English, with the desktop's light and dark themes in use as the settings
# daemon would set them (light-N.png, dark-N.png: the Appearance page shows
# the theme chosen), in German and Arabic,
# one language of each direction (de-N.png, ar-N.png), and in Japanese and
# Chinese (ja-N.png, zh_CN-N.png), whose glyphs need fonts of their own;
# then on a machine without the setup tools, in English and Arabic
# (missing-N.png, missing-ar-N.png), its themes missing too. Runs on a private X
# server and session bus, so it needs no display and leaves the desktop's
# settings alone. Expects a built tree.
set -eu
cd "$(dirname "$0")/.."
out=${SCREENSHOTS_DIR:-$(pwd)/build/screenshots}
mkdir -p "$out"

exec tests/headless.sh sh -eu -c '
  out=$1
  dconf write /org/mate/desktop/peripherals/keyboard/kbd/layouts "['"'us', 'de'"']"
  # The setup tools, "installed" as programs that do nothing.
  tools=$(mktemp -d)
  trap "rm -rf \"$tools\"" EXIT
  for tool in $(welcome/setup-tools.sh --all); do
    printf "#!/bin/sh\n" >"$tools/$tool"
    chmod +x "$tools/$tool"
  done
  # The desktop'"'"'s themes, from the build tree; GTK'"'"'s own settings name the one in use.
  themes="$(pwd)/build/share"
  mkdir -p "$XDG_CONFIG_HOME/gtk-3.0"
  pages=$(/usr/bin/python3 -c "import sys, xml.etree.ElementTree as tree
print(len(tree.parse(sys.argv[1]).getroot().find(\".//object[@id=\x27stack1\x27]\").findall(\"child\")))" welcome/ui/main.glade)
  cd build/welcome
  for run in light dark de ar ja zh_CN missing missing-ar; do
    theme=Adwaita language=en path=$tools:$PATH data=$themes
    case $run in
      light|dark)
        theme=
        printf "[Settings]\ngtk-theme-name=%s\n" "$([ "$run" = dark ] && echo Corvane-Dark || echo Corvane)" \
          >"$XDG_CONFIG_HOME/gtk-3.0/settings.ini" ;;
      de|ar|ja|zh_CN) language=$run ;;
      missing) path=$PATH data=$tools ;;
      missing-ar) path=$PATH data=$tools language=ar ;;
    esac
    PATH=$path LANG=C.UTF-8 LANGUAGE=$language XDG_DATA_HOME=$data env ${theme:+GTK_THEME=$theme} ./corvane-welcome-screen &
    program=$!
    window=$(xdotool search --sync --onlyvisible --classname "^corvane-welcome\$" | head -n 1)
    page=1
    while :; do
      sleep 0.6   # let the page transition finish
      import -window "$window" "$out/$run-$page.png"
      [ "$page" -eq "$pages" ] && break
      xdotool windowfocus --sync "$window" key Return
      page=$((page + 1))
    done
    kill "$program"
    wait "$program" 2>/dev/null || true
    rm -f "$XDG_CONFIG_HOME/gtk-3.0/settings.ini"
  done
' sh "$out" 2>/dev/null
