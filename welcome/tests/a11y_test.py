#!/usr/bin/env python3
"""What a screen reader meets in the welcome screen, read through AT-SPI.

    a11y_test.py PROGRAM GLADE

Starts PROGRAM in a scratch directory holding GLADE as ui/main.glade (on the
display and session bus of the environment, see tests/headless.sh) and checks
the accessibility tree the program publishes. Only the phone tool and the
window manager's client are installed (stand-ins), and only the light theme,
so the other setup buttons and the dark theme's must say they cannot be
used; and the program is started by a parent that ignores SIGCHLD, as some
session starters do, so the keyboard label shows that the program still sees
dconf's exit status.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile

import pyatspi

from atspi_pages import BUTTON_ROLES, STEP, find_window, page_count, wait_for_page, wait_until

PROGRAM, GLADE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])

# The buttons a user must be able to find, by what they do.
EXPECTED_BUTTONS = {
    "Back", "Next", "Connect Online Accounts", "Set Up Face Sign-in", "Pair a Phone",
    "Open Accessibility Settings", "Open Keyboard Preferences", "Use Light Theme", "Use Dark Theme",
    "Show All Shortcuts", "Accessibility",
}

results = {"passed": 0, "failed": 0}


def check(ok, what):
    results["passed" if ok else "failed"] += 1
    print(("ok   " if ok else "FAIL ") + what)


def main():
    scratch = tempfile.mkdtemp()
    os.makedirs(os.path.join(scratch, "ui"))
    shutil.copy(GLADE, os.path.join(scratch, "ui", "main.glade"))
    os.makedirs(os.path.join(scratch, "bin"))
    for name in ("kdeconnect-app", "awesome-client"):
        with open(os.path.join(scratch, "bin", name), "w") as tool:
            tool.write("#!/bin/sh\n")
        os.chmod(os.path.join(scratch, "bin", name), 0o755)
    # Of the desktop's two themes only the light one is installed, in the
    # user's data directory. The system's data directories are seen through
    # one of links to all they hold but their themes.
    light = os.path.join(scratch, "data", "themes", "Corvane", "gtk-3.0")
    os.makedirs(light)
    open(os.path.join(light, "gtk.css"), "w").close()
    system = os.path.join(scratch, "system")
    os.makedirs(system)
    for data_dir in os.environ.get("XDG_DATA_DIRS", "/usr/local/share:/usr/share").split(":"):
        if os.path.isdir(data_dir):
            for name in os.listdir(data_dir):
                if name != "themes" and not os.path.lexists(os.path.join(system, name)):
                    os.symlink(os.path.join(data_dir, name), os.path.join(system, name))
    subprocess.run(["dconf", "write", "/org/mate/desktop/peripherals/keyboard/kbd/layouts", "['us', 'de']"], check=True)
    # Nothing is pressed here: the window manager is not there, and the phone tool does nothing.
    env = dict(os.environ, PATH=os.path.join(scratch, "bin") + ":" + os.environ["PATH"], HOME=scratch,
               XDG_DATA_HOME=os.path.join(scratch, "data"), XDG_DATA_DIRS=system)
    program = subprocess.Popen([PROGRAM], cwd=scratch, env=env,
                               preexec_fn=lambda: signal.signal(signal.SIGCHLD, signal.SIG_IGN))
    try:
        window = find_window()
        check(window is not None, "the program publishes an accessible application with a window")
        if window is None:
            return
        frames = [child for child in window.parent if child.getRole() == pyatspi.ROLE_FRAME]
        check(len(frames) == 1 and frames[0].name == "Welcome to Corvane",
              "one window, named for what it is: %r" % [f.name for f in frames])

        # Only the visible page is in the tree: walk the pages with Next, as a
        # screen-reader user would, and gather what each one shows.
        buttons, labels, pages, notes = {}, [], 0, {}
        count = page_count(GLADE)
        check(count == 9, "nine pages: %d" % count)
        for page in range(1, count + 1):
            step = STEP % (page, count)
            nodes = wait_for_page(window, step)
            if nodes is None:
                check(False, "page %d says where it stands (%r)" % (page, step))
                break
            pages += 1
            for node in nodes:
                if node.getRole() in BUTTON_ROLES:
                    buttons.setdefault(node.name, node)
                elif node.getRole() == pyatspi.ROLE_LABEL:
                    labels.append(node)
                    if node.name == "Not installed" and node.getState().contains(pyatspi.STATE_VISIBLE):
                        notes[page] = notes.get(page, 0) + 1
            if page == 1:
                next_button = buttons["Next"]
                check(wait_until(lambda: next_button.getState().contains(pyatspi.STATE_FOCUSED)),
                      "Next has the keyboard focus when the window opens")
                check(not buttons["Back"].getState().contains(pyatspi.STATE_SENSITIVE),
                      "Back cannot be pressed on the first page")
            if page == 2:
                check(buttons["Back"].getState().contains(pyatspi.STATE_SENSITIVE), "Back can be pressed from page 2")
            if page == count:
                check("Finish" in [n.name for n in nodes if n.getRole() == pyatspi.ROLE_PUSH_BUTTON],
                      "the last page's Next reads Finish")
            shown = [n for n in nodes if n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == "Accessibility"
                     and n.getState().contains(pyatspi.STATE_SHOWING)]
            check(len(shown) == 1, "page %d: the accessibility button is in the navigation bar" % page)
            if page < count:
                action = buttons["Next"].queryAction()
                action.doAction(0)
        check(pages == count, "all %d pages were reached with Next" % count)

        names = set(buttons)
        check(EXPECTED_BUTTONS <= names, "every action is a named button: missing %s" % sorted(EXPECTED_BUTTONS - names))
        check(all(name.strip() for name in names), "no button without a name")
        undescribed = sorted(name for name, b in buttons.items() if not b.description.strip())
        check(not undescribed, "every button describes what it does: %s" % undescribed)

        # The themes: only the light one is there.
        for name, installed in (("Use Light Theme", True), ("Use Dark Theme", False)):
            if name not in buttons:
                continue
            button = buttons[name]
            check(button.getState().contains(pyatspi.STATE_SENSITIVE) == installed,
                  "%s: %s" % (name, "can be pressed" if installed else "cannot be pressed"))
            said = button.description == "This theme is not installed."
            check(said != installed, "%s: its description says %s: %r" % (
                name, "what it does" if installed else "that the theme is not installed", button.description))
        check(notes.get(8) == 1, "the Appearance page says \"Not installed\" once, under the dark theme's button")

        # The tools: only the phone's and the window manager's client are
        # there (the face setup also lacks its desktop entry).
        tools = {"Show All Shortcuts": 2, "Connect Online Accounts": 3, "Set Up Face Sign-in": 4, "Pair a Phone": 5,
                 "Open Accessibility Settings": 6, "Open Keyboard Preferences": 7}
        for name, page in tools.items():
            if name not in buttons:
                continue
            installed = name in ("Pair a Phone", "Show All Shortcuts")
            button = buttons[name]
            sensitive = button.getState().contains(pyatspi.STATE_SENSITIVE)
            check(sensitive == installed, "%s: %s" % (name, "can be pressed" if installed else "cannot be pressed"))
            said = button.description == "This tool is not installed."
            check(said != installed, "%s: its description says %s: %r" % (
                name, "what it does" if installed else "that the tool is not installed", button.description))
            check(bool(notes.get(page)) != installed, "%s: the page %s \"Not installed\"" % (
                name, "does not say" if installed else "says"))

        keylang = [l for l in labels if l.name.startswith("Current Keyboard Language: ")]
        check([l.name for l in keylang] == ["Current Keyboard Language: US, DE"],
              "under a parent that ignores SIGCHLD the label shows dconf's layouts: %r" % [l.name for l in keylang])
        check(len(keylang) == 1, "the keyboard label is on its page: %r" % [l.name for l in keylang])
        targets = []
        for relation in buttons["Open Keyboard Preferences"].getRelationSet() if "Open Keyboard Preferences" in buttons else []:
            if relation.getRelationType() == pyatspi.RELATION_DESCRIBED_BY:
                targets += [relation.getTarget(i).name for i in range(relation.getNTargets())]
        check(bool(keylang) and keylang[0].name in targets,
              "the keyboard button is described by the keyboard label: %r" % targets)
    finally:
        program.terminate()
        program.wait(10)
        shutil.rmtree(scratch, ignore_errors=True)


main()
print("%d passed, %d failed" % (results["passed"], results["failed"]))
sys.exit(1 if results["failed"] else 0)
