// The keys a window manager's hold hands over: read, and made records.
#include "held_keys.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace lockauth {
namespace {

namespace proto = lockauth::lock_protocol;

// The longest line taken: the state, a space and a name, with room to
// spare; a longer one is skipped to its newline.
constexpr size_t kLongestLine = 64;
constexpr size_t kReadAtOnce = 256;
constexpr uint32_t kLargestState = 0xffff;  // X's modifier and button bits
constexpr uint32_t kDecimal = 10;

}  // namespace

bool typed_record(const char* line, size_t length, proto::Record& record)
{
  record = proto::Record{proto::kTyped, 0, 0, 0, 0};
  size_t at = 0;
  uint32_t state = 0;
  for (; at < length && line[at] >= '0' && line[at] <= '9'; ++at) {
    state = state * kDecimal + static_cast<uint32_t>(line[at] - '0');
    if (state > kLargestState)
      return false;
  }
  if (at == 0 || at >= length || line[at] != ' ')
    return false;
  const size_t name = at + 1;
  const size_t bytes = length - name;
  if (bytes == 0 || bytes > proto::kLongestTypedKey || std::memchr(line + name, '\0', bytes))
    return false;
  record.a = state;
  char packed[proto::kLongestTypedKey] = {};
  std::memcpy(packed, line + name, bytes);
  std::memcpy(&record.b, packed, sizeof record.b);
  std::memcpy(&record.c, packed + sizeof record.b, sizeof record.c);
  std::memcpy(&record.d, packed + sizeof record.b + sizeof record.c, sizeof record.d);
  explicit_bzero(packed, sizeof packed);
  return true;
}

// The line being read, and what was read at once.
struct HeldKeys::Line {
  char text[kLongestLine];
  size_t length;
  bool skipping;  // a line too long, skipped to its end
  char chunk[kReadAtOnce];
};

HeldKeys::HeldKeys(int fd) : fd_(fd)
{
  if (fd_ < 0)
    return;
  static_cast<void>(fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK));
  void* memory = mmap(nullptr, sizeof(Line), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {  // nowhere safe to read them into: none are read
    close(fd_);
    fd_ = -1;
    return;
  }
  static_cast<void>(mlock(memory, sizeof(Line)));
  static_cast<void>(madvise(memory, sizeof(Line), MADV_DONTDUMP));
  line_ = static_cast<Line*>(memory);
}

HeldKeys::~HeldKeys()
{
  if (fd_ >= 0)
    close(fd_);
  if (!line_)
    return;
  explicit_bzero(line_, sizeof(Line));
  munmap(line_, sizeof(Line));
}

void HeldKeys::read(Take take, void* host)
{
  while (fd_ >= 0) {
    const ssize_t got = ::read(fd_, line_->chunk, sizeof line_->chunk);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0 && errno == EAGAIN)
      break;
    if (got <= 0) {  // its end: a line without a newline is no key
      close(fd_);
      fd_ = -1;
      break;
    }
    for (ssize_t i = 0; i < got; ++i) {
      const char byte = line_->chunk[i];
      if (byte != '\n') {
        if (line_->length < sizeof line_->text)
          line_->text[line_->length++] = byte;
        else
          line_->skipping = true;
        continue;
      }
      proto::Record record{};
      if (!line_->skipping && typed_record(line_->text, line_->length, record))
        take(host, record);
      explicit_bzero(&record, sizeof record);
      explicit_bzero(line_->text, sizeof line_->text);
      line_->length = 0;
      line_->skipping = false;
    }
    explicit_bzero(line_->chunk, sizeof line_->chunk);
  }
  if (fd_ < 0 && line_)
    explicit_bzero(line_, sizeof(Line));
}

}  // namespace lockauth
