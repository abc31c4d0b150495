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
  if (dpms_ && dark_)
    force(XCB_DPMS_DPMS_MODE_OFF);
}

bool Blanking::input(int64_t now)
{
  lastInput_ = now;
  const bool wake = dark_ || askedAt_ >= 0;
  askedAt_ = -1;
  if (dark_) {
    dark_ = false;
    force(XCB_DPMS_DPMS_MODE_ON);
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
  force(XCB_DPMS_DPMS_MODE_OFF);
}

void Blanking::force(uint16_t level)
{
  if (!dpms_ || !connection_)
    return;
  if (!saved_) {
    const auto info = x11::owned(xcb_dpms_info_reply(connection_, xcb_dpms_info(connection_), nullptr));
    const auto timeouts =
        x11::owned(xcb_dpms_get_timeouts_reply(connection_, xcb_dpms_get_timeouts(connection_), nullptr));
    if (!info || !timeouts)
      return;
    saved_ = true;
    wasEnabled_ = info->state != 0;
    standby_ = timeouts->standby_timeout;
    suspend_ = timeouts->suspend_timeout;
    off_ = timeouts->off_timeout;
  }
  // The server switches the monitors only while DPMS is enabled; lit
  // again, it is as the user had it (disabled, their monitors are never
  // switched off by its timeouts while locked).
  if (level == XCB_DPMS_DPMS_MODE_OFF)
    xcb_dpms_enable(connection_);
  xcb_dpms_force_level(connection_, level);
  if (level == XCB_DPMS_DPMS_MODE_ON && !wasEnabled_)
    xcb_dpms_disable(connection_);
  xcb_flush(connection_);
}

void Blanking::restore()
{
  if (!saved_ || !connection_ || xcb_connection_has_error(connection_))
    return;
  xcb_dpms_enable(connection_);
  xcb_dpms_force_level(connection_, XCB_DPMS_DPMS_MODE_ON);
  xcb_dpms_set_timeouts(connection_, standby_, suspend_, off_);
  if (!wasEnabled_)
    xcb_dpms_disable(connection_);
  xcb_flush(connection_);
  saved_ = false;
  dark_ = false;
}

}  // namespace lockauth
