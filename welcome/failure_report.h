#pragma once

namespace welcome {

// Reports the exception being handled on standard error. Every button handler
// runs behind it, so a handler that fails stops where it failed and the main
// loop goes on; start-up failures are reported the same way.
void reportFailure() noexcept;

}  // namespace welcome
