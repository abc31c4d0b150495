// The prompt's end of its channel: supervisor_link.h says what it does.
#include "supervisor_link.h"

#include <glib-unix.h>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace lockauth {

// Hang-up and error are watched too, so the other end's going also wakes on_readable. The source
// keeps a bare `this`, which must stay valid until the source is removed.
SupervisorLink::SupervisorLink(int fd, Listener& listener) : fd_(fd), listener_(listener)
{
  watch_ = g_unix_fd_add(fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                         +[](gint, GIOCondition, gpointer self) -> gboolean {
                           return static_cast<SupervisorLink*>(self)->on_readable();
                         },
                         this);
}

SupervisorLink::~SupervisorLink()
{
  if (watch_)
    g_source_remove(watch_);
}

bool SupervisorLink::on_readable()
{
  lock_protocol::Record record{};
  const ssize_t got = lock_protocol::receive(fd_, record);
  if (got < 0 && errno == EAGAIN)
    return G_SOURCE_CONTINUE;
  // Covers a closed socket (0), any other error, and a packet too short or too long, since receive
  // reports the full length.
  if (got != static_cast<ssize_t>(sizeof record)) {  // the supervisor is gone (or broken): so is this
    // Cleared before the listener runs: returning G_SOURCE_REMOVE drops the source, and the
    // destructor must not remove it a second time.
    watch_ = 0;
    listener_.on_gone();
    return G_SOURCE_REMOVE;
  }
  switch (record.kind) {
  case lock_protocol::kCover:
    listener_.on_cover(record);
    break;
  case lock_protocol::kGrabs:
    listener_.on_grabs(record.a != 0, record.b != 0);
    break;
  case lock_protocol::kKey:
    listener_.on_key(record);
    break;
  case lock_protocol::kTyped:
    listener_.on_typed(record);
    break;
  case lock_protocol::kBlank:
    listener_.on_blank();
    break;
  case lock_protocol::kWake:
    listener_.on_wake();
    break;
  case lock_protocol::kPing:  // not hung
    tell(lock_protocol::kPong);
    break;
  // An unknown kind of the right size is ignored and the channel stays open.
  default:
    break;
  }
  // A key record can hold part of a password, so it is not left on the stack.
  explicit_bzero(&record, sizeof record);
  return G_SOURCE_CONTINUE;
}

void SupervisorLink::tell(uint32_t kind, uint32_t a)
{
  const lock_protocol::Record record{kind, a, 0, 0, 0};
  ssize_t sent = 0;
  do {
    // MSG_NOSIGNAL turns a closed channel into an error instead of a fatal SIGPIPE; only an
    // interrupted send is retried, and other failures go unreported to the caller.
    sent = send(fd_, &record, sizeof record, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
}

}  // namespace lockauth
