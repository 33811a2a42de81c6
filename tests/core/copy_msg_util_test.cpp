#include "core/copy_msg_util.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/copy_buffer.h"
#include "platform/fake_socket.h"
#include "platform/socket.h"

namespace vorel::tovo {
namespace {

std::string frame(char type, std::string const& body) {
  uint32 const length = static_cast<uint32>(body.size() + 4);
  std::string bytes(1, type);
  bytes.push_back(static_cast<char>(length >> 24));
  bytes.push_back(static_cast<char>(length >> 16));
  bytes.push_back(static_cast<char>(length >> 8));
  bytes.push_back(static_cast<char>(length));
  return bytes + body;
}

// A frame header announcing `length` (which need not match what follows).
std::string header(char type, uint32 length) {
  std::string bytes(1, type);
  bytes.push_back(static_cast<char>(length >> 24));
  bytes.push_back(static_cast<char>(length >> 16));
  bytes.push_back(static_cast<char>(length >> 8));
  bytes.push_back(static_cast<char>(length));
  return bytes;
}

std::string const kCommandDone = frame('C', "");
std::string const kCopyInStart = frame('G', std::string("\0\0\1\0\0", 5));
std::string const kCopyOutStart = frame('H', std::string("\0\0\1\0\0", 5));

// The COPY stream over one end of a socket pair whose calls go through the fake socket
// operations (counted, and cut into pieces where a test asks); the test plays the server on the
// other end.
class CopyMsgUtilTest : public ::testing::Test {
 protected:
  void SetUp() override { open(); }
  void TearDown() override { close(); }

  void open(size_t maxRecvChunk = 0) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ops_ = std::make_unique<platform::FakeSocketOps>();
    ops_->maxRecvChunkIs(maxRecvChunk);
    socket_ = platform::Socket::newInstance(fds[0], *ops_);
    peer_ = fds[1];
    util_ = CopyMsgUtil::newInstance(SyncConnection::getInstance(socket_), socket_);
  }
  void close() {
    util_ = nullptr;
    socket_ = nullptr;
    if (peer_ >= 0) ::close(peer_);
    peer_ = -1;
  }
  void reopen(size_t maxRecvChunk = 0) {
    close();
    open(maxRecvChunk);
  }

  // The server's first frame of a COPY IN or a COPY OUT, read as execute reads it; the counts of
  // the socket calls start after it.
  void startCopyIn() {
    serverSends(kCopyInStart);
    ASSERT_TRUE(util_->recvCopyInResponse());
    ops_->resetCounts();
  }
  void startCopyOut() {
    serverSends(kCopyOutStart);
    ASSERT_TRUE(util_->recvCopyOutResponse());
    ops_->resetCounts();
  }

  void serverSends(std::string const& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t const n = ::send(peer_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      ASSERT_GT(n, 0) << std::strerror(errno);
      done += static_cast<size_t>(n);
    }
  }
  // What the client has written so far and the server has not yet read.
  std::string serverReceives() {
    std::string got;
    char chunk[65536];
    for (;;) {
      ssize_t const n = ::recv(peer_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n <= 0) break;
      got.append(chunk, static_cast<size_t>(n));
    }
    return got;
  }
  // The bytes still unread on the client's side (its socket's held-back bytes first).
  std::string unread() {
    ::shutdown(peer_, SHUT_WR);
    std::string rest;
    char c;
    while (socket_->recv(&c, 1) == 1) rest.push_back(c);
    return rest;
  }

  std::unique_ptr<platform::FakeSocketOps> ops_;
  Ptr<platform::Socket> socket_;
  int peer_ = -1;
  Ptr<CopyMsgUtil> util_;
};

template <class Body>
std::string copyFailure(Body&& body) {
  try {
    body();
  } catch (TovoCopyException const& e) {
    return e.message();
  }
  return "no exception";
}

// ---- The first frame --------------------------------------------------------------------------------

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
    reopen();
    serverSends(c.frame);
    try {
      util_->recvCopyOutResponse();
      FAIL() << "no exception";
    } catch (TovoCopyException const& e) {
      EXPECT_EQ(e.message(), "Error in recieving COPY Out response");
    }
    EXPECT_TRUE(util_->streamOutOfStep());
  }
}

