// The shipped UI definition, loaded through the program's own start-up: the
// objects the program needs, its pages, and a layout that fits the window at
// the text scale the environment sets (GDK_DPI_SCALE).
#include "my_app.h"
#include "support.h"

#include <gtest/gtest.h>

using namespace testing_support;
using welcome::MyApp;

namespace {

class ShippedUi : public testing::Test {
protected:
  void SetUp() override
  {
    tools.add("dconf", "echo \"['us', 'de', 'tr']\"");
    app = startApp(readFile(shippedGlade()).value());
  }

  FakeTools tools;
  std::unique_ptr<MyApp> app;
};

TEST_F(ShippedUi, HoldsEveryObjectTheProgramNeedsWithItsKind)
{
  for (const auto& [id, kind] : requiredObjects()) {
    GObject* object = gtk_builder_get_object(app->builder.get(), id.c_str());
    ASSERT_TRUE(object) << id;
    EXPECT_STREQ(g_type_name(G_OBJECT_TYPE(object)), kind.c_str()) << id;
  }
  ASSERT_NE(app->stack, nullptr);
  EXPECT_EQ(stackPages(app->stack).size(), 8u);
  EXPECT_EQ(gtk_stack_get_visible_child(app->stack), stackPages(app->stack).front());
}

TEST_F(ShippedUi, EveryPageFitsTheWindow)
{
  int minimumWidth = 0, naturalWidth = 0, minimumHeight = 0, naturalHeight = 0;
  GtkWidget* window = GTK_WIDGET(app->window.get());
  gtk_widget_get_preferred_width(window, &minimumWidth, &naturalWidth);
  gtk_widget_get_preferred_height_for_width(window, 640, &minimumHeight, &naturalHeight);
  EXPECT_LE(minimumWidth, 640);
  EXPECT_LE(minimumHeight, 480) << "at GDK_DPI_SCALE=" << (std::getenv("GDK_DPI_SCALE") ?: "1");

  // The stack is as large as its largest page, so the window keeps its size on every page.
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(window); }));
  for (GtkWidget* page : stackPages(app->stack)) {
    gtk_stack_set_visible_child(app->stack, page);
    pumpEvents();
    EXPECT_EQ(gtk_widget_get_allocated_width(window), 640);
    EXPECT_EQ(gtk_widget_get_allocated_height(window), 480);
  }
}

TEST_F(ShippedUi, NextIsTheDefaultAndFocusedButton)
{
  auto* next = GTK_WIDGET(welcome::lookup<GtkButton>(app->builder.get(), "Next", app->glade_file));
  EXPECT_TRUE(gtk_widget_has_default(next));
  EXPECT_TRUE(gtk_widget_is_focus(next));  // the focus widget of its window
  for (const char* id : {"Back", "Next", "driftmark_login", "howdy_setup", "kdeconnect_begin", "accessibility",
                         "lightGTK", "darkGTK", "keyboard"})
    EXPECT_TRUE(gtk_button_get_use_underline(welcome::lookup<GtkButton>(app->builder.get(), id, app->glade_file))) << id;
}

}  // namespace
