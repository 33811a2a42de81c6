/*
 * Drives SyncConnection over one end of a Unix socket pair whose calls pass through FakeSocketOps,
 * while the test itself plays the peer on the other, bare descriptor. Bytes the peer writes wait
 * in the kernel, so one thread is mostly enough: write first, then call the connection.
 * Interruptions, socket errors and short sends are ordered from ops_ before the call that should
 * meet them, and its counters show whether the socket was touched. Failures are compared by
 * exception type and exact message through messageOf. The TCP tests at the end use real loopback
 * sockets for connecting, binding and shutting down.
 */
#include "net/sync_connection.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "base/fixed_buffer.h"
#include "platform/fake_socket.h"
#include "platform/socket.h"

namespace vorel {
namespace {

// A connected pair: ours is wrapped in a Socket over the fake calls, the peer is a bare
// descriptor.
class SyncConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // The Socket goes on using ops_ itself, so a failure or limit set there later in a test still
    // reaches this connection.
    socket_ = platform::Socket::newInstance(fds[0], ops_);
    peer_ = fds[1];
    conn_ = SyncConnection::getInstance(socket_);
  }
  void TearDown() override {
    // closePeer leaves -1 behind, which keeps the descriptor from being closed twice.
    if (peer_ >= 0) ::close(peer_);
  }
  void peerWrites(std::string const& bytes) { ASSERT_EQ(::write(peer_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  void closePeer() {
    ::close(peer_);
    peer_ = -1;
  }
  std::string peerReadsAvailable() {
    std::string out(65536, '\0');
    // Without MSG_DONTWAIT an empty stream would block the test. No data, an error and a closed
    // stream all come back as an empty string.
    ssize_t n = ::recv(peer_, out.data(), out.size(), MSG_DONTWAIT);
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
  }

  // Declared ahead of socket_ and conn_, so it is destroyed after them and outlives the Socket
  // that calls it.
  platform::FakeSocketOps ops_;
  Ptr<platform::Socket> socket_;
  int peer_ = -1;
  Ptr<SyncConnection> conn_;
};

// Runs f and turns its outcome into text, so that one comparison checks both type and message. The
// handler for E stands first because handlers are tried in order; another Exception gets a prefix
// and so cannot match the expected text.
template <class E>
std::string messageOf(std::function<void()> f) {
  try {
    f();
  } catch (E const& e) {
    return e.message();
  } catch (Exception const& e) {
    return "other exception: " + e.message();
  }
  return "no exception";
}

TEST_F(SyncConnectionTest, NewConnectionState) {
  EXPECT_EQ(conn_->status(), SyncConnection::ACTIVE);
  EXPECT_EQ(conn_->remoteAddress(), "No remote address available.");
  EXPECT_EQ(conn_->socket(), socket_->fd());
  EXPECT_EQ(messageOf<InvalidArgument>([] { SyncConnection::getInstance(-1); }), "SyncConnection:248");
}

TEST_F(SyncConnectionTest, ReadExactCollectsPiecesInOrder) {
  // The pause makes it likely that the first receive finds only three bytes, so readExact has to
  // go on for the other seven.
  std::thread writer([this] {
    peerWrites("abc");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    peerWrites("defghij");
  });
  char buf[10];
  EXPECT_EQ(conn_->readExact(buf, 10), 10u);
  writer.join();
  EXPECT_EQ(std::string(buf, 10), "abcdefghij");
}

TEST_F(SyncConnectionTest, ReadExactReportsAnEarlyCloseAndKeepsWhatArrived) {
  peerWrites("abc");
  closePeer();
  char buf[10] = {};
  EXPECT_EQ(messageOf<ConnectionClosed>([&] { conn_->readExact(buf, 10); }), "Connection Closed Unexpectedly");
  EXPECT_EQ(std::string(buf, 3), "abc");
}

TEST_F(SyncConnectionTest, InterruptedReceivesAreRepeatedOtherFailuresThrow) {
  peerWrites("xy");
  // Three interruptions in a row must stay invisible to the caller, while the reset further down
  // ends the read at once.
  ops_.failNextRecv(EINTR, 3);
  char buf[2];
  EXPECT_EQ(conn_->readExact(buf, 2), 2u);
  ops_.failNextRecv(ECONNRESET);
  EXPECT_EQ(messageOf<NetworkException>([&] { conn_->readExact(buf, 1); }), "SyncConnection:158");
  ops_.failNextPeek(EINTR);
  ops_.failNextPeek(ECONNRESET);
  EXPECT_EQ(messageOf<NetworkException>([&] { conn_->peekChar(); }), "SyncConnection:207");
}

TEST_F(SyncConnectionTest, ZeroCountsTouchNoSocket) {
  ops_.resetCounts();
  // A null buffer is allowed here because a count of zero returns before the buffer or the socket
  // is used.
  EXPECT_EQ(conn_->readExact(nullptr, 0), 0u);
  EXPECT_EQ(conn_->writeExact(nullptr, 0), 0u);
  EXPECT_EQ(ops_.recvCalls() + ops_.peekCalls() + ops_.sendCalls(), 0u);
}

TEST_F(SyncConnectionTest, PeekLeavesTheByteInTheStream) {
  peerWrites("Q");
  EXPECT_EQ(conn_->peekChar(), 'Q');
  char c = 0;
  conn_->readExact(&c, 1);
  EXPECT_EQ(c, 'Q');
  closePeer();
  EXPECT_EQ(messageOf<ConnectionClosed>([&] { conn_->peekChar(); }), "SyncConnection:197");
}

TEST_F(SyncConnectionTest, ErrorMessageLengthIsPeeked) {
  // The explicit size of 5 keeps the NUL bytes, at which a plain C string would end. The four
  // bytes after E are a big-endian length that counts itself, so 0x0C is 12 and leaves 8 for the
  // message.
  peerWrites(std::string("E\x00\x00\x00\x0C", 5));
  EXPECT_EQ(conn_->getErrMsgLen(), 8u);
  char buf[5];
  // The whole frame is still in the stream, and it has to be consumed before the next one can be
  // looked at.
  conn_->readExact(buf, 5);
  EXPECT_EQ(std::string(buf, 5), std::string("E\x00\x00\x00\x0C", 5));
  peerWrites(std::string("E\x00\x00\x00\x04", 5));
  EXPECT_EQ(conn_->getErrMsgLen(), 0u);
  conn_->readExact(buf, 5);
  peerWrites(std::string("E\x00\x00\x00\x02", 5));
  EXPECT_EQ(conn_->getErrMsgLen(), 0xFFFFFFFEu);  // below 4 wraps around
}

TEST_F(SyncConnectionTest, ErrorMessageLengthOfAFrameCutShortByAClose) {
  // Three of the five bytes needed for the length arrive, so the wait for the rest must end with
  // the close.
  peerWrites(std::string("E\x00\x00", 3));
  closePeer();
  EXPECT_EQ(messageOf<ConnectionClosed>([&] { conn_->getErrMsgLen(); }), "SyncConnection:340");
}

TEST_F(SyncConnectionTest, ErrorMessageLengthSeesBytesSplitAcrossHeldBackAndSocket) {
  // unread puts bytes back in front of what the descriptor still holds. Together the two parts
  // read E 00 00 00 10, a length of 16, which leaves 12.
  socket_->unread("E\x00", 2);
  peerWrites(std::string("\x00\x00\x10", 3));
  EXPECT_EQ(conn_->getErrMsgLen(), 12u);
}

TEST_F(SyncConnectionTest, WriteExactToASilentPeerDoesNotWait) {
  std::string data(1000, 'd');
  EXPECT_EQ(conn_->writeExact(data.data(), data.size()), 1000u);
  EXPECT_EQ(peerReadsAvailable(), data);
}

TEST_F(SyncConnectionTest, WriteExactStopsAtAPendingErrorMessage) {
  // Twelve bytes now need three sends, which gives the pending message a chance to stop the write
  // between them.
  ops_.maxSendChunkIs(4);
  peerWrites(std::string("E\x00\x00\x00\x09", 5) + "oops!");
  std::string data(12, 'x');
  EXPECT_EQ(messageOf<ConnectionClosed>([&] { conn_->writeExact(data.data(), data.size()); }), "SyncConnection:239");
  EXPECT_EQ(peerReadsAvailable(), "xxxx");  // after the first send
  char buf[10];
  conn_->readExact(buf, 10);  // the error message is still there
  EXPECT_EQ(std::string(buf + 5, 5), "oops!");
}

// A write stopped in the middle says how far it got, so that its caller can complete what it
// cut.
TEST_F(SyncConnectionTest, WriteExactReportsTheBytesSentBeforeItStopped) {
  std::string const data(12, 'x');
  EXPECT_EQ(conn_->writeExact(data.data(), data.size()), 12u);
  EXPECT_EQ(conn_->bytesWritten(), 12u);
  EXPECT_EQ(peerReadsAvailable(), data);
  ops_.maxSendChunkIs(5);
  // One send passes and moves 5 bytes, the next is interrupted. The pending message already ends
  // the first call after those 5, so the interruption is left for the second call, which therefore
  // reports 0.
  ops_.passNextSends(1);
  ops_.failNextSend(EINTR);
  peerWrites(std::string("E\x00\x00\x00\x05", 5) + "!");
  EXPECT_EQ(messageOf<ConnectionClosed>([&] { conn_->writeExact(data.data(), data.size()); }), "SyncConnection:239");
  EXPECT_EQ(conn_->bytesWritten(), 5u);
  EXPECT_EQ(messageOf<ConnectionClosed>([&] { conn_->writeExact(data.data() + 5, 7); }), "SyncConnection:239");
  EXPECT_EQ(conn_->bytesWritten(), 0u);  // the interrupted send
  EXPECT_EQ(peerReadsAvailable(), "xxxxx");
}

TEST_F(SyncConnectionTest, WriteExactIgnoresAnEmptyErrorMessageAndOtherBytes) {
  ops_.maxSendChunkIs(4);
  // A length of 4 covers only itself, so there is no message text to stop for and all three sends
  // go out.
  peerWrites(std::string("E\x00\x00\x00\x04", 5));
  std::string data(12, 'x');
  EXPECT_EQ(conn_->writeExact(data.data(), data.size()), 12u);
  char buf[5];
  conn_->readExact(buf, 5);
  peerWrites("D");
  EXPECT_EQ(conn_->writeExact(data.data(), data.size()), 12u);
}

TEST_F(SyncConnectionTest, WriteExactToAClosedPeer) {
  closePeer();
  // This is the text peekChar gives at the end of the stream, not the one a send failing with
  // EPIPE gives in the next test.
  EXPECT_EQ(messageOf<ConnectionClosed>([&] { conn_->writeExact("abc", 3); }), "SyncConnection:197");
}

TEST_F(SyncConnectionTest, WriteExactSendFailures) {
  ops_.failNextSend(EPIPE);
  EXPECT_EQ(messageOf<ConnectionClosed>([&] { conn_->writeExact("abc", 3); }), "SyncConnection:254");
  ops_.failNextSend(EINTR, 2);
  EXPECT_EQ(conn_->writeExact("abc", 3), 3u);
  ops_.failNextSend(ENOBUFS);
  EXPECT_EQ(messageOf<NetworkException>([&] { conn_->writeExact("abc", 3); }), "SyncConnection:262");
}

TEST_F(SyncConnectionTest, ClosedConnectionRefusesExactOperations) {
  conn_->close();
  char c;
  EXPECT_EQ(messageOf<LogicException>([&] { conn_->readExact(&c, 1); }), "SyncConnection:119");
  EXPECT_EQ(messageOf<LogicException>([&] { conn_->peekChar(); }), "SyncConnection:174");
  EXPECT_EQ(messageOf<LogicException>([&] { conn_->writeExact("a", 1); }), "SyncConnection:221");
  // Closing the connection only ends its own use of the socket; the shared Socket stays open for
  // its other holders.
  EXPECT_FALSE(socket_->isClosed());
}

TEST_F(SyncConnectionTest, ClosedSocketIsNeverTouched) {
  socket_->close();
  ops_.resetCounts();
  char c;
  EXPECT_THROW(conn_->readExact(&c, 1), NetworkException);
  EXPECT_THROW(conn_->writeExact("a", 1), NetworkException);
  EXPECT_EQ(ops_.recvCalls() + ops_.sendCalls() + ops_.peekCalls(), 0u);
}

TEST_F(SyncConnectionTest, BufferRangesAreCheckedBeforeAnySocketCall) {
  Ptr<FixedBuffer> buf = FixedBuffer::newInstance(8);
  ops_.resetCounts();
  EXPECT_EQ(messageOf<OutOfRange>([&] { conn_->read(buf, 9); }), "SyncConnection:275");
  // An offset equal to the size is refused even with a count of 0. The next call fails because 2 +
  // 7 exceeds 8, whereas 2 + 6 below ends exactly at the last byte.
  EXPECT_EQ(messageOf<OutOfRange>([&] { conn_->write(buf, 8, 0); }), "SyncConnection:286");
  EXPECT_EQ(messageOf<OutOfRange>([&] { conn_->write(buf, 2, 7); }), "SyncConnection:286");
  EXPECT_EQ(ops_.recvCalls() + ops_.sendCalls(), 0u);
  std::memcpy(buf->bytes(), "01234567", 8);
  conn_->write(buf, 2, 6);
  EXPECT_EQ(peerReadsAvailable(), "234567");
  peerWrites("abcd");
  conn_->read(buf, 4);
  // read fills from the start of the buffer and leaves the bytes past its count as they were.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf->bytes()), 8), "abcd4567");
}

TEST_F(SyncConnectionTest, ShutdownOfOneDirection) {
  conn_->shutdown(SyncConnection::ShutdownWrite);
  char c;
  EXPECT_EQ(::recv(peer_, &c, 1, 0), 0);
  EXPECT_EQ(conn_->status(), SyncConnection::ACTIVE);
}

TEST(SyncConnectionTcpTest, ShutdownOfAnUnconnectedSocketIsQuiet) {
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  Ptr<SyncConnection> conn = SyncConnection::getInstance(sock);
  // The system refuses to shut down a socket that was never connected (ENOTCONN), and that must
  // not surface as an exception.
  conn->shutdown(SyncConnection::ShutdownReadWrite);
  ::close(sock);
}

// Binds to port 0, so the system picks a free port, which getsockname then reads back. The checks
// are EXPECT because gtest's fatal ASSERT cannot be used in a function that returns a value.
int listenOnLoopback(uint16& port) {
  int l = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  EXPECT_EQ(::listen(l, 4), 0);
  socklen_t len = sizeof sa;
  ::getsockname(l, reinterpret_cast<sockaddr*>(&sa), &len);
  port = ntohs(sa.sin_port);
  return l;
}

TEST(SyncConnectionTcpTest, ClientSocketConnectsAndBinds) {
  uint16 port = 0;
  int l = listenOnLoopback(port);
  IpAddress loopback;
  loopback.fromString(String("127.0.0.1"));
  // The default IpAddress stands for no particular local address; the second round binds to
  // loopback before connecting.
  for (IpAddress const& local : {IpAddress(), loopback}) {
    int sock = SyncConnection::clientSocket(loopback, port, local);
    ASSERT_GE(sock, 0);
    int keepAlive = 0;
    socklen_t len = sizeof keepAlive;
    ::getsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &keepAlive, &len);
    EXPECT_EQ(keepAlive, 1);
    // The system completes the connection in the listen queue, so accepting it afterwards on the
    // same thread does not hang.
    int accepted = ::accept(l, nullptr, nullptr);
    EXPECT_GE(accepted, 0);
    ::close(accepted);
    ::close(sock);
  }
  ::close(l);
}

TEST(SyncConnectionTcpTest, ClientSocketFailures) {
  uint16 port = 0;
  int l = listenOnLoopback(port);
  ::close(l);  // nobody listens there now
  IpAddress loopback;
  loopback.fromString(String("127.0.0.1"));
  EXPECT_EQ(messageOf<IoException>([&] { SyncConnection::clientSocket(loopback, port, IpAddress()); }),
            "SyncConnection:106");
  IpAddress foreign;
  foreign.fromString(String("192.0.2.1"));  // not an address of this machine
  // Binding to the foreign address fails before any connect, hence another exception type than for
  // the refused connection above.
  EXPECT_EQ(messageOf<NetworkException>([&] { SyncConnection::clientSocket(loopback, port, foreign); }),
            "SyncConnection:74");
}

}  // namespace
}  // namespace vorel
