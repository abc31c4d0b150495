// The prompt's process, as the supervisor runs it: started on one end of a
// new channel with nothing else of the supervisor's, told the cover and the
// grabs, handed the keys (those typed before it is up kept for it in
// memory that is never swapped out nor dumped), watched (up in time,
// answering pings: timing.h), and ended, with a pause before the next start
// that grows while prompts keep ending soon. protocol.h says what the two
// say to each other.
#pragma once

#include "paths.h"
#include "protocol.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace lockauth {

class PromptProcess {
public:
  // What the prompt's records said.
  enum class Said { Nothing, Up, Unlocked, Gone, Blanked, Refused };
  // Called with `host` when a prompt that ran is gone (ended, or made to
  // end), before the next one starts; `wasUp` when its window was up.
  using Gone = void (*)(void* host, bool wasUp);

  PromptProcess(Path program, Gone gone, void* host);
  ~PromptProcess();
  PromptProcess(const PromptProcess&) = delete;
  PromptProcess& operator=(const PromptProcess&) = delete;
  PromptProcess(PromptProcess&&) = delete;
  PromptProcess& operator=(PromptProcess&&) = delete;

  // Starts a prompt now; false (said in the log, and tried again after the
  // pause) when it cannot be.
  bool start(int64_t now);
  // Ends the running prompt, if any, and reaps it; the next starts at once
  // when asked to (`start_at`).
  void end();
  // The running prompt ended, or is made to end because of `how` (said in
  // the log; null for one that never started): ended, and started again
  // after the pause.
  void ended(const char* how, int64_t now);
  // Waits up to `ms` for a prompt that said "unlocked" to exit by itself.
  void let_exit(int ms);

  // Reads what came on its channel; said_value() is the record's value.
  Said read(int64_t now);
  [[nodiscard]] uint32_t said_value() const { return saidValue_; }
  // Sends a record; a prompt that does not take it is ended (false).
  bool send(const lock_protocol::Record& record, int64_t now);
  // A typed key: sent once it is up, kept for it until then.
  void key(const lock_protocol::Record& key, int64_t now);
  // The watchdog, and a start that is due.
  void do_what_is_due(int64_t now);
  [[nodiscard]] int64_t next_deadline() const;
  void start_at(int64_t when) { nextStart_ = when; }
  [[nodiscard]] bool start_due(int64_t now) const { return pid_ <= 0 && nextStart_ >= 0 && now >= nextStart_; }

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] int channel() const { return channel_; }
  [[nodiscard]] bool up() const { return up_; }

private:
  struct KeptKeys;

  Path program_;
  Gone gone_;
  void* host_;
  KeptKeys* kept_ = nullptr;
  pid_t pid_ = -1;
  int channel_ = -1;
  bool up_ = false;
  int64_t startedAt_ = 0;
  int64_t nextPing_ = -1;    // once up
  int64_t pingSentAt_ = -1;  // a ping not answered yet
  int failures_ = 0;
  uint32_t saidValue_ = 0;
  int64_t nextStart_ = -1;
};

}  // namespace lockauth
