// What a key does at the lock's prompt, by where the prompt stands.
#include "keys.h"

#include <gtest/gtest.h>

namespace {

using lockauth::KeyAction;
using lockauth::PromptState;

TEST(Keys, EachKeyByWhereThePromptStands)
{
  // The three flags go by position: the keyboard is held, a check runs, PAM is at work on an
  // answer.
  const PromptState idle{true, false, false};
  const PromptState asked{true, true, false};     // a check runs; PAM waits for the field
  const PromptState working{true, true, true};    // PAM is at work on an answer
  const PromptState notHeld{false, false, false};  // the supervisor does not hold the keyboard yet
  // C++ does not convert a plain 0 to an enum type, so "no modifiers" needs the cast.
  const auto none = static_cast<GdkModifierType>(0);
  struct Case {
    const char* what;
    guint keyval;
    GdkModifierType modifiers;
    PromptState state;
    KeyAction action;
  };
  // Escape cancels even where other keys are dropped, with the keyboard not held or PAM at work. A
  // first letter or dead key starts the check and is typed as well, but an arrow is only passed to
  // the field. Shift alone still types, while Control, Alt or Super makes a chord, so Alt+Enter is
  // no answer. Control+U is the exception and clears the field; with Shift it arrives as the
  // capital's keyval, so both forms are listed.
  const Case cases[] = {
      {"Escape, idle", GDK_KEY_Escape, none, idle, KeyAction::Cancel},
      {"Escape while PAM works", GDK_KEY_Escape, none, working, KeyAction::Cancel},
      {"Escape, not held", GDK_KEY_Escape, none, notHeld, KeyAction::Cancel},
      {"a letter, not held", GDK_KEY_a, none, notHeld, KeyAction::Drop},
      {"a letter while PAM works", GDK_KEY_a, none, working, KeyAction::Drop},
      {"Enter while PAM works", GDK_KEY_Return, none, working, KeyAction::Drop},
      {"the first letter", GDK_KEY_a, none, idle, KeyAction::StartAndType},
      {"a dead key first", GDK_KEY_dead_acute, none, idle, KeyAction::StartAndType},
      {"a capital with Shift", GDK_KEY_A, GDK_SHIFT_MASK, idle, KeyAction::StartAndType},
      {"a letter while PAM asks", GDK_KEY_a, none, asked, KeyAction::Type},
      {"an arrow, idle", GDK_KEY_Left, none, idle, KeyAction::Type},
      {"Enter, idle", GDK_KEY_Return, none, idle, KeyAction::StartAndAnswer},
      {"keypad Enter, idle", GDK_KEY_KP_Enter, none, idle, KeyAction::StartAndAnswer},
      {"Enter while PAM asks", GDK_KEY_Return, none, asked, KeyAction::Answer},
      {"Control+U", GDK_KEY_u, GDK_CONTROL_MASK, asked, KeyAction::ClearField},
      {"Control+Shift+U", GDK_KEY_U, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK), idle,
       KeyAction::ClearField},
      {"Super+L", GDK_KEY_l, GDK_MOD4_MASK, idle, KeyAction::Chord},
      {"Alt+Enter", GDK_KEY_Return, GDK_MOD1_MASK, asked, KeyAction::Chord},
      {"Control+C", GDK_KEY_c, GDK_CONTROL_MASK, idle, KeyAction::Chord},
  };
  // The actions are compared as numbers so that a failure prints readable values; a scoped enum
  // has no stream output of its own.
  for (const Case& c : cases)
    EXPECT_EQ(static_cast<int>(lockauth::keyAction(c.keyval, c.modifiers, c.state)), static_cast<int>(c.action))
        << c.what;
}

}  // namespace
