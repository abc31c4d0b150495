#!/usr/bin/env python3
"""The welcome screen in every shipped language, read through AT-SPI.

    languages_test.py PROGRAM GLADE LOCALE_DIR POT LANG...

For each LANG, starts PROGRAM (built, with its catalogs in LOCALE_DIR) in a
scratch directory holding GLADE as ui/main.glade, with LANG=C.UTF-8 and
LANGUAGE=LANG, on the display and session bus of the environment (see
tests/headless.sh), and walks every page with the Return key alone:

- the window title and every text on every page are translated: no English
  text of the template POT is left;
- every page fits the 640x480 window (at the environment's GDK_DPI_SCALE);
- the buttons read in the language's direction: Next right of Back, or left
  of it in a right-to-left language;
- on every page, the Alt keys of the buttons shown and of Back and Next are
  all different, so that each of them presses its button;
- Return on the last page finishes cleanly: exit status 0, and the window
  manager restart was asked for (a recording stand-in for awesome-client).

Then, in Hebrew, which the program does not ship but GTK does, the window
still reads right to left: the text domain is set only once GTK has set up
the locale.
"""
import gettext
import os
import re
import shutil
import subprocess
import sys
import tempfile

import pyatspi

from atspi_pages import BUTTON_ROLES, STEP, descendants, find_window, page_count, wait_for_page
from catalog import template_msgids

PROGRAM, GLADE, LOCALE_DIR, POT = (os.path.abspath(a) for a in sys.argv[1:5])
LANGUAGES = sys.argv[5:]
RIGHT_TO_LEFT = {"ar", "he", "fa", "ur"}

results = {"passed": 0, "failed": 0}


def check(ok, what):
    results["passed" if ok else "failed"] += 1
    print(("ok   " if ok else "FAIL ") + what)
    return ok


def english_texts():
    """Every English text of the template, as a screen reader reads it."""
    return {text.replace("_", "").strip() for text in template_msgids(POT)}


def mnemonic(label):
    """The key of a label's Alt shortcut: the character after its underscore."""
    at = label.find("_")
    return label[at + 1].lower() if 0 <= at < len(label) - 1 else None


def extents(node):
    return node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)


def press_return():
    window = subprocess.run(["xdotool", "search", "--onlyvisible", "--classname", "^corvane-welcome$"],
                            capture_output=True, text=True).stdout.split()
    if window:
        subprocess.run(["xdotool", "windowfocus", "--sync", window[0], "key", "Return"], check=False)


def walk(lang, english, shipped=True):
    translation = gettext.translation("corvane-welcome-screen", LOCALE_DIR, languages=[lang], fallback=not shipped)
    # The buttons' labels, by the name a screen reader reads.
    labels = {}
    for msgid in template_msgids(POT):
        if "_" in msgid:
            label = translation.gettext(msgid)
            labels[label.replace("_", "")] = label
    scratch = tempfile.mkdtemp()
    os.makedirs(os.path.join(scratch, "ui"))
    os.makedirs(os.path.join(scratch, "bin"))
    # The shipped pages, but turned without the sliding transition, so that
    # each page has its final size as soon as it is shown.
    with open(GLADE, encoding="utf-8") as source, open(os.path.join(scratch, "ui", "main.glade"), "w", encoding="utf-8") as copy:
        copy.write(re.sub(r'<property name="transition-duration">\d+</property>',
                          '<property name="transition-duration">0</property>', source.read()))
    restart = os.path.join(scratch, "restart")
    with open(os.path.join(scratch, "bin", "awesome-client"), "w") as fake:
        fake.write("#!/bin/sh\ncat >>'%s'\n" % restart)
    os.chmod(os.path.join(scratch, "bin", "awesome-client"), 0o755)
    env = dict(os.environ, LANG="C.UTF-8", LANGUAGE=lang, PATH=os.path.join(scratch, "bin") + ":" + os.environ["PATH"])
    env.pop("LC_ALL", None)
    env.pop("LC_MESSAGES", None)
    program = subprocess.Popen([PROGRAM], cwd=scratch, env=env)
    try:
        window = find_window()
        if not check(window is not None, "%s: the window opens" % lang):
            return
        title = translation.gettext("Welcome to Corvane")
        if shipped:
            check(window.name == title and title not in english, "%s: the window title is translated: %r" % (lang, window.name))
            check(translation.gettext(STEP) != STEP, "%s: the step above the pages is translated" % lang)
        english_left, misfits, clashes = [], [], []
        pages = page_count(GLADE)
        for page in range(1, pages + 1):
            step = translation.gettext(STEP) % (page, pages)
            if wait_for_page(window, step) is None:
                check(False, "%s: page %d appears with its step %r" % (lang, page, step))
                return
            x, y, width, height = extents(window)
            if (width, height) != (640, 480):
                misfits.append("page %d: %dx%d" % (page, width, height))
            buttons = {}
            for node in descendants(window):
                texts = [node.name, node.description]
                english_left += ["page %d: %r" % (page, t) for t in texts
                                 if t and (t.strip() in english or t.startswith("Current Keyboard Language"))]
                if node.getRole() in BUTTON_ROLES and node.getState().contains(pyatspi.STATE_SHOWING):
                    buttons[node.name] = node
            keys = {}
            for name in buttons:
                key = mnemonic(labels.get(name, ""))
                if key is None:
                    continue
                if key in keys:
                    clashes.append("page %d: %r and %r both on Alt+%s" % (page, keys[key], labels[name], key))
                keys[key] = labels.get(name)
            back = buttons.get(translation.gettext("_Back").replace("_", ""))
            forward = buttons.get(translation.gettext("_Next").replace("_", ""))
            if page == 1 and check(back is not None and forward is not None, "%s: Back and Next found by their names" % lang):
                next_is_left = extents(forward)[0] < extents(back)[0]
                check(next_is_left == (lang in RIGHT_TO_LEFT),
                      "%s: Next is %s of Back" % (lang, "left" if lang in RIGHT_TO_LEFT else "right"))
            if not shipped:
                return
            press_return()
        check(not english_left, "%s: no English left: %s" % (lang, english_left))
        check(not clashes, "%s: every Alt key on a page is its own: %s" % (lang, clashes))
        check(not misfits, "%s: every page fits 640x480: %s" % (lang, misfits))
        try:
            status = program.wait(15)
        except subprocess.TimeoutExpired:
            status = None
        check(status == 0, "%s: Return on the last page finishes with status 0 (got %r)" % (lang, status))
        asked = open(restart).read() if os.path.exists(restart) else ""
        check(asked == "awesome.restart()\n", "%s: the window manager restart was asked for: %r" % (lang, asked))
    finally:
        if program.poll() is None:
            program.terminate()
            program.wait(10)
        shutil.rmtree(scratch, ignore_errors=True)


english = english_texts()
for lang in LANGUAGES:
    walk(lang, english)
walk("he", english, shipped=False)
print("%d passed, %d failed" % (results["passed"], results["failed"]))
sys.exit(1 if results["failed"] else 0)
