// The shipped UI definition, loaded through the program's own start-up: the
// objects the program needs, its pages, and a layout that fits the window at
// the text scale the environment sets (GDK_DPI_SCALE).
#include "welcome_window.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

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
    GObject* object = gtk_builder_get_object(app->builder.get(), id.c_str());
    ASSERT_TRUE(object) << id;
    EXPECT_TRUE(g_type_is_a(G_OBJECT_TYPE(object), g_type_from_name(kind.c_str())))
        << id << " is a " << G_OBJECT_TYPE_NAME(object) << ", not a " << kind;
  }
  // The buttons only the shipped UI has, and the theme buttons as toggles that show the theme in use.
  for (const welcome::SetupTool& tool : welcome::kSetupTools)
    EXPECT_TRUE(GTK_IS_BUTTON(gtk_builder_get_object(app->builder.get(), tool.button))) << tool.button;
  for (const char* id : {"lightGTK", "darkGTK"})
    EXPECT_TRUE(GTK_IS_TOGGLE_BUTTON(gtk_builder_get_object(app->builder.get(), id))) << id;
  ASSERT_NE(app->stack, nullptr);
  EXPECT_EQ(stackPages(app->stack).size(), 9u);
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
    EXPECT_EQ(gtk_widget_get_allocated_width(window), 640) << gtk_stack_get_visible_child_name(app->stack);
    EXPECT_EQ(gtk_widget_get_allocated_height(window), 480) << gtk_stack_get_visible_child_name(app->stack);
  }
}

TEST_F(ShippedUi, NextIsTheDefaultAndFocusedButton)
{
  auto* next = GTK_WIDGET(welcome::lookup<GtkButton>(app->builder.get(), "Next", app->gladeFile));
  EXPECT_TRUE(gtk_widget_has_default(next));
  EXPECT_TRUE(gtk_widget_is_focus(next));  // the focus widget of its window
  std::vector<std::string> withAccessKeys = {"Back", "Next", "lightGTK", "darkGTK"};
  for (const welcome::SetupTool& tool : welcome::kSetupTools)
    if (std::string(tool.button) != "accessibility_help")  // an icon in the navigation bar
      withAccessKeys.emplace_back(tool.button);
  for (const std::string& id : withAccessKeys)
    EXPECT_TRUE(gtk_button_get_use_underline(welcome::lookup<GtkButton>(app->builder.get(), id, app->gladeFile))) << id;
}

}  // namespace

namespace {

// Until the window has been laid out and painted once more.
void waitForPaint(GtkWidget* window)
{
  GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
  ASSERT_TRUE(clock);
  int painted = 0;
  const gulong watch = g_signal_connect_swapped(clock, "after-paint", reinterpret_cast<GCallback>(+[](int* count) { ++*count; }), &painted);  // NOLINT: GLib's callback type
  gtk_widget_queue_resize(window);
  EXPECT_TRUE(pumpUntil([&] { return painted > 0; }));
  g_signal_handler_disconnect(clock, watch);
}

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
  gtk_stack_set_transition_type(app->stack, GTK_STACK_TRANSITION_TYPE_NONE);
  GtkWidget* window = GTK_WIDGET(app->window.get());
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(window); }));
  auto* step = GTK_WIDGET(welcome::lookup<GtkLabel>(app->builder.get(), "step", app->gladeFile));
  std::optional<int> stepAt, topAt;
  for (GtkWidget* page : stackPages(app->stack)) {
    gtk_stack_set_visible_child(app->stack, page);
    waitForPaint(window);
    const std::string name = gtk_stack_get_visible_child_name(app->stack);
    g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(page));
    ASSERT_TRUE(children) << name;
    auto* top = GTK_WIDGET(children->data);
    EXPECT_EQ(heightInWindow(step), stepAt.value_or(heightInWindow(step))) << name;
    EXPECT_EQ(heightInWindow(top), topAt.value_or(heightInWindow(top))) << name;
    stepAt = heightInWindow(step);
    topAt = heightInWindow(top);
  }
}

namespace {

// WCAG's relative luminance and contrast ratio.
double luminance(const GdkRGBA& colour)
{
  auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  return 0.2126 * linear(colour.red) + 0.7152 * linear(colour.green) + 0.0722 * linear(colour.blue);
}

double contrast(const GdkRGBA& a, const GdkRGBA& b)
{
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

GdkRGBA over(const GdkRGBA& top, double alpha, const GdkRGBA& bottom)
{
  return {top.red * alpha + bottom.red * (1 - alpha), top.green * alpha + bottom.green * (1 - alpha),
          top.blue * alpha + bottom.blue * (1 - alpha), 1};
}

// The colour a label's text is drawn in: its colour, dimmed by its own and
// its ancestors' CSS opacity.
GdkRGBA textColour(GtkWidget* label, double& opacity)
{
  GtkStyleContext* style = gtk_widget_get_style_context(label);
  GdkRGBA text{};
  gtk_style_context_get_color(style, gtk_style_context_get_state(style), &text);
  opacity = text.alpha;
  for (GtkWidget* widget = label; widget; widget = gtk_widget_get_parent(widget)) {
    GtkStyleContext* context = gtk_widget_get_style_context(widget);
    double own = 1;
    gtk_style_context_get(context, gtk_style_context_get_state(context), "opacity", &own, nullptr);
    opacity *= own;
  }
  return text;
}

// The window drawn without its labels, as an image.
struct Drawing {
  cairo_surface_t* surface;
  ~Drawing() { cairo_surface_destroy(surface); }
};

// The mean colour of the drawing over `widget`'s area.
GdkRGBA meanUnder(const Drawing& drawing, GtkWidget* widget)
{
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &x, &y);
  const int width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
  const int stride = cairo_image_surface_get_stride(drawing.surface);
  const unsigned char* data = cairo_image_surface_get_data(drawing.surface);
  double r = 0, g = 0, b = 0;
  int n = 0;
  for (int row = std::max(y, 0); row < std::min(y + height, cairo_image_surface_get_height(drawing.surface)); ++row)
    for (int col = std::max(x, 0); col < std::min(x + width, cairo_image_surface_get_width(drawing.surface)); ++col) {
      std::uint32_t pixel = 0;
      std::memcpy(&pixel, data + row * stride + col * 4, 4);  // ARGB32, opaque here
      r += (pixel >> 16 & 0xff) / 255.0;
      g += (pixel >> 8 & 0xff) / 255.0;
      b += (pixel & 0xff) / 255.0;
      ++n;
    }
  return n ? GdkRGBA{r / n, g / n, b / n, 1} : GdkRGBA{1, 1, 1, 1};
}

void collectLabels(GtkWidget* widget, std::vector<GtkWidget*>& labels)
{
  if (GTK_IS_LABEL(widget))
    labels.push_back(widget);
  if (GTK_IS_CONTAINER(widget)) {
    g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child; child = child->next)
      collectLabels(GTK_WIDGET(child->data), labels);
  }
}

}  // namespace

