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
    throw UiError(file + ": object \"" + id + "\" is a " + G_OBJECT_TYPE_NAME(object->gobj()) + ", not a " +
                  g_type_name(W::get_type()));
  return typed;
}

}  // namespace welcome
