// The supervisor's log: one line each on standard error, which whoever
// started the lock reads (awesome passes it on to its own).
#pragma once

#include <cstdint>

namespace lockauth::lock_log {

// "lockauth-lock: " and the line `format` makes, with a newline.
void line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Says, in the user's language, that the screen could not be locked and
// why: a line "lockauth-lock: The screen could not be locked: ..." that
// awesome's side shows as it is. `reason` is a format (a msgid of the
// lock's text domain) for `what` and `why`.
void cannot_lock(const char* reason, const char* what = "", const char* why = "");

// The name of the core request or extension `major` code stands for on
// this display, for the log of an X error ("MapWindow", "Composite", ...).
const char* request_name(uint8_t major);

// The name of a core X error ("BadWindow", ...).
const char* error_name(uint8_t code);

}  // namespace lockauth::lock_log
