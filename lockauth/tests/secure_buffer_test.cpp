// The lock's password buffer, through GtkEntryBuffer's own API as the
// password field uses it.
#include "secure_buffer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// Owns one reference to the buffer and drops it at the end of the test. The pointer can be null,
// so each test asserts on it before calling text() or memory(), which both read through it.
// memory() must get the same cap the buffer was made with: it copies that many bytes plus one,
// whatever the text's length.
struct Buffer {
  explicit Buffer(gsize maxBytes) : buffer(lockauth_secure_buffer_new(maxBytes)) {}
  ~Buffer()
  {
    if (buffer)
      g_object_unref(buffer);
  }
  // A copy would unref the same buffer a second time.
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  std::string text() const { return gtk_entry_buffer_get_text(buffer); }
  // Every byte the buffer may hold, the NUL and what lies beyond it included.
  std::string memory(gsize maxBytes) const { return std::string(gtk_entry_buffer_get_text(buffer), maxBytes + 1); }

  GtkEntryBuffer* buffer;
};

// One insertion and its outcome. The position counts characters, as GtkEntryBuffer does, while
// maxBytes counts UTF-8 bytes without the closing NUL.
struct InsertCase {
  const char* name;
  gsize maxBytes;
  std::string before;
  guint position;
  std::string inserted;
  std::string after;
};

// Found by googletest through argument lookup; failures then name the case instead of dumping the
// struct's bytes.
void PrintTo(const InsertCase& c, std::ostream* out)
{
  *out << c.name;
}

class Insert : public testing::TestWithParam<InsertCase> {};

TEST_P(Insert, KeepsWholeCharactersUpToTheCap)
{
  const InsertCase& c = GetParam();
  Buffer b(c.maxBytes);
  ASSERT_NE(b.buffer, nullptr) << "no locked memory to be had (ulimit -l)";
  gtk_entry_buffer_insert_text(b.buffer, 0, c.before.c_str(), -1);
  gtk_entry_buffer_insert_text(b.buffer, c.position, c.inserted.c_str(), -1);
  EXPECT_EQ(b.text(), c.after);
  // Bytes and characters are checked apart because they differ outside ASCII: "päs" is 4 bytes but
  // 3 characters.
  EXPECT_EQ(gtk_entry_buffer_get_bytes(b.buffer), c.after.size());
  EXPECT_EQ(gtk_entry_buffer_get_length(b.buffer), g_utf8_strlen(c.after.c_str(), -1));
}

const std::string kTenThousand(10000, 'x');

// With a cap of 4, "abc" leaves one byte free, so the two-byte "ä" is dropped whole; "päss" needs
// 5 bytes and loses its last "s". The lambda's names become part of the test names, so they must
// be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, Insert,
    testing::Values(InsertCase{"Ascii", 511, "", 0, "secret", "secret"},
                    InsertCase{"InTheMiddle", 511, "sect", 3, "re", "secret"},
                    InsertCase{"PastTheEnd", 511, "sec", 99, "ret", "secret"},
                    InsertCase{"TenThousandKeptToWhatPamTakes", 511, "", 0, kTenThousand, std::string(511, 'x')},
                    InsertCase{"FullTakesNoMore", 4, "abcd", 2, "x", "abcd"},
                    // "ä" is two bytes: half of it is never kept.
                    InsertCase{"NoHalfCharacter", 4, "abc", 3, "ä", "abc"},
                    InsertCase{"WholeCharactersUpToTheCap", 4, "", 0, "päss", "päs"},
                    InsertCase{"FourByteCharacters", 511, "p", 1, "\U0001F511", "p\U0001F511"}),
    [](const testing::TestParamInfo<InsertCase>& info) { return info.param.name; });

TEST(SecureBuffer, DeletedTextLeavesNoCopyBehind)
{
  constexpr gsize kMax = 64;
  Buffer b(kMax);
  ASSERT_NE(b.buffer, nullptr) << "no locked memory to be had (ulimit -l)";
  gtk_entry_buffer_insert_text(b.buffer, 0, "hunter2-horse", -1);
  // Seven characters go and six move to the front. The old text reached byte 12, so bytes 6 to 12
  // would still show its tail if they were not zeroed; the check below expects 59 zeros after
  // "-horse".
  gtk_entry_buffer_delete_text(b.buffer, 0, 7);  // what is left moves down
  EXPECT_EQ(b.text(), "-horse");
  EXPECT_EQ(b.memory(kMax), std::string("-horse") + std::string(kMax + 1 - 6, '\0'));
  gtk_entry_buffer_delete_text(b.buffer, 0, -1);  // Escape, Ctrl+U, a check starting
  EXPECT_EQ(b.memory(kMax), std::string(kMax + 1, '\0'));
  EXPECT_EQ(gtk_entry_buffer_get_length(b.buffer), 0U);
}

TEST(SecureBuffer, DeletesWholeCharacters)
{
  Buffer b(511);
  ASSERT_NE(b.buffer, nullptr) << "no locked memory to be had (ulimit -l)";
  gtk_entry_buffer_insert_text(b.buffer, 0, "pässwörd", -1);
  // Position and count are in characters: one character here removes both bytes of "ä".
  gtk_entry_buffer_delete_text(b.buffer, 1, 1);  // Backspace after "pä"
  EXPECT_EQ(b.text(), "psswörd");
  gtk_entry_buffer_delete_text(b.buffer, 5, 99);  // past the end: up to it
  EXPECT_EQ(b.text(), "psswö");
  // Five characters are left, so position 9 lies past the end and nothing is deleted.
  EXPECT_EQ(gtk_entry_buffer_delete_text(b.buffer, 9, 1), 0U);
}

// The kernel's flags for the mapping that holds `address`, from smaps.
std::string mappingFlags(const void* address)
{
  const auto at = reinterpret_cast<unsigned long>(address);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long start = 0;
    unsigned long end = 0;
    char dash = 0;
    std::istringstream fields(line);
    // A mapping's header starts with "start-end" in hex; the lines under it belong to that mapping
    // until the next header. The dash is tested because a field name can begin with a hex digit,
    // as "Anonymous:" does.
    if (fields >> std::hex >> start >> dash >> end && dash == '-')
      inside = start <= at && at < end;
    else if (inside && line.rfind("VmFlags:", 0) == 0)
      return line;
  }
  // Empty when no mapping matched, which makes the flag checks fail rather than pass unnoticed.
  return {};
}

TEST(SecureBuffer, NeverSwappedOutNorDumped)
{
  Buffer b(511);
  ASSERT_NE(b.buffer, nullptr) << "no locked memory to be had (ulimit -l)";
  const std::string flags = mappingFlags(gtk_entry_buffer_get_text(b.buffer));
  // "dd" marks a mapping left out of core dumps, "lo" one locked in memory.
  EXPECT_NE(flags.find(" dd"), std::string::npos) << "dumped: " << flags;
#ifndef __SANITIZE_ADDRESS__  // AddressSanitizer makes mlock do nothing
  EXPECT_NE(flags.find(" lo"), std::string::npos) << "not locked: " << flags;
#endif
}

}  // namespace