// The server's refusal is read whole, its text included, so that the next HTTP answer is the
// next thing in the stream.
TEST_F(CopyMsgUtilTest, ErrorFrameIsReadWhole) {
  for (std::string const& body : {std::string(), std::string("relation \"t\" does not exist\0", 28)}) {
    reopen();
    serverSends(frame('E', body) + "rest");
    EXPECT_FALSE(util_->recvCopyOutResponse());
    EXPECT_FALSE(util_->streamOutOfStep());
    EXPECT_EQ(unread(), "rest");
  }
  reopen();
  serverSends(header('E', 3));
  EXPECT_EQ(copyFailure([&] { util_->recvCopyInResponse(); }), "Error in recieving COPY In response");
  EXPECT_TRUE(util_->streamOutOfStep());
}

TEST_F(CopyMsgUtilTest, UnexpectedFrameIsRefusedAndLeftUnread) {
  serverSends(std::string("Z\0\0\0\x04", 5));
  try {
    util_->recvCopyInResponse();
    FAIL() << "no exception";
  } catch (TovoCopyException const& e) {
    EXPECT_EQ(e.message(), "Error in recieving COPY In response");
  }
  EXPECT_TRUE(util_->streamOutOfStep());
  serverSends(std::string("H\0\0\0\x07\0\0\0", 8));
  EXPECT_THROW(util_->recvCopyInResponse(), TovoCopyException);  // 'Z' is still first
  EXPECT_EQ(unread().substr(0, 1), "Z");
}

TEST_F(CopyMsgUtilTest, ClosedConnectionRaisesTheTransportsException) {
  ::close(peer_);
  peer_ = -1;
  EXPECT_THROW(util_->recvCopyOutResponse(), NetworkException);
  EXPECT_TRUE(util_->streamOutOfStep());
}

// ---- COPY IN ----------------------------------------------------------------------------------------

TEST_F(CopyMsgUtilTest, SmallBlockStaysBufferedUntilTheEndFrameGoesOutWithIt) {
  startCopyIn();
  util_->sendCopyInData("abc", 3);
  EXPECT_EQ(util_->copyInCount(), 8);
  EXPECT_EQ(ops_->sendCalls(), 0u);
  EXPECT_EQ(serverReceives(), "");

  serverSends(kCommandDone + "next");
  util_->sendCopyInEndOfData(true);
  EXPECT_EQ(ops_->sendCalls(), 1u);
  EXPECT_EQ(serverReceives(), std::string("d\0\0\0\x07" "abc" "c\0\0\0\x04", 13));
  EXPECT_EQ(util_->copyInCount(), 0);
  EXPECT_EQ(unread(), "next");
}

TEST_F(CopyMsgUtilTest, SmallBlocksGoOutInWritesOfAtLeast8192BytesOfWholeFrames) {
  startCopyIn();
  for (int i = 0; i < 1000; ++i) util_->sendCopyInData("0123456789", 10);
  EXPECT_EQ(ops_->sendCalls(), 1u);
  std::string const first = serverReceives();
  EXPECT_EQ(first.size(), 8205u);  // 547 frames of 15 bytes
  EXPECT_EQ(first.substr(0, 15), std::string("d\0\0\0\x0e" "0123456789", 15));

  serverSends(kCommandDone);
  util_->sendCopyInEndOfData(true);
  EXPECT_EQ(ops_->sendCalls(), 2u);
  std::string const last = serverReceives();
  EXPECT_EQ(last.size(), 6800u);  // the other 453 frames and the 'c' frame
  EXPECT_EQ(last.substr(last.size() - 5), std::string("c\0\0\0\x04", 5));
}

