#include "core/copy_msg_util.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/socket.h"

namespace vorel::tovo {
namespace {

// The COPY reader over one end of a socket pair; the test writes the server's bytes on the other.
class CopyMsgUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    socket_ = platform::Socket::newInstance(fds[0]);
    peer_ = fds[1];
    util_ = CopyMsgUtil::newInstance(SyncConnection::getInstance(socket_));
  }
  void TearDown() override {
    util_ = nullptr;
    socket_ = nullptr;
    if (peer_ >= 0) ::close(peer_);
    peer_ = -1;
  }

  void serverSends(std::string const& bytes) { ASSERT_EQ(::write(peer_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  // The bytes still unread on the client's side.
  std::string unread() {
    ::shutdown(peer_, SHUT_WR);
    std::string rest;
    char c;
    while (socket_->recv(&c, 1) == 1) rest.push_back(c);
    return rest;
  }

  Ptr<platform::Socket> socket_;
  int peer_ = -1;
  Ptr<CopyMsgUtil> util_;
};

TEST_F(CopyMsgUtilTest, StartsWithAnEmptySendBufferOf16384Bytes) {
  EXPECT_EQ(util_->copyInBufSize(), 16384);
  EXPECT_EQ(util_->copyInCount(), 0);
}

TEST_F(CopyMsgUtilTest, CopyInResponseIsReadWhole) {
  // 'G', length 11, text format, 2 columns, 2 format codes.
  serverSends(std::string("G\0\0\0\x0b\0\0\2\0\0\0\0", 12) + "next");
  EXPECT_TRUE(util_->recvCopyInResponse());
  EXPECT_EQ(unread(), "next");
}

// A length that disagrees with the column count is refused: it would wait for codes that never
// come, or leave bytes in the stream.
TEST_F(CopyMsgUtilTest, CopyResponseWhoseLengthDisagreesWithItsCountIsRefused) {
  struct Case {
    char const* name;
    std::string frame;
  } const cases[] = {
      {"count larger than the frame", std::string("H\0\0\0\x07\0\x03\xe8", 8)},
      {"frame longer than its count", std::string("H\0\0\0\x0d\0\0\2\0\0\0\0\0\0", 14)},
      {"frame shorter than its fixed part", std::string("H\0\0\0\x05", 5)},
      {"negative length", std::string("H\xff\xff\xff\xff\0\0\0", 8)},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    serverSends(c.frame);
    try {
      util_->recvCopyOutResponse();
      FAIL() << "no exception";
    } catch (TovoCopyException const& e) {
      EXPECT_EQ(e.message(), "Error in recieving COPY Out response");
    }
    TearDown();
  }
}

TEST_F(CopyMsgUtilTest, ErrorFrameReadsOnlyItsHeader) {
  serverSends(std::string("E\0\0\0\x04", 5) + "rest");
  EXPECT_FALSE(util_->recvCopyOutResponse());
  EXPECT_EQ(unread(), "rest");
}

TEST_F(CopyMsgUtilTest, UnexpectedFrameIsRefusedAndLeftUnread) {
  serverSends(std::string("Z\0\0\0\x04", 5));
  try {
    util_->recvCopyInResponse();
    FAIL() << "no exception";
  } catch (TovoCopyException const& e) {
    EXPECT_EQ(e.message(), "Error in recieving COPY In response");
  }
  serverSends(std::string("H\0\0\0\x07\0\0\0", 8));
  EXPECT_THROW(util_->recvCopyInResponse(), TovoCopyException);  // 'Z' is still first
  EXPECT_EQ(unread().substr(0, 1), "Z");
}

TEST_F(CopyMsgUtilTest, ClosedConnectionRaisesTheTransportsException) {
  ::close(peer_);
  peer_ = -1;
  EXPECT_THROW(util_->recvCopyOutResponse(), NetworkException);
}

}  // namespace
}  // namespace vorel::tovo
