// The lock process: what the supervisor forks to cover the screen, hold the
// keyboard and the pointer, and ask for the password.
#pragma once

#include <sys/types.h>

namespace lockauth {

// Runs the lock until a password is accepted (0), it cannot lock at all
// (kCannotLock) or it fails otherwise (1). It ends with `supervisor`, its
// parent. Descriptor kReadyFd, when open, is closed once it is up.
int run_lock_process(int argc, char* argv[], pid_t supervisor);

}  // namespace lockauth