TEST_F(CopyMsgUtilTest, BlockLargerThanTheBufferGrowsItAndGoesOutInOneWrite) {
  startCopyIn();
  std::string const block(20000, 'x');
  util_->sendCopyInData(block.data(), static_cast<int32>(block.size()));
  EXPECT_EQ(util_->copyInBufSize(), 32768);
  EXPECT_EQ(ops_->sendCalls(), 1u);
  EXPECT_EQ(serverReceives(), header('d', 20004) + block);

  // The buffer keeps its grown size; pending frames are flushed before a block that does not fit
  // behind them.
  util_->sendCopyInData("ab", 2);
  std::string const large(40000, 'y');
  util_->sendCopyInData(large.data(), static_cast<int32>(large.size()));
  EXPECT_EQ(util_->copyInBufSize(), 65536);
  EXPECT_EQ(ops_->sendCalls(), 3u);
  EXPECT_EQ(serverReceives(), frame('d', "ab") + frame('d', large));
}

TEST_F(CopyMsgUtilTest, EmptyOrNegativeBlockSendsNothing) {
  startCopyIn();
  util_->sendCopyInData("abc", 0);
  util_->sendCopyInData("abc", -5);
  util_->sendCopyInData(nullptr, 0);
  EXPECT_EQ(util_->copyInCount(), 0);
  serverSends(kCommandDone);
  util_->sendCopyInEndOfData(false);
  EXPECT_EQ(serverReceives(), std::string("f\0\0\0\x04", 5));
}

// Sizes are worked out in 64 bits: a block near 2 GiB is refused before a byte of it is read,
// and the buffer keeps its size and what it held.
TEST_F(CopyMsgUtilTest, BlockNear2GiBIsRefusedAndTheBufferIsUnchanged) {
  startCopyIn();
  util_->sendCopyInData("abc", 3);
  char const* const neverRead = reinterpret_cast<char const*>(16);
  for (int32 size : {0x7FFFFFFF, 0x7FFFFFF8, 0x7FFFE001}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(copyFailure([&] { util_->sendCopyInData(neverRead, size); }), "Cannot allocate memory for output buffer");
    EXPECT_EQ(util_->copyInBufSize(), 16384);
    EXPECT_FALSE(util_->streamOutOfStep());
  }
  // The pending frame was flushed before the refusal; nothing else went out.
  EXPECT_EQ(serverReceives(), frame('d', "abc"));
  EXPECT_EQ(copyFailure([&] { util_->checkCopyInBufferSpace(size_t(1) << 33); }),
            "Cannot allocate memory for output buffer");
}

TEST_F(CopyMsgUtilTest, BufferGrowsByDoublingToTheNeed) {
  struct Case {
    size_t needed;
    int32 size;
  } const cases[] = {{100, 16384}, {16384, 16384}, {16385, 32768}, {100000, 131072}, {131073, 262144}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.needed);
    EXPECT_TRUE(util_->checkCopyInBufferSpace(c.needed));
    EXPECT_EQ(util_->copyInBufSize(), c.size);
  }
  // It never shrinks.
  EXPECT_TRUE(util_->checkCopyInBufferSpace(10));
  EXPECT_EQ(util_->copyInBufSize(), 262144);
}

