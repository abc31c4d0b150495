#!/bin/sh
# Photographs every page of the welcome screen into build/screenshots/: in
# English light and dark (light-N.png, dark-N.png), in German and Arabic,
# one language of each direction (de-N.png, ar-N.png), and in Japanese and
# Chinese (ja-N.png, zh_CN-N.png), whose glyphs need fonts of their own;
# then on a machine without the setup tools, in English and Arabic
# (missing-N.png, missing-ar-N.png). Runs on a private X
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
  cd build/welcome
  for run in light dark de ar ja zh_CN missing missing-ar; do
    theme=Adwaita language=en path=$tools:$PATH
    case $run in
      dark) theme=Adwaita:dark ;;
      de|ar|ja|zh_CN) language=$run ;;
      missing) path=$PATH ;;
      missing-ar) path=$PATH language=ar ;;
    esac
    PATH=$path LANG=C.UTF-8 LANGUAGE=$language GTK_THEME=$theme ./corvane-welcome-screen &
    program=$!
    window=$(xdotool search --sync --onlyvisible --classname "^corvane-welcome\$" | head -n 1)
    pages=$(grep -c "Step [0-9]* of" ui/main.glade)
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
  done
' sh "$out" 2>/dev/null
