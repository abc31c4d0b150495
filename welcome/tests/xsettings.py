#!/usr/bin/python3
"""What the display's XSETTINGS manager announces, read from the X server as
GTK reads it: the owner of the selection _XSETTINGS_S<screen> and its
_XSETTINGS_SETTINGS property.

  xsettings.py NAME   prints the string setting NAME (as Net/ThemeName);
                      exits 1 with "no XSETTINGS manager" on standard error
                      when nobody owns the selection, 2 when the manager
                      announces no such string.
"""
import ctypes
import ctypes.util
import struct
import sys

ANY_PROPERTY_TYPE = 0
SUCCESS = 0
TYPE_STRING = 1


def manager_settings():
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultScreen.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XGetSelectionOwner.restype = ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XGetWindowProperty.argtypes = [
        ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
        ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
        ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
    x11.XFree.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("xsettings.py: cannot open the display")
    screen = x11.XDefaultScreen(display)
    selection = x11.XInternAtom(display, b"_XSETTINGS_S%d" % screen, 0)
    owner = x11.XGetSelectionOwner(display, selection)
    if not owner:
        return None
    prop = x11.XInternAtom(display, b"_XSETTINGS_SETTINGS", 0)
    kind, fmt = ctypes.c_ulong(), ctypes.c_int()
    count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
    if x11.XGetWindowProperty(display, owner, prop, 0, 1 << 20, 0, ANY_PROPERTY_TYPE, ctypes.byref(kind),
                              ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(after),
                              ctypes.byref(data)) != SUCCESS or not data:
        return {}
    raw = ctypes.string_at(data, count.value)
    x11.XFree(data)
    return parse(raw)


def parse(raw):
    """The string settings of an _XSETTINGS_SETTINGS value (integers and
    colours are skipped)."""
    order = "<" if raw[0] == 0 else ">"
    _, items = struct.unpack_from(order + "II", raw, 4)
    at, strings = 12, {}
    for _ in range(items):
        kind, length = struct.unpack_from(order + "BxH", raw, at)
        at += 4
        name = raw[at:at + length].decode()
        at += (length + 3) & ~3
        at += 4  # the serial of its last change
        if kind == TYPE_STRING:
            (size,) = struct.unpack_from(order + "I", raw, at)
            at += 4
            strings[name] = raw[at:at + size].decode()
            at += (size + 3) & ~3
        elif kind == 0:  # an integer
            at += 4
        else:  # a colour: four 16-bit channels
            at += 8
    return strings


def main():
    settings = manager_settings()
    if settings is None:
        sys.exit("no XSETTINGS manager")
    if sys.argv[1] not in settings:
        print("the XSETTINGS manager announces no %s" % sys.argv[1], file=sys.stderr)
        sys.exit(2)
    print(settings[sys.argv[1]])


if __name__ == "__main__":
    main()