TEST_F(CopyMsgUtilTest, EndAnswerIsReadWholeWhateverItCarries) {
  struct Case {
    char const* name;
    std::string answer;
    char const* failure;  // null: none
  } const cases[] = {
      {"done", kCommandDone, nullptr},
      {"done with a body", frame('C', "COPY 3"), nullptr},
      {"error", frame('E', ""), nullptr},
      {"error with a text", frame('E', std::string("bad row\0", 8)), nullptr},
      {"length below 4", header('C', 3), "Invalid COPY IN message length"},
      {"another frame", frame('d', "x"), "Invalid COPY IN message type"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    reopen();
    startCopyIn();
    util_->sendCopyInData("row\n", 4);
    serverSends(c.answer + "next");
    if (c.failure) {
      EXPECT_EQ(copyFailure([&] { util_->sendCopyInEndOfData(true); }), c.failure);
      EXPECT_TRUE(util_->streamOutOfStep());
    } else {
      util_->sendCopyInEndOfData(true);
      EXPECT_FALSE(util_->streamOutOfStep());
      EXPECT_EQ(unread(), "next");
    }
  }
}

// The server refuses while the client is still sending: its error frame waits in the stream and
// stops the write that finds it. That frame is the server's last word on the COPY.
TEST_F(CopyMsgUtilTest, RefusalMetWhileSendingStopsTheDataAndEndsWithAFailFrame) {
  startCopyIn();
  std::string const block(9000, 'r');
  util_->sendCopyInData(block.data(), static_cast<int32>(block.size()));
  EXPECT_EQ(serverReceives(), frame('d', block));

  serverSends(frame('E', std::string("invalid input syntax for type integer\0more", 42)) + "next");
  EXPECT_EQ(copyFailure([&] { util_->sendCopyInData(block.data(), static_cast<int32>(block.size())); }),
            "Fail to send COPY IN message");
  EXPECT_TRUE(util_->copyInRefused());
  EXPECT_EQ(util_->copyInRefusal(), "invalid input syntax for type integer");
  EXPECT_FALSE(util_->streamOutOfStep());
  EXPECT_EQ(serverReceives(), frame('d', block));  // the write that met the refusal had gone out

  // Later data is refused without being sent; the end sends 'f' and reads nothing more.
  EXPECT_EQ(copyFailure([&] { util_->sendCopyInData("x", 1); }), "Fail to send COPY IN message");
  util_->sendCopyInEndOfData(true);
  EXPECT_EQ(serverReceives(), std::string("f\0\0\0\x04", 5));
  EXPECT_EQ(unread(), "next");
}

// A send cut short (a signal in the middle of a large write) while the refusal waits: the write
// is completed, the frame it was cut in whole, before the end frame, which must start at a frame
// boundary for the server to see it.
TEST_F(CopyMsgUtilTest, RefusalMetByASendCutInsideAFrameCompletesThatFrame) {
  startCopyIn();
  serverSends(frame('E', std::string("bad row\0", 8)) + "next");
  ops_->maxSendChunkIs(1000);
  std::string const first(100, 'a');
  std::string const second(9000, 'b');
  util_->sendCopyInData(first.data(), static_cast<int32>(first.size()));
  EXPECT_EQ(copyFailure([&] { util_->sendCopyInData(second.data(), static_cast<int32>(second.size())); }),
            "Fail to send COPY IN message");
  EXPECT_TRUE(util_->copyInRefused());
  EXPECT_EQ(util_->copyInRefusal(), "bad row");
  EXPECT_FALSE(util_->streamOutOfStep());
  util_->sendCopyInEndOfData(true);
  std::string const sent = serverReceives();
  std::string const whole = frame('d', first) + frame('d', second) + frame('f', "");
  EXPECT_EQ(sent.size(), whole.size());
  EXPECT_TRUE(sent == whole) << "the frames the server received are not whole";
  EXPECT_EQ(unread(), "next");
}

// The same with the end frame behind the cut: it goes out too, the server waits for it.
TEST_F(CopyMsgUtilTest, RefusalMetByACutEndWriteStillEndsTheCopy) {
  startCopyIn();
  std::string const block(100, 'a');
  util_->sendCopyInData(block.data(), static_cast<int32>(block.size()));
  serverSends(frame('E', std::string("bad row\0", 8)) + "next");
  ops_->maxSendChunkIs(50);
  util_->sendCopyInEndOfData(true);
  EXPECT_TRUE(util_->copyInRefused());
  EXPECT_FALSE(util_->streamOutOfStep());
  EXPECT_EQ(serverReceives(), frame('d', block) + frame('c', ""));
  EXPECT_EQ(unread(), "next");
}

TEST_F(CopyMsgUtilTest, RefusalMetByTheEndFrameIsItsAnswer) {
  startCopyIn();
  util_->sendCopyInData("1\n", 2);
  serverSends(frame('E', std::string("bad\0", 4)) + "next");
  util_->sendCopyInEndOfData(true);
  EXPECT_TRUE(util_->copyInRefused());
  EXPECT_EQ(util_->copyInRefusal(), "bad");
  EXPECT_EQ(serverReceives(), frame('d', "1\n") + frame('c', ""));
  EXPECT_EQ(unread(), "next");
}

TEST_F(CopyMsgUtilTest, NextCopyInResponseForgetsTheRefusal) {
  startCopyIn();
  util_->sendCopyInData("1\n", 2);
  serverSends(frame('E', "bad"));
  util_->sendCopyInEndOfData(true);
  ASSERT_TRUE(util_->copyInRefused());
  serverSends(frame('G', std::string("\0\0\0", 3)));
  EXPECT_TRUE(util_->recvCopyInResponse());
  EXPECT_FALSE(util_->copyInRefused());
  util_->sendCopyInData("2\n", 2);
  serverSends(kCommandDone);
  util_->sendCopyInEndOfData(true);
  EXPECT_EQ(serverReceives(), frame('d', "1\n") + frame('c', "") + frame('d', "2\n") + frame('c', ""));
}

TEST_F(CopyMsgUtilTest, PeerGoneWhileSendingLeavesTheStreamOutOfStep) {
  startCopyIn();
  ::close(peer_);
  peer_ = -1;
  std::string const block(9000, 'r');
  EXPECT_THROW(util_->sendCopyInData(block.data(), static_cast<int32>(block.size())), NetworkException);
  EXPECT_TRUE(util_->streamOutOfStep());
  EXPECT_EQ(copyFailure([&] { util_->sendCopyInData("x", 1); }), "Fail to send COPY IN message");
  EXPECT_EQ(copyFailure([&] { util_->sendCopyInEndOfData(true); }), "Fail to send COPY IN message");
}

TEST_F(CopyMsgUtilTest, AbortReadsTheErrorFramesText) {
  struct Case {
    char const* name;
    std::string bytes;
    char const* text;     // null: a failure
    char const* failure;
  } const cases[] = {
      {"text up to its zero byte", frame('E', std::string("out of range\0junk", 17)), "out of range", nullptr},
      {"text without zero byte", frame('E', "no zero"), "no zero", nullptr},
      {"empty", frame('E', ""), "", nullptr},
      {"command done instead", kCommandDone, nullptr, "Invalid COPY IN message type"},
      {"another frame", frame('d', "x"), nullptr, "Invalid COPY IN message type"},
      {"length below 4", header('E', 2), nullptr, "Invalid COPY IN message length"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    reopen();
    serverSends(c.bytes + "next");
    String err("unchanged");
    if (c.text) {
      util_->abortCopyInData(err);
      EXPECT_EQ(err, c.text);
      EXPECT_EQ(unread(), "next");
    } else {
      EXPECT_EQ(copyFailure([&] { util_->abortCopyInData(err); }), c.failure);
      EXPECT_EQ(err, "unchanged");
      EXPECT_TRUE(util_->streamOutOfStep());
    }
  }
}

// Outside a COPY of their direction the frames are refused before the stream is touched: sent
// anyway they would put it out of step, awaited they would never come.
TEST_F(CopyMsgUtilTest, FramesOutsideTheirCopyAreRefusedWithoutTouchingTheStream) {
  Ptr<CopyBuffer> buffer = CopyBuffer::newInstance();
  EXPECT_EQ(copyFailure([&] { util_->sendCopyInData("1\n", 2); }), "No COPY IN in progress");
  EXPECT_EQ(copyFailure([&] { util_->sendCopyInEndOfData(true); }), "No COPY IN in progress");
  EXPECT_EQ(copyFailure([&] { util_->getCopyOutData(buffer); }), "No COPY OUT in progress");

  startCopyOut();
  EXPECT_EQ(copyFailure([&] { util_->sendCopyInData("1\n", 2); }), "No COPY IN in progress");
  serverSends(frame('c', "") + kCommandDone);
  EXPECT_EQ(util_->getCopyOutData(buffer), CopyMsgUtil::COPY_DONE);
  EXPECT_EQ(copyFailure([&] { util_->getCopyOutData(buffer); }), "No COPY OUT in progress");

  startCopyIn();
  EXPECT_EQ(copyFailure([&] { util_->getCopyOutData(buffer); }), "No COPY OUT in progress");
  serverSends(kCommandDone);
  util_->sendCopyInEndOfData(true);
  EXPECT_EQ(copyFailure([&] { util_->sendCopyInData("1\n", 2); }), "No COPY IN in progress");
  EXPECT_EQ(copyFailure([&] { util_->sendCopyInEndOfData(false); }), "No COPY IN in progress");
  EXPECT_FALSE(util_->streamOutOfStep());
  EXPECT_EQ(serverReceives(), frame('c', ""));
  serverSends("next");
  EXPECT_EQ(unread(), "next");
}

// ---- COPY OUT ---------------------------------------------------------------------------------------

TEST_F(CopyMsgUtilTest, DataFrameIsHandedToTheBufferWithAZeroByteBehind) {
  startCopyOut();
  Ptr<CopyBuffer> buffer = CopyBuffer::newInstance();
  serverSends(frame('d', "1\tab\n") + frame('d', std::string("\0\1\xff", 3)) + frame('c', "") + kCommandDone);
  EXPECT_EQ(util_->getCopyOutData(buffer), 5);
  EXPECT_EQ(buffer->size(), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char const*>(buffer->bytes())), "1\tab\n");
  EXPECT_EQ(util_->getCopyOutData(buffer), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char const*>(buffer->bytes()), 4), std::string("\0\1\xff\0", 4));
  EXPECT_EQ(util_->getCopyOutData(buffer), CopyMsgUtil::COPY_DONE);
  EXPECT_FALSE(util_->streamOutOfStep());
}

