// The display's one lock, taken, watched, taken back and given up:
// display_claim.h says how.
#include "display_claim.h"

#include "claim.h"
#include "client.h"
#include "identity.h"
#include "log.h"
#include "protocol.h"
#include "timing.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace lockauth {

namespace proto = lock_protocol;

DisplayClaim::DisplayClaim()
{
  // A failed lookup leaves an empty path, not a partly written one; owner_is_lock() passes this
  // text to every identity check.
  if (!lock_identity::own_program(self_.text, sizeof self_.text))
    self_.text[0] = '\0';
}

bool DisplayClaim::attach(xcb_connection_t* connection, xcb_window_t root)
{
  connection_ = connection;
  root_ = root;
  // A retake planned on the lost connection is dropped, while lastTake_ and pause_ carry over, so
  // reconnecting does not by itself shorten the pause.
  nextTake_ = -1;
  selectionAtom_ = x11::intern_atom(connection_, proto::kSelection);
  pidAtom_ = x11::intern_atom(connection_, proto::kPidProperty);
  coveredAtom_ = x11::intern_atom(connection_, proto::kCoveredProperty);
  return selectionAtom_ && pidAtom_ && coveredAtom_;
}

// Static with an untyped self because take() hands it to claim_selection() as a callback;
// holder_locks() calls it directly. A pid of 0 or less, an owner the server cannot name, counts as
// no lock.
bool DisplayClaim::owner_is_lock(xcb_connection_t* connection, xcb_window_t owner, void* self)
{
  const pid_t pid = x11::client_pid(connection, owner);
  return pid > 0 && pid != getpid() && pid != getppid() &&
         lock_identity::is_lock(pid, static_cast<const DisplayClaim*>(self)->self_.text);
}

bool DisplayClaim::take(xcb_window_t cover, int64_t now)  // NOLINT(bugprone-easily-swappable-parameters): a window and a time
{
  lastTake_ = now;
  // Any result but the cover sets yielded_, a failed display included, so yielded_ alone does not
  // prove that another lock is running.
  yielded_ = x11::claim_selection(connection_, cover, selectionAtom_, owner_is_lock, this) != cover;
  // Published only after winning, so a losing lock does not overwrite the winner's pid.
  if (!yielded_)
    publish_pid();
  return !yielded_;
}

// Every missing reply counts as not locking. The keyboard grab comes last because it alone changes
// something on the server.
bool DisplayClaim::holder_locks()
{
  const auto owner = x11::owned(
      xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selectionAtom_), nullptr));
  // A take can fail for another cause than a lock holding the claim (this
  // lock's own cover gone meanwhile): who holds it is asked again.
  if (!owner || owner->owner == XCB_WINDOW_NONE || !owner_is_lock(connection_, owner->owner, this))
    return false;
  const xcb_window_t cover = owner->owner;
  const auto attributes = x11::owned(
      xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, cover), nullptr));
  const auto geometry = x11::owned(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, cover), nullptr));
  const auto rootGeometry =
      x11::owned(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, root_), nullptr));
  // Geometry is relative to the parent, which may be an overlay, so the window's origin is
  // translated to root coordinates.
  const auto place = x11::owned(xcb_translate_coordinates_reply(
      connection_, xcb_translate_coordinates(connection_, cover, root_, 0, 0), nullptr));
  const auto covered = x11::owned(xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, root_, coveredAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr));
  if (!attributes || !geometry || !rootGeometry || !place || !covered)
    return false;
  const bool viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  // On a 1920x1080 root, a window at x -5 and 1930 wide passes across (-5 + 1930 = 1925), but one
  // at x 10 fails whatever its width.
  const bool whole = place->dst_x <= 0 && place->dst_y <= 0 && place->dst_x + geometry->width >= rootGeometry->width &&
                     place->dst_y + geometry->height >= rootGeometry->height;
  const bool said = covered->type == XCB_ATOM_CARDINAL && covered->value_len == 1;
  if (!viewable || !whole || !said)
    return false;
  const auto grab = x11::owned(xcb_grab_keyboard_reply(
      connection_,
      xcb_grab_keyboard(connection_, 0, root_, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
      nullptr));
  if (grab && grab->status == XCB_GRAB_STATUS_SUCCESS) {  // nobody holds the keyboard: no lock does
    // The probe must not keep the keyboard. A grab this connection already had would succeed too
    // and be released here.
    xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
    return false;
  }
  return grab && grab->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
}

