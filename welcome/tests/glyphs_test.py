#!/usr/bin/env python3
"""Every text of the welcome screen shows in every shipped language: laid out
with Pango in the font GTK uses, in the language's own script settings, no
character is drawn as an empty box for want of a font.

    glyphs_test.py LOCALE_DIR POT LANG...

Needs a display (tests/headless.sh), for GTK's font setting.
"""
import gettext
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Pango", "1.0")
gi.require_version("PangoCairo", "1.0")
from gi.repository import Gtk, Pango, PangoCairo  # noqa: E402

from catalog import template_msgids  # noqa: E402

LOCALE_DIR, POT = sys.argv[1:3]
LANGUAGES = sys.argv[3:]


font = Pango.FontDescription.from_string(Gtk.Settings.get_default().props.gtk_font_name)
font_map = PangoCairo.FontMap.get_default()
failures = []
checked = 0
for lang in LANGUAGES:
    translation = gettext.translation("corvane-welcome-screen", LOCALE_DIR, languages=[lang])
    context = font_map.create_context()
    context.set_language(Pango.Language.from_string(lang.replace("_", "-")))
    for msgid in template_msgids(POT):
        text = translation.gettext(msgid).replace("_", "")
        layout = Pango.Layout.new(context)
        layout.set_font_description(font)
        layout.set_text(text, -1)
        checked += 1
        missing = layout.get_unknown_glyphs_count()
        if missing:
            failures.append("%s: %d characters without a glyph in %r" % (lang, missing, text))
for failure in failures:
    print("FAIL " + failure)
print("%d texts in %d languages laid out in %s, %d with missing glyphs"
      % (checked, len(LANGUAGES), font.to_string(), len(failures)))
sys.exit(1 if failures or not checked else 0)
