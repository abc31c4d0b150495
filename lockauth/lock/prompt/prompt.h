// The lock's prompt: it checks the user's password through lockauth's
// helper, in a window (prompt_view.h) inside the supervisor's cover, with
// the keys the supervisor relays (supervisor_link.h). It follows PAM's
// questions (conversation.h), goes dark when the supervisor says nobody is
// there, and after an unlock says who tried before (refusal_notice.h).
#pragma once

#include "conversation.h"
#include "helper_client.h"
#include "prompt_view.h"
#include "supervisor_link.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <string>

namespace lockauth {

class Prompt : private SupervisorLink::Listener {
public:
  // Builds the prompt's window; it goes on the screen inside the
  // supervisor's cover once the supervisor names it on `channelFd`, the
  // supervisor's channel. `helperPath` is lockauth's helper. Ends the main
  // loop once a password is accepted (after saying so on the channel) or
  // when the supervisor is gone.
  Prompt(std::string helperPath, int channelFd);
  ~Prompt() override;
  Prompt(const Prompt&) = delete;
  Prompt& operator=(const Prompt&) = delete;
  Prompt(Prompt&&) = delete;
  Prompt& operator=(Prompt&&) = delete;

  // Whether a password was accepted.
  [[nodiscard]] bool unlocked() const { return unlocked_; }

private:
  // What the supervisor says.
  void on_cover(const lock_protocol::Record& cover) override;
  void on_grabs(bool keyboard, bool pointer) override;
  void on_key(const lock_protocol::Record& record) override;
  void on_typed(const lock_protocol::Record& record) override;
  void on_blank() override;
  void on_wake() override;
  void on_gone() override;

  void on_painted();
  bool act_on_key(const RelayedKey& key, bool typedHeld);
  void show_state();
  void clear_reason();
  void start_check();
  void answer();
  void show_checking();
  bool read_answer();
  void on_prompt(const std::string& text, bool shownAsTyped);
  void finish_check(bool accepted, bool refused);
  void reset_prompt();
  void cancel_check();
  void let_go_of_helper();
  void refused();
  void unlock();

  std::string helperPath_;
  std::string service_;        // the PAM service the checks run
  std::string defaultPrompt_;  // "Password for USER", until PAM asks its own
  std::unique_ptr<PromptView> view_;
  SupervisorLink link_;
  bool inCover_ = false;
  bool keyboardHeld_ = false;
  bool pointerHeld_ = false;
  bool up_ = false;
  bool unlocked_ = false;
  bool reasonShown_ = false;
  gulong afterPaint_ = 0;
  guint quietTimer_ = 0;
  gint64 started_ = g_get_monotonic_time();
  // The check in progress, and the helpers of earlier ones until they are reaped.
  Check check_;
  Reaper reaper_;
  Conversation conversation_;
  guint checkWatch_ = 0;
  guint reapTimer_ = 0;
  // Attempts refused in this lock (the supervisor keeps the count for the
  // next prompt), and when the last was.
  uint32_t refused_ = 0;
  int64_t lastRefused_ = 0;
};

}  // namespace lockauth
