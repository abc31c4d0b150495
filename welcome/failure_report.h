#pragma once

namespace welcome {

// Reports the exception being handled on standard error. Installed as the
// glibmm exception handler, so a handler that fails stops where it failed and
// the main loop goes on.
void reportFailure();

}  // namespace welcome
