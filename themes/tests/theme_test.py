#!/usr/bin/env python3
"""GTK loads the desktop's themes by name and draws with them.

    theme_test.py DATA_DIR

For Corvane and Corvane-Dark, as installed under DATA_DIR/themes, starts a
GTK program with GTK_THEME set to the theme (on the display of the
environment, see tests/headless.sh) and reads back the colours GTK draws
with: the window's background (light or dark) and the suggested button's,
which must be the accent colour the theme's style sheet defines. A theme
GTK cannot find falls back to plain Adwaita, whose suggested button is not
drawn in that colour: the check of a missing theme shows it.
"""
import os
import re
import subprocess
import sys

DATA_DIR = os.path.abspath(sys.argv[1])

PROBE = r'''
import warnings
warnings.simplefilter("ignore", DeprecationWarning)  # the plain reading of a background colour
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
window = Gtk.Window()
button = Gtk.Button(label="OK")
button.get_style_context().add_class("suggested-action")
window.add(button)
window.show_all()
def colour(widget):
    style = widget.get_style_context()
    text = style.get_background_color(style.get_state()).to_string()
    return ",".join(text[text.index("(") + 1:text.index(")")].split(",")[:3])
print(colour(window), colour(button))
'''

results = {"passed": 0, "failed": 0}


def check(ok, what):
    results["passed" if ok else "failed"] += 1
    print(("ok   " if ok else "FAIL ") + what)


def drawn(theme):
    env = dict(os.environ, GTK_THEME=theme, XDG_DATA_HOME=DATA_DIR)
    out = subprocess.run([sys.executable, "-c", PROBE], env=env, capture_output=True, text=True, timeout=30)
    window, button = out.stdout.split() if out.returncode == 0 and len(out.stdout.split()) == 2 else ("?", "?")
    return window, button, out.stderr


def rgb(text):
    return tuple(int(part) for part in text.split(","))


def accent_of(theme):
    with open(os.path.join(DATA_DIR, "themes", theme, "gtk-3.0", "gtk.css"), encoding="utf-8") as sheet:
        found = re.search(r"@define-color accent_color #([0-9a-fA-F]{6});", sheet.read())
    return tuple(int(found.group(1)[i:i + 2], 16) for i in (0, 2, 4)) if found else None


for theme, dark in (("Corvane", False), ("Corvane-Dark", True)):
    accent = accent_of(theme)
    check(accent is not None, "%s: its style sheet defines the accent colour" % theme)
    window, button, errors = drawn(theme)
    if window == "?":
        check(False, "%s: the probe ran: %s" % (theme, errors.strip()))
        continue
    brightness = sum(rgb(window)) / 3
    check(brightness < 100 if dark else brightness > 200,
          "%s: the window is %s: %s" % (theme, "dark" if dark else "light", window))
    check(rgb(button) == accent, "%s: the suggested button is the accent colour %s: %s" % (theme, accent, button))
    check(not errors.strip(), "%s: GTK loads it without a word: %r" % (theme, errors.strip()))

# The control: a theme that is not there is plain Adwaita.
window, button, _ = drawn("Corvane-Missing")
check(window != "?" and rgb(button) != accent_of("Corvane"), "a missing theme does not draw the accent colour: %s" % button)

print("%d passed, %d failed" % (results["passed"], results["failed"]))
sys.exit(1 if results["failed"] else 0)
