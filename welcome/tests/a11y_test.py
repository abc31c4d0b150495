#!/usr/bin/env python3
"""What a screen reader meets in the welcome screen, read through AT-SPI.

    a11y_test.py PROGRAM GLADE

Starts PROGRAM in a scratch directory holding GLADE as ui/main.glade (on the
display and session bus of the environment, see tests/headless.sh) and checks
the accessibility tree the program publishes. Only the phone tool is
installed (a stand-in), so the other setup buttons must say they cannot be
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

from atspi_pages import find_window, wait_for_page, wait_until

PROGRAM, GLADE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])

# The buttons a user must be able to find, by what they do.
EXPECTED_BUTTONS = {
    "Back", "Next", "Connect Online Accounts", "Set Up Face Sign-in", "Pair a Phone",
    "Open Accessibility Settings", "Change Keyboard Layouts", "Use Light Theme", "Use Dark Theme",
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
    phone_tool = os.path.join(scratch, "bin", "kdeconnect-app")
    with open(phone_tool, "w") as tool:
        tool.write("#!/bin/sh\n")
    os.chmod(phone_tool, 0o755)
    subprocess.run(["dconf", "write", "/org/mate/desktop/peripherals/keyboard/kbd/layouts", "['us', 'de']"], check=True)
    # Nothing is pressed here: the window manager is not there, and the phone tool does nothing.
    env = dict(os.environ, PATH=os.path.join(scratch, "bin") + ":" + os.environ["PATH"])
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
        for page in range(1, 9):
            step = "Step %d of 8" % page
            nodes = wait_for_page(window, step)
            if nodes is None:
                check(False, "page %d says where it stands (%r)" % (page, step))
                break
            pages += 1
            for node in nodes:
                if node.getRole() == pyatspi.ROLE_PUSH_BUTTON:
                    buttons.setdefault(node.name, node)
                elif node.getRole() == pyatspi.ROLE_LABEL:
                    labels.append(node)
                    if node.name == "Not installed" and node.getState().contains(pyatspi.STATE_VISIBLE):
                        notes[page] = True
            if page == 1:
                next_button = buttons["Next"]
                check(wait_until(lambda: next_button.getState().contains(pyatspi.STATE_FOCUSED)),
                      "Next has the keyboard focus when the window opens")
                check(not buttons["Back"].getState().contains(pyatspi.STATE_SENSITIVE),
                      "Back cannot be pressed on the first page")
            if page == 2:
                check(buttons["Back"].getState().contains(pyatspi.STATE_SENSITIVE), "Back can be pressed from page 2")
            if page == 8:
                check("Finish" in [n.name for n in nodes if n.getRole() == pyatspi.ROLE_PUSH_BUTTON],
                      "the last page's Next reads Finish")
            if page < 8:
                action = buttons["Next"].queryAction()
                action.doAction(0)
        check(pages == 8, "all eight pages were reached with Next")

        names = set(buttons)
        check(EXPECTED_BUTTONS <= names, "every action is a named button: missing %s" % sorted(EXPECTED_BUTTONS - names))
        check(all(name.strip() for name in names), "no button without a name")
        undescribed = sorted(name for name, b in buttons.items() if not b.description.strip())
        check(not undescribed, "every button describes what it does: %s" % undescribed)

        # The tools: only the phone's is there (the face setup also lacks its desktop entry).
        tools = {"Connect Online Accounts": 2, "Set Up Face Sign-in": 3, "Pair a Phone": 4,
                 "Open Accessibility Settings": 5, "Change Keyboard Layouts": 6}
        for name, page in tools.items():
            if name not in buttons:
                continue
            installed = name == "Pair a Phone"
            button = buttons[name]
            sensitive = button.getState().contains(pyatspi.STATE_SENSITIVE)
            check(sensitive == installed, "%s: %s" % (name, "can be pressed" if installed else "cannot be pressed"))
            said = button.description == "This tool is not installed."
            check(said != installed, "%s: its description says %s: %r" % (
                name, "what it does" if installed else "that the tool is not installed", button.description))
            check(notes.get(page, False) != installed, "%s: the page %s \"Not installed\"" % (
                name, "does not say" if installed else "says"))

        keylang = [l for l in labels if l.name.startswith("Current Keyboard Language: ")]
        check([l.name for l in keylang] == ["Current Keyboard Language: US, DE"],
              "under a parent that ignores SIGCHLD the label shows dconf's layouts: %r" % [l.name for l in keylang])
        check(len(keylang) == 1, "the keyboard label is on its page: %r" % [l.name for l in keylang])
        targets = []
        for relation in buttons["Change Keyboard Layouts"].getRelationSet() if "Change Keyboard Layouts" in buttons else []:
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
