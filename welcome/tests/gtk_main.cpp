// Test entry for tests that need GTK: initialised as the program does it.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtksourceview/gtksource.h>

int main(int argc, char* argv[])
{
  testing::InitGoogleTest(&argc, argv);
  // Death tests re-run in a fresh process: a forked copy of a GTK program lacks
  // GLib's threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "these tests need an X display (run them through tests/headless.sh)\n");
    return 1;
  }
  gtk_source_init();
  return RUN_ALL_TESTS();
}
