// What the X server says of its clients, its extensions and its events, in
// pure XCB: the process behind a window, as the server knows it, whether an
// extension is there, and what an event is. Shared by the lock's supervisor and the welcome
// screen, which trust no other word for whose a window is.
#pragma once

#include <sys/types.h>
#include <xcb/xcb.h>

#include <cstdint>

namespace x11 {

// Whether the server has `extension` (XCB's extension data, asked once),
// and the major opcode of its requests (0 when it has none).
bool extension_present(xcb_connection_t* connection, xcb_extension_t* extension);
uint8_t extension_opcode(xcb_connection_t* connection, xcb_extension_t* extension);

// An event's type, in its low seven bits; the eighth marks one that another
// client sent (SendEvent), which says nothing of what the server did.
constexpr uint8_t event_type(const xcb_generic_event_t* event)
{
  constexpr uint8_t kType = 0x7f;
  return event->response_type & kType;
}
constexpr bool sent_by_client(const xcb_generic_event_t* event)
{
  constexpr uint8_t kSent = 0x80;
  return (event->response_type & kSent) != 0;
}

// The format of 32-bit properties (which Xlib hands over as C longs, XCB
// as 32-bit integers).
constexpr uint8_t kLongFormat = 32;

// The process of the client that made `resource` (a window, say), as the
// server knows it (X-Resource); 0 when it does not say (no X-Resource, a
// client over TCP, a resource of nobody's).
pid_t client_pid(xcb_connection_t* connection, uint32_t resource);

}  // namespace x11
