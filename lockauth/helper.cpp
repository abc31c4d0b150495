// lockauth-check: runs one PAM "login" transaction for the user of its own
// real uid, so that the Lua host never blocks on PAM and survives a PAM
// module that crashes or hangs.
//
// The host starts it with its channel, a socket, on descriptor 3. It reads
// the password from the channel until the host shuts its side down, and
// writes back the messages PAM sent and the answer (see channel.h). It takes
// no user name from anyone.
//
// A lock screen starts it as `lockauth-check --lock SERVICE`: it then runs
// the PAM service SERVICE as a conversation with the user (each message
// sent at once, each prompt asked and its answer read from the host), with
// PAM_TTY set to the display, and refreshes the user's credentials once PAM
// accepts.
//
// Its life belongs to its check: it ends by itself once the answer is
// written, and at once when the host's end of the channel is closed, which
// is how a check is cancelled and what happens when the host exits, crashes,
// is killed or replaces itself with exec. Nobody ever needs to signal it.
#include "channel.h"
#include "pam_login.h"

#include <security/pam_appl.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using namespace lockauth;

// Where descriptors end on a kernel too old to close them all in one call.
constexpr int kOldestFdLimit = 1024;

void record_message(void* reply, int style, const char* text)
{
  channel::append_message(*static_cast<channel::Reply*>(reply), style, text);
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

// Waits, on a thread of its own, for the host's end of the channel to close
// (both directions shut: the host only ever shuts its writing side itself),
// then ends the process there and then, even while a PAM module hangs. Exit
// handlers are not run: the main thread may be inside any of them. A host
// that closes the channel once it has the answer ends nothing: `answering`
// (a std::atomic<bool>) is set once PAM is done and the answer is about to
// be written, and from then on the helper finishes by itself, exit handlers
// and all.
void* watch_host(void* answering_flag)
{
  const auto& answering = *static_cast<const std::atomic<bool>*>(answering_flag);
  for (;;) {
    pollfd channel{channel::kHelperFd, 0, 0};
    const int ready = poll(&channel, 1, -1);
    if (ready < 0 && errno == EINTR)
      continue;
    if (answering.load())
      return nullptr;
    if (ready < 0 || (channel.revents & (POLLHUP | POLLERR | POLLNVAL)))
      _exit(EXIT_FAILURE);
  }
}

// A PAM service's name as a lock may give it: letters, digits, '-', '_', '.'.
bool plain_name(const char* name)
{
  if (!*name || *name == '.')
    return false;
  for (const char* at = name; *at; ++at)
    if (!std::isalnum(static_cast<unsigned char>(*at)) && *at != '-' && *at != '_' && *at != '.')
      return false;
  return true;
}

void send_message(void* /*context*/, int style, const char* text)
{
  static_cast<void>(channel::send_message(channel::kHelperFd, style, text));
}

bool ask(void* /*context*/, int style, const char* text, char* answer, size_t size)
{
  if (size != channel::kMaxAnswerBytes + 1 || !channel::send_prompt(channel::kHelperFd, style, text))
    return false;
  return channel::read_response(channel::kHelperFd, *reinterpret_cast<char(*)[channel::kMaxAnswerBytes + 1]>(answer));  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast): the size is checked above
}

void refresh_failed(void* /*context*/, const char* why)
{
  static_cast<void>(std::fprintf(stderr, "lockauth-check: the credentials were not refreshed: %s\n", why));
}

}  // namespace

int main(int argc, char* argv[])
{
  const bool forLock = argc == 3 && std::strcmp(argv[1], "--lock") == 0 && plain_name(argv[2]);
  if (argc != 1 && !forLock)
    return EXIT_FAILURE;
  // No core file or debugger may read the password out of this process, and
  // a host gone away must not kill it with SIGPIPE before it cleans up.
  static_cast<void>(prctl(PR_SET_DUMPABLE, 0));
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  // Whatever else the host left open is not ours to hold.
  if (syscall(SYS_close_range, channel::kHelperFd + 1, ~0U, 0) != 0)
    for (int fd = channel::kHelperFd + 1; fd < kOldestFdLimit; ++fd)
      close(fd);

  // PAM's messages in the user's language: the locale of the environment
  // the host passed on (LC_ALL, LC_MESSAGES, LC_CTYPE, LANG), and LANGUAGE as
  // gettext reads it.
  static_cast<void>(std::setlocale(LC_ALL, ""));

  // The channel is ours alone: not for any program a PAM module runs.
  if (fcntl(channel::kHelperFd, F_SETFD, FD_CLOEXEC) != 0)
    return EXIT_FAILURE;
  static std::atomic<bool> answering{false};
  pthread_t watcher{};
  if (pthread_create(&watcher, nullptr, watch_host, &answering) != 0)
    return EXIT_FAILURE;

  static channel::Reply reply;
  bool accepted = false;
  if (forLock) {
    const LockConversation conversation{send_message, ask, refresh_failed, nullptr};
    accepted = authenticate_for_lock(argv[2], std::getenv("DISPLAY"), conversation) == PAM_SUCCESS;
  } else {
    char password[PAM_MAX_RESP_SIZE + 1];
    if (read_password(password)) {
      const MessageSink sink{record_message, &reply};
      accepted = authenticate_current_user(password, &sink) == PAM_SUCCESS;
    }
    explicit_bzero(password, sizeof password);
  }

  answering.store(true);
  channel::append_answer(reply, accepted);
  return channel::send_reply(channel::kHelperFd, reply) ? EXIT_SUCCESS : EXIT_FAILURE;
}