// Every frame is read whole; the type decides before the length: an 'f' is the abandonment
// whatever its length, an empty 'd' is the end.
TEST_F(CopyMsgUtilTest, EndAndFailureFramesAreReadWhole) {
  struct Case {
    char const* name;
    std::string bytes;
    int32 result;
  } const cases[] = {
      {"done", frame('c', "") + kCommandDone, CopyMsgUtil::COPY_DONE},
      {"empty data frame", frame('d', "") + kCommandDone, CopyMsgUtil::COPY_DONE},
      {"done with bodies", frame('c', "body") + frame('C', "COPY 12"), CopyMsgUtil::COPY_DONE},
      {"fail of length 4", frame('f', "") + frame('E', ""), CopyMsgUtil::COPY_FAIL},
      {"fail with bodies", frame('f', "gone") + frame('E', std::string("division by zero\0", 17)),
       CopyMsgUtil::COPY_FAIL},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    reopen();
    startCopyOut();
    serverSends(c.bytes + "HTTP/1.1 200 OK");
    EXPECT_EQ(util_->getCopyOutData(CopyBuffer::newInstance()), c.result);
    EXPECT_FALSE(util_->streamOutOfStep());
    // What lies behind the last frame is there for the HTTP client.
    EXPECT_EQ(unread(), "HTTP/1.1 200 OK");
  }
}

