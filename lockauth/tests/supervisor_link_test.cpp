// The prompt's end of its channel, on a socket pair in place of the
// supervisor: each record reaches the listener as its kind says, a ping is
// answered by the link itself, what the prompt says goes out whole, and a
// supervisor that is gone or breaks the protocol ends the prompt. No
// display: the link speaks the protocol alone.
#include "supervisor_link.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

namespace proto = lockauth::lock_protocol;
using lockauth::SupervisorLink;

// What the listener was told, one line per call.
class Heard : public SupervisorLink::Listener {
public:
  std::string said;
  void on_cover(const proto::Record& cover) override { add("cover", cover); }
  void on_grabs(bool keyboard, bool pointer) override
  {
    said += std::string("grabs ") + (keyboard ? "1" : "0") + (pointer ? "1" : "0") + "\n";
  }
  void on_key(const proto::Record& key) override { add("key", key); }
  void on_typed(const proto::Record& key) override { add("typed", key); }
  void on_blank() override { said += "blank\n"; }
  void on_wake() override { said += "wake\n"; }
  void on_gone() override { said += "gone\n"; }

private:
  void add(const char* what, const proto::Record& record)
  {
    said += std::string(what) + " " + std::to_string(record.a) + " " + std::to_string(record.b) + " " +
            std::to_string(record.c) + " " + std::to_string(record.d) + "\n";
  }
};

class Channel : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends_), 0); }
  void TearDown() override
  {
    for (int& end : ends_)
      if (end >= 0)
        close(end);
  }
  // The supervisor's end, and the prompt's.
  [[nodiscard]] int supervisor() const { return ends_[0]; }
  [[nodiscard]] int prompt() const { return ends_[1]; }
  void closeSupervisor()
  {
    close(ends_[0]);
    ends_[0] = -1;
  }
  void send(const proto::Record& record) const
  {
    ASSERT_EQ(::send(supervisor(), &record, sizeof record, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof record));
  }
  static void settle()
  {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  // What the prompt sent, if anything, without waiting.
  [[nodiscard]] bool heardBack(proto::Record& record) const
  {
    return recv(supervisor(), &record, sizeof record, MSG_DONTWAIT) == static_cast<ssize_t>(sizeof record);
  }

private:
  int ends_[2] = {-1, -1};
};

TEST_F(Channel, EachRecordToItsListener)
{
  Heard heard;
  SupervisorLink link(prompt(), heard);
  const struct {
    proto::Record record;
    const char* said;
  } cases[] = {
      {{proto::kCover, 0x400001, 2, 1700000000, 0}, "cover 4194305 2 1700000000 0\n"},
      {{proto::kGrabs, 1, 0, 0, 0}, "grabs 10\n"},
      {{proto::kGrabs, 1, 1, 0, 0}, "grabs 11\n"},
      {{proto::kKey, 1, 38, 0x2001, 1234}, "key 1 38 8193 1234\n"},
      {{proto::kTyped, 0, 'a', 0, 0}, "typed 0 97 0 0\n"},
      {{proto::kBlank, 0, 0, 0, 0}, "blank\n"},
      {{proto::kWake, 0, 0, 0, 0}, "wake\n"},
      // A kind the prompt does not know, or one only the prompt says, is
      // nothing to it.
      {{'?', 1, 2, 3, 4}, ""},
      {{proto::kUnlocked, 0, 0, 0, 0}, ""},
  };
  for (const auto& c : cases) {
    heard.said.clear();
    send(c.record);
    settle();
    EXPECT_EQ(heard.said, c.said) << "kind '" << static_cast<char>(c.record.kind) << "'";
  }
}

TEST_F(Channel, PingsAnsweredAndWordsSentWhole)
{
  Heard heard;
  SupervisorLink link(prompt(), heard);
  proto::Record back{};
  send(proto::Record{proto::kPing, 0, 0, 0, 0});
  settle();
  ASSERT_TRUE(heardBack(back)) << "no answer to the ping";
  EXPECT_EQ(back.kind, proto::kPong);
  EXPECT_EQ(heard.said, "") << "a ping is the link's own business";
  link.tell(proto::kRefused, 1700000001);
  ASSERT_TRUE(heardBack(back));
  EXPECT_EQ(back.kind, proto::kRefused);
  EXPECT_EQ(back.a, 1700000001U);
  link.tell(proto::kUnlocked);
  ASSERT_TRUE(heardBack(back));
  EXPECT_EQ(back.kind, proto::kUnlocked);
  EXPECT_FALSE(heardBack(back)) << "one record a word";
}

TEST_F(Channel, ASupervisorGoneOrBrokenEndsThePrompt)
{
  {
    Heard heard;
    SupervisorLink link(prompt(), heard);
    closeSupervisor();
    settle();
    EXPECT_EQ(heard.said, "gone\n") << "the supervisor closed its end";
  }
  TearDown();
  SetUp();
  const struct {
    const char* what;
    size_t size;
  } broken[] = {{"a record cut short", sizeof(proto::Record) - 1}, {"a record too long", sizeof(proto::Record) + 4}};
  for (const auto& c : broken) {
    Heard heard;
    SupervisorLink link(prompt(), heard);
    char bytes[sizeof(proto::Record) + 4] = {proto::kWake};
    ASSERT_EQ(::send(supervisor(), bytes, c.size, MSG_NOSIGNAL), static_cast<ssize_t>(c.size));
    settle();
    EXPECT_EQ(heard.said, "gone\n") << c.what;
  }
}

}  // namespace
