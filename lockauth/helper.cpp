// lockauth-check: runs one PAM "login" transaction for the user of its own
// real uid, so that the Lua host never blocks on PAM and survives a PAM
// module that crashes or hangs.
//
// The host starts it with its channel, a socket, on descriptor 3. It reads
// the password from the channel until the host shuts its side down, and
// writes back the messages PAM sent and the answer (see channel.h). It takes
// no arguments and no user name from anyone.
#include "channel.h"
#include "pam_login.h"

#include <security/pam_appl.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using namespace lockauth;

// Where descriptors end on a kernel too old to close them all in one call.
constexpr int kOldestFdLimit = 1024;

// What goes back to the host, built up while PAM runs.
struct Reply {
  char bytes[channel::kMaxRecords];
  size_t length;
  size_t messages;
};

void append(Reply& reply, const void* data, size_t size)
{
  std::memcpy(reply.bytes + reply.length, data, size);
  reply.length += size;
}

void record_message(void* context, int style, const char* text)
{
  auto& reply = *static_cast<Reply*>(context);
  if (reply.messages == channel::kMaxMessages)
    return;
  ++reply.messages;
  const char kind = style == PAM_ERROR_MSG ? channel::kError : channel::kInfo;
  const auto length = static_cast<uint32_t>(strnlen(text, channel::kMaxMessageLength));
  append(reply, &kind, 1);
  append(reply, &length, sizeof length);
  append(reply, text, length);
}

// Reads the password: everything until the host shuts its side down. False
// when it cannot be read or cannot reach PAM as it stands.
bool read_password(char (&password)[PAM_MAX_RESP_SIZE + 1])
{
  size_t length = 0;
  for (;;) {
    const ssize_t got = read(channel::kHelperFd, password + length, sizeof password - 1 - length);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return false;
    if (got == 0)
      break;
    length += static_cast<size_t>(got);
    if (length == sizeof password - 1)
      return false;  // PAM_MAX_RESP_SIZE bytes or more
  }
  password[length] = '\0';
  return password_representable(password, length);
}

bool write_all(const char* data, size_t size)
{
  while (size > 0) {
    const ssize_t put = write(channel::kHelperFd, data, size);
    if (put < 0 && errno == EINTR)
      continue;
    if (put <= 0)
      return false;
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

int main()
{
  // No core file or debugger may read the password out of this process, and
  // a host gone away must not kill it with SIGPIPE before it cleans up.
  static_cast<void>(prctl(PR_SET_DUMPABLE, 0));
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  // Whatever else the host left open is not ours to hold.
  if (syscall(SYS_close_range, channel::kHelperFd + 1, ~0U, 0) != 0)
    for (int fd = channel::kHelperFd + 1; fd < kOldestFdLimit; ++fd)
      close(fd);

  static Reply reply;
  char password[PAM_MAX_RESP_SIZE + 1];
  bool accepted = false;
  if (read_password(password)) {
    const MessageSink sink{record_message, &reply};
    accepted = authenticate_current_user(password, &sink) == PAM_SUCCESS;
  }
  explicit_bzero(password, sizeof password);

  const char answer[2] = {channel::kAnswer, static_cast<char>(accepted ? 1 : 0)};
  append(reply, answer, sizeof answer);
  return write_all(reply.bytes, reply.length) ? EXIT_SUCCESS : EXIT_FAILURE;
}
