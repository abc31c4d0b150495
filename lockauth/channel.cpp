#include "channel.h"

#include <security/pam_appl.h>

#include <cstring>

namespace lockauth {

bool password_representable(const char* password, size_t length)
{
  return std::strlen(password) == length && length < PAM_MAX_RESP_SIZE;
}

}  // namespace lockauth

namespace lockauth::channel {
namespace {

void append(Reply& reply, const void* data, size_t size)
{
  std::memcpy(reply.bytes + reply.length, data, size);
  reply.length += size;
}

}  // namespace

void append_message(Reply& reply, int style, const char* text)
{
  if (reply.messages == kMaxMessages)
    return;
  ++reply.messages;
  const char kind = style == PAM_ERROR_MSG ? kError : kInfo;
  const auto length = static_cast<uint32_t>(strnlen(text, kMaxMessageLength));
  append(reply, &kind, 1);
  append(reply, &length, sizeof length);
  append(reply, text, length);
}

void append_answer(Reply& reply, bool accepted)
{
  const char answer[2] = {kAnswer, static_cast<char>(accepted ? 1 : 0)};
  append(reply, answer, sizeof answer);
}

bool parse_reply(const char* bytes, size_t length, bool* complete,
                 void (*message)(void* context, char kind, const char* text, size_t size), void* context)
{
  *complete = false;
  size_t at = 0;
  while (at < length) {
    const char kind = bytes[at];
    if (kind == kAnswer) {
      *complete = at + 2 == length;
      return *complete && bytes[at + 1] == 1;
    }
    uint32_t size = 0;
    if ((kind != kInfo && kind != kError) || length - at < 1 + sizeof size)
      return false;
    std::memcpy(&size, bytes + at + 1, sizeof size);
    at += 1 + sizeof size;
    if (size > length - at)
      return false;
    if (message)
      message(context, kind, bytes + at, size);
    at += size;
  }
  return false;
}

}  // namespace lockauth::channel
