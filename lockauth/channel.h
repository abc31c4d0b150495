// What the helper sends back over its channel, in this order: one record per
// information or error message PAM sent, then the answer. Records are
//   'I' | 'E', a 4-byte length in host order, that many bytes of text
//   'A', one byte: 1 when PAM accepted the password, 0 otherwise
// The answer is the last record; the helper writes everything at once when
// PAM is done, so the channel becomes readable when the answer is ready.
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace lockauth::channel
