// Typed lookup of the objects the program needs from its UI definition, and
// ownership of the GLib and GTK objects the program holds.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace welcome {

// The UI definition lacks an object the program needs, or has it with the
// wrong kind of widget.
class UiError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A GLib or GTK operation failed; the message is the GError's.
class GlibError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Drops the program's reference to a GObject.
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Destroys a top-level window that the program owns.
struct WindowDestroy {
  void operator()(GtkWindow* window) const { gtk_widget_destroy(GTK_WIDGET(window)); }
};
using WindowPtr = std::unique_ptr<GtkWindow, WindowDestroy>;

// The GType of each kind of object the program looks up.
template <class W>
GType typeOf()
{
  if constexpr (std::is_same_v<W, GtkButton>)
    return GTK_TYPE_BUTTON;
  else if constexpr (std::is_same_v<W, GtkLabel>)
    return GTK_TYPE_LABEL;
  else if constexpr (std::is_same_v<W, GtkStack>)
    return GTK_TYPE_STACK;
  else {
    static_assert(std::is_same_v<W, GtkWindow>, "a kind of object the program does not look up");
    return GTK_TYPE_WINDOW;
  }
}

// Returns the object `id` of `builder`, which was loaded from `file`, as a `W`.
// Never returns null: a missing object or one of another kind throws UiError.
template <class W>
W* lookup(GtkBuilder* builder, const std::string& id, const std::string& file)
{
  GObject* object = gtk_builder_get_object(builder, id.c_str());
  if (!object)
    throw UiError(file + ": no object with id \"" + id + "\"");
  if (!G_TYPE_CHECK_INSTANCE_TYPE(object, typeOf<W>()))
    throw UiError(file + ": object \"" + id + "\" is a " + G_OBJECT_TYPE_NAME(object) + ", not a " +
                  g_type_name(typeOf<W>()));
  return reinterpret_cast<W*>(object);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast): checked just above
}

}  // namespace welcome
