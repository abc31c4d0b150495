// Starting lockauth's helper for a check, and letting it go: what every
// program that checks a password through the helper shares (the Lua module;
// a lock screen). The channel's records are in channel.h.
#pragma once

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

}  // namespace lockauth
