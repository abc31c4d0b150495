// Taking an X selection that marks "the one running program" on a display,
// so that of any number of programs claiming it at once exactly one wins.
// Pure XCB, so that both lockauth-lock's supervisor and the welcome screen
// use it.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace x11 {

// Decides whether the present owner of the selection is one to give way to.
using OwnerTrusted = bool (*)(xcb_connection_t* connection, xcb_window_t owner, void* context);

// Makes `window` the owner of the selection `atom` unless it has an owner
// that `trusted` accepts (any owner, when `trusted` is null). The look and
// the take happen under a server grab: no other client's request comes in
// between. Returns the owner afterwards (`window` when it won; XCB_WINDOW_NONE
// when the display failed).
xcb_window_t claim_selection(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t atom,
                             OwnerTrusted trusted, void* context);

// The atom named `name` (made if the server has none yet); XCB_ATOM_NONE
// when the display failed.
xcb_atom_t intern_atom(xcb_connection_t* connection, const char* name);

// An XCB reply, freed as XCB asks (null when the request failed).
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, void (*)(void*)>;
template <typename Reply>
ReplyPtr<Reply> owned(Reply* reply)
{
  return ReplyPtr<Reply>(reply, std::free);
}

// Waits until the server has done everything asked of it so far.
void sync(xcb_connection_t* connection);

// A connection to the display DISPLAY names, closed with the object.
class Connection {
public:
  Connection() : connection_(xcb_connect(nullptr, nullptr)) {}
  ~Connection() { xcb_disconnect(connection_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Connection(Connection&&) = delete;
  Connection& operator=(Connection&&) = delete;

  [[nodiscard]] xcb_connection_t* get() const { return connection_; }

private:
  xcb_connection_t* connection_;
};

}  // namespace x11
