// The channel between lockauth's helper and whoever started it (the Lua
// module; a lock screen): a socket, the helper's descriptor 3. The host
// writes the password and shuts its side for writing; the helper sends back,
// in this order, one record per information or error message PAM sent, then
// the answer. Records are
//   'I' | 'E', a 4-byte length in host order, that many bytes of text
//   'A', one byte: 1 when PAM accepted the password, 0 otherwise
// The answer is the last record; the helper writes everything at once when
// PAM is done, so the channel becomes readable when the answer is ready.
// Both sides are written here, and only here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lockauth {

// Whether `password` (`length` bytes) reaches PAM as it stands: PAM takes a
// C string, and modules cut answers at PAM_MAX_RESP_SIZE, so a password with a
// NUL byte or of that size or more could only ever match a different one.
// Nothing else crosses the channel.
bool password_representable(const char* password, size_t length);

}  // namespace lockauth

namespace lockauth::channel {

constexpr char kInfo = 'I';
constexpr char kError = 'E';
constexpr char kAnswer = 'A';

// The descriptor the helper finds its channel on.
constexpr int kHelperFd = 3;

// Messages past these bounds are dropped by the helper: PAM's own limit on a
// message, and a generous number of them.
constexpr size_t kMaxMessageLength = 512;
constexpr size_t kMaxMessages = 64;
// The most bytes a well-behaved helper sends: every message and the answer.
constexpr size_t kMaxReplyBytes = kMaxMessages * (1 + sizeof(uint32_t) + kMaxMessageLength) + 2;

// What the helper sends back, built up while PAM runs.
struct Reply {
  char bytes[kMaxReplyBytes];
  size_t length;
  size_t messages;
};

// Appends a message record of `style` (PAM_ERROR_MSG or another) to `reply`:
// the first kMaxMessageLength bytes of `text`, while fewer than kMaxMessages
// are in.
void append_message(Reply& reply, int style, const char* text);

// Appends the answer record; nothing may follow it.
void append_answer(Reply& reply, bool accepted);

// Reads the records in `bytes` (`length` bytes, as received so far): calls
// `message(context, kind, text, size)` for each message in order, with
// `kind` kInfo or kError (when `message` is given). Returns whether PAM
// accepted the password; sets *complete to whether the answer record was
// found as the last one. Records that are not well formed, or an answer
// missing, count as a refusal.
bool parse_reply(const char* bytes, size_t length, bool* complete,
                 void (*message)(void* context, char kind, const char* text, size_t size) = nullptr,
                 void* context = nullptr);

}  // namespace lockauth::channel
