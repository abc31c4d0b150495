// The prompt's process, started, fed, watched and ended: prompt_process.h
// says how.
#include "prompt_process.h"

#include "log.h"
#include "timing.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lockauth {

namespace proto = lock_protocol;
using lock_log::line;

namespace {

// Keys typed before the prompt is up (at once after a key binding locks,
// or while a new prompt starts) are kept for it, up to this many presses
// and releases.
constexpr size_t kKeptKeys = 256;
constexpr useconds_t kUsPerMs = 1000;

}  // namespace

// In memory that is never swapped out nor dumped, wiped once handed over.
struct PromptProcess::KeptKeys {
  proto::Record records[kKeptKeys];
  size_t count;
};

PromptProcess::PromptProcess(Path program, Gone gone, void* host) : program_(program), gone_(gone), host_(host)
{
  void* memory = mmap(nullptr, sizeof(KeptKeys), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED)
    return;
  static_cast<void>(mlock(memory, sizeof(KeptKeys)));
  static_cast<void>(madvise(memory, sizeof(KeptKeys), MADV_DONTDUMP));
  kept_ = static_cast<KeptKeys*>(memory);
}

PromptProcess::~PromptProcess()
{
  end();
  if (!kept_)
    return;
  explicit_bzero(kept_, sizeof(KeptKeys));
  munmap(kept_, sizeof(KeptKeys));
}

// It gets the channel as kChannelFd and no other descriptor: not
// xss-lock's, which would keep the machine awake, not the X connection, not
// one the supervisor's parent left open. It is told the supervisor's pid,
// and ends with it.
bool PromptProcess::start(int64_t now)
{
  nextStart_ = -1;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    line("cannot start the prompt: %s", std::strerror(errno));
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], proto::kChannelFd);  // clears close-on-exec
  posix_spawn_file_actions_addclosefrom_np(&actions, proto::kChannelFd + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  char parent[sizeof "-9223372036854775808"] = {};
  static_cast<void>(std::snprintf(parent, sizeof parent, "%ld", static_cast<long>(getpid())));
  Path program = program_;
  char* const argv[] = {program.text, parent, nullptr};
  pid_t started = -1;
  // Spawned as by vfork: the prompt runs at once, with no copy made.
  const int error = posix_spawn(&started, argv[0], &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  if (error != 0) {
    close(ends[0]);
    line("cannot start the prompt %s: %s", program_.text, std::strerror(error));
    return false;
  }
  pid_ = started;
  channel_ = ends[0];
  up_ = false;
  startedAt_ = now;
  nextPing_ = pingSentAt_ = -1;
  return true;
}

void PromptProcess::end()
{
  const bool ran = pid_ > 0;
  const bool wasUp = up_;
  if (channel_ >= 0)
    close(channel_);
  if (pid_ > 0) {
    kill(pid_, SIGKILL);  // if it has not ended yet, it ends now
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = channel_ = -1;
  up_ = false;
  nextPing_ = pingSentAt_ = -1;
  if (ran && gone_)
    gone_(host_, wasUp);
}

void PromptProcess::ended(const char* how, int64_t now)
{
  const bool ran = pid_ > 0;
  const int64_t lived = ran ? now - startedAt_ : 0;
  end();
  if (how)
    line("the prompt %s; starting it again", how);
  if (ran && lived >= lock_timing::kStableMs)
    failures_ = 0;
  nextStart_ = now + lock_timing::relaunchPause(failures_++);
}

void PromptProcess::let_exit(int ms)
{
  for (int waited = 0; pid_ > 0 && waited < ms; ++waited) {
    const pid_t reaped = waitpid(pid_, nullptr, WNOHANG);
    if (reaped == pid_ || (reaped < 0 && errno == ECHILD)) {
      pid_ = 0;  // reaped: no signal for a pid that may be another process's by now
      return;
    }
    usleep(kUsPerMs);
  }
}

PromptProcess::Said PromptProcess::read(int64_t now)
{
  proto::Record record{};
  const ssize_t got = proto::receive(channel_, record);
  if (got < 0 && errno == EAGAIN)
    return Said::Nothing;
  if (got != static_cast<ssize_t>(sizeof record)) {  // its end closed: it ended, or is ending
    ended(got == 0 ? "ended" : "sent a broken record", now);
    return Said::Gone;
  }
  switch (record.kind) {
  case proto::kUp:
    up_ = true;
    nextPing_ = now + lock_timing::kPingEveryMs;
    if (kept_) {
      // Handed over in order; what a prompt that stops reading did not
      // take stays kept for the next one.
      size_t sent = 0;
      for (; sent < kept_->count && pid_ > 0; ++sent)
        if (!send(kept_->records[sent], now))
          break;
      const size_t left = kept_->count - sent;
      std::memmove(kept_->records, kept_->records + sent, left * sizeof(proto::Record));  // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
      explicit_bzero(kept_->records + left, (kKeptKeys - left) * sizeof(proto::Record));  // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
      kept_->count = left;
    }
    return pid_ > 0 ? Said::Up : Said::Gone;
  case proto::kPong:
    pingSentAt_ = -1;
    nextPing_ = now + lock_timing::kPingEveryMs;
    return Said::Nothing;
  case proto::kUnlocked:
    return Said::Unlocked;
  case proto::kBlanked:
    return Said::Blanked;
  case proto::kRefused:
    saidValue_ = record.a;
    return Said::Refused;
  default:
    ended("sent a record out of place", now);
    return Said::Gone;
  }
}

bool PromptProcess::send(const proto::Record& record, int64_t now)
{
  if (channel_ < 0)
    return false;
  ssize_t sent = 0;
  do {
    sent = ::send(channel_, &record, sizeof record, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (sent < 0 && errno == EINTR);
  // A prompt that does not take its records is not answering.
  if (sent == static_cast<ssize_t>(sizeof record))
    return true;
  ended("stopped reading", now);
  return false;
}

void PromptProcess::key(const proto::Record& key, int64_t now)
{
  if (up_)
    send(key, now);
  else if (kept_ && kept_->count < kKeptKeys)
    kept_->records[kept_->count++] = key;
}

// A prompt that does not come up in time, or stops answering, is hung.
void PromptProcess::do_what_is_due(int64_t now)
{
  if (pid_ > 0 && !up_ && now - startedAt_ >= lock_timing::kUpWithinMs) {
    ended("did not come up in time", now);
  } else if (pid_ > 0 && up_ && pingSentAt_ >= 0) {
    if (now - pingSentAt_ >= lock_timing::kAnswerWithinMs)
      ended("stopped answering", now);
  } else if (pid_ > 0 && up_ && now >= nextPing_) {
    pingSentAt_ = now;
    const proto::Record ping{proto::kPing, 0, 0, 0, 0};
    send(ping, now);
  }
}

int64_t PromptProcess::next_deadline() const
{
  if (pid_ <= 0)
    return nextStart_;
  if (!up_)
    return startedAt_ + lock_timing::kUpWithinMs;
  return pingSentAt_ >= 0 ? pingSentAt_ + lock_timing::kAnswerWithinMs : nextPing_;
}

}  // namespace lockauth
