// The shipped UI definition, loaded through the program's own start-up: the
// objects the program needs, its pages, and a layout that fits the window at
// the text scale the environment sets (GDK_DPI_SCALE).
#include "welcome_window.h"
#include "support.h"
#include "text_contrast.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gdk/gdkx.h>

// Xlib's macros come after every other header.
#include <X11/Xlib.h>

using namespace testing_support;
using welcome::WelcomeWindow;

namespace {

class ShippedUi : public testing::Test {
protected:
  void SetUp() override
  {
    tools.add("dconf", "echo \"['us', 'de', 'tr']\"");
    app = startApp(readFile(shippedGlade()).value());
  }

  FakeTools tools;
  std::unique_ptr<WelcomeWindow> app;
};

TEST_F(ShippedUi, HoldsEveryObjectTheProgramNeedsWithItsKind)
{
  for (const auto& [id, kind] : requiredObjects()) {
    GObject* object = gtk_builder_get_object(app->builder(), id.c_str());
    ASSERT_TRUE(object) << id;
    EXPECT_TRUE(g_type_is_a(G_OBJECT_TYPE(object), g_type_from_name(kind.c_str())))
        << id << " is a " << G_OBJECT_TYPE_NAME(object) << ", not a " << kind;
  }
  // The buttons only the shipped UI has, and the theme buttons as toggles that show the theme in use.
  for (const welcome::SetupTool& tool : welcome::kSetupTools)
    EXPECT_TRUE(GTK_IS_BUTTON(gtk_builder_get_object(app->builder(), tool.button))) << tool.button;
  for (const char* id : {"lightGTK", "darkGTK"})
    EXPECT_TRUE(GTK_IS_TOGGLE_BUTTON(gtk_builder_get_object(app->builder(), id))) << id;
  ASSERT_NE(app->stack(), nullptr);
  EXPECT_EQ(stackPages(app->stack()).size(), 9u);
  EXPECT_EQ(gtk_stack_get_visible_child(app->stack()), stackPages(app->stack()).front());
}

TEST_F(ShippedUi, EveryPageFitsTheWindow)
{
  int minimumWidth = 0, naturalWidth = 0, minimumHeight = 0, naturalHeight = 0;
  GtkWidget* window = GTK_WIDGET(app->window());
  gtk_widget_get_preferred_width(window, &minimumWidth, &naturalWidth);
  gtk_widget_get_preferred_height_for_width(window, 640, &minimumHeight, &naturalHeight);
  EXPECT_LE(minimumWidth, 640);
  EXPECT_LE(minimumHeight, 480) << "at GDK_DPI_SCALE=" << (std::getenv("GDK_DPI_SCALE") ?: "1");

  // The stack is as large as its largest page, so the window keeps its size on every page.
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(window); }));
  for (GtkWidget* page : stackPages(app->stack())) {
    gtk_stack_set_visible_child(app->stack(), page);
    pumpEvents();
    EXPECT_EQ(gtk_widget_get_allocated_width(window), 640) << gtk_stack_get_visible_child_name(app->stack());
    EXPECT_EQ(gtk_widget_get_allocated_height(window), 480) << gtk_stack_get_visible_child_name(app->stack());
  }
}

TEST_F(ShippedUi, NextIsTheDefaultAndFocusedButton)
{
  auto* next = GTK_WIDGET(welcome::lookup<GtkButton>(app->builder(), "Next", app->gladeFile()));
  EXPECT_TRUE(gtk_widget_has_default(next));
  EXPECT_TRUE(gtk_widget_is_focus(next));  // the focus widget of its window
  std::vector<std::string> withAccessKeys = {"Back", "Next", "lightGTK", "darkGTK"};
  for (const welcome::SetupTool& tool : welcome::kSetupTools)
    if (std::string(tool.button) != "accessibility_help")  // an icon in the navigation bar
      withAccessKeys.emplace_back(tool.button);
  for (const std::string& id : withAccessKeys)
    EXPECT_TRUE(gtk_button_get_use_underline(welcome::lookup<GtkButton>(app->builder(), id, app->gladeFile()))) << id;
}

}  // namespace

namespace {

// Where `widget` is in its window.
int heightInWindow(GtkWidget* widget)
{
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &x, &y);
  return y;
}

}  // namespace

// The step above the pages and the top of every page stand at the same
// height on every page, whatever the page holds below them.
TEST_F(ShippedUi, TheHeadingsStayPutFromPageToPage)
{
  gtk_stack_set_transition_type(app->stack(), GTK_STACK_TRANSITION_TYPE_NONE);
  GtkWidget* window = GTK_WIDGET(app->window());
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(window); }));
  auto* step = GTK_WIDGET(welcome::lookup<GtkLabel>(app->builder(), "step", app->gladeFile()));
  std::optional<int> stepAt, topAt;
  for (GtkWidget* page : stackPages(app->stack())) {
    gtk_stack_set_visible_child(app->stack(), page);
    EXPECT_TRUE(text_contrast::waitForPaint(window));
    const std::string name = gtk_stack_get_visible_child_name(app->stack());
    g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(page));
    ASSERT_TRUE(children) << name;
    auto* top = GTK_WIDGET(children->data);
    EXPECT_EQ(heightInWindow(step), stepAt.value_or(heightInWindow(step))) << name;
    EXPECT_EQ(heightInWindow(top), topAt.value_or(heightInWindow(top))) << name;
    stepAt = heightInWindow(step);
    topAt = heightInWindow(top);
  }
}

