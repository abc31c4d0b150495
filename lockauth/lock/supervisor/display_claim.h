// The display's one lock, as a lock holds it: the selection kSelection,
// owned by its cover, and its pid published on the root window (kPidProperty)
// for as long as it locks. The selection is taken under a server grab, so
// that of locks started together exactly one wins. Another's claim is
// believed only when the server says (X-Resource) that its owner is a client
// of a lock of this user (identity.h) that is neither this process nor its
// parent, never what a window says of itself; from anyone else it is taken
// back, after a pause that grows while it goes on (timing.h); another lock
// of this user's is left to it only where it holds the screen (the
// supervisor ends then: two covers would fight).
#pragma once

#include "paths.h"

#include <xcb/xcb.h>

#include <cstdint>

namespace lockauth {

class DisplayClaim {
public:
  DisplayClaim();

  // Starts afresh on `connection` (a new one after the last was lost);
  // false when the display answers nothing.
  bool attach(xcb_connection_t* connection, xcb_window_t root);

  [[nodiscard]] xcb_atom_t pid_atom() const { return pidAtom_; }
  [[nodiscard]] xcb_atom_t covered_atom() const { return coveredAtom_; }
  // Whether another lock of this user holds the claim now, left to it.
  [[nodiscard]] bool yielded() const { return yielded_; }

  // Takes the claim for `cover`, and publishes this process's pid (another
  // lock's may be there by now): true when this lock holds it now, false
  // when another lock of this user does (left to it), or the display failed.
  bool take(xcb_window_t cover, int64_t now);
  // Whether the holder of the claim is a lock of this user (asked afresh:
  // a take may fail for another cause) that holds the screen as a lock
  // does, by what the server says: its window (its cover) is
  // viewable over the whole root window, the "covered" word is on the root
  // window, and the keyboard is grabbed (this lock's own grab is refused).
  // A name and a user are not enough: any process of the user can take them.
  bool holder_locks();
  // Takes the claim for `cover` from whoever holds it, and publishes this
  // process's pid.
  void force(xcb_window_t cover, int64_t now);
  // Whether a lock has published its pid on the root window yet.
  bool pid_published();
  // Withdraws this process's pid and the "covered" word, unless another
  // lock's are there by now.
  void withdraw_pid();

  // Another client took the claim (SelectionClear): taken back when due;
  // false when another lock of this user holds it (yielded()).
  void taken(int64_t now);
  bool do_what_is_due(xcb_window_t cover, int64_t now);
  [[nodiscard]] int64_t next_deadline() const { return nextTake_; }
  // Gives the claim up, if `cover` holds it: a lock asked for from now on
  // locks.
  void give_up(xcb_window_t cover);

private:
  void publish_pid();
  static bool owner_is_lock(xcb_connection_t* connection, xcb_window_t owner, void* self);

  Path self_;  // this program's own path, for the rule of which process is a lock
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  xcb_atom_t selectionAtom_ = XCB_ATOM_NONE;
  xcb_atom_t pidAtom_ = XCB_ATOM_NONE;
  xcb_atom_t coveredAtom_ = XCB_ATOM_NONE;
  bool yielded_ = false;
  int64_t nextTake_ = -1;
  int64_t lastTake_ = -1;
  int64_t pause_ = 0;
};

}  // namespace lockauth
