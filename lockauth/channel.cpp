#include "channel.h"

#include <security/pam_appl.h>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace lockauth {

static_assert(channel::kMaxAnswerBytes + 1 == PAM_MAX_RESP_SIZE, "the limit is PAM's");

bool password_representable(const char* password, size_t length)
{
  return std::strlen(password) == length && length <= channel::kMaxAnswerBytes;
}

}  // namespace lockauth

namespace lockauth::channel {
namespace {

void append(Reply& reply, const void* data, size_t size)
{
  std::memcpy(reply.bytes + reply.length, data, size);
  reply.length += size;
}

// Moves all `size` bytes at `data` through `step` (a read or a send, which
// may move fewer), going on after a signal; false at the end or on an error.
template <class Bytes, class Step>
bool move_all(Bytes* data, size_t size, Step step)
{
  while (size > 0) {
    const ssize_t moved = step(data, size);
    if (moved < 0 && errno == EINTR)
      continue;
    if (moved <= 0)
      return false;
    data += moved;
    size -= static_cast<size_t>(moved);
  }
  return true;
}

bool write_all(int fd, const char* data, size_t size)
{
  return move_all(data, size, [fd](const char* at, size_t left) { return send(fd, at, left, MSG_NOSIGNAL); });
}

// Reads exactly `size` bytes, waiting for them; false at the end or on an error.
bool read_all(int fd, char* data, size_t size)
{
  return move_all(data, size, [fd](char* at, size_t left) { return read(fd, at, left); });
}

// A record of `kind`, an optional flag byte, a length and a text, in one
// buffer, sent in one go.
bool send_text_record(int fd, char kind, int flag, const char* text, size_t limit)  // NOLINT(bugprone-easily-swappable-parameters): three callers, all here
{
  const auto length = static_cast<uint32_t>(strnlen(text, limit));
  char record[2 + sizeof length + kMaxMessageLength];
  size_t at = 0;
  record[at++] = kind;
  if (flag >= 0)
    record[at++] = static_cast<char>(flag);
  std::memcpy(record + at, &length, sizeof length);
  at += sizeof length;
  std::memcpy(record + at, text, length);
  const bool sent = write_all(fd, record, at + length);
  explicit_bzero(record, sizeof record);  // an answer, on the host's side
  return sent;
}

}  // namespace

bool send_reply(int fd, const Reply& reply)
{
  return write_all(fd, reply.bytes, reply.length);
}

long next_record(const char* bytes, size_t length, Record* record)
{
  if (length == 0)
    return 0;
  const char kind = bytes[0];
  if (kind == kAnswer) {
    if (length < 2)
      return 0;
    *record = Record{kAnswer, bytes[1] == 1, nullptr, 0};
    return 2;
  }
  if (kind != kInfo && kind != kError && kind != kPrompt)
    return -1;
  const size_t head = kind == kPrompt ? 2 : 1;
  uint32_t size = 0;
  if (length < head + sizeof size)
    return 0;
  std::memcpy(&size, bytes + head, sizeof size);
  if (size > kMaxMessageLength)
    return -1;
  if (length - head - sizeof size < size)
    return 0;
  *record = Record{kind, kind == kPrompt && bytes[1] == 1, bytes + head + sizeof size, size};
  return static_cast<long>(head + sizeof size + size);
}

bool send_message(int fd, int style, const char* text)
{
  return send_text_record(fd, style == PAM_ERROR_MSG ? kError : kInfo, -1, text ? text : "", kMaxMessageLength);
}

bool send_prompt(int fd, int style, const char* text)
{
  return send_text_record(fd, kPrompt, style == PAM_PROMPT_ECHO_ON ? 1 : 0, text ? text : "", kMaxMessageLength);
}

void send_password(int fd, const char* password, size_t length)
{
  static_cast<void>(write_all(fd, password, length));
  shutdown(fd, SHUT_WR);
}

bool send_response(int fd, const char* answer, size_t length)
{
  if (length > kMaxAnswerBytes)
    return false;
  return send_text_record(fd, kResponse, -1, answer, length);
}

bool read_response(int fd, char (&answer)[kMaxAnswerBytes + 1])
{
  char kind = 0;
  uint32_t length = 0;
  if (!read_all(fd, &kind, 1) || kind != kResponse || !read_all(fd, reinterpret_cast<char*>(&length), sizeof length) ||  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast): bytes of a number
      length > kMaxAnswerBytes || !read_all(fd, answer, length)) {
    explicit_bzero(answer, sizeof answer);
    return false;
  }
  answer[length] = '\0';
  if (std::strlen(answer) != length) {  // a NUL inside: PAM would see another answer
    explicit_bzero(answer, sizeof answer);
    return false;
  }
  return true;
}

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
    Record record{};
    const long taken = next_record(bytes + at, length - at, &record);
    if (taken <= 0 || record.kind == kPrompt)  // cut short, broken, or not a one-password reply
      return false;
    at += static_cast<size_t>(taken);
    if (record.kind == kAnswer) {
      *complete = at == length;
      return *complete && record.flag;
    }
    if (message)
      message(context, record.kind, record.text, record.size);
  }
  return false;
}

}  // namespace lockauth::channel
