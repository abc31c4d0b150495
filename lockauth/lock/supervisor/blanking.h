// Dark when nobody is there: after `--blank-after` seconds with no key and
// no pointer motion, the supervisor asks its prompt to go dark (it does
// unless a check needs it, and says so), ends it, and switches the monitors
// off where the server has DPMS. A key or a motion lights everything again.
// Whatever the lock did to DPMS is undone when it ends: the monitors on,
// and the user's settings (enabled or not, the three timeouts) as they
// were; a record of them in the user's runtime directory lets the next
// lock put them back after a lock that was killed.
#pragma once

#include "dpms_plan.h"
#include "paths.h"

#include <cstdint>
#include <xcb/xcb.h>

namespace lockauth {

class Blanking {
public:
  // `afterMs` of nobody there; 0 never.
  explicit Blanking(int64_t afterMs, int64_t now) : afterMs_(afterMs), lastInput_(now) {}
  ~Blanking() = default;
  Blanking(const Blanking&) = delete;
  Blanking& operator=(const Blanking&) = delete;
  Blanking(Blanking&&) = delete;
  Blanking& operator=(Blanking&&) = delete;

  // On a new connection: whether its server has DPMS.
  void attach(xcb_connection_t* connection);
  // A key or a pointer motion: true when the prompt must be lit again
  // (it went dark, or was asked to).
  bool input(int64_t now);
  // Whether to ask the prompt to go dark now; asked() once it is asked.
  [[nodiscard]] bool due(int64_t now) const;
  void asked(int64_t now) { askedAt_ = now; }
  // The prompt went dark: the monitors too; false when a key came since it
  // was asked (it stays lit: it is told to wake).
  bool blanked();
  [[nodiscard]] bool dark() const { return dark_; }
  // The lock ends: DPMS as it was before the lock.
  void restore();
  [[nodiscard]] int64_t next_deadline() const;

private:
  bool save(const DpmsSettings* recorded);
  void force(uint16_t level);
  void apply(const DpmsPlan& plan);

  int64_t afterMs_;
  int64_t lastInput_;
  int64_t askedAt_ = -1;  // asked, and no key since
  bool dark_ = false;
  xcb_connection_t* connection_ = nullptr;
  bool dpms_ = false;
  // The user's DPMS settings, from before the lock first touched them, and
  // whether the server says its monitors can use DPMS at all.
  bool saved_ = false;
  bool capable_ = false;
  DpmsSettings user_;
};

}  // namespace lockauth
