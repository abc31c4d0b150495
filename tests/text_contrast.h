// How well each text of a GTK window reads: the colour a label's text is
// drawn in (its CSS opacity and its ancestors' included) against what is
// drawn under it, by WCAG's contrast ratio. For the tests of the welcome
// window and of the lock's prompt.
#pragma once

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace text_contrast {

inline double luminance(const GdkRGBA& colour)
{
  auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  return 0.2126 * linear(colour.red) + 0.7152 * linear(colour.green) + 0.0722 * linear(colour.blue);
}

inline double ratio(const GdkRGBA& a, const GdkRGBA& b)
{
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

inline GdkRGBA over(const GdkRGBA& top, double alpha, const GdkRGBA& bottom)
{
  return {top.red * alpha + bottom.red * (1 - alpha), top.green * alpha + bottom.green * (1 - alpha),
          top.blue * alpha + bottom.blue * (1 - alpha), 1};
}

inline void collectLabels(GtkWidget* widget, std::vector<GtkWidget*>& labels)
{
  if (GTK_IS_LABEL(widget))
    labels.push_back(widget);
  if (GTK_IS_CONTAINER(widget)) {
    g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child; child = child->next)
      collectLabels(GTK_WIDGET(child->data), labels);
  }
}

// Lays `window` out and paints it afresh; false if no frame was painted
// within 5 s.
inline bool waitForPaint(GtkWidget* window)
{
  GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
  if (!clock)
    return false;
  int painted = 0;
  const gulong watch = g_signal_connect_swapped(clock, "after-paint", reinterpret_cast<GCallback>(+[](int* count) { ++*count; }), &painted);  // NOLINT: GLib's callback type
  gtk_widget_queue_resize(window);
  const gint64 until = g_get_monotonic_time() + 5 * G_TIME_SPAN_SECOND;
  while (painted == 0 && g_get_monotonic_time() < until)
    g_main_context_iteration(nullptr, FALSE);
  g_signal_handler_disconnect(clock, watch);
  return painted > 0;
}

// One readable text's measure.
struct Reading {
  GtkWidget* label;
  std::string text;
  GdkRGBA colour;     // as drawn: its colour, dimmed by the opacities
  GdkRGBA background; // the mean of what is drawn under it
  double contrast;
};

// Every label of `window` that is drawn and sensitive (insensitive ones
// are, as WCAG has it, exempt: their dimness says they cannot be used),
// measured against the window drawn without its labels.
inline std::vector<Reading> readings(GtkWidget* window)
{
  std::vector<GtkWidget*> labels;
  collectLabels(window, labels);
  for (GtkWidget* label : labels)
    gtk_widget_set_opacity(label, 0);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, gtk_widget_get_allocated_width(window),
                                                        gtk_widget_get_allocated_height(window));
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(window, cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  for (GtkWidget* label : labels)
    gtk_widget_set_opacity(label, 1);
  std::vector<Reading> found;
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  for (GtkWidget* label : labels) {
    if (!gtk_widget_is_drawable(label) || !gtk_widget_is_sensitive(label))
      continue;
    GtkStyleContext* style = gtk_widget_get_style_context(label);
    GdkRGBA text{};
    gtk_style_context_get_color(style, gtk_style_context_get_state(style), &text);
    double opacity = text.alpha;
    for (GtkWidget* widget = label; widget; widget = gtk_widget_get_parent(widget)) {
      GtkStyleContext* context = gtk_widget_get_style_context(widget);
      double own = 1;
      gtk_style_context_get(context, gtk_style_context_get_state(context), "opacity", &own, nullptr);
      opacity *= own;
    }
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(label, window, 0, 0, &x, &y);
    const int width = gtk_widget_get_allocated_width(label), height = gtk_widget_get_allocated_height(label);
    double r = 0, g = 0, b = 0;
    int n = 0;
    for (int row = std::max(y, 0); row < std::min(y + height, cairo_image_surface_get_height(surface)); ++row)
      for (int col = std::max(x, 0); col < std::min(x + width, cairo_image_surface_get_width(surface)); ++col) {
        std::uint32_t pixel = 0;
        std::memcpy(&pixel, data + row * stride + col * 4, 4);  // ARGB32, opaque here
        r += (pixel >> 16 & 0xff) / 255.0;
        g += (pixel >> 8 & 0xff) / 255.0;
        b += (pixel & 0xff) / 255.0;
        ++n;
      }
    const GdkRGBA background = n ? GdkRGBA{r / n, g / n, b / n, 1} : GdkRGBA{1, 1, 1, 1};
    const GdkRGBA drawn = over(text, opacity, background);
    found.push_back({label, gtk_label_get_text(GTK_LABEL(label)), drawn, background, ratio(drawn, background)});
  }
  cairo_surface_destroy(surface);
  return found;
}

}  // namespace text_contrast
