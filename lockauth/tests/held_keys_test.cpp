// The keys a window manager's hold hands over: each line as its record,
// and the stream read as it comes, in pieces, to its end.
#include "held_keys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace proto = lockauth::lock_protocol;

// Joins the bytes of b, c and d, in that order. The array starts zeroed and has one byte more than
// the longest name, so a name that fills all three fields, such as ISO_Left_Tab, still ends in a
// NUL.
std::string nameOf(const proto::Record& record)
{
  char name[proto::kLongestTypedKey + 1] = {};
  std::memcpy(name, &record.b, sizeof record.b);
  std::memcpy(name + sizeof record.b, &record.c, sizeof record.c);
  std::memcpy(name + sizeof record.b + sizeof record.c, &record.d, sizeof record.d);
  return name;
}

TEST(HeldKeys, EachLineIsTheStateAndTheKeysName)
{
  const struct {
    const char* line;
    bool key;
    uint32_t state;
    const char* name;
  } cases[] = {
      {"0 a", true, 0, "a"},
      {"1 A", true, 1, "A"},
      {"0 é", true, 0, "é"},
      {"0  ", true, 0, " "},  // the space bar types a space
      {"4 u", true, 4, "u"},
      {"0 Return", true, 0, "Return"},
      {"16 KP_1", true, 16, "KP_1"},
      {"0 ISO_Left_Tab", true, 0, "ISO_Left_Tab"},  // 12 bytes: as long as a record holds
      {"0 ISO_Level3_Lock", false, 0, ""},        // 15: longer
      {"65535 x", true, 65535, "x"},
      {"65536 x", false, 0, ""},
      {"99999999999 x", false, 0, ""},
      {"a", false, 0, ""},
      {"0", false, 0, ""},
      {"0 ", false, 0, ""},
      {" a", false, 0, ""},
      {"-1 a", false, 0, ""},
      {"", false, 0, ""},
  };
  for (const auto& c : cases) {
    proto::Record record{};
    EXPECT_EQ(lockauth::typed_record(c.line, std::strlen(c.line), record), c.key) << c.line;
    // A refused line ends its case here: what the record then holds is not checked.
    if (!c.key)
      continue;
    EXPECT_EQ(record.kind, proto::kTyped) << c.line;
    EXPECT_EQ(record.a, c.state) << c.line;
    EXPECT_EQ(nameOf(record), c.name) << c.line;
  }
  proto::Record record{};
  // The table's strlen would stop at the NUL and pass the valid line "0 a". sizeof less the
  // literal's own closing NUL passes all 5 bytes.
  const char withNul[] = "0 a\0b";
  EXPECT_FALSE(lockauth::typed_record(withNul, sizeof withNul - 1, record)) << "a name with a NUL in it";
}

// `host` is the vector handed to read(). Each entry is the state, a space and the name, so it can
// be compared with the line sent.
void collect(void* host, const proto::Record& record)
{
  static_cast<std::vector<std::string>*>(host)->push_back(std::to_string(record.a) + " " + nameOf(record));
}

// `got` is never cleared, so each expectation lists every key since the start, and a key delivered
// twice would show.
TEST(HeldKeys, TheStreamIsReadInOrderAsItComesAndClosedAtItsEnd)
{
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  lockauth::HeldKeys keys(ends[0]);
  std::vector<std::string> got;
  keys.read(collect, &got);  // nothing yet: no wait
  EXPECT_TRUE(got.empty());
  const std::string first = "0 s\n1 E\n0 Ret";
  ASSERT_EQ(write(ends[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
  keys.read(collect, &got);
  EXPECT_EQ(got, (std::vector<std::string>{"0 s", "1 E"})) << "a line in two pieces waits for its end";
  // A line far too long is skipped whole, and what follows is read.
  const std::string rest = "urn\n0 " + std::string(200, 'x') + "\n0 Escape\n0 unfinished";
  // "urn" completes the "0 Ret" of the first write, giving "0 Return". "0 unfinished" has no
  // newline yet, so it is not delivered.
  ASSERT_EQ(write(ends[1], rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  keys.read(collect, &got);
  EXPECT_EQ(got, (std::vector<std::string>{"0 s", "1 E", "0 Return", "0 Escape"}));
  EXPECT_GE(keys.fd(), 0);
  // This is the pipe's only write end, so the next read meets the end of the stream.
  close(ends[1]);
  keys.read(collect, &got);
  EXPECT_EQ(got.size(), 4U) << "a last line without its newline is no key";
  EXPECT_EQ(keys.fd(), -1);
  // Asks the system about the descriptor number itself, since fd() returning -1 would not show
  // that it was closed.
  EXPECT_EQ(fcntl(ends[0], F_GETFD), -1) << "the stream is closed at its end";
}

TEST(HeldKeys, NoStreamReadsNothing)
{
  lockauth::HeldKeys keys(-1);
  std::vector<std::string> got;
  keys.read(collect, &got);
  EXPECT_EQ(keys.fd(), -1);
  EXPECT_TRUE(got.empty());
}

}  // namespace
