// The channel between lockauth's helper and whoever started it (the Lua
// module; a lock screen): a socket, the helper's descriptor 3.
//
// With one password (the Lua module): the host writes the password and shuts
// its side for writing; the helper sends back, in this order, one record per
// information or error message PAM sent, then the answer, all at once when
// PAM is done, so the channel becomes readable when the answer is ready.
//
// As a conversation (a lock screen, which starts the helper with --lock):
// the helper sends each message the moment PAM sends it, and each prompt,
// to which the host answers with one response record; then the answer.
//
// Records, lengths in host order:
//   'I' | 'E', a 4-byte length, that many bytes of text    helper to host
//   'P', one byte (1: the answer may be shown as typed, 0: hidden),
//        a 4-byte length, that many bytes of prompt text   helper to host
//   'R', a 4-byte length, that many bytes of answer        host to helper
//   'A', one byte: 1 when PAM accepted, 0 otherwise       helper to host
// The answer is the last record. Both sides are written here, and only here.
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
constexpr char kPrompt = 'P';
constexpr char kResponse = 'R';
constexpr char kAnswer = 'A';

// The longest password or answer PAM takes, in bytes: modules cut answers
// at PAM_MAX_RESP_SIZE (512) with the NUL.
constexpr size_t kMaxAnswerBytes = 511;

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

// Sends what `reply` holds on `fd`, all of it; false when the host is gone.
bool send_reply(int fd, const Reply& reply);

// One record read from the helper.
struct Record {
  char kind;          // kInfo, kError, kPrompt or kAnswer
  bool flag;          // a prompt's "shown as typed"; an answer's "accepted"
  const char* text;   // a message's or prompt's text (not NUL-terminated)
  size_t size;
};

// Reads the first record of `bytes` (`length` bytes received so far) into
// `record`. Returns how many bytes it took; 0 when it is not all there yet;
// -1 when the bytes are no record the helper sends (nothing that follows can
// be trusted: the check has failed).
long next_record(const char* bytes, size_t length, Record* record);

// The helper's side of a conversation: sends a message (`style`
// PAM_ERROR_MSG or another) or a prompt (`echo` PAM_PROMPT_ECHO_ON or
// PAM_PROMPT_ECHO_OFF) on `fd` at once. False when the host is gone.
bool send_message(int fd, int style, const char* text);
bool send_prompt(int fd, int style, const char* text);
// Reads the host's response into `answer` (kMaxAnswerBytes + 1 bytes) as a C
// string. False when the host is gone, sent another record, or an answer
// PAM cannot take (too long, or with a NUL byte).
bool read_response(int fd, char (&answer)[kMaxAnswerBytes + 1]);

// The host's side of a one-password check: sends the password and shuts its
// side of `fd` for writing. A helper already gone is noticed when its answer
// is read.
void send_password(int fd, const char* password, size_t length);

// The host's side: sends `length` bytes of `answer`. False when the helper is
// gone or the answer is longer than PAM takes.
bool send_response(int fd, const char* answer, size_t length);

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
