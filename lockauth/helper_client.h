// A check by lockauth's helper, from start to finish, and the reaping of
// helpers let go of: what every program that checks a password through the
// helper shares (the Lua module; the lock's prompt), each a thin adaptor of
// it. The channel's records are in channel.h.
#pragma once

#include "channel.h"

#include <cstddef>
#include <sys/types.h>

namespace lockauth {

// A helper process: our child until it is reaped. The pidfd makes sure only
// that very process is ever reaped, even when the host reaps children itself
// (some do, for every child) and the pid goes to another process.
struct Helper {
  pid_t pid;  // 0 once reaped, or when there is none
  int pidfd;  // -1 where the kernel has no pidfds
};

// A check started: the host's end of the channel (non-blocking,
// close-on-exec, above the helper's descriptor) and its helper.
struct StartedCheck {
  int fd;
  Helper helper;
};

// Why a check could not start: what failed ("make the channel to", "start
// the helper") and the errno value.
struct StartFailure {
  const char* step;
  int error;
};

// Starts a check of `password` (`length` bytes) by the helper program at
// `helper_path`: makes the channel, starts the helper on it with default
// signal handling, sends the password and shuts the host's side for
// writing. Never waits for the helper. A password PAM cannot take as it
// stands starts no helper: the channel just ends, and the check answers
// false. Returns true and fills `started`, or false and fills `failure`,
// leaving nothing open.
bool start_check(const char* helper_path, const char* password, size_t length, StartedCheck* started,
                 StartFailure* failure);

// Starts a lock screen's conversation with the helper at `helper_path`, for
// the PAM service `service` (see channel.h): makes the channel and starts the
// helper on it; the host's end stays open both ways. Returns true and fills
// `started`, or false and fills `failure`, leaving nothing open.
bool start_conversation(const char* helper_path, const char* service, StartedCheck* started, StartFailure* failure);

// Reaps `helper` if it has ended, without waiting. True when it is gone:
// reaped here, or already by the host.
bool try_reap(Helper& helper);

// Helpers let go of, reaped as they end: a check never waits for its
// helper, and none is left a zombie for longer than the host's next look.
// One per host; what it keeps is plain memory (no C++ library).
class Reaper {
public:
  Reaper() = default;
  ~Reaper();
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;
  Reaper(Reaper&&) = delete;
  Reaper& operator=(Reaper&&) = delete;

  // Takes `helper` (which is emptied): reaped now if it has ended, else kept
  // until a later sweep finds it ended.
  void adopt(Helper& helper);
  // Reaps the helpers kept that have ended since. Returns how many are left.
  size_t sweep();
  [[nodiscard]] size_t waiting() const { return count_; }

private:
  Helper* helpers_ = nullptr;
  size_t count_ = 0;
  size_t capacity_ = 0;
};

// One check by the helper, seen from the host: the channel, the helper
// process, and what the helper has sent that the host has not taken yet.
// Started by start() (a password, one answer back) or converse() (a lock's
// conversation, records both ways); ended by finish(), which never waits.
class Check {
public:
  Check() = default;
  ~Check();  // a check not finished closes its channel; its helper is reaped if it has ended
  Check(const Check&) = delete;
  Check& operator=(const Check&) = delete;
  Check(Check&&) = delete;
  Check& operator=(Check&&) = delete;

  // start_check() and start_conversation() into this check, which must not
  // be running. False with `failure` filled when the helper cannot start.
  bool start(const char* helperPath, const char* password, size_t length, StartFailure* failure);
  bool converse(const char* helperPath, const char* service, StartFailure* failure);

  [[nodiscard]] bool running() const { return fd_ >= 0; }
  // The host's end of the channel (readable when the helper has sent
  // something), or -1 once finished.
  [[nodiscard]] int fd() const { return fd_; }

  // Takes what the helper has sent so far, first waiting for something when
  // `block` is set. True once the helper is done sending: its end of the
  // channel closed, or it sent more than a helper ever does.
  bool receive(bool block);
  // What was received and not taken yet.
  [[nodiscard]] const char* bytes() const { return bytes_; }
  [[nodiscard]] size_t length() const { return length_; }
  // Takes the next complete conversation record (see channel.h) off what was
  // received: 1 when `record` is filled (its text stays valid until the
  // next call), 0 when none is complete yet, -1 when what came is not the
  // helper's.
  int take_record(channel::Record* record);

  // Ends the check: closes the channel (a helper still at work ends itself)
  // and hands the helper to `reaper`; what was received is wiped.
  void finish(Reaper& reaper);

private:
  bool started(const StartedCheck& check);
  void drop_bytes();

  int fd_ = -1;
  Helper helper_{0, -1};
  char* bytes_ = nullptr;
  size_t length_ = 0;
  size_t taken_ = 0;  // of bytes_, by take_record
};

}  // namespace lockauth