// Every text the user can read stands out 4.5:1 from what it is drawn on, in
// the light and the dark theme, on every page. Insensitive buttons are, as
// WCAG has it, exempt: their dimness says that they cannot be pressed.
TEST_F(ShippedUi, EveryTextHasAContrastOfAtLeastFourAndAHalf)
{
  gtk_stack_set_transition_type(app->stack(), GTK_STACK_TRANSITION_TYPE_NONE);
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(app->window())); }));
  // Every note shown, as on a machine without the tools and themes.
  for (const char* id : {"hotkeys_help_missing", "driftmark_login_missing", "darkGTK_missing"})
    gtk_widget_show(GTK_WIDGET(welcome::lookup<GtkLabel>(app->builder(), id, app->gladeFile())));
  GtkSettings* settings = gtk_settings_get_default();
  // The colours as they end, not on their way (the theme eases them in).
  g_object_set(settings, "gtk-enable-animations", FALSE, nullptr);
  for (const bool dark : {false, true}) {
    g_object_set(settings, "gtk-theme-name", "Adwaita", "gtk-application-prefer-dark-theme", gboolean(dark), nullptr);
    for (GtkWidget* page : stackPages(app->stack())) {
      gtk_stack_set_visible_child(app->stack(), page);
      EXPECT_TRUE(text_contrast::waitForPaint(GTK_WIDGET(app->window())));
      int checked = 0;
      for (const text_contrast::Reading& reading : text_contrast::readings(GTK_WIDGET(app->window()))) {
        EXPECT_GE(reading.contrast, 4.5)
            << (dark ? "dark" : "light") << ", page " << gtk_stack_get_visible_child_name(app->stack()) << ": \""
            << reading.text << "\": text " << gdk_rgba_to_string(&reading.colour) << " on "
            << gdk_rgba_to_string(&reading.background);
        ++checked;
      }
      EXPECT_GT(checked, 3) << gtk_stack_get_visible_child_name(app->stack());
    }
  }
  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, "gtk-enable-animations", TRUE, nullptr);
}

// A theme chosen reaches open windows only where the settings daemon owns
// its name on the bus and an XSETTINGS manager serves the display (the
// daemon the bus starts owns its name long before it serves the display,
// until it is woken). Here the test stands in for both: it owns the name,
// and the selection the manager owns; the real daemon is the first-run
// test's.
TEST(SettingsDaemon, TheAppearancePageSaysWhenNoThemeCanApplyAndNotOnceOneCan)
{
  FakeTools tools;
  tools.add("dconf", "echo \"['us']\"");
  const auto app = startApp(readFile(shippedGlade()).value());
  auto* note = GTK_WIDGET(gtk_builder_get_object(app->builder(), "appearance_daemon_note"));
  ASSERT_NE(note, nullptr);
  const auto noted = [&] { return gtk_widget_get_visible(note) != FALSE; };
  EXPECT_TRUE(pumpUntil(noted)) << "no daemon, no note";

  const guint owned = g_bus_own_name(G_BUS_TYPE_SESSION, welcome::kSettingsDaemonBus, G_BUS_NAME_OWNER_FLAGS_NONE,
                                     nullptr, nullptr, nullptr, nullptr, nullptr);
  pumpUntil([] { return false; }, std::chrono::milliseconds(500));  // the name seen by the window's watch
  EXPECT_TRUE(noted()) << "the daemon's name alone, serving no display, and no note";

  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const Atom selection = XInternAtom(display, ("_XSETTINGS_S" + std::to_string(XDefaultScreen(display))).c_str(), False);
  const Window manager = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(display, selection, manager, CurrentTime);
  XFlush(display);
  EXPECT_TRUE(pumpUntil([&] { return !noted(); })) << "a daemon serving the display, and still the note";

  XDestroyWindow(display, manager);  // the manager gone: the selection has no owner
  XFlush(display);
  EXPECT_TRUE(pumpUntil(noted)) << "the XSETTINGS manager gone, and no note";

  XSetSelectionOwner(display, selection, XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0),
                     CurrentTime);
  XFlush(display);
  EXPECT_TRUE(pumpUntil([&] { return !noted(); })) << "a manager back, and still the note";
  g_bus_unown_name(owned);
  EXPECT_TRUE(pumpUntil(noted)) << "the daemon gone from the bus, and no note";
}