void DisplayClaim::force(xcb_window_t cover, int64_t now)  // NOLINT(bugprone-easily-swappable-parameters): a window and a time
{
  lastTake_ = now;
  // Cleared so that taken() and give_up() act again after an earlier yield.
  yielded_ = false;
  xcb_set_selection_owner(connection_, cover, selectionAtom_, XCB_CURRENT_TIME);
  publish_pid();
}

bool DisplayClaim::pid_published()
{
  const auto reply = x11::owned(xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, root_, pidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr));
  return reply && reply->type == XCB_ATOM_CARDINAL && reply->format == x11::kLongFormat && reply->value_len == 1;
}

void DisplayClaim::publish_pid()
{
  const auto pid = static_cast<uint32_t>(getpid());
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, pidAtom_, XCB_ATOM_CARDINAL, x11::kLongFormat, 1,
                      &pid);
  x11::sync(connection_);
}

void DisplayClaim::withdraw_pid()
{
  // Reading and deleting must be one step: without the server grab, another lock could publish its
  // pid in between and lose it.
  xcb_grab_server(connection_);
  const auto reply = x11::owned(xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, root_, pidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr));
  uint32_t naming = 0;
  // If the property is absent or of another size, naming stays 0, which is never this process's
  // pid, and nothing is deleted.
  if (reply && reply->format == x11::kLongFormat && xcb_get_property_value_length(reply.get()) == sizeof naming)
    std::memcpy(&naming, xcb_get_property_value(reply.get()), sizeof naming);
  if (naming == static_cast<uint32_t>(getpid())) {
    xcb_delete_property(connection_, root_, pidAtom_);
    xcb_delete_property(connection_, root_, coveredAtom_);
  }
  xcb_ungrab_server(connection_);
  // Sends the queued ungrab now; until the server gets it, other clients stay blocked.
  x11::sync(connection_);
}

// At once the first time, then after a pause that doubles while it goes on.
void DisplayClaim::taken(int64_t now)
{
  // A retake already planned keeps its time, so repeated losses cannot push it back.
  if (yielded_ || nextTake_ >= 0)
    return;
  // Measured from the last take() or force(): a loss sooner than twice the longest pause moves on
  // to the next pause, a later one starts again from 0.
  const bool again = lastTake_ >= 0 && now - lastTake_ < 2 * lock_timing::kLongestClaimPauseMs;
  pause_ = again ? lock_timing::nextClaimPause(pause_) : 0;
  nextTake_ = now + pause_;
}

bool DisplayClaim::do_what_is_due(xcb_window_t cover, int64_t now)  // NOLINT(bugprone-easily-swappable-parameters): a window and a time
{
  if (nextTake_ < 0 || now < nextTake_)
    return true;
  // Cleared before the attempt, so a later loss can plan another.
  nextTake_ = -1;
  return take(cover, now);
}

void DisplayClaim::give_up(xcb_window_t cover)
{
  if (yielded_ || xcb_connection_has_error(connection_))
    return;
  const auto owner = x11::owned(
      xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selectionAtom_), nullptr));
  // The server lets any client clear a selection, so ownership is checked first to leave another's
  // claim alone.
  if (owner && owner->owner == cover)
    xcb_set_selection_owner(connection_, XCB_WINDOW_NONE, selectionAtom_, XCB_CURRENT_TIME);
}

}  // namespace lockauth
