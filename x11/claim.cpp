/*
 * Wraps XCB requests in blocking round trips, so that a claim's result is the owner the server
 * reports afterwards, not the one asked for.
 */
#include "claim.h"

#include <cstdlib>
#include <cstring>

namespace x11 {
namespace {

// A failed request reads as XCB_WINDOW_NONE, the same as a selection without an owner.
xcb_window_t owner(xcb_connection_t* connection, xcb_atom_t atom)
{
  xcb_get_selection_owner_reply_t* reply =
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom), nullptr);
  const xcb_window_t found = reply ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
  std::free(reply);
  return found;
}

}  // namespace

xcb_window_t claim_selection(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t atom,
                             OwnerTrusted trusted, void* context)
{
  xcb_grab_server(connection);
  const xcb_window_t present = owner(connection, atom);
  // `trusted` runs while the server is grabbed: it must ask through `connection`, since waiting
  // for a reply on another connection would hang.
  const bool giveWay = present != XCB_WINDOW_NONE && present != window &&
                       (!trusted || trusted(connection, present, context));
  if (!giveWay)
    xcb_set_selection_owner(connection, window, atom, XCB_CURRENT_TIME);
  xcb_ungrab_server(connection);
  return owner(connection, atom);  // one round trip: the ungrab is done by then
}

xcb_atom_t intern_atom(xcb_connection_t* connection, const char* name)
{
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

void sync(xcb_connection_t* connection)
{
  // The server handles a connection's requests in order, so this reply, whose content is dropped,
  // proves the earlier ones were handled.
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

}  // namespace x11
