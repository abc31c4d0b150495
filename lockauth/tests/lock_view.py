"""What lockauth-lock shows, read through AT-SPI as a screen reader reads it.

    lock_view.py [SECONDS]

Prints one line per part of the prompt, in the order it is laid out:
time, date, title, prompt, field, caps, layout, status. Each is "name shown text", where
shown is 1 when the part is on screen and 0 when it is hidden, and the
field's text is its number of characters. Then "checking 1" while a check
runs (the field takes no input), "checking 0" otherwise; "echo 1" when the
field shows what is typed (PAM said it may), "echo 0" when it hides it;
"alert 1" while the status is a warning announced as an alert, else "alert 0";
"named TEXT", the field's accessible name, and "described TEXT", its
accessible description (what a screen reader reads out with it). Waits up to SECONDS (5) for the
lock to be published; prints nothing and exits 1 if it never is."""
import os
import sys
import time

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from atspi_walk import applications, descendants  # noqa: E402  (the suite's shared walk)

PARTS = ("time", "date", "title", "prompt", "field", "caps", "layout", "status")


def find_field():
    for app in applications("lockauth-lock"):
        for node in descendants(app):
            if node.getRole() in (pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY):
                return node
    return None


def main():
    deadline = time.monotonic() + (float(sys.argv[1]) if len(sys.argv) > 1 else 5)
    while True:
        try:
            field = find_field()
            if field is not None:
                parts = [child for child in field.parent if child is not None]
                lines = []
                for name, part in zip(PARTS, parts):
                    shown = int(part.getState().contains(pyatspi.STATE_SHOWING))
                    if part == field:
                        text = str(part.queryText().characterCount)
                        checking = int(not part.getState().contains(pyatspi.STATE_SENSITIVE))
                    else:
                        text = (part.name or "").replace("\n", " | ")
                    lines.append(f"{name} {shown} {text}")
                lines.append(f"checking {checking}")
                status = parts[len(PARTS) - 1] if len(parts) >= len(PARTS) else None
                lines.append(f"alert {int(status is not None and status.getRole() == pyatspi.ROLE_ALERT)}")
                lines.append(f"echo {int(field.getRole() != pyatspi.ROLE_PASSWORD_TEXT)}")
                lines.append("named " + (field.name or "").replace("\n", " | "))
                lines.append("described " + (field.description or "").replace("\n", " | "))
                print("\n".join(lines))
                return 0
        except Exception:  # the lock went away or changed while being read
            pass
        if time.monotonic() >= deadline:
            return 1
        time.sleep(0.1)


if __name__ == "__main__":
    sys.exit(main())
