// The keyboard and the pointer, grabbed on the root window for the whole
// lock (no other client can make the root unviewable, which would end a
// grab), and the keyboard's focus kept on None meanwhile, so that a key
// typed while the lock does not hold the keyboard reaches no window and the
// end of its grab is a FocusOut on the root. Tried at once when the cover
// is up and again while not held (timing.h); learned lost from the root's
// focus and crossing events, checked now and again as a backstop; let go,
// and the focus given back, at the end.
#pragma once

#include <cstdint>
#include <xcb/xcb.h>

namespace lockauth {

class Grabs {
public:
  // Called with `host` each time the grabs were tried or lost:
  // `keyboardGained` when the keyboard has just become the lock's,
  // `changed` when what is held changed.
  using Changed = void (*)(void* host, bool keyboardGained, bool changed);

  Grabs(Changed changed, void* host) : changed_(changed), host_(host) {}
  ~Grabs() = default;
  Grabs(const Grabs&) = delete;
  Grabs& operator=(const Grabs&) = delete;
  Grabs(Grabs&&) = delete;
  Grabs& operator=(Grabs&&) = delete;

  // A new connection: nothing held on it yet, nothing tried until start().
  void attach(xcb_connection_t* connection, xcb_window_t root);
  // The keyboard's focus None from now on; where it was is kept from the
  // first time, for the end.
  void withhold_focus();
  // The cover is up: tried now, and from then on.
  void start(int64_t now);
  // A focus or crossing event on the root that no client made up.
  void handle(const xcb_generic_event_t* event, int64_t now);
  void do_what_is_due(int64_t now);
  [[nodiscard]] int64_t next_deadline() const { return nextTry_; }
  [[nodiscard]] bool keyboard() const { return keyboard_; }
  [[nodiscard]] bool pointer() const { return pointer_; }
  [[nodiscard]] bool held() const { return keyboard_ && pointer_; }
  // The end: both let go, the focus back where it was; or both let go
  // alone, where another lock holds the screen (and the focus is its).
  void release();
  void let_go();

private:
  void try_grabs(int64_t now);
  void update(bool keyboard, bool pointer, int64_t now);
  void lost(bool keyboard, int64_t now);
  void give_focus_back();

  Changed changed_;
  void* host_;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  bool started_ = false;
  bool keyboard_ = false;
  bool pointer_ = false;
  int64_t startedAt_ = 0;
  int64_t nextTry_ = -1;
  uint16_t grabbedAt_ = 0;  // the last grab requests' number (in the server's 16 bits)
  bool focusWithheld_ = false;
  xcb_window_t focusBefore_ = XCB_NONE;
  uint8_t revertBefore_ = XCB_INPUT_FOCUS_POINTER_ROOT;
};

}  // namespace lockauth
