// What the X server says of its clients and its extensions, in pure XCB:
// the process behind a window, as the server knows it, and whether an
// extension is there. Shared by the lock's supervisor and the welcome
// screen, which trust no other word for whose a window is.
#pragma once

#include <sys/types.h>
#include <xcb/xcb.h>

#include <cstdint>

namespace x11 {

// Whether the server has `extension` (XCB's extension data, asked once).
bool extension_present(xcb_connection_t* connection, xcb_extension_t* extension);

// The process of the client that made `resource` (a window, say), as the
// server knows it (X-Resource); 0 when it does not say (no X-Resource, a
// client over TCP, a resource of nobody's).
pid_t client_pid(xcb_connection_t* connection, uint32_t resource);

}  // namespace x11
