// The records the lock's two programs send each other: a record whole, a
// longer or shorter packet told apart from one, the other end's close.
#include "protocol.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace {

namespace proto = lockauth::lock_protocol;

TEST(Protocol, OnlyAWholeRecordIsOne)
{
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
  proto::Record record{};
  errno = 0;
  EXPECT_EQ(proto::receive(ends[0], record), -1);
  EXPECT_EQ(errno, EAGAIN) << "nothing yet: no wait";

  const proto::Record sent{proto::kKey, 1, 38, 0, 1234};
  ASSERT_EQ(send(ends[1], &sent, sizeof sent, 0), static_cast<ssize_t>(sizeof sent));
  EXPECT_EQ(proto::receive(ends[0], record), static_cast<ssize_t>(sizeof record));
  EXPECT_EQ(record.kind, proto::kKey);
  EXPECT_EQ(record.b, 38U);
  EXPECT_EQ(record.d, 1234U);

  const char longer[sizeof(proto::Record) + 4] = {'k'};
  ASSERT_EQ(send(ends[1], longer, sizeof longer, 0), static_cast<ssize_t>(sizeof longer));
  EXPECT_EQ(proto::receive(ends[0], record), static_cast<ssize_t>(sizeof longer)) << "a longer packet is not a record";
  const char shorter[sizeof(proto::Record) - 4] = {'k'};
  ASSERT_EQ(send(ends[1], shorter, sizeof shorter, 0), static_cast<ssize_t>(sizeof shorter));
  EXPECT_EQ(proto::receive(ends[0], record), static_cast<ssize_t>(sizeof shorter)) << "nor a shorter one";

  close(ends[1]);
  EXPECT_EQ(proto::receive(ends[0], record), 0) << "the other end closed";
  close(ends[0]);
}

}  // namespace
