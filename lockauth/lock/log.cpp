#include "log.h"

#include <cstdarg>
#include <algorithm>
#include <cstdio>

namespace lockauth::lock_log {

void line(const char* format, ...)
{
  // One write of the whole line: a standard error that is a pipe read by
  // another process never gets half a line.
  constexpr size_t kLongest = 512;
  char text[kLongest];
  constexpr char kPrefix[] = "lockauth-lock: ";
  int used = std::snprintf(text, sizeof text, "%s", kPrefix);
  va_list arguments;
  va_start(arguments, format);
  const int written = std::vsnprintf(text + used, sizeof text - static_cast<size_t>(used) - 1, format, arguments);
  va_end(arguments);
  if (written < 0)
    return;
  used = std::min<int>(used + written, static_cast<int>(sizeof text) - 2);
  text[used++] = '\n';
  static_cast<void>(std::fwrite(text, 1, static_cast<size_t>(used), stderr));
}

const char* request_name(uint8_t major)
{
  // The core requests the supervisor makes; an extension's major code is
  // the display's own choice, so it is told by number.
  switch (major) {
  case 1: return "CreateWindow";
  case 2: return "ChangeWindowAttributes";
  case 4: return "DestroyWindow";
  case 7: return "ReparentWindow";
  case 8: return "MapWindow";
  case 12: return "ConfigureWindow";
  case 15: return "QueryTree";
  case 18: return "ChangeProperty";
  case 19: return "DeleteProperty";
  case 20: return "GetProperty";
  case 22: return "SetSelectionOwner";
  case 23: return "GetSelectionOwner";
  case 26: return "GrabPointer";
  case 31: return "GrabKeyboard";
  case 36: return "GrabServer";
  case 43: return "GetInputFocus";
  case 113: return "KillClient";
  default: return major >= 128 ? "an extension's request" : "another core request";
  }
}

const char* error_name(uint8_t code)
{
  switch (code) {
  case 1: return "BadRequest";
  case 2: return "BadValue";
  case 3: return "BadWindow";
  case 4: return "BadPixmap";
  case 5: return "BadAtom";
  case 8: return "BadMatch";
  case 9: return "BadDrawable";
  case 10: return "BadAccess";
  case 11: return "BadAlloc";
  case 14: return "BadIDChoice";
  case 16: return "BadLength";
  case 17: return "BadImplementation";
  default: return "an extension's error";
  }
}

}  // namespace lockauth::lock_log
