// What lockauth-lock's two programs say to each other and to the window
// manager, in one place.
//
// The supervisor (lockauth-lock) holds the screen for the whole lock: its
// cover over everything, the keyboard and the pointer grabbed on the root
// window. The prompt, a process of its own (its program is
// lockauth-lock-prompt), draws in a window it puts inside that cover, and
// gets the keys from the supervisor, never from the X server. The two speak over a socket, the prompt's
// descriptor kChannelFd, in fixed-size records (a packet each).
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <sys/types.h>

namespace lockauth::lock_protocol {

// On the X server. The build fills awesome.lua (lockauth.awesome) in with
// these names: each a line `constexpr char kName[] = "...";`.
//
// The selection owned by the lock that holds the display; its owner window
// carries kPidProperty too.
constexpr char kSelection[] = "_LOCKAUTH_LOCK";
// On the root window: the supervisor's pid (CARDINAL), from when it holds
// the display until a password is accepted.
constexpr char kPidProperty[] = "_LOCKAUTH_LOCK_PID";
// On the root window: set once the cover is on the screen, to the token in
// kTokenVariable when the lock was given one, else to the supervisor's pid.
// A window manager that holds the keyboard while the lock starts lets go
// once it reads its own token here.
constexpr char kCoveredProperty[] = "_LOCKAUTH_LOCK_COVERED";
// On the supervisor's cover (the selection's owner window): the pid of the
// prompt (CARDINAL) while its prompt is up and takes keys.
constexpr char kPromptProperty[] = "_LOCKAUTH_LOCK_PROMPT";
// The environment variable by which whoever starts the lock hands it that
// token: a whole number from 1 to 4294967295.
constexpr char kTokenVariable[] = "LOCKAUTH_LOCK_TOKEN";
// A window manager that holds the keyboard while the lock starts (so that
// what is typed at once after its key binding reaches no window) gives it
// kTokenVariable, and the two then speak on the lock's standard streams:
// - the lock's standard input brings the keys the hold took, a press a
//   line: the X modifier state in decimal, a space, and the key as the
//   window manager names it (the one character it types, as "a" or "é",
//   or its keysym's name, as "Return" or "KP_1"); the window manager
//   closes it once it let go, and the lock types them all, in order,
//   before any key it reads itself;
// - on the lock's standard output, kCoveredWord on a line once its cover
//   is on the screen (the hold lets go then, and the lock's grab follows),
//   and kUnlockedWord once a password was accepted and the screen is
//   uncovered (a lock asked for from then on is a new one).
constexpr char kCoveredWord[] = "covered";
constexpr char kUnlockedWord[] = "unlocked";
// The name both programs go by, as ps and window managers see them.
constexpr char kProgramName[] = "lockauth-lock";

// Between the two programs.
//
// The prompt's end of the socket.
constexpr int kChannelFd = 3;

enum Kind : uint8_t {
  // Supervisor to prompt.
  kCover = 'c',  // a: the cover window, for the prompt's window to go in;
                 // b: attempts refused so far in this lock, c: when the last was
  kGrabs = 'g',  // a: 1 when the keyboard is held, b: 1 when the pointer is
  kKey = 'k',    // a: 1 pressed, 0 released; b: keycode; c: state; d: time
  kPing = 'p',   // answered with kPong at once: the prompt is not hung
  kBlank = 'b',  // nobody has been there a while: go dark, if nothing is lost by it
  kWake = 'w',   // a key or the pointer moved: lit again (a key comes next)
  kTyped = 't',  // a key the window manager's hold took (a press): a: the modifier
                 // state; b, c, d: its name, as on that line (kLongestTypedKey
                 // bytes at most, the rest zero)
  // Prompt to supervisor.
  kUp = 'u',        // its window is painted inside the cover: keys go to it now
  kUnlocked = 'U',  // a password was accepted: the only record that ends the lock
  kPong = 'P',      // the answer to kPing
  kBlanked = 'B',   // the answer to kBlank when it went dark (none while a check needs it)
  kRefused = 'R',   // an attempt was refused; a: when (seconds since the epoch)
};

struct Record {
  uint32_t kind;
  uint32_t a;
  uint32_t b;
  uint32_t c;
  uint32_t d;
};

constexpr size_t kLongestTypedKey = 3 * sizeof(uint32_t);

// Takes the next record off `fd` without waiting: sizeof(Record) when
// `record` is filled, 0 when the other end closed, any other length (the
// packet's whole length, a longer one cut short) when it broke the
// protocol, -1 with errno set (EAGAIN: nothing yet).
inline ssize_t receive(int fd, Record& record)
{
  ssize_t got = 0;
  do {
    got = recv(fd, &record, sizeof record, MSG_DONTWAIT | MSG_TRUNC);
  } while (got < 0 && errno == EINTR);
  return got;
}

// Exit status of the supervisor when it could not lock at all.
constexpr int kCannotLock = 1;

}  // namespace lockauth::lock_protocol
