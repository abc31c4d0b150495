// What the lock's prompt shows, built on its own under a private X server:
// every text readable against the cover in the light and the dark theme
// (refusals, warnings and the layout included), the clock, the dark, and
// the keys the supervisor relays typed into its field.
#include "prompt_view.h"
#include "text_contrast.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using lockauth::PromptView;
using lockauth::RelayedKey;
namespace proto = lockauth::lock_protocol;

void noPaint(gpointer) {}

// Runs the main loop until `done` holds, for up to 5 s.
template <typename Done> bool pumpUntil(Done done)
{
  // Monotonic time, so that setting the wall clock during a run neither shortens nor stretches the
  // wait.
  const gint64 until = g_get_monotonic_time() + 5 * G_TIME_SPAN_SECOND;
  // FALSE makes each iteration return at once even with no event pending; a blocking one could
  // sleep past the deadline.
  while (!done() && g_get_monotonic_time() < until)
    g_main_context_iteration(nullptr, FALSE);
  // Asked once more, so a condition met by the very last iteration still counts as success.
  return done();
}

class PromptViewTest : public testing::Test {
protected:
  void SetUp() override
  {
    view.place();
    gtk_widget_show(view.window());
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(view.window()) != FALSE; }));
  }
  // Until the window has been drawn as it is now.
  void settle() { ASSERT_TRUE(text_contrast::waitForPaint(view.window())); }
  PromptView view{noPaint, nullptr};
};

TEST_F(PromptViewTest, EveryTextReadsAtFourAndAHalfToOneInTheLightAndTheDarkTheme)
{
  GtkSettings* settings = gtk_settings_get_default();
  // Without animations a theme or state change takes effect at once, so no colour is measured
  // halfway through a transition.
  g_object_set(settings, "gtk-enable-animations", FALSE, nullptr);
  view.set_question("Password for someone", false);
  view.update_indicators();
  for (const bool dark : {false, true}) {
    g_object_set(settings, "gtk-theme-name", "Adwaita", "gtk-application-prefer-dark-theme", gboolean(dark), nullptr);
    for (const bool refused : {false, true}) {
      view.say(refused ? "Wrong password" : "Checking…", refused);
      settle();
      int checked = 0;
      bool sawStatus = false;
      for (const text_contrast::Reading& reading : text_contrast::readings(view.window())) {
        if (reading.text.empty())
          continue;
        EXPECT_GE(reading.contrast, 4.5) << (dark ? "dark" : "light") << ": \"" << reading.text << "\": text "
                                         << gdk_rgba_to_string(&reading.colour) << " on "
                                         << gdk_rgba_to_string(&reading.background);
        // Remembers that the status text itself was among the readings: the contrast check alone
        // would pass if it were not drawn at all.
        sawStatus = sawStatus || reading.text == (refused ? "Wrong password" : "Checking…");
        ++checked;
      }
      EXPECT_TRUE(sawStatus) << "the status line was measured";
      // A floor on the count, since a loop over no readings would pass with nothing measured.
      EXPECT_GE(checked, 5) << "the time, the date, the title, the question, the status";
    }
  }
  // GtkSettings is one object shared by the whole process, so these two are put back for the tests
  // that run afterwards.
  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, "gtk-enable-animations", TRUE, nullptr);
}

TEST_F(PromptViewTest, DarkHidesEverythingAndWipesTheFieldAndLitBringsThePromptBack)
{
  gtk_entry_buffer_set_text(view.field(), "half", -1);
  view.blank();
  settle();
  EXPECT_TRUE(view.blanked());
  EXPECT_EQ(gtk_entry_buffer_get_length(view.field()), 0U) << "what was typed is gone";
  EXPECT_TRUE(text_contrast::readings(view.window()).empty()) << "no text drawn in the dark";
  view.wake();
  settle();
  EXPECT_FALSE(view.blanked());
  EXPECT_FALSE(text_contrast::readings(view.window()).empty()) << "the prompt back";
}

TEST_F(PromptViewTest, TheClockShowsTheMinuteInTheLocalesFormat)
{
  std::string shown;
  for (const text_contrast::Reading& reading : text_contrast::readings(view.window()))
    if (shown.empty())
      shown = reading.text;  // the first text: the time
  g_autoptr(GDateTime) now = g_date_time_new_now_local();
  // The minute may turn between drawing and this check: a view drawn at 12:59 and compared at
  // 13:00 matches the earlier text.
  g_autoptr(GDateTime) before = g_date_time_add_minutes(now, -1);
  g_autofree char* nowText = g_date_time_format(now, "%H:%M");
  g_autofree char* beforeText = g_date_time_format(before, "%H:%M");
  EXPECT_TRUE(shown == nowText || shown == beforeText) << shown << " at " << nowText << " (C locale: %H:%M)";
}

// A name as a window manager's hold gives it, in a kTyped record.
proto::Record typedRecord(const char* name, uint32_t state = 0)
{
  proto::Record record{proto::kTyped, state, 0, 0, 0};
  std::memcpy(&record.b, name, std::min(std::strlen(name), proto::kLongestTypedKey));
  return record;
}

TEST_F(PromptViewTest, RelayedKeysAreTypedIntoTheField)
{
  view.focus_field();
  // Keys the hold took, by name: characters, keysym names; pressed and
  // released.
  for (const char* name : {"s", "e", "c", "r", "BackSpace", "t", "KP_1", "\xc3\xa9"}) {
    RelayedKey key;
    ASSERT_TRUE(view.typed_key_of(typedRecord(name), key)) << name;
    EXPECT_TRUE(key.press) << name;
    view.type(key);
    key.press = false;
    view.type(key);
  }
  EXPECT_STREQ(gtk_entry_buffer_get_text(view.field()), "sect1\xc3\xa9");
  // None of these is a key to type.
  for (const char* name : {"NoSuchKey", "Shift_L", "Control_R", ""}) {
    RelayedKey key;
    EXPECT_FALSE(view.typed_key_of(typedRecord(name), key)) << '"' << name << '"';
  }
  // Keys the server sent (kKey), read with the window's keyboard map: the
  // state's Shift makes the capital.
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), GDK_KEY_x,
                                                &keys, &count));
  const guint keycode = keys[0].keycode;
  g_free(keys);
  for (const uint32_t state : {0U, static_cast<uint32_t>(GDK_SHIFT_MASK)}) {
    for (const uint32_t pressed : {1U, 0U}) {
      RelayedKey key;
      ASSERT_TRUE(view.key_of(proto::Record{proto::kKey, pressed, keycode, state, 0}, key));
      EXPECT_EQ(key.keyval, state ? GDK_KEY_X : GDK_KEY_x);
      EXPECT_EQ(key.press, pressed == 1);
      view.type(key);
    }
  }
  EXPECT_STREQ(gtk_entry_buffer_get_text(view.field()), "sect1\xc3\xa9xX");
}

}  // namespace

// InitGoogleTest goes first and takes its own flags out of argv. gtk_init_check reports a missing
// display instead of ending the process, so main can print the reason and exit with 1.
int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "prompt_view_tests: no display\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
