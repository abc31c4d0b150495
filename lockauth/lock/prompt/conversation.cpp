// Where one check's conversation with PAM stands.
#include "conversation.h"

namespace lockauth {

void Conversation::start()
{
  reset();
}

bool Conversation::enter()
{
  atWork_ = true;
  if (asking_)
    return true;
  answerWhenAsked_ = true;  // the field is the answer as soon as PAM asks
  return false;
}

Conversation::Asked Conversation::ask(bool shownAsTyped)
{
  asking_ = true;
  atWork_ = false;
  // What was typed before PAM asked was typed as a password, hidden: a
  // question whose answer is shown starts with an empty field.
  return Asked{answerWhenAsked_, shownAsTyped && !answerWhenAsked_};
}

void Conversation::answered()
{
  asking_ = false;
  answerWhenAsked_ = false;
  atWork_ = true;
  ++answers_;
}

const std::string& Conversation::said(const std::string& text)
{
  messages_ += (messages_.empty() ? "" : "\n") + text;
  return messages_;
}

void Conversation::reset()
{
  *this = Conversation{};
}

}  // namespace lockauth