// Every text the user can read stands out 4.5:1 from what it is drawn on, in
// the light and the dark theme, on every page. Insensitive buttons are, as
// WCAG has it, exempt: their dimness says that they cannot be pressed.
TEST_F(ShippedUi, EveryTextHasAContrastOfAtLeastFourAndAHalf)
{
  gtk_stack_set_transition_type(app->stack, GTK_STACK_TRANSITION_TYPE_NONE);
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(app->window.get())); }));
  // Every note shown, as on a machine without the tools and themes.
  for (const char* id : {"hotkeys_help_missing", "driftmark_login_missing", "darkGTK_missing"})
    gtk_widget_show(GTK_WIDGET(welcome::lookup<GtkLabel>(app->builder.get(), id, app->gladeFile)));
  GtkSettings* settings = gtk_settings_get_default();
  // The colours as they end, not on their way (the theme eases them in).
  g_object_set(settings, "gtk-enable-animations", FALSE, nullptr);
  for (const bool dark : {false, true}) {
    g_object_set(settings, "gtk-theme-name", "Adwaita", "gtk-application-prefer-dark-theme", gboolean(dark), nullptr);
    for (GtkWidget* page : stackPages(app->stack)) {
      gtk_stack_set_visible_child(app->stack, page);
      waitForPaint(GTK_WIDGET(app->window.get()));
      std::vector<GtkWidget*> labels;
      collectLabels(GTK_WIDGET(app->window.get()), labels);
      // What each label is drawn on: the window drawn with every label
      // transparent, under the label's own area (buttons' gradients included).
      GtkWidget* window = GTK_WIDGET(app->window.get());
      for (GtkWidget* label : labels)
        gtk_widget_set_opacity(label, 0);
      const Drawing drawing{cairo_image_surface_create(CAIRO_FORMAT_ARGB32, gtk_widget_get_allocated_width(window),
                                                       gtk_widget_get_allocated_height(window))};
      {
        cairo_t* cr = cairo_create(drawing.surface);
        gtk_widget_draw(window, cr);
        cairo_destroy(cr);
      }
      cairo_surface_flush(drawing.surface);
      for (GtkWidget* label : labels)
        gtk_widget_set_opacity(label, 1);
      int checked = 0;
      for (GtkWidget* label : labels) {
        if (!gtk_widget_is_drawable(label) || !gtk_widget_is_sensitive(label))
          continue;
        double opacity = 1;
        const GdkRGBA colour = textColour(label, opacity);
        const GdkRGBA background = meanUnder(drawing, label);
        EXPECT_GE(contrast(over(colour, opacity, background), background), 4.5)
            << (dark ? "dark" : "light") << ", page " << gtk_stack_get_visible_child_name(app->stack) << ": \""
            << gtk_label_get_text(GTK_LABEL(label)) << "\": text " << gdk_rgba_to_string(&colour) << " at " << opacity << " on " << gdk_rgba_to_string(&background);
        ++checked;
      }
      EXPECT_GT(checked, 3) << gtk_stack_get_visible_child_name(app->stack);
    }
  }
  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, "gtk-enable-animations", TRUE, nullptr);
}

// Without the settings daemon on the session bus a theme chosen changes
// nothing on the screen: the Appearance page says so, and says no more once
// the daemon runs (here, this test owning its name).
TEST(SettingsDaemon, TheAppearancePageSaysWhenNoneRunsAndNotOnceOneDoes)
{
  FakeTools tools;
  tools.add("dconf", "echo \"['us']\"");
  const auto app = startApp(readFile(shippedGlade()).value());
  auto* note = GTK_WIDGET(gtk_builder_get_object(app->builder.get(), "appearance_daemon_note"));
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(pumpUntil([&] { return gtk_widget_get_visible(note) != FALSE; })) << "no daemon, no note";
  const guint owned = g_bus_own_name(G_BUS_TYPE_SESSION, welcome::kSettingsDaemonBus, G_BUS_NAME_OWNER_FLAGS_NONE,
                                     nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(pumpUntil([&] { return gtk_widget_get_visible(note) == FALSE; })) << "a daemon, and still the note";
  g_bus_unown_name(owned);
  EXPECT_TRUE(pumpUntil([&] { return gtk_widget_get_visible(note) != FALSE; })) << "the daemon gone, and no note";
}
