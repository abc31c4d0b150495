// One PAM transaction for the service "login" and the process's real user,
// shared by the module's blocking check and the helper program.
#pragma once

#include <cstddef>

namespace lockauth {

// Told, in order, about every information or error message PAM sends.
struct MessageSink {
  void (*message)(void* context, int style, const char* text);
  void* context;
};

// Authenticates the user of the process's real uid with `password`. Returns
// the PAM status: PAM_SUCCESS only when PAM accepts the password. `sink` may
// be null.
int authenticate_current_user(const char* password, const MessageSink* sink);

}  // namespace lockauth
