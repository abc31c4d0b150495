// The lock's grabs and the keyboard's focus: grabs.h says what they hold.
#include "grabs.h"

#include "claim.h"
#include "log.h"
#include "timing.h"

namespace lockauth {
namespace {

using lock_log::line;
using x11::owned;

// Whether an event the server numbered `sequence` (the last request it had
// read then, in 16 bits) came after the request numbered `request`.
bool since(uint16_t request, uint16_t sequence)
{
  constexpr uint16_t kHalf = 0x8000;
  return static_cast<uint16_t>(sequence - request) < kHalf;
}

}  // namespace

void Grabs::attach(xcb_connection_t* connection, xcb_window_t root)
{
  connection_ = connection;
  root_ = root;
  started_ = keyboard_ = pointer_ = false;
  nextTry_ = -1;
}

void Grabs::withhold_focus()
{
  if (!focusWithheld_) {
    const auto focus = owned(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    if (!focus)
      return;
    focusBefore_ = focus->focus;
    revertBefore_ = focus->revert_to;
    focusWithheld_ = true;
  }
  xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_NONE, XCB_NONE, XCB_CURRENT_TIME);
}

void Grabs::start(int64_t now)
{
  started_ = true;
  startedAt_ = now;
  try_grabs(now);
}

void Grabs::try_grabs(int64_t now)
{
  const xcb_grab_keyboard_cookie_t keyboardGrab = xcb_grab_keyboard(
      connection_, 0, root_, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  const xcb_grab_pointer_cookie_t pointerGrab =
      xcb_grab_pointer(connection_, 0, root_,
                       XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION,
                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_WINDOW_NONE, XCB_CURSOR_NONE, XCB_CURRENT_TIME);
  grabbedAt_ = static_cast<uint16_t>(keyboardGrab.sequence);
  const auto keyboardReply = owned(xcb_grab_keyboard_reply(connection_, keyboardGrab, nullptr));
  const auto pointerReply = owned(xcb_grab_pointer_reply(connection_, pointerGrab, nullptr));
  update(keyboardReply && keyboardReply->status == XCB_GRAB_STATUS_SUCCESS,
         pointerReply && pointerReply->status == XCB_GRAB_STATUS_SUCCESS, now);
}

void Grabs::update(bool keyboard, bool pointer, int64_t now)
{
  const bool changed = keyboard != keyboard_ || pointer != pointer_;
  const bool gained = keyboard && !keyboard_;
  keyboard_ = keyboard;
  pointer_ = pointer;
  if (!started_) {
    nextTry_ = -1;  // tried once the cover is up
  } else {
    nextTry_ = now + lock_timing::nextGrabIn(held(), now - startedAt_, changed);
    if (!keyboard_)
      withhold_focus();
  }
  changed_(host_, gained, changed);
}

void Grabs::handle(const xcb_generic_event_t* event, int64_t now)
{
  switch (event->response_type) {
  case XCB_FOCUS_IN: {
    // Another client gave the focus to a window while the lock holds the
    // keyboard: None again (with the focus on the root, the end of the
    // grab would say nothing).
    const auto* focus = reinterpret_cast<const xcb_focus_in_event_t*>(event);
    if (focus->event == root_ && started_ && focus->mode != XCB_NOTIFY_MODE_GRAB)
      xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_NONE, XCB_NONE, XCB_CURRENT_TIME);
    break;
  }
  case XCB_FOCUS_OUT: {
    // The keyboard grab ended without our asking (XKB's grab break). One
    // from before this lock's grab was in (the window manager's hold
    // letting go) is not its end.
    const auto* focus = reinterpret_cast<const xcb_focus_out_event_t*>(event);
    if (focus->event == root_ && focus->mode == XCB_NOTIFY_MODE_UNGRAB && since(grabbedAt_, focus->sequence))
      lost(true, now);
    break;
  }
  case XCB_LEAVE_NOTIFY: {
    const auto* leave = reinterpret_cast<const xcb_leave_notify_event_t*>(event);
    if (leave->event == root_ && leave->mode == XCB_NOTIFY_MODE_UNGRAB && since(grabbedAt_, leave->sequence))
      lost(false, now);
    break;
  }
  default:
    break;
  }
}

void Grabs::lost(bool keyboard, int64_t now)
{
  if (keyboard ? !keyboard_ : !pointer_)
    return;
  line("the %s grab was broken; taken back", keyboard ? "keyboard" : "pointer");
  update(keyboard ? false : keyboard_, keyboard ? pointer_ : false, now);
}

void Grabs::do_what_is_due(int64_t now)
{
  if (nextTry_ >= 0 && now >= nextTry_)
    try_grabs(now);
}

void Grabs::release()
{
  let_go();
  give_focus_back();
}

void Grabs::let_go()
{
  xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
  xcb_ungrab_pointer(connection_, XCB_CURRENT_TIME);
  keyboard_ = pointer_ = started_ = false;
  nextTry_ = -1;
}

// The focus back where it was as the lock ends; to the window under the
// pointer where that window is gone, or where there was none.
void Grabs::give_focus_back()
{
  if (!focusWithheld_)
    return;
  focusWithheld_ = false;
  // None is no focus to go back to (a lock killed outright left it so):
  // keys go to the window under the pointer then.
  const bool back = focusBefore_ != XCB_NONE &&
                    !owned(xcb_request_check(connection_, xcb_set_input_focus_checked(connection_, revertBefore_,
                                                                                        focusBefore_, XCB_CURRENT_TIME)));
  if (!back)
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_CURRENT_TIME);
}

}  // namespace lockauth
