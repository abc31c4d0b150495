"""Walking what programs publish through AT-SPI, as a screen reader does;
shared by the Python tests of the welcome screen and of the lock."""
import pyatspi


def descendants(node):
    """Every node below `node`, depth first."""
    for child in node:
        if child is None:
            continue
        yield child
        yield from descendants(child)


def applications(name):
    """The applications on the desktop that publish themselves as `name`."""
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == name:
            yield app