TEST_F(CopyMsgUtilTest, MalformedFramesAreRefusedAndLeaveTheStreamOutOfStep) {
  struct Case {
    char const* name;
    std::string bytes;
    char const* failure;
  } const cases[] = {
      {"unknown type", frame('Z', ""), "Invalid COPY message type"},
      {"command done first", kCommandDone, "Invalid COPY message type"},
      {"data length below 4", header('d', 3), "Invalid COPY Out message length"},
      {"data length 0", header('d', 0), "Invalid COPY Out message length"},
      {"done length below 4", header('c', 1), "Invalid COPY Out message length"},
      {"done then another frame", frame('c', "") + frame('d', "x"), "Invalid message recieved when expecting CommandDone"},
      {"command done length 0", frame('c', "") + header('C', 0), "Invalid COPY Done message length"},
      {"fail then another frame", frame('f', "") + kCommandDone, "Invalid COPY message recieved expecting CopyError"},
      {"error length below 4", frame('f', "") + header('E', 3), "Invalid COPY message length"},
      {"data size beyond 32 bits", header('d', 0x80000004u), "Invalid COPY Out message length"},
      {"data size beyond 32 bits (largest)", header('d', 0xFFFFFFFFu), "Invalid COPY Out message length"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    reopen();
    startCopyOut();
    serverSends(c.bytes);
    Ptr<CopyBuffer> buffer = CopyBuffer::newInstance();
    EXPECT_EQ(copyFailure([&] { util_->getCopyOutData(buffer); }), c.failure);
    EXPECT_TRUE(util_->streamOutOfStep());
    EXPECT_EQ(buffer->size(), 0u);
  }
}

TEST_F(CopyMsgUtilTest, EmptyBufferHandleIsRefusedBeforeAnythingIsRead) {
  serverSends(frame('d', "row\n"));
  EXPECT_EQ(copyFailure([&] { util_->getCopyOutData(nullptr); }), "Invalid buffer supplied for COPY Out");
  EXPECT_FALSE(util_->streamOutOfStep());
  EXPECT_EQ(unread(), frame('d', "row\n"));
}

// A length far past what the server sends costs no memory it does not fill, and the end of the
// stream is the transport's failure.
TEST_F(CopyMsgUtilTest, DataFrameCutShortIsTheTransportsFailure) {
  for (uint32 length : {uint32(9), uint32(5 << 20), uint32(0x7FFFFFFF)}) {
    SCOPED_TRACE(length);
    reopen();
    startCopyOut();
    serverSends(header('d', length) + "abc");
    ::shutdown(peer_, SHUT_WR);
    Ptr<CopyBuffer> buffer = CopyBuffer::newInstance();
    EXPECT_THROW(util_->getCopyOutData(buffer), ConnectionClosed);
    EXPECT_TRUE(util_->streamOutOfStep());
    EXPECT_EQ(buffer->size(), 0u);
  }
}

// A large frame arrives whole whatever the pieces the socket delivers it in, and frames are read
// from what the socket has already received without a receive each.
TEST_F(CopyMsgUtilTest, FramesArriveWholeInAnyPieces) {
  for (size_t chunk : {size_t(0), size_t(1), size_t(1000)}) {
    SCOPED_TRACE(chunk);
    reopen(chunk);
    startCopyOut();
    // Larger than a block made whole at once, except where every byte is a receive of its own.
    std::string block(chunk == 1 ? 3000 : 3 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
    std::string small;
    for (int i = 0; i < 100; ++i) small += frame('d', "row " + std::to_string(i) + "\n");
    std::string const stream = small + frame('d', block) + frame('c', "") + kCommandDone + "after";
    std::thread writer([&] { serverSends(stream); });
    Ptr<CopyBuffer> buffer = CopyBuffer::newInstance();
    for (int i = 0; i < 100; ++i) {
      std::string const row = "row " + std::to_string(i) + "\n";
      ASSERT_EQ(util_->getCopyOutData(buffer), int32(row.size()));
      EXPECT_EQ(std::string(reinterpret_cast<char const*>(buffer->bytes()), buffer->size()), row);
    }
    if (chunk == 0) {
      // The hundred small frames came in far fewer receives than frames.
      EXPECT_LT(ops_->recvCalls(), 20u);
    }
    ASSERT_EQ(util_->getCopyOutData(buffer), int32(block.size()));
    EXPECT_TRUE(std::memcmp(buffer->bytes(), block.data(), block.size()) == 0);
    EXPECT_EQ(buffer->bytes()[block.size()], 0);
    EXPECT_EQ(util_->getCopyOutData(buffer), CopyMsgUtil::COPY_DONE);
    writer.join();
    EXPECT_EQ(unread(), "after");
  }
}

// Rows handed in place lie where they were read ahead, a zero byte written behind each over the
// next frame's type byte (which is still read right). Each stays as it is until the next read
// into its own buffer: while other buffers take rows, copied or in place, while the read-ahead is
// refilled many times over, and after the COPY stream itself is gone. The sanitizer build finds
// a row whose block was freed under it.
TEST_F(CopyMsgUtilTest, RowsHandedInPlaceStayUntilTheirBuffersNextRead) {
  startCopyOut();
  std::vector<std::string> rows;
  std::string stream;
  // Far more than one read-ahead holds.
  for (int i = 0; i < 40000; ++i) {
    rows.push_back(std::to_string(i) + (i % 7 == 0 ? "\t\\N\n" : "\tsome text\n"));
    stream += frame('d', rows.back());
  }
  // The first rows are there before the first read, which takes them all in one piece.
  size_t const first = 1000;
  size_t const firstBytes = first * 5 + [&] {
    size_t n = 0;
    for (size_t i = 0; i < first; ++i) n += rows[i].size();
    return n;
  }();
  serverSends(stream.substr(0, firstBytes));
  std::thread writer([&] { serverSends(stream.substr(firstBytes) + frame('c', "") + kCommandDone + "after"); });
  Ptr<CopyBuffer> kept = CopyBuffer::newInstance();
  Ptr<CopyBuffer> other = CopyBuffer::newInstance();
  uint8_t* data = nullptr;
  ASSERT_EQ(util_->getCopyOutDataInPlace(other, data), int32(rows[0].size()));
  uint8_t* keptRow = nullptr;
  ASSERT_EQ(util_->getCopyOutDataInPlace(kept, keptRow), int32(rows[1].size()));
  // The row lies where it was read ahead, not in the buffer's own array.
  EXPECT_EQ(kept->size(), 0u);
  for (size_t i = 2; i < rows.size(); ++i) {
    // Every third row is copied into the other buffer's own array, the rest handed in place.
    if (i % 3 == 0) {
      ASSERT_EQ(util_->getCopyOutData(other), int32(rows[i].size())) << i;
      data = other->bytes();
    } else {
      ASSERT_EQ(util_->getCopyOutDataInPlace(other, data), int32(rows[i].size())) << i;
    }
    ASSERT_EQ(std::string(reinterpret_cast<char const*>(data)), rows[i]) << i;
  }
  EXPECT_EQ(util_->getCopyOutDataInPlace(other, data), CopyMsgUtil::COPY_DONE);
  writer.join();
  EXPECT_EQ(unread(), "after");
  close();
  EXPECT_EQ(std::string(reinterpret_cast<char const*>(keptRow)), rows[1]);
  kept = nullptr;
}

// Without a read-ahead socket the frames are read with exact reads alone.
TEST(CopyMsgUtilWithoutReadAheadTest, ReadsFramesWithExactReads) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  Ptr<platform::Socket> socket = platform::Socket::newInstance(fds[0]);
  Ptr<CopyMsgUtil> util = CopyMsgUtil::newInstance(SyncConnection::getInstance(socket));
  std::string const bytes = kCopyOutStart + frame('d', "abc") + frame('c', "") + kCommandDone + "after";
  ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
  ASSERT_TRUE(util->recvCopyOutResponse());
  Ptr<CopyBuffer> buffer = CopyBuffer::newInstance();
  EXPECT_EQ(util->getCopyOutData(buffer), 3);
  EXPECT_EQ(util->getCopyOutData(buffer), CopyMsgUtil::COPY_DONE);
  char rest[5];
  EXPECT_EQ(socket->recv(rest, sizeof rest), 5);
  EXPECT_EQ(std::string(rest, 5), "after");
  ::close(fds[1]);
}

}  // namespace
}  // namespace vorel::tovo
