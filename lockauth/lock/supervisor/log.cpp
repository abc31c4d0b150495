// The supervisor's log lines, and X's requests and errors by name.
#include "log.h"

#include "lock_text.h"

#include <cstdarg>
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>
#include <xcb/xcb.h>

namespace lockauth::lock_log {

// NOLINTNEXTLINE(cert-dcl50-cpp): printf's own format check, which a parameter pack would lose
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

void cannot_lock(const char* reason, const char* what, const char* why)
{
  constexpr size_t kLongestReason = 512;
  char because[kLongestReason];
  static_cast<void>(std::snprintf(because, sizeof because, tr(reason), what, why));
  /* TRANSLATORS: shown by the window manager when the lock cannot start; %s is why, one of the lock's reasons */
  line(tr("The screen could not be locked: %s"), because);
}

const char* request_name(uint8_t major)
{
  // The core requests the supervisor makes; an extension's major code is
  // the display's own choice, which the caller knows.
  static const std::pair<uint8_t, const char*> kRequests[] = {
      {XCB_CREATE_WINDOW, "CreateWindow"},
      {XCB_CHANGE_WINDOW_ATTRIBUTES, "ChangeWindowAttributes"},
      {XCB_GET_WINDOW_ATTRIBUTES, "GetWindowAttributes"},
      {XCB_DESTROY_WINDOW, "DestroyWindow"},
      {XCB_REPARENT_WINDOW, "ReparentWindow"},
      {XCB_MAP_WINDOW, "MapWindow"},
      {XCB_CONFIGURE_WINDOW, "ConfigureWindow"},
      {XCB_QUERY_TREE, "QueryTree"},
      {XCB_CHANGE_PROPERTY, "ChangeProperty"},
      {XCB_DELETE_PROPERTY, "DeleteProperty"},
      {XCB_GET_PROPERTY, "GetProperty"},
      {XCB_SET_SELECTION_OWNER, "SetSelectionOwner"},
      {XCB_GET_SELECTION_OWNER, "GetSelectionOwner"},
      {XCB_GRAB_POINTER, "GrabPointer"},
      {XCB_GRAB_KEYBOARD, "GrabKeyboard"},
      {XCB_GRAB_SERVER, "GrabServer"},
      {XCB_GET_INPUT_FOCUS, "GetInputFocus"},
      {XCB_KILL_CLIENT, "KillClient"},
  };
  const auto* found = std::find_if(std::begin(kRequests), std::end(kRequests),
                                   [major](const auto& request) { return request.first == major; });
  return found != std::end(kRequests) ? found->second : "another request";
}

const char* error_name(uint8_t code)
{
  static const std::pair<uint8_t, const char*> kErrors[] = {
      {XCB_REQUEST, "BadRequest"}, {XCB_VALUE, "BadValue"},       {XCB_WINDOW, "BadWindow"},
      {XCB_PIXMAP, "BadPixmap"},   {XCB_ATOM, "BadAtom"},         {XCB_MATCH, "BadMatch"},
      {XCB_DRAWABLE, "BadDrawable"}, {XCB_ACCESS, "BadAccess"},   {XCB_ALLOC, "BadAlloc"},
      {XCB_ID_CHOICE, "BadIDChoice"}, {XCB_LENGTH, "BadLength"},  {XCB_IMPLEMENTATION, "BadImplementation"},
  };
  const auto* found =
      std::find_if(std::begin(kErrors), std::end(kErrors), [code](const auto& error) { return error.first == code; });
  return found != std::end(kErrors) ? found->second : "an extension's error";
}

}  // namespace lockauth::lock_log
