/*
 * Sends requests through SyncHttpClient to scripted peers and to a real nginx, and checks the
 * bytes on the wire, the parsed answer and the ErrorStatus. In the main fixture a PeerThread reads
 * each request and plays back a prepared answer, while FakeSocketOps under the client's Socket
 * shortens or interrupts its calls. The peer keeps its connection open until the client closes, so
 * a test drops the client before it joins the peer, and looks at the recorded requests only after
 * that. Tests that spoil their connection in each round build a listener, peer and client per
 * case. The nginx suite shares one server and opens a new connection for each test.
 */
#include "net/sync_http_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "net/sync_connection.h"
#include "net/test_support.h"
#include "platform/fake_socket.h"

namespace vorel::net {
namespace {

using testing::LoopbackListener;
using testing::PeerThread;

// The Content-Length is essential: the client refuses an answer without one.
char const kOkResponse[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Copies the body out while scratch, which is lent to the call for its data, is still alive. An
// empty body never has its pointer read.
std::string bodyOf(Ptr<HttpResponse> const& r) {
  String scratch;
  char const* data = nullptr;
  int64 size = 0;
  r->body(&data, &size, Ref<String>(scratch));
  return size > 0 ? std::string(data, size_t(size)) : std::string();
}

// Sets neither Content-Length nor Host, since the tests check that the client adds them. The id 0
// comes back in the response.
Ptr<HttpRequest> rpcRequest(std::string const& body) {
  Ptr<HttpRequest> req = HttpRequest::newInstance(0);
  req->requestTypeIs(HttpRequest::Post);
  req->uriIs(String("/rpc/ClientsRpcService/"));
  req->addHeader(String("Content-Type"), String("application/x-vorelrpc"));
  Ptr<String> text(new String(body));
  req->bodyIs(Ref<Ptr<String>>(text));
  return req;
}

// Sets no request type and goes out as a GET. The id 11 lets a test see that the response carries
// the id of its request.
Ptr<HttpRequest> getRequest(char const* uri) {
  Ptr<HttpRequest> req = HttpRequest::newInstance(11);
  req->uriIs(String(uri));
  return req;
}

// A client on a loopback connection to a scripted peer, its socket calls going through a fake
// that can cut and interrupt them.
class SyncHttpClientTest : public ::testing::Test {
 protected:
  void connect() {
    int fd = testing::connectLoopback(listener_.port());
    ASSERT_GE(fd, 0);
    // The Socket is shared with the client, so a test can close it from outside or see that the
    // client has closed it.
    socket_ = platform::Socket::newInstance(fd, ops_);
    client_ = SyncHttpClient::newInstance(socket_, nullptr);
  }
  // The peer reads `requests` requests (recorded in received_) and answers each with the
  // next of answers, sent whole or a byte at a time.
  void peerAnswers(std::vector<std::string> answers, bool bytewise = false) {
    // The answers are captured by value because the parameter is gone once this function returns,
    // while the thread still runs. received_ is filled on that thread.
    peer_ = std::make_unique<PeerThread>(listener_, [this, answers, bytewise](int fd) {
      for (std::string const& a : answers) {
        std::string req = testing::readHttpRequest(fd);
        if (req.empty()) return;
        received_.push_back(req);
        if (bytewise ? !testing::sendBytewise(fd, a) : !testing::sendAll(fd, a)) return;
      }
      // Holding the connection open keeps the end of the stream from being mistaken for part of
      // the answer; a client that waits for more than it was sent would hang here instead of
      // passing.
      testing::readUntilClose(fd);
    });
    // Makes a new socket and client every time, so a test can call peerAnswers again after
    // finishPeer for a fresh connection.
    connect();
  }
  Ptr<HttpResponse> send(Ptr<HttpRequest> req, SyncHttpClient::ErrorStatus& status) {
    return client_->sendRequest(req, Ref<SyncHttpClient::ErrorStatus>(status));
  }
  // Drops the client (closing the connection, so the peer ends) and waits for the peer.
  void finishPeer() {
    client_ = nullptr;
    socket_ = nullptr;
    // The join also puts the peer's last write to received_ before the test's reads of it.
    peer_->join();
  }
  // Left to the destructor, received_ and peer_ would go before client_, being declared after it,
  // while the peer still waits for a close. Dropping the client first ends the peer's wait.
  void TearDown() override {
    client_ = nullptr;
    socket_ = nullptr;
    peer_.reset();
  }

  LoopbackListener listener_;
  platform::FakeSocketOps ops_;
  Ptr<platform::Socket> socket_;
  Ptr<SyncHttpClient> client_;
  std::unique_ptr<PeerThread> peer_;
  std::vector<std::string> received_;
};

TEST_F(SyncHttpClientTest, RpcRequestBytesOnTheWire) {
  peerAnswers({kOkResponse});
  std::string body(57, '\x5A');
  // Starts with a wrong value, so that Completed can only come from the call.
  SyncHttpClient::ErrorStatus status = SyncHttpClient::DataError;
  Ptr<HttpResponse> r = send(rpcRequest(body), status);
  ASSERT_TRUE(r);
  EXPECT_EQ(status, SyncHttpClient::Completed);
  EXPECT_EQ(r->responseCode(), HttpResponse::RequestOk);
  EXPECT_EQ(bodyOf(r), "ok");
  EXPECT_EQ(r->id(), 0);
  EXPECT_EQ(r->connectionId(), 1);
  EXPECT_EQ(r->remotePort(), listener_.port());
  EXPECT_EQ(r->remoteIp(), "127.0.0.1");
  finishPeer();
  ASSERT_EQ(received_.size(), 1u);
  // The request's own header comes first, then the added Content-Length and Host in this order.
  EXPECT_EQ(received_[0],
            "POST /rpc/ClientsRpcService/ HTTP/1.1\r\n"
            "Content-Type: application/x-vorelrpc\r\n"
            "Content-Length: 57\r\n"
            "Host: www\r\n"
            "\r\n" +
                body);
}

TEST_F(SyncHttpClientTest, GetCarriesAZeroLengthAndAnOwnHostKeepsItsLine) {
  peerAnswers({kOkResponse, kOkResponse});
  SyncHttpClient::ErrorStatus status;
  ASSERT_TRUE(send(getRequest("/x"), status));
  Ptr<HttpRequest> withHost = getRequest("/y");
  withHost->addHeader(String("hOsT"), String("db.example"));
  Ptr<HttpResponse> r = send(withHost, status);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id(), 11);
  finishPeer();
  ASSERT_EQ(received_.size(), 2u);
  EXPECT_EQ(received_[0], "GET /x HTTP/1.1\r\nContent-Length: 0\r\nHost: www\r\n\r\n");
  // The header name is matched without regard to case: hOsT keeps its spelling and place, and no
  // second Host line is added.
  EXPECT_EQ(received_[1], "GET /y HTTP/1.1\r\nhOsT: db.example\r\nContent-Length: 0\r\n\r\n");
}

// The head text of a request is kept for the next request of the same head, but not after a
// secret body went out behind it (the whole text is wiped then), nor once the head has changed:
// every request goes out whole and exactly once, in every order of these.
TEST_F(SyncHttpClientTest, RequestsAfterSecretAndChangedHeadsGoOutWhole) {
  struct Step {
    char const* uri;
    char const* body;
    bool secret;
  };
  // The steps repeat a head, put a secret body behind it, use the same head again after the wipe,
  // change it, send an empty body, and return to the first address with a secret at once. Body
  // lengths differ under the same head (3, 8, 5), so the Content-Length has to be right each time
  // as well.
  Step const steps[] = {
      {"/rpc/A/", "one", false}, {"/rpc/A/", "two", false},     {"/rpc/A/", "password", true},
      {"/rpc/A/", "three", false}, {"/rpc/B/", "four", false}, {"/rpc/B/", "", false},
      {"/rpc/A/", "five", true},   {"/rpc/A/", "six", false},
  };
  std::vector<std::string> answers(std::size(steps), kOkResponse);
  peerAnswers(answers);
  Ptr<HttpRequest> head;
  std::string headUri;
  std::vector<std::string> expected;
  for (Step const& step : steps) {
    // The same HttpRequest object is sent again while the address stays the same and only its body
    // is replaced; a change of address makes a new one.
    if (!head || headUri != step.uri) {
      head = HttpRequest::newInstance(0);
      head->requestTypeIs(HttpRequest::Post);
      head->uriIs(String(step.uri));
      head->addHeader(String("Content-Type"), String("application/x-vorelrpc"));
      headUri = step.uri;
    }
    Ptr<IOBuffer> body = IOBuffer::newInstance();
    body->wipeOnReleaseIs(step.secret);
    body->append(step.body, static_cast<int32>(std::strlen(step.body)));
    head->bodyIs(Ref<Ptr<IOBuffer>>(body));
    SyncHttpClient::ErrorStatus status = SyncHttpClient::DataError;
    ASSERT_TRUE(send(head, status)) << step.body;
    expected.push_back(std::string("POST ") + step.uri + " HTTP/1.1\r\nContent-Type: application/x-vorelrpc\r\n" +
                       "Content-Length: " + std::to_string(std::strlen(step.body)) + "\r\nHost: www\r\n\r\n" +
                       step.body);
  }
  finishPeer();
  // Comparing the whole lists also catches a request that was lost or sent twice.
  EXPECT_EQ(received_, expected);
}

TEST_F(SyncHttpClientTest, ResponseSplitAtEveryByte) {
  std::string answer = "HTTP/1.1 500 Internal\r\nX-Y: z\r\nContent-Length: 11\r\n\r\nhello world";
  peerAnswers({answer, answer}, true);
  // The peer's single-byte sends may still pile up in the kernel, so the receives are cut to one
  // byte too. Every position then becomes a split, including those inside the line ends and the
  // length digits.
  ops_.maxRecvChunkIs(1);
  SyncHttpClient::ErrorStatus status;
  for (int i = 0; i < 2; ++i) {
    Ptr<HttpResponse> r = send(getRequest("/"), status);
    ASSERT_TRUE(r);
    // Completed says only that an answer was received in full; the 500 is left to the response
    // code.
    EXPECT_EQ(status, SyncHttpClient::Completed);
    EXPECT_EQ(r->responseCode(), HttpResponse::InternalError);
    EXPECT_EQ(bodyOf(r), "hello world");
  }
  // With at most one byte for each receive, two answers need at least twice their length in calls.
  EXPECT_GE(ops_.recvCalls(), 2 * answer.size());
}

TEST_F(SyncHttpClientTest, HeaderAndBodyInOneReceive) {
  peerAnswers({"HTTP/1.0 200 OK\n\nignored-without-length"});
  SyncHttpClient::ErrorStatus status;
  // Text up to the close is not taken as a body, not even for HTTP/1.0.
  EXPECT_FALSE(send(getRequest("/"), status));  // no Content-Length
  EXPECT_EQ(status, SyncHttpClient::DataError);
}

TEST_F(SyncHttpClientTest, TwoLineFeedsEndTheHeader) {
  peerAnswers({"HTTP/1.0 200 OK\nContent-Length: 3\n\nabc"});
  ops_.resetCounts();
  SyncHttpClient::ErrorStatus status;
  Ptr<HttpResponse> r = send(getRequest("/"), status);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->httpVersion(), "1.0");
  EXPECT_EQ(bodyOf(r), "abc");
  EXPECT_EQ(ops_.recvCalls(), 1u);  // header and body in one receive
}

// Where an answer's head ends: after the first LF LF or CR LF CR LF. A CR LF after a line that
// ends in a bare LF ends no head, although the header lines stop at it. Each answer arrives
// whole and a byte at a time.
struct HeadEndCase {
  char const* answer;
  char const* body;
  bool hasX;  // the header X lies before where the header lines stop
};
// In the fifth row the header lines stop at the lone CR LF, but LF CR LF is not an end of the
// head. The search goes on to the CR LF CR LF after X: 1, so the body is abc and X is not found as
// a header.
HeadEndCase const kHeadEndCases[] = {
    {"HTTP/1.1 200 OK\r\nX: 1\r\nContent-Length: 2\r\n\r\nok", "ok", true},
    {"HTTP/1.1 200 OK\nContent-Length: 2\nX: 1\n\nok", "ok", true},
    {"HTTP/1.1 200 OK\r\nContent-Length: 2\n\nok", "ok", false},
    {"HTTP/1.1 200 OK\nContent-Length: 2\r\n\r\nok", "ok", false},
    {"HTTP/1.1 200 OK\nContent-Length: 3\n\r\nX: 1\r\n\r\nabc", "abc", false},
    {"HTTP/1.1 200 OK\nContent-Length: 4\n\r\n\r\nabcd", "abcd", false},
    {"HTTP/1.1 200 OK\nContent-Length: 5\n\r\nX: 1\n\nhello", "hello", false},
};

// Sends one request for each row over a single connection, so a head ended at the wrong place
// would also disturb the rows after it.
void checkHeadEnds(Ptr<SyncHttpClient> const& client) {
  for (HeadEndCase const& c : kHeadEndCases) {
    SyncHttpClient::ErrorStatus status;
    Ptr<HttpResponse> r = client->sendRequest(getRequest("/"), Ref<SyncHttpClient::ErrorStatus>(status));
    ASSERT_TRUE(r) << c.answer;
    EXPECT_EQ(status, SyncHttpClient::Completed) << c.answer;
    EXPECT_EQ(bodyOf(r), c.body) << c.answer;
    std::string_view x;
    EXPECT_EQ(r->headerValue("X", x), c.hasX) << c.answer;
    // Nothing may be left over: stray bytes would mean that the head or body was cut in the wrong
    // place.
    EXPECT_FALSE(client->hasUnprocessed()) << c.answer;
  }
}

TEST_F(SyncHttpClientTest, WhereTheHeadEnds) {
  for (bool bytewise : {false, true}) {
    SCOPED_TRACE(bytewise ? "a byte at a time" : "whole");
    std::vector<std::string> answers;
    for (HeadEndCase const& c : kHeadEndCases) answers.emplace_back(c.answer);
    peerAnswers(answers, bytewise);
    if (bytewise) ops_.maxRecvChunkIs(1);
    checkHeadEnds(client_);
    finishPeer();
  }
}

TEST_F(SyncHttpClientTest, ContentLengthTable) {
  struct Case {
    char const* header;  // the Content-Length line, or none
    char const* body;
    bool ok;
  };
  // Digits must fill the whole value: 12x is refused although 12 body bytes are there. 2147483648
  // is one more than a signed 32-bit number can hold. A chunked answer is refused like any other
  // without a length.
  Case const cases[] = {
      {"Content-Length: 0\r\n", "", true},
      {"content-length: 5\r\n", "12345", true},
      {"Content-Length: -1\r\n", "", false},
      {"", "", false},
      {"Content-Length: abc\r\n", "", false},
      {"Content-Length:  12x\r\n", "123456789012", false},
      {"Content-Length: 1099511627776\r\n", "", false},
      {"Content-Length: 2147483648\r\n", "", false},
      {"Content-Length: \r\n", "", false},
      {"Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n\r\n", false},
  };
  for (Case const& c : cases) {
    // A refused answer costs the client its connection, so each case gets its own listener and
    // peer.
    LoopbackListener listener;
    std::string answer = std::string("HTTP/1.1 200 OK\r\n") + c.header + "\r\n" + c.body;
    PeerThread peer(listener, [&](int fd) {
      testing::readHttpRequest(fd);
      testing::sendAll(fd, answer);
      testing::readUntilClose(fd);
    });
    Ptr<SyncHttpClient> client = SyncHttpClient::newInstance(testing::connectLoopback(listener.port()), nullptr);
    SyncHttpClient::ErrorStatus status;
    Ptr<HttpResponse> r = client->sendRequest(getRequest("/"), Ref<SyncHttpClient::ErrorStatus>(status));
    EXPECT_EQ(bool(r), c.ok) << c.header;
    EXPECT_EQ(status, c.ok ? SyncHttpClient::Completed : SyncHttpClient::DataError) << c.header;
    if (r) {
      EXPECT_EQ(bodyOf(r), c.body);
    } else {
      // After a refusal the client has let go of its socket.
      EXPECT_FALSE(client->socket());
    }
    client = nullptr;  // closes, so the peer ends
  }
}

// The frame is G, a length of 7 that counts its own four bytes, and abc. Its literal is split
// after the 07 because the hex escape would otherwise take a, b and c as further digits.
TEST_F(SyncHttpClientTest, BytesBehindTheBodyStayForTheExactLengthReader) {
  // The first frame of a COPY stream right behind the answer, in the same segment.
  std::string frame("G\x00\x00\x00\x07" "abc", 8);
  peerAnswers({std::string(kOkResponse) + frame});
  // Works on the same Socket as the client. Bytes the client received beyond the body must
  // therefore go back to that Socket, or this reader would start in the middle of the stream.
  Ptr<SyncConnection> copy = SyncConnection::getInstance(socket_);
  SyncHttpClient::ErrorStatus status;
  Ptr<HttpResponse> r = send(getRequest("/"), status);
  ASSERT_TRUE(r);
  EXPECT_EQ(bodyOf(r), "ok");
  EXPECT_TRUE(client_->hasUnprocessed());
  EXPECT_EQ(copy->peekChar(), 'G');
  char read[8];
  copy->readExact(read, 8);
  EXPECT_EQ(std::string(read, 8), frame);
}

TEST_F(SyncHttpClientTest, BytesBehindOneAnswerBeginTheNext) {
  std::string two = std::string(kOkResponse) + "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext";
  // Both answers go out after the first request and the second request gets an empty one, so
  // "next" can come only from bytes that were already sent.
  peerAnswers({two, ""});
  SyncHttpClient::ErrorStatus status;
  Ptr<HttpResponse> first = send(getRequest("/"), status);
  ASSERT_TRUE(first);
  EXPECT_EQ(bodyOf(first), "ok");
  Ptr<HttpResponse> second = send(getRequest("/"), status);
  ASSERT_TRUE(second);
  EXPECT_EQ(bodyOf(second), "next");
}

// Small bodies are read into the block of an earlier body once nothing holds that body any more;
// a body still held (here a view of it, as an RPC payload is) keeps its bytes while later answers
// of other lengths arrive.
TEST_F(SyncHttpClientTest, AHeldSmallBodyKeepsItsBytesWhileLaterAnswersArrive) {
  auto answer = [](std::string const& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  std::vector<std::string> const bodies = {"first body", "second", "", "a third, longer body", "4th"};
  std::vector<std::string> answers;
  for (std::string const& body : bodies) answers.push_back(answer(body));
  peerAnswers(answers);
  SyncHttpClient::ErrorStatus status;
  Ptr<IOBuffer> held;
  for (size_t i = 0; i < bodies.size(); ++i) {
    SCOPED_TRACE(i);
    Ptr<HttpResponse> r = send(getRequest("/"), status);
    ASSERT_TRUE(r);
    EXPECT_EQ(bodyOf(r), bodies[i]);
    // Holds the second body through a view while r itself goes away at the end of the round. The
    // later bodies of 0, 20 and 3 bytes would overwrite it if its block were reused too early.
    if (i == 1) held = r->body()->subBuffer(0, r->body()->size());
    if (held) {
      String scratch;
      char const* data = held->accessor()->data(held->size(), Ref<String>(scratch));
      EXPECT_EQ(std::string(data, size_t(held->size())), "second");
    }
  }
}

TEST_F(SyncHttpClientTest, PeerClosingMidBody) {
  // The peer returns after 3 of the 10 announced bytes, which closes its end in the middle of the
  // body.
  peer_ = std::make_unique<PeerThread>(listener_, [](int fd) {
    testing::readHttpRequest(fd);
    testing::sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
  });
  connect();
  SyncHttpClient::ErrorStatus status;
  EXPECT_FALSE(send(getRequest("/"), status));
  EXPECT_EQ(status, SyncHttpClient::DataError);
  EXPECT_TRUE(socket_->isClosed());
  // A closed client stays closed and answers at once.
  ops_.resetCounts();
  // Preset to success, so the second failure has to write the status itself.
  status = SyncHttpClient::Completed;
  EXPECT_FALSE(send(getRequest("/"), status));
  EXPECT_EQ(status, SyncHttpClient::DataError);
  EXPECT_EQ(ops_.sendCalls() + ops_.recvCalls(), 0u);
}

TEST_F(SyncHttpClientTest, HeaderBlockLimit) {
  // A header block of 4095 bytes is still accepted and one of 4096 is not.
  for (size_t blockSize : {size_t(4095), size_t(4096)}) {
    LoopbackListener listener;
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nX-Pad: ";
    // The 4 is the closing CR LF CR LF. The text in head has 43 bytes, so the padding is 4048
    // bytes for the smaller block and 4049 for the larger.
    std::string answer = head + std::string(blockSize - head.size() - 4, 'p') + "\r\n\r\n";
    ASSERT_EQ(answer.size(), blockSize);
    PeerThread peer(listener, [&](int fd) {
      testing::readHttpRequest(fd);
      testing::sendAll(fd, answer);
      testing::readUntilClose(fd);
    });
    Ptr<SyncHttpClient> client = SyncHttpClient::newInstance(testing::connectLoopback(listener.port()), nullptr);
    SyncHttpClient::ErrorStatus status;
    Ptr<HttpResponse> r = client->sendRequest(getRequest("/"), Ref<SyncHttpClient::ErrorStatus>(status));
    EXPECT_EQ(bool(r), blockSize == 4095) << blockSize;
    EXPECT_EQ(status, blockSize == 4095 ? SyncHttpClient::Completed : SyncHttpClient::DataError);
    client = nullptr;
  }
}

TEST_F(SyncHttpClientTest, RefusedStatusLine) {
  // Everything but the version is in order, so the refusal can only come from the status line.
  peerAnswers({"HTTP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n"});
  SyncHttpClient::ErrorStatus status;
  EXPECT_FALSE(send(getRequest("/"), status));
  EXPECT_EQ(status, SyncHttpClient::DataError);
}

TEST_F(SyncHttpClientTest, InterruptedReadRepeatedOnlyWhenAsked) {
  peerAnswers({kOkResponse, kOkResponse});
  SyncHttpClient::ErrorStatus status;
  // Retrying is the default: two interruptions pass unnoticed. Once it is switched off, a single
  // one fails the request and closes the socket.
  ops_.failNextRecv(EINTR, 2);
  ASSERT_TRUE(send(getRequest("/"), status));
  client_->retryOnInterruptIs(false);
  EXPECT_FALSE(client_->retryOnInterrupt());
  ops_.failNextRecv(EINTR);
  EXPECT_FALSE(send(getRequest("/"), status));
  EXPECT_EQ(status, SyncHttpClient::DataError);
  EXPECT_TRUE(socket_->isClosed());
}

TEST_F(SyncHttpClientTest, InterruptedHeaderWriteRepeatedOnlyWhenAsked) {
  peerAnswers({kOkResponse});
  SyncHttpClient::ErrorStatus status;
  ops_.failNextSend(EINTR, 3);
  ASSERT_TRUE(send(rpcRequest("body"), status));
  // The first request leaves a working connection, so the failure that follows comes from the
  // interrupted send alone.
  client_->retryOnInterruptIs(false);
  ops_.failNextSend(EINTR);
  EXPECT_FALSE(send(rpcRequest("body"), status));
  EXPECT_EQ(status, SyncHttpClient::DataError);
}

TEST_F(SyncHttpClientTest, InterruptedBodyWriteIsAlwaysRepeated) {
  // A large body goes out in sends of its own after the header.
  std::string const large(100 * 1024, 'b');
  peerAnswers({kOkResponse});
  // Off here, to show that the setting does not reach the body: stopping there would leave the
  // peer with a request cut short.
  client_->retryOnInterruptIs(false);
  ops_.passNextSends(1);  // the header
  ops_.failNextSend(EINTR, 2);
  SyncHttpClient::ErrorStatus status;
  ASSERT_TRUE(send(rpcRequest(large), status));
  finishPeer();
  // Checked first because the subtraction below is unsigned and would wrap for a shorter request.
  ASSERT_GE(received_[0].size(), large.size());
  EXPECT_EQ(received_[0].substr(received_[0].size() - large.size()), large);
}

// A small body travels in the header's send; an interruption once the header bytes are out is a
// body write and is repeated, one inside the header is not (retryOnInterrupt off).
TEST_F(SyncHttpClientTest, InterruptionsOfACombinedSendFollowTheBytesTheyHit) {
  // One send per byte: the number of sends of a request is its length on the wire.
  peerAnswers({kOkResponse});
  ops_.maxSendChunkIs(1);
  SyncHttpClient::ErrorStatus status;
  ASSERT_TRUE(send(rpcRequest("body"), status));
  // With one byte to a send, the count is header plus body, and taking off the 4 bytes of "body"
  // leaves the header's length.
  int const header = static_cast<int>(ops_.sendCalls()) - 4;
  finishPeer();
  ASSERT_GT(header, 0);

  struct Case {
    int passBefore;  // sends that go through before the interrupted one
    bool ok;
  } const cases[] = {{header - 1, false}, {header, true}, {header + 2, true}};
  // The three cases interrupt the last header byte, the first body byte and the third body byte.
  // Only the first loses the request.
  for (Case const& c : cases) {
    // Each round needs a new connection, as a failed request closes its own. The limit of one byte
    // for each send stays set in ops_.
    peerAnswers({kOkResponse});
    client_->retryOnInterruptIs(false);
    ops_.passNextSends(c.passBefore);
    ops_.failNextSend(EINTR);
    EXPECT_EQ(static_cast<bool>(send(rpcRequest("body"), status)), c.ok) << c.passBefore;
    if (!c.ok) {
      EXPECT_EQ(status, SyncHttpClient::DataError) << c.passBefore;
    }
    finishPeer();
  }
}

TEST_F(SyncHttpClientTest, SocketErrorsChooseTheStatus) {
  struct Case {
    int err;
    bool onSend;
    SyncHttpClient::ErrorStatus status;
  };
  // Timeouts and refusals keep a status of their own in whichever direction they occur here; a
  // reset or a broken pipe becomes DataError.
  Case const cases[] = {
      {ETIMEDOUT, false, SyncHttpClient::ConnTimedOut},
      {ECONNREFUSED, false, SyncHttpClient::ConnRefused},
      {ECONNRESET, false, SyncHttpClient::DataError},
      {EPIPE, true, SyncHttpClient::DataError},
      {ETIMEDOUT, true, SyncHttpClient::ConnTimedOut},
  };
  for (Case const& c : cases) {
    LoopbackListener listener;
    // This peer never answers. The failure comes from the fake, so the client does not wait for
    // it.
    PeerThread peer(listener, [](int fd) { testing::readUntilClose(fd); });
    // Separate for each case, so the close count starts at zero, and declared before the client
    // that uses it.
    platform::FakeSocketOps ops;
    Ptr<SyncHttpClient> client =
        SyncHttpClient::newInstance(platform::Socket::newInstance(testing::connectLoopback(listener.port()), ops), nullptr);
    if (c.onSend) {
      ops.failNextSend(c.err);
    } else {
      ops.failNextRecv(c.err);
    }
    SyncHttpClient::ErrorStatus status;
    EXPECT_FALSE(client->sendRequest(getRequest("/"), Ref<SyncHttpClient::ErrorStatus>(status)));
    EXPECT_EQ(status, c.status) << c.err;
    EXPECT_EQ(client->lastError(), c.status);
    // The failure itself closes the socket, while the client still exists.
    EXPECT_EQ(ops.closeCalls(), 1u);
  }
}

TEST_F(SyncHttpClientTest, SocketClosedByItsOwnerIsNeverTouched) {
  peerAnswers({kOkResponse});
  socket_->close();
  ops_.resetCounts();
  SyncHttpClient::ErrorStatus status;
  EXPECT_FALSE(send(getRequest("/"), status));
  EXPECT_EQ(status, SyncHttpClient::DataError);
  // The count of closes is included: a socket its owner has closed must not be closed again.
  EXPECT_EQ(ops_.sendCalls() + ops_.recvCalls() + ops_.closeCalls(), 0u);
}

TEST_F(SyncHttpClientTest, DestructionClosesTheSharedSocketOnce) {
  peerAnswers({kOkResponse});
  Ptr<SyncConnection> copy = SyncConnection::getInstance(socket_);
  client_ = nullptr;
  // The client's destructor closes the Socket even though socket_ and copy still refer to it, so
  // every other holder finds it closed.
  EXPECT_TRUE(socket_->isClosed());
  EXPECT_EQ(ops_.closeCalls(), 1u);
  char c;
  EXPECT_THROW(copy->readExact(&c, 1), vorel::NetworkException);
  socket_ = nullptr;
  copy = nullptr;
  // Dropping the last references must not repeat the close, as the descriptor number could have
  // been given out again.
  EXPECT_EQ(ops_.closeCalls(), 1u);
}

TEST_F(SyncHttpClientTest, AddressFormConnectsAndReconnects) {
  // Each peer answers one request and returns, so the two connections of this test need two of
  // them.
  std::unique_ptr<PeerThread> peers[2];
  for (auto& p : peers) {
    p = std::make_unique<PeerThread>(listener_, [](int fd) {
      testing::readHttpRequest(fd);
      testing::sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
  }
  // Given an address instead of a socket, the client can connect again after a failure; one made
  // from a socket stays closed.
  Ptr<SyncHttpClient> client = SyncHttpClient::newInstance(String("127.0.0.1"), listener_.port(), nullptr);
  SyncHttpClient::ErrorStatus status;
  ASSERT_TRUE(client->sendRequest(getRequest("/"), Ref<SyncHttpClient::ErrorStatus>(status)));
  // The peer closed after its answer: the next request fails, the one after connects afresh.
  EXPECT_FALSE(client->sendRequest(getRequest("/"), Ref<SyncHttpClient::ErrorStatus>(status)));
  EXPECT_EQ(status, SyncHttpClient::DataError);
  EXPECT_TRUE(client->sendRequest(getRequest("/"), Ref<SyncHttpClient::ErrorStatus>(status)));
}

TEST(SyncHttpClientAddressTest, RefusedConnection) {
  // Nobody listens on this port. The refusal shows up in the status of the request and not as an
  // exception from newInstance.
  Ptr<SyncHttpClient> client = SyncHttpClient::newInstance(String("127.0.0.1"), testing::freeLoopbackPort(), nullptr);
  SyncHttpClient::ErrorStatus status;
  EXPECT_FALSE(client->sendRequest(getRequest("/"), Ref<SyncHttpClient::ErrorStatus>(status)));
  EXPECT_EQ(status, SyncHttpClient::ConnRefused);
}

TEST(SyncHttpClientStatusTest, ErrorStatusTexts) {
  struct Case {
    int value;
    char const* text;
  };
  // Values outside the enumeration, here 7 and -1, give an empty text.
  Case const cases[] = {{0, "Completed (0)"},    {1, "Timeout (1)"},
                        {2, "ConnRefused (2)"},  {3, "ConnTimedOut (3)"},
                        {4, "DataError (4)"},    {5, "ServerClosedConnection (5)"},
                        {6, "IdleTimeout (6)"},  {7, ""},
                        {-1, ""}};
  for (Case const& c : cases) {
    EXPECT_EQ(SyncHttpClient::errorStatusToString(static_cast<SyncHttpClient::ErrorStatus>(c.value)), c.text);
  }
}

// Against a real HTTP server on loopback.
class SyncHttpClientNginxTest : public ::testing::Test {
 protected:
  // Runs once for the suite. If nginx does not start, no files are written and big_ stays null;
  // SetUp then skips every test before it could be used.
  static void SetUpTestSuite() {
    server_ = new testing::NginxServer("    location = /rpc/ClientsRpcService/ { return 200 \"answer\"; }\n");
    if (server_->started()) {
      testing::writeFile(server_->root() + "/small.txt", "small file\n");
      std::string big(1 << 20, '\0');
      // As 7 is odd, the pattern runs through all 256 byte values before it repeats, so NUL, CR
      // and LF occur in the body as well.
      for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7 + 3);
      testing::writeFile(server_->root() + "/big.bin", big);
      big_ = new std::string(big);
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    delete big_;
    server_ = nullptr;
    big_ = nullptr;
  }
  void SetUp() override {
    if (!server_->started()) GTEST_SKIP() << "nginx did not start";
    client_ = SyncHttpClient::newInstance(testing::connectLoopback(server_->port()), nullptr);
  }
  Ptr<HttpResponse> send(Ptr<HttpRequest> req, SyncHttpClient::ErrorStatus& status) {
    return client_->sendRequest(req, Ref<SyncHttpClient::ErrorStatus>(status));
  }

  static testing::NginxServer* server_;
  static std::string* big_;
  Ptr<SyncHttpClient> client_;
};

testing::NginxServer* SyncHttpClientNginxTest::server_ = nullptr;
std::string* SyncHttpClientNginxTest::big_ = nullptr;

TEST_F(SyncHttpClientNginxTest, SeveralRequestsOnOneConnection) {
  SyncHttpClient::ErrorStatus status;
  Ptr<HttpResponse> small = send(getRequest("/small.txt"), status);
  ASSERT_TRUE(small) << server_->errorLog();
  EXPECT_EQ(small->responseCode(), HttpResponse::RequestOk);
  EXPECT_EQ(bodyOf(small), "small file\n");

  Ptr<HttpResponse> rpc = send(rpcRequest(std::string(100, 'r')), status);
  ASSERT_TRUE(rpc) << server_->errorLog();
  EXPECT_EQ(rpc->responseCode(), HttpResponse::RequestOk);
  EXPECT_EQ(bodyOf(rpc), "answer");

  Ptr<HttpResponse> missing = send(getRequest("/missing"), status);
  ASSERT_TRUE(missing);
  EXPECT_EQ(status, SyncHttpClient::Completed);
  EXPECT_EQ(missing->responseCode(), HttpResponse::NotFound);
  // The client treats a 404 like any other complete answer, and nginx's error page arrives as its
  // body.
  EXPECT_NE(bodyOf(missing).find("404"), std::string::npos);

  Ptr<HttpResponse> big = send(getRequest("/big.bin"), status);
  ASSERT_TRUE(big);
  EXPECT_EQ(bodyOf(big), *big_);
  // However many receives the 1 MiB took, the body lies in one contiguous buffer.
  EXPECT_EQ(big->body()->numPhysicalBuffers(), 1);
}

TEST_F(SyncHttpClientNginxTest, Http10Request) {
  Ptr<HttpRequest> req = getRequest("/small.txt");
  // Only the request's version changes. nginx sends a Content-Length with a static file here too,
  // which the client needs to accept the answer.
  req->httpVersionIs(String("1.0"));
  SyncHttpClient::ErrorStatus status;
  Ptr<HttpResponse> r = send(req, status);
  ASSERT_TRUE(r);
  EXPECT_EQ(bodyOf(r), "small file\n");
}

}  // namespace
}  // namespace vorel::net
