// The dark when nobody is there, and the DPMS requests and record that go
// with it: blanking.h says when.
#include "blanking.h"

#include "claim.h"
#include "client.h"
#include "log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/dpms.h>

namespace lockauth {
namespace {

// The record of the user's DPMS settings while a lock on this display has
// touched them: $XDG_RUNTIME_DIR/lockauth-lock-dpms-DISPLAY, where only the
// user reads and writes; false where there is no such directory.
bool recordPath(Path& path)
{
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const char* display = std::getenv("DISPLAY");
  if (!runtime || runtime[0] != '/' || !display)
    return false;
  const int length = std::snprintf(path.text, sizeof path.text, "%s/lockauth-lock-dpms-%s", runtime, display);
  if (length < 0 || static_cast<size_t>(length) >= sizeof path.text)
    return false;
  // A display's name may hold a slash: not a directory of the record's.
  for (char* c = path.text + std::strlen(runtime) + 1; *c; ++c)  // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
    if (*c == '/')
      *c = '_';
  return true;
}

bool readRecord(DpmsSettings& settings)
{
  Path path;
  if (!recordPath(path))
    return false;
  const int fd = open(path.text, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return false;
  char text[kDpmsRecordSize] = {};
  const ssize_t got = read(fd, text, sizeof text);
  close(fd);
  return got > 0 && parse_dpms_record(text, static_cast<size_t>(got), settings);
}

// Written whole under another name, then renamed: a lock killed while it
// writes leaves the last record, or none.
void writeRecord(const DpmsSettings& settings)
{
  Path path;
  Path written;
  if (!recordPath(path) ||
      std::snprintf(written.text, sizeof written.text, "%s.new", path.text) >= static_cast<int>(sizeof written.text))
    return;
  const int fd = open(written.text, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0)
    return;
  char text[kDpmsRecordSize] = {};
  const int length = std::snprintf(text, sizeof text, "%d %u %u %u\n", settings.enabled ? 1 : 0, settings.standby,
                                   settings.suspend, settings.off);
  const bool whole = length > 0 && write(fd, text, static_cast<size_t>(length)) == length;
  if (close(fd) != 0 || !whole || rename(written.text, path.text) != 0)
    unlink(written.text);
}

void removeRecord()
{
  Path path;
  if (recordPath(path))
    unlink(path.text);
}

}  // namespace

void Blanking::attach(xcb_connection_t* connection)
{
  connection_ = connection;
  dpms_ = x11::extension_present(connection, &xcb_dpms_id);
  // A lock killed while it had DPMS in hand left the user's settings in
  // the record: this one puts them back at its end.
  DpmsSettings recorded;
  if (dpms_ && !saved_ && readRecord(recorded))
    save(&recorded);
  if (dpms_ && dark_)
    force(kDpmsOff);
}

bool Blanking::input(int64_t now)
{
  lastInput_ = now;
  const bool wake = dark_ || askedAt_ >= 0;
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

bool Blanking::blanked()
{
  if (askedAt_ < 0)  // a key came meanwhile: it stays lit
    return false;
  dark_ = true;
  force(kDpmsOff);
  return true;
}

// The user's settings, from the server (or the record a killed lock left),
// kept until the end and recorded meanwhile.
bool Blanking::save(const DpmsSettings* recorded)
{
  const auto capable = x11::owned(xcb_dpms_capable_reply(connection_, xcb_dpms_capable(connection_), nullptr));
  const auto info = x11::owned(xcb_dpms_info_reply(connection_, xcb_dpms_info(connection_), nullptr));
  const auto timeouts =
      x11::owned(xcb_dpms_get_timeouts_reply(connection_, xcb_dpms_get_timeouts(connection_), nullptr));
  if (!capable || !info || !timeouts)
    return false;
  capable_ = capable->capable != 0;
  const DpmsSettings server{info->state != 0, timeouts->standby_timeout, timeouts->suspend_timeout,
                            timeouts->off_timeout};
  user_ = user_dpms(server, recorded);
  saved_ = true;
  if (capable_)
    writeRecord(user_);
  return true;
}

void Blanking::force(uint16_t level)
{
  if (!dpms_ || !connection_)
    return;
  if (!saved_ && !save(nullptr))
    return;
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
  x11::sync(connection_);
  removeRecord();
  saved_ = false;
  dark_ = false;
}

}  // namespace lockauth
