/*
 * Decides when the idle screen should go dark and switches the monitors through DPMS. The deadline
 * runs from the last input; blanked() then confirms the dark and input() ends it. Both go through
 * force(), which saves the user's settings before its first request, and restore() puts them back
 * from that copy.
 */
#include "blanking.h"

#include "claim.h"
#include "log.h"

#include <xcb/dpms.h>

namespace lockauth {

void Blanking::attach(xcb_connection_t* connection)
{
  connection_ = connection;
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_dpms_id);
  dpms_ = extension && extension->present;
  // Dark may have come before the connection, when force() could send nothing.
  if (dpms_ && dark_)
    force(kDpmsOff);
}

bool Blanking::input(int64_t now)
{
  lastInput_ = now;
  const bool wake = dark_ || askedAt_ >= 0;
  // Withdraws a pending request, so that a late blanked() does nothing.
  askedAt_ = -1;
  if (dark_) {
    dark_ = false;
    force(kDpmsOn);
  }
  return wake;
}

bool Blanking::due(int64_t now) const
{
  return next_deadline() >= 0 && now >= next_deadline();
}

int64_t Blanking::next_deadline() const
{
  if (afterMs_ <= 0 || dark_)
    return -1;
  // A prompt that did not go dark (a check needed it) is asked again a
  // while later.
  return (askedAt_ >= 0 ? askedAt_ : lastInput_) + afterMs_;
}

void Blanking::blanked()
{
  if (askedAt_ < 0)  // a key came meanwhile: it stays lit
    return;
  dark_ = true;
  force(kDpmsOff);
}

void Blanking::force(uint16_t level)
{
  if (!dpms_ || !connection_)
    return;
  // Read once only: a later read would return the lock's own changes. A missing reply sends
  // nothing and leaves the next call to retry.
  if (!saved_) {
    const auto capable =
        x11::owned(xcb_dpms_capable_reply(connection_, xcb_dpms_capable(connection_), nullptr));
    const auto info = x11::owned(xcb_dpms_info_reply(connection_, xcb_dpms_info(connection_), nullptr));
    const auto timeouts =
        x11::owned(xcb_dpms_get_timeouts_reply(connection_, xcb_dpms_get_timeouts(connection_), nullptr));
    if (!capable || !info || !timeouts)
      return;
    capable_ = capable->capable != 0;
    saved_ = true;
    user_ = DpmsSettings{info->state != 0, timeouts->standby_timeout, timeouts->suspend_timeout,
                         timeouts->off_timeout};
  }
  apply(dpms_plan(level == kDpmsOff ? DpmsMoment::Dark : DpmsMoment::Lit, capable_, &user_));
}

void Blanking::apply(const DpmsPlan& plan)
{
  if (plan.enable)
    xcb_dpms_enable(connection_);
  if (plan.force)
    xcb_dpms_force_level(connection_, plan.level);
  if (plan.setTimeouts)
    xcb_dpms_set_timeouts(connection_, plan.timeouts.standby, plan.timeouts.suspend, plan.timeouts.off);
  if (plan.disable)
    xcb_dpms_disable(connection_);
  xcb_flush(connection_);
}

void Blanking::restore()
{
  if (!saved_ || !connection_ || xcb_connection_has_error(connection_))
    return;
  apply(dpms_plan(DpmsMoment::End, capable_, &user_));
  // A second call then sends nothing.
  saved_ = false;
  dark_ = false;
}

}  // namespace lockauth
