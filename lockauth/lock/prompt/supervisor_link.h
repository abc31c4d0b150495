// The prompt's end of its channel to the supervisor (protocol.h): the
// records that come, handed to a listener on GLib's main loop, and what the
// prompt says back. The protocol alone: what a record means is the
// listener's.
#pragma once

#include "protocol.h"

#include <glib.h>

#include <cstdint>

namespace lockauth {

class SupervisorLink {
public:
  // What the supervisor says, record by record.
  class Listener {
  public:
    Listener() = default;
    virtual ~Listener() = default;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    Listener(Listener&&) = delete;
    Listener& operator=(Listener&&) = delete;
    // The cover to go in (kCover: its window, and the attempts refused so
    // far in this lock, with when the last was).
    virtual void on_cover(const lock_protocol::Record& cover) = 0;
    virtual void on_grabs(bool keyboard, bool pointer) = 0;
    virtual void on_key(const lock_protocol::Record& key) = 0;
    // A key the window manager's hold took before the lock had the
    // keyboard (kTyped).
    virtual void on_typed(const lock_protocol::Record& key) = 0;
    virtual void on_blank() = 0;
    virtual void on_wake() = 0;
    // The supervisor is gone (or broke the protocol).
    virtual void on_gone() = 0;
  };

  SupervisorLink(int fd, Listener& listener);
  ~SupervisorLink();
  SupervisorLink(const SupervisorLink&) = delete;
  SupervisorLink& operator=(const SupervisorLink&) = delete;
  SupervisorLink(SupervisorLink&&) = delete;
  SupervisorLink& operator=(SupervisorLink&&) = delete;

  void tell(uint32_t kind, uint32_t a = 0);

private:
  bool on_readable();

  int fd_;
  Listener& listener_;
  guint watch_ = 0;
};

}  // namespace lockauth
