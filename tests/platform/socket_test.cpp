#include "platform/socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/fake_socket.h"

namespace vorel::platform {
namespace {

struct SocketPair {
  int fds[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  ~SocketPair() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  int take(int i) {
    int fd = fds[i];
    fds[i] = -1;
    return fd;
  }
};

std::string recvString(Socket& s, size_t len, int flags = RecvDefault) {
  std::string out(len, '\0');
  ssize_t n = s.recv(out.data(), len, flags);
  out.resize(n > 0 ? size_t(n) : 0);
  return out;
}

TEST(SocketTest, HeldBackBytesComeFirstThenTheSystem) {
  SocketPair pair;
  Ptr<Socket> s = Socket::newInstance(pair.take(0));
  ASSERT_EQ(::write(pair.fds[1], "world", 5), 5);
  s->unread("lo ", 3);
  s->unread("hel", 3);
  EXPECT_EQ(s->heldBackBytes(), 6u);
  // A consuming receive returns only held bytes, a peek sees held bytes and the system's.
  EXPECT_EQ(recvString(*s, 4, RecvPeek), "hell");
  EXPECT_EQ(recvString(*s, 11, RecvPeek | RecvWaitAll), "hello world");
  EXPECT_EQ(recvString(*s, 100), "hello ");
  EXPECT_EQ(s->heldBackBytes(), 0u);
  EXPECT_EQ(recvString(*s, 100), "world");
}

TEST(SocketTest, ClosesOnceAndRefusesEveryCallAfterwards) {
  SocketPair pair;
  FakeSocketOps ops;
  Ptr<Socket> s = Socket::newInstance(pair.take(0), ops);
  int order = 0;
  int hookAt = -1;
  s->beforeCloseIs([&] {
    hookAt = order++;
    EXPECT_EQ(ops.closeCalls(), 0u);  // the descriptor is still open in the hook
  });
  s->close();
  s->close();
  EXPECT_EQ(hookAt, 0);
  EXPECT_EQ(ops.closeCalls(), 1u);
  EXPECT_TRUE(s->isClosed());
  EXPECT_EQ(s->fd(), -1);
  char c;
  errno = 0;
  EXPECT_EQ(s->recv(&c, 1), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(s->send("x", 1), -1);
  EXPECT_EQ(s->shutdown(ShutdownBoth), -1);
  EXPECT_EQ(ops.recvCalls() + ops.sendCalls(), 0u);
  s = nullptr;
  EXPECT_EQ(ops.closeCalls(), 1u);  // the destructor does not close again
}

TEST(SocketTest, UnownedSocketLeavesTheDescriptorOpen) {
  SocketPair pair;
  FakeSocketOps ops;
  Ptr<Socket> s = Socket::newUnowned(pair.fds[0], ops);
  s->close();
  EXPECT_EQ(ops.closeCalls(), 0u);
  EXPECT_EQ(::write(pair.fds[0], "x", 1), 1);
}

TEST(SocketTest, SendToAVanishedPeerIsEpipeNotASignal) {
  SocketPair pair;
  Ptr<Socket> s = Socket::newInstance(pair.take(0));
  ::close(pair.take(1));
  errno = 0;
  EXPECT_EQ(s->send("abc", 3), -1);
  EXPECT_EQ(errno, EPIPE);
}

TEST(SocketTest, FakeInjectsErrorsAndSplitsTransfers) {
  SocketPair pair;
  FakeSocketOps ops;
  Ptr<Socket> s = Socket::newInstance(pair.take(0), ops);
  ops.failNextRecv(EINTR);
  ops.failNextSend(EINTR, 2);
  ops.maxRecvChunkIs(1);
  ASSERT_EQ(::write(pair.fds[1], "ab", 2), 2);
  char c[2];
  errno = 0;
  EXPECT_EQ(s->recv(c, 2), -1);
  EXPECT_EQ(errno, EINTR);
  EXPECT_EQ(s->recv(c, 2), 1);
  EXPECT_EQ(c[0], 'a');
  EXPECT_EQ(s->send("x", 1), -1);
  EXPECT_EQ(s->send("x", 1), -1);
  EXPECT_EQ(s->send("x", 1), 1);
  EXPECT_EQ(ops.recvCalls(), 2u);
  EXPECT_EQ(ops.sendCalls(), 3u);
}

TEST(SocketTest, PeerHasClosed) {
  SocketPair pair;
  Ptr<Socket> s = Socket::newInstance(pair.take(0));
  EXPECT_FALSE(s->peerHasClosed());
  ::shutdown(pair.fds[1], SHUT_WR);
  EXPECT_TRUE(s->peerHasClosed());
}

TEST(SocketOpsTest, AddressTextConversions) {
  EXPECT_EQ(inetNtoa(hostToNet32(0x0A010203)), "10.1.2.3");
  EXPECT_EQ(inetAddr("10.1.2.3"), hostToNet32(0x0A010203));
  EXPECT_EQ(inetAddr("bogus"), 0xFFFFFFFFu);
  EXPECT_EQ(netToHost16(hostToNet16(443)), 443);
}

}  // namespace
}  // namespace vorel::platform
