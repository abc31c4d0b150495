// What a key does at the prompt: keys.h says when.
#include "keys.h"

namespace lockauth {

KeyAction keyAction(guint keyval, GdkModifierType modifiers, PromptState state)
{
  if (keyval == GDK_KEY_Escape)
    return KeyAction::Cancel;
  if (!state.held || (state.checking && state.answered))
    return KeyAction::Drop;  // keys typed while PAM works are dropped, not typed into the next try
  if ((modifiers & GDK_CONTROL_MASK) != 0 && (keyval == GDK_KEY_u || keyval == GDK_KEY_U))
    return KeyAction::ClearField;
  // Chords of Control, Alt or Super (a window manager's bindings) type
  // nothing and check nothing.
  const auto chord = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_HYPER_MASK |
                                                  GDK_META_MASK | GDK_MOD4_MASK);
  if ((modifiers & chord) != 0)
    return KeyAction::Chord;
  const bool enter = keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter;
  if (enter)
    return state.checking ? KeyAction::Answer : KeyAction::StartAndAnswer;
  const bool types = gdk_keyval_to_unicode(keyval) != 0 || (keyval >= GDK_KEY_dead_grave && keyval <= GDK_KEY_dead_greek);
  if (types && !state.checking)
    return KeyAction::StartAndType;
  return KeyAction::Type;
}

}  // namespace lockauth
