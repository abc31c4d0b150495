// Where one check's conversation with PAM stands, step by step: what the
// prompt does when PAM asks, and when it may go dark.
#include "conversation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using lockauth::Conversation;

// A step of a check, and where the conversation stands after it.
enum class Step { Enter, Ask, AskShown, Answer, Say };

struct After {
  bool asking;
  bool atWork;
  // Turns false with the first answer, or with an Enter pressed before PAM asks, and stays false
  // when PAM then asks again: a second factor is asked for with the prompt kept lit.
  bool mayBlank;  // while the check runs
};

struct Case {
  const char* what;
  std::vector<Step> steps;
  After after;
  // For the last Ask: whether the field answers at once, and whether it is
  // emptied first.
  bool answerNow = false;
  // Set when a shown question finds typing that was meant to stay hidden. It stays false if Enter
  // came first, because the field then counts as the answer.
  bool clearField = false;
};

// Plays the prompt's part: start() comes first, and whenever enter() or ask() says that the field
// is the answer, answered() has to follow at once. Returns what the last question got; with no
// question among the steps, both of its flags are false.
Conversation::Asked run(Conversation& conversation, const std::vector<Step>& steps)
{
  Conversation::Asked asked{};
  conversation.start();
  for (const Step step : steps) {
    switch (step) {
    case Step::Enter:
      if (conversation.enter())
        conversation.answered();
      break;
    case Step::Ask:
    case Step::AskShown:
      asked = conversation.ask(step == Step::AskShown);
      if (asked.answerNow)
        conversation.answered();
      break;
    case Step::Answer:
      conversation.answered();
      break;
    case Step::Say:
      conversation.said("PAM's news");
      break;
    }
  }
  return asked;
}

TEST(Conversation, EachStepOfACheck)
{
  const Case cases[] = {
      {"started, PAM not asked yet", {}, {false, false, true}},
      {"PAM asks the password", {Step::Ask}, {true, false, true}},
      {"the password half typed, asked", {Step::Ask, Step::Say}, {true, false, true}},
      {"Enter before PAM asks: at work, and answered when asked", {Step::Enter}, {false, true, false}},
      {"Enter first, then PAM asks", {Step::Enter, Step::Ask}, {false, true, false}, true, false},
      {"Enter first, then a shown question: the field is the answer, kept", {Step::Enter, Step::AskShown},
       {false, true, false}, true, false},
      {"a shown question first: the hidden typing is no answer", {Step::AskShown}, {true, false, true}, false, true},
      {"answered: PAM at work", {Step::Ask, Step::Answer}, {false, true, false}},
      {"a second factor asked after the password", {Step::Ask, Step::Answer, Step::Ask}, {true, false, false}},
      {"a shown second factor", {Step::Ask, Step::Answer, Step::AskShown}, {true, false, false}, false, true},
  };
  for (const Case& c : cases) {
    Conversation conversation;
    const Conversation::Asked asked = run(conversation, c.steps);
    EXPECT_EQ(conversation.asking(), c.after.asking) << c.what;
    EXPECT_EQ(conversation.at_work(), c.after.atWork) << c.what;
    EXPECT_EQ(conversation.may_blank(true), c.after.mayBlank) << c.what;
    // Whatever the steps left behind, the prompt may go dark when no check is running.
    EXPECT_TRUE(conversation.may_blank(false)) << c.what << ": no check runs";
    EXPECT_EQ(asked.answerNow, c.answerNow) << c.what;
    EXPECT_EQ(asked.clearField, c.clearField) << c.what;
  }
}

TEST(Conversation, MessagesGatherALineEachAndGoWithTheCheck)
{
  Conversation conversation;
  conversation.start();
  conversation.said("Your password expires in 3 days");
  // said() returns all the text gathered so far, not just the new line.
  EXPECT_EQ(conversation.said("Touch the key"), "Your password expires in 3 days\nTouch the key");
  // An answered question puts the conversation at work and forbids blanking. Without it, the last
  // two expectations would hold even if reset() cleared nothing but the messages.
  conversation.ask(false);
  conversation.answered();
  conversation.reset();
  EXPECT_EQ(conversation.messages(), "");
  EXPECT_FALSE(conversation.at_work());
  EXPECT_TRUE(conversation.may_blank(true)) << "a new check has no answers yet";
}

}  // namespace
