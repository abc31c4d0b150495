// Which process is a lock of this user's: the one rule by which a second
// start gives way, a claim taken by another lock is let go, and a window
// manager adopts a lock it did not start. A process is one when
//   - it runs (not a zombie) as this user (its real uid),
//   - the kernel names it "lockauth-lock", and
//   - where the kernel shows which program it runs, that program is this
//     one: the same path, also in the form "PATH (deleted)" that /proc
//     shows once an upgrade replaced the file under a running lock.
// A running lock is not dumpable, so only root and the lock itself see its
// program; to everyone else of its user its name and its user are what
// the kernel shows. No process of another user passes.
#pragma once

#include <sys/types.h>

namespace lockauth::lock_identity {

// Whether `link`, what /proc/PID/exe reads, names `program` (an absolute
// path), as it is or deleted since.
bool same_program(const char* link, const char* program);

// Whether `pid` is a lock of this user running `program` (an absolute path).
bool is_lock(pid_t pid, const char* program);

// This program's own path, as it was started (without " (deleted)");
// false if /proc does not say.
bool own_program(char* path, size_t size);

}  // namespace lockauth::lock_identity
