// Typed lookup of the objects the program needs from its UI definition.
#pragma once

#include <gtkmm/builder.h>

#include <stdexcept>
#include <string>

namespace welcome {

// The UI definition lacks an object the program needs, or has it with the
// wrong kind of widget.
class UiError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The name of GTK's own type for `type`, seen through the subclasses that
// gtkmm registers for its wrappers.
inline const char* gtkTypeName(GType type)
{
  while (g_str_has_prefix(g_type_name(type), "gtkmm__"))
    type = g_type_parent(type);
  return g_type_name(type);
}

// Returns the object `id` of `builder`, which was loaded from `file`, as a `W`.
// Never returns null: a missing object or one of another kind throws UiError.
template <class W>
W* lookup(const Glib::RefPtr<Gtk::Builder>& builder, const std::string& id, const std::string& file)
{
  const Glib::RefPtr<Glib::Object> object = builder->get_object(id);
  if (!object)
    throw UiError(file + ": no object with id \"" + id + "\"");
  auto* typed = dynamic_cast<W*>(object.get());
  if (!typed)
    throw UiError(file + ": object \"" + id + "\" is a " + gtkTypeName(G_OBJECT_TYPE(object->gobj())) +
                  ", not a " + gtkTypeName(W::get_type()));
  return typed;
}

}  // namespace welcome
