// What a key does at the lock's prompt: a pure decision, tested without a
// display (lockauth/tests/keys_test.cpp).
#pragma once

#include <gdk/gdk.h>

namespace lockauth {

enum class KeyAction {
  Cancel,      // Escape: ends a check at any step, or clears the field
  Drop,        // nothing at all: not held yet, or PAM at work
  Chord,       // a chord of Control, Alt or Super (a window manager's): types and checks nothing
  ClearField,  // Control+U
  Type,        // to the field (and its input method)
  StartAndType,   // the first key that types starts the check, and is typed too
  Answer,         // Enter during a check: the field answers PAM (now, or once it asks)
  StartAndAnswer, // Enter with no check: starts one, which the field then answers
};

// Where the prompt stands when a key comes.
struct PromptState {
  bool held;          // the supervisor holds the keyboard and the pointer
  bool checking;      // a check is running
  bool answered;      // and PAM is at work on an answer
};

KeyAction keyAction(guint keyval, GdkModifierType modifiers, PromptState state);

}  // namespace lockauth
