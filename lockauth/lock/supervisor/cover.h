// The lock's cover: everything the screen shows while locked. It is a
// window of the supervisor's inside the Composite extension's overlay
// window (above every normal window), or, where there is no overlay or it
// cannot be held, an override-redirect window over the root. The cover
// holds what it relies on against every other client of the display:
//   - the overlay: unmapped, mapped again; destroyed, fetched again;
//     stacked below another window, raised; its shape changed, reset;
//   - the cover: destroyed, built again; unmapped, moved, resized,
//     reparented or reshaped, put back;
//   - the prompt's window inside it: unmapped, mapped again; moved or
//     resized, put back;
//   - any other client's window made or put inside the overlay or the
//     cover: destroyed at once; a client that keeps doing it is
//     disconnected (KillClient).
// It trusts what the server says (which client a window is of, and that
// client's process, through the X-Resource extension), never what a client
// wrote.
#pragma once

#include <sys/types.h>
#include <xcb/xcb.h>

#include <cstdint>

namespace lockauth {

class Cover {
public:
  Cover() = default;
  Cover(const Cover&) = delete;
  Cover& operator=(const Cover&) = delete;
  Cover(Cover&&) = delete;
  Cover& operator=(Cover&&) = delete;
  ~Cover() = default;

  // Starts afresh on `connection` (a new one after the last was lost).
  void attach(xcb_connection_t* connection, const xcb_screen_t& screen);

  // Builds the cover (not mapped yet), and sets `pidAtom` on it to `pid`:
  // the window that claims the display's lock, named by its process.
  void build(xcb_atom_t pidAtom, uint32_t pid);
  // Maps the cover over everything, and waits until the server has it on
  // the screen.
  void show();
  // Destroys the cover.
  void remove();

  [[nodiscard]] xcb_window_t window() const { return cover_; }
  [[nodiscard]] bool in_overlay() const { return parent_ != root_; }

  // The process whose windows may go inside the cover: the prompt's
  // (0 while there is none). Its window is the first it puts there.
  void allow(pid_t prompt);

  // Handles an event the server sent (never one another client made up);
  // false if it is none of the cover's.
  bool handle(const xcb_generic_event_t* event);

  // Whether the cover was built again since the last call: whatever was
  // inside the old one is gone with it (the prompt's window too).
  bool rebuilt();

  // What is due by now: building again, putting back on top. The time it
  // wants to be called next (ms on the monotonic clock), or -1.
  void do_what_is_due(int64_t now);
  [[nodiscard]] int64_t next_deadline() const;

private:
  void find_overlay();
  void create(xcb_atom_t pidAtom, uint32_t pid);
  void watch();
  void rebuild();
  void restack();
  void reset_shape(xcb_window_t window);
  void put_back(xcb_window_t window);
  void new_child(xcb_window_t parent, xcb_window_t window);
  void on_create(const xcb_create_notify_event_t* made);
  void on_reparent(const xcb_reparent_notify_event_t* reparent);
  void inside_prompt(xcb_window_t window);
  void take_away(xcb_window_t window);
  bool handle_structure(uint8_t type, const xcb_generic_event_t* event);
  void on_configure(const xcb_configure_notify_event_t* configure);
  void on_unmap(const xcb_unmap_notify_event_t* unmap);
  void on_destroy(const xcb_destroy_notify_event_t* destroy);
  void on_root_resized(uint16_t width, uint16_t height);

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  uint16_t width_ = 0;
  uint16_t height_ = 0;
  uint32_t idMask_ = 0;
  uint8_t shapeEvent_ = 0;  // the Shape extension's ShapeNotify, 0 without it
  xcb_window_t parent_ = XCB_WINDOW_NONE;  // the overlay window, or the root
  xcb_window_t cover_ = XCB_WINDOW_NONE;
  xcb_window_t prompt_ = XCB_WINDOW_NONE;  // the prompt's window inside the cover
  pid_t promptPid_ = 0;
  xcb_atom_t pidAtom_ = XCB_ATOM_NONE;
  uint32_t pid_ = 0;
  bool rebuildWanted_ = false;
  bool rebuilt_ = false;
  bool restackWanted_ = false;
  int64_t lastRestack_ = -1;
  int64_t lastRebuild_ = -1;
  bool resourcesKnown_ = false;  // the server answers X-Resource
  xcb_window_t lastTaken_ = XCB_WINDOW_NONE;
  // The clients whose windows were taken away, and how often.
  struct Offender {
    uint32_t client;
    int count;
  };
  static constexpr int kOffenders = 16;
  Offender offenders_[kOffenders] = {};
};

}  // namespace lockauth
