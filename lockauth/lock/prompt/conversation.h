// One check's conversation with PAM, as the prompt follows it: what PAM
// asked, whether the field has answered, what PAM said. A pure type, tested
// without a display or PAM (lockauth/tests/conversation_test.cpp); the
// prompt (prompt.h) does what it decides.
#pragma once

#include <string>

namespace lockauth {

class Conversation {
public:
  // What the prompt does when PAM asks.
  struct Asked {
    bool answerNow;   // Enter came first: the field answers at once
    bool clearField;  // what was typed (hidden, as a password) is no answer to this question
  };

  // A check started: nothing asked, answered or said yet.
  void start();
  // Enter, during a check: true when the field answers now (PAM is asking);
  // otherwise it answers as soon as PAM asks.
  bool enter();
  // PAM asks; `shownAsTyped` when its answer may be shown (a one-time code).
  Asked ask(bool shownAsTyped);
  // The field went to PAM.
  void answered();
  // PAM said `text`; returns everything it said in this check, a line each.
  const std::string& said(const std::string& text);
  // The check ended (or was cancelled): nothing pending any more.
  void reset();

  // PAM asked and nobody has answered yet.
  [[nodiscard]] bool asking() const { return asking_; }
  // Answered (or Enter came first): PAM is at work, and keys wait.
  [[nodiscard]] bool at_work() const { return atWork_; }
  [[nodiscard]] const std::string& messages() const { return messages_; }
  // Whether the prompt may go dark while `checking`: not while PAM is at
  // work, nor while it asks a question after the first answer (a second
  // factor), which would be lost with the field.
  [[nodiscard]] bool may_blank(bool checking) const { return !checking || (!atWork_ && answers_ == 0); }

private:
  bool asking_ = false;
  bool answerWhenAsked_ = false;
  bool atWork_ = false;
  int answers_ = 0;
  std::string messages_;
};

}  // namespace lockauth
