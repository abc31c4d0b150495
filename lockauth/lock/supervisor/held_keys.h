// The keys a window manager's hold took before the lock had the keyboard,
// as it hands them over on the lock's standard input (protocol.h): read
// into memory that is never swapped out nor dumped, and made kTyped
// records in the order they were typed. Wiped as each line is taken.
#pragma once

#include "protocol.h"

#include <cstddef>

namespace lockauth {

// One line of that stream (without its newline) as a kTyped record; false
// when it is no key: no state, no name, or a name longer than
// kLongestTypedKey.
bool typed_record(const char* line, size_t length, lock_protocol::Record& record);

class HeldKeys {
public:
  using Take = void (*)(void* host, const lock_protocol::Record& record);

  // `fd` is the stream (non-blocking from here on, and closed at its end),
  // or -1 when there is none.
  explicit HeldKeys(int fd);
  ~HeldKeys();
  HeldKeys(const HeldKeys&) = delete;
  HeldKeys& operator=(const HeldKeys&) = delete;
  HeldKeys(HeldKeys&&) = delete;
  HeldKeys& operator=(HeldKeys&&) = delete;

  // The descriptor to wait on, or -1 once the stream has ended.
  [[nodiscard]] int fd() const { return fd_; }
  // Reads what has come and hands each key to `take`, in order; at the
  // stream's end (the window manager let go, or is gone) closes it.
  void read(Take take, void* host);

private:
  struct Line;

  int fd_;
  Line* line_ = nullptr;
};

}  // namespace lockauth
