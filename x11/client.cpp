// The server's word on its clients: X-Resource's process ids.
#include "client.h"

#include "claim.h"

#include <xcb/res.h>

namespace x11 {

// The reply belongs to XCB's cache for the connection, so it is not freed here; it is null when
// the connection has failed.
bool extension_present(xcb_connection_t* connection, xcb_extension_t* extension)
{
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection, extension);
  return data && data->present;
}

uint8_t extension_opcode(xcb_connection_t* connection, xcb_extension_t* extension)
{
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection, extension);
  // Extension opcodes start at 128, so 0 cannot be mistaken for one.
  return data && data->present ? data->major_opcode : 0;
}

pid_t client_pid(xcb_connection_t* connection, uint32_t resource)
{
  // Must come first: XCB shuts down the whole connection when a request is sent for an extension
  // the server lacks.
  if (!extension_present(connection, &xcb_res_id))
    return 0;
  xcb_res_client_id_spec_t asked{resource, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  const auto reply =
      owned(xcb_res_query_client_ids_reply(connection, xcb_res_query_client_ids(connection, 1, &asked), nullptr));
  if (!reply)
    return 0;
  for (auto ids = xcb_res_query_client_ids_ids_iterator(reply.get()); ids.rem > 0; xcb_res_client_id_value_next(&ids)) {
    // The length counts 32-bit units: a 4-byte value gives 1, exactly one process id to read.
    if ((ids.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) != 0 &&
        xcb_res_client_id_value_value_length(ids.data) == 1)
      return static_cast<pid_t>(*xcb_res_client_id_value_value(ids.data));
  }
  return 0;
}

}  // namespace x11
