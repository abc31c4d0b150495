"""Reading the welcome window through AT-SPI, shared by the Python tests."""
import os
import sys
import time
from xml.etree import ElementTree

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from atspi_walk import applications, descendants  # noqa: E402  (the suite's shared walk)

# What a screen reader calls a button: the theme buttons toggle.
BUTTON_ROLES = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON)

# The label above the pages, as the program words it (then translated).
STEP = "Step %u of %u"


def page_count(glade):
    """The pages of a UI definition: the children of its stack "stack1"."""
    stack = ElementTree.parse(glade).getroot().find(".//object[@id='stack1']")
    return len(stack.findall("child"))


def find_window(seconds=20):
    """The welcome screen's window, once the program has published it."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        for app in applications("corvane-welcome-screen"):
            frames = [child for child in app if child is not None and child.getRole() == pyatspi.ROLE_FRAME]
            if frames:
                return frames[0]
        time.sleep(0.2)
    return None


def wait_for_page(window, step, seconds=10):
    """The nodes of the page whose step label reads `step`, once it is shown; None if it never is."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        nodes = list(descendants(window))
        if any(n.getRole() == pyatspi.ROLE_LABEL and n.name == step for n in nodes):
            return nodes
        time.sleep(0.1)
    return None


def wait_until(holds, seconds=5):
    """Whether `holds()` comes true within `seconds`: the window's state (focus,
    for one) reaches the accessibility tree some time after it is shown."""
    deadline = time.monotonic() + seconds
    while not holds():
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.1)
    return True
