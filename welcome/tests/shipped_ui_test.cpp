// The shipped UI definition, loaded through the program's own start-up: the
// objects the program needs, its pages, and a layout that fits the window at
// the text scale the environment sets (GDK_DPI_SCALE).
#include "my_app.h"
#include "support.h"

#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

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
    const auto object = app->builder->get_object(id);
    ASSERT_TRUE(object) << id;
    EXPECT_STREQ(welcome::gtkTypeName(G_OBJECT_TYPE(object->gobj())), kind.c_str()) << id;
  }
  ASSERT_NE(app->stack, nullptr);
  EXPECT_EQ(app->stack->get_children().size(), 8u);
  EXPECT_EQ(app->stack->get_visible_child(), app->stack->get_children().front());
}

TEST_F(ShippedUi, EveryPageFitsTheWindow)
{
  int minimumWidth = 0, naturalWidth = 0, minimumHeight = 0, naturalHeight = 0;
  app->window->get_preferred_width(minimumWidth, naturalWidth);
  app->window->get_preferred_height_for_width(640, minimumHeight, naturalHeight);
  EXPECT_LE(minimumWidth, 640);
  EXPECT_LE(minimumHeight, 480) << "at GDK_DPI_SCALE=" << (std::getenv("GDK_DPI_SCALE") ?: "1");

  // The stack is as large as its largest page, so the window keeps its size on every page.
  ASSERT_TRUE(pumpUntil([&] { return app->window->get_mapped(); }));
  for (Gtk::Widget* page : app->stack->get_children()) {
    app->stack->set_visible_child(*page);
    pumpEvents();
    EXPECT_EQ(app->window->get_allocated_width(), 640);
    EXPECT_EQ(app->window->get_allocated_height(), 480);
  }
}

TEST_F(ShippedUi, NextIsTheDefaultAndFocusedButton)
{
  auto* next = welcome::lookup<Gtk::Button>(app->builder, "Next", app->glade_file);
  EXPECT_TRUE(next->has_default());
  EXPECT_TRUE(next->is_focus());  // the focus widget of its window
  for (const char* id : {"Back", "Next", "driftmark_login", "howdy_setup", "kdeconnect_begin", "accessibility",
                         "lightGTK", "darkGTK", "keyboard"})
    EXPECT_TRUE(welcome::lookup<Gtk::Button>(app->builder, id, app->glade_file)->get_use_underline()) << id;
}

}  // namespace
