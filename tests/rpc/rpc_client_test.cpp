/*
 * Checks how an RPC client numbers a call, encodes it, hands it to a transport and decodes the
 * answer back into the same call. Most tests use a scripted transport that records the encoded
 * request and returns a prepared HTTP response or a failure; the script has to be set before the
 * send and stays in force until replaced. Two tests use a real HTTP client on a loopback socket,
 * served by a thread that accepts one connection. The byte-building helpers put answers together
 * by hand, so that sizes and contents can also be made to disagree.
 */
#include "rpc/rpc_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "rpc/rpc.h"
#include "rpc_test/sample_messages.h"
#include "rpc_test_service.h"

namespace vorel::net {
namespace {

using testing::LeafCall;
using testing::TestService;

// A peer on 127.0.0.1: accepts one connection and runs body on it in a thread.
class LoopbackPeer {
 public:
  // Listens before the thread starts, so connect() succeeds through the backlog even if the thread
  // has not reached accept yet. The thread uses this object, which therefore has to outlive it;
  // the destructor sees to that by joining.
  explicit LoopbackPeer(std::function<void(int)> body) : listenFd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    // Zero initialisation leaves the port at 0, which makes bind pick a free one. getsockname then
    // reports the port that was picked.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    EXPECT_EQ(::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    EXPECT_EQ(::listen(listenFd_, 1), 0);
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this, body] {
      // Waits at most 10 seconds for a connection. Without one the thread ends and body does not
      // run, so a failed test cannot hang in join().
      pollfd p{listenFd_, POLLIN, 0};
      if (::poll(&p, 1, 10000) != 1) return;
      int fd = ::accept(listenFd_, nullptr, nullptr);
      body(fd);
      ::close(fd);
    });
  }
  // Joins first, so the listening socket is closed only after the thread has stopped using it.
  ~LoopbackPeer() {
    join();
    ::close(listenFd_);
  }
  void join() {
    // A test may join early to read what the thread wrote; the check lets the destructor call this
    // again without an error.
    if (thread_.joinable()) thread_.join();
  }
  // Returns a connected descriptor that this class does not close; it belongs to the caller.
  int connect() const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port_);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    return fd;
  }

 private:
  int listenFd_;
  // Kept in host byte order and converted back in connect().
  uint16 port_ = 0;
  std::thread thread_;
};

// Appends whatever arrives next, up to 4096 bytes. False means that 10 seconds passed in silence,
// the other side closed the connection or the read failed; callers do not tell these apart.
bool readMore(int fd, std::string& into) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 10000) != 1) return false;
  char buf[4096];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  if (n <= 0) return false;
  into.append(buf, size_t(n));
  return true;
}

// One HTTP request: the header block and the body its Content-Length announces.
std::string readHttpRequest(int fd) {
  std::string data;
  while (data.find("\r\n\r\n") == std::string::npos) {
    // If the connection ends early, the partial text is returned and the caller's comparison fails
    // on it.
    if (!readMore(fd, data)) return data;
  }
  // The 4 skips the blank line, so end is the offset of the first body byte.
  size_t end = data.find("\r\n\r\n") + 4;
  size_t pos = data.find("Content-Length: ");
  // "Content-Length: " is 16 characters long, so parsing starts at the digits. A request without
  // this header is taken to have no body.
  size_t length = pos == std::string::npos ? 0 : std::strtoul(data.c_str() + pos + 16, nullptr, 10);
  while (data.size() < end + length) {
    if (!readMore(fd, data)) break;
  }
  return data;
}

// A buffer may be stored in several pieces. The accessor yields them one by one, and the loop
// stops at a null piece or when the buffer's full size has been collected.
std::string ioToString(Ptr<IOBuffer const> const& buf) {
  std::string out;
  Ptr<IOBuffer::Accessor> ac = buf->accessor();
  int len = 0;
  char const* data = ac->data(Ref<int>(len));
  while (data != nullptr && out.size() < size_t(buf->size())) {
    out.append(data, size_t(len));
    ac->peekNext(Ref<char const*>(data), Ref<int>(len));
  }
  return out;
}

// Most significant byte first: 39 becomes 00 00 00 27. The braces build the string from exactly
// four characters, so zero bytes are kept.
std::string bigEndian32(uint32 v) {
  return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string encoded(ProtocolMessage const& m) {
  String out;
  m.serialize(Ref<String>(out));
  return out;
}

// An answer body: the header length, the header, the message bytes and the payload.
std::string answerBody(Ptr<RpcResponseHeader> header, std::string const& message, std::string const& payload = "") {
  std::string h = encoded(*header);
  // The length prefix counts the header alone; the message and payload sizes are given by fields
  // inside the header.
  return bigEndian32(uint32(h.size())) + h + message + payload;
}

// responseSize covers the message and the payload together. The status is left unset, which reads
// as Ok.
Ptr<RpcResponseHeader> answerHeader(int64 rpcId, int32 responseSize) {
  Ptr<RpcResponseHeader> h = RpcResponseHeader::newInstance();
  h->rpcIdIs(rpcId);
  h->responseSizeIs(responseSize);
  return h;
}

// The id is a marker: reading it back from a call shows that the message really was decoded.
std::string sampleMessage(int32 coreId) {
  Ptr<sample::Sample> s = sample::Sample::newInstance();
  s->coreMutable()->idIs(coreId);
  return encoded(*s);
}

// A client whose transport hands back a prepared answer and keeps what it was given.
class ScriptedRpcClient : public RpcClient {
 public:
  static Ptr<ScriptedRpcClient> newInstance() { return Ptr<ScriptedRpcClient>(new ScriptedRpcClient()); }

  bool isThreadSafe() const override { return false; }
  void retryOnInterruptIs(bool) override {}
  Ptr<HttpResponse const> sendRpcRequestInternal(Ptr<RpcService> service, Ptr<IOBuffer> content,
                                                 Ref<SyncHttpClient::ErrorStatus> status) override {
    sentTo_ = service->name();
    // Copied out at once, because the client encodes the next call over the same bytes.
    sent_ = ioToString(content);
    *status = status_;
    return response_;
  }

  void answer(std::string const& body, HttpResponse::ResponseCode code = HttpResponse::RequestOk) {
    // The exchange counts as completed whatever the HTTP code is, so an error page also reaches
    // the client as an answer to decode.
    status_ = SyncHttpClient::Completed;
    Ptr<HttpResponse> r = HttpResponse::newInstance(0, nullptr, 1, Maybe<HttpResponse::SendFunction>());
    r->responseCodeIs(code);
    Ptr<String> text(new String(body));
    r->bodyIs(Ref<Ptr<String>>(text));
    response_ = r;
  }
  void fail(SyncHttpClient::ErrorStatus status) {
    status_ = status;
    // Drops any earlier answer, so that a failure is not returned together with a stale response.
    response_ = nullptr;
  }

  String sentTo_;
  std::string sent_;

 private:
  ScriptedRpcClient() {}
  // Until a script is set, each send fails with a transport error.
  SyncHttpClient::ErrorStatus status_ = SyncHttpClient::DataError;
  Ptr<HttpResponse const> response_;
};

class RpcClientTest : public ::testing::Test {
 protected:
  // The method tag of 1 and the default leaf id of 100 are the values that the golden request body
  // contains.
  LeafCall::Ptr newCall(int32 leafId = 100) {
    LeafCall::Ptr call = service_->leafCall(1, true);
    Ptr<sample::Leaf> leaf = sample::Leaf::newInstance();
    leaf->idIs(leafId);
    call->requestIs(leaf);
    call->requestHeader()->methodTagIs(1);
    return call;
  }
  // Scripts the answer, sends a new call and returns it with its response side filled in, ready
  // for checking.
  LeafCall::Ptr send(std::string const& body, HttpResponse::ResponseCode code = HttpResponse::RequestOk) {
    client_->answer(body, code);
    LeafCall::Ptr call = newCall();
    client_->sendRpcRequest(service_, call);
    return call;
  }

  Ptr<TestService> service_ = TestService::newInstance();
  Ptr<ScriptedRpcClient> client_ = ScriptedRpcClient::newInstance();
};

TEST_F(RpcClientTest, CallsAreNumberedAndWrapAfterTheLargestId) {
  // A failing transport is enough for this test, since the id is written to the request before
  // anything is sent.
  client_->fail(SyncHttpClient::DataError);
  for (int64 expected : {0, 1, 2}) {
    LeafCall::Ptr call = newCall();
    client_->sendRpcRequest(service_, call);
    EXPECT_EQ(call->requestHeader()->rpcId(), expected);
    EXPECT_EQ(call->rpcClient(), client_.ptr());
  }
  // The largest id is still used; only the counter behind it goes back to 0 instead of overflowing
  // to a negative number.
  client_->nextRpcIdIs(INT64_MAX);
  LeafCall::Ptr last = newCall();
  client_->sendRpcRequest(service_, last);
  EXPECT_EQ(last->requestHeader()->rpcId(), INT64_MAX);
  EXPECT_EQ(client_->nextRpcId(), 0);
  LeafCall::Ptr next = newCall();
  client_->sendRpcRequest(service_, next);
  EXPECT_EQ(next->requestHeader()->rpcId(), 0);
}

TEST_F(RpcClientTest, RequestSizesWithAndWithoutPayload) {
  client_->fail(SyncHttpClient::DataError);
  LeafCall::Ptr call = newCall();
  client_->sendRpcRequest(service_, call);
  // The message takes 15 bytes: 1 format byte, 4 length bytes, and one field with a 2-byte tag, a
  // 4-byte length and a 4-byte value.
  EXPECT_EQ(call->requestHeader()->requestSize(), 15);
  // Without a payload the size field is left out, not sent as zero.
  EXPECT_FALSE(call->requestHeader()->payloadSizeExists());

  LeafCall::Ptr withPayload = newCall();
  Ptr<IOBuffer> payload = IOBuffer::newInstance();
  payload->append("PAYLD!", 6);
  withPayload->requestPayloadIs(payload);
  client_->sendRpcRequest(service_, withPayload);
  // The request size includes the payload: 15 + 6 = 21.
  EXPECT_EQ(withPayload->requestHeader()->requestSize(), 21);
  EXPECT_TRUE(withPayload->requestHeader()->payloadSizeExists());
  EXPECT_EQ(withPayload->requestHeader()->payloadSize(), 6);
  EXPECT_EQ(client_->sent_.substr(client_->sent_.size() - 6), "PAYLD!");
  EXPECT_EQ(client_->sentTo_, "TestService");
}

// The request body of a call with rpcId 5, method tag 1 and a message with one int32 field
// (tag 1) of 100, byte by byte.
std::string const kGoldenBody = std::string(
    "\x00\x00\x00\x27"                  // header length 39, big-endian
    "\x01"                              // header: format byte
    "\x22\x00\x00\x00"                  //   body length 34
    "\x01\x00" "\x08\x00\x00\x00" "\x05\x00\x00\x00\x00\x00\x00\x00"  // rpcId 5
    "\x02\x00" "\x04\x00\x00\x00" "\x0F\x00\x00\x00"                  // requestSize 15
    "\x06\x00" "\x04\x00\x00\x00" "\x01\x00\x00\x00"                  // methodTag 1
    "\x01"                              // message: format byte
    "\x0A\x00\x00\x00"                  //   body length 10
    "\x01\x00" "\x04\x00\x00\x00" "\x64\x00\x00\x00",                 // field 1: 100
    58);

// The 58 bytes are 4 for the length prefix, 39 for the header and 15 for the message. Only the
// prefix is big-endian; the numbers inside the header and message have their least significant
// byte first.
TEST_F(RpcClientTest, GoldenRequestBody) {
  client_->fail(SyncHttpClient::DataError);
  client_->nextRpcIdIs(5);
  client_->sendRpcRequest(service_, newCall(100));
  EXPECT_EQ(client_->sent_, kGoldenBody);
}

// Each call is encoded over the bytes of the one before: a call after larger ones (a long text,
// a payload) sends exactly its own body.
TEST_F(RpcClientTest, CallAfterLargerOnesSendsOnlyItsOwnBytes) {
  client_->fail(SyncHttpClient::DataError);
  LeafCall::Ptr longText = newCall();
  longText->request()->labelIs(String(std::size_t(3000), 'x'));
  client_->sendRpcRequest(service_, longText);
  EXPECT_GT(client_->sent_.size(), 3000u);
  LeafCall::Ptr withPayload = newCall();
  Ptr<IOBuffer> payload = IOBuffer::newInstance();
  payload->append(std::string(500, 'p').data(), 500);
  withPayload->requestPayloadIs(payload);
  client_->sendRpcRequest(service_, withPayload);
  EXPECT_EQ(client_->sent_.substr(client_->sent_.size() - 500), std::string(500, 'p'));
  // Two calls have been numbered already, so the id is set to 5 to make the body comparable with
  // the golden one.
  client_->nextRpcIdIs(5);
  client_->sendRpcRequest(service_, newCall(100));
  EXPECT_EQ(client_->sent_, kGoldenBody);
}

TEST_F(RpcClientTest, GoldenRequestOnTheWireAndItsAnswer) {
  // Declared before the peer because its thread writes here and reads answer below; both strings
  // have to outlive that thread.
  std::string received;
  std::string answer = answerBody(answerHeader(5, int32(sampleMessage(42).size())), sampleMessage(42));
  LoopbackPeer peer([&](int fd) {
    received = readHttpRequest(fd);
    std::string text = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(answer.size()) + "\r\n\r\n" + answer;
    // MSG_NOSIGNAL turns a write to a closed connection into an error that this check reports,
    // instead of a signal that would end the test program.
    EXPECT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size()));
  });
  Ptr<SyncHttpClient> http = SyncHttpClient::newInstance(peer.connect(), nullptr);
  Ptr<RpcClient> client = RpcClient::newInstance(http);
  EXPECT_FALSE(client->isThreadSafe());
  client->nextRpcIdIs(5);
  LeafCall::Ptr call = newCall(100);
  client->sendRpcRequest(service_, call);
  // The thread has to be finished before received is read here; without the join the two threads
  // would race on the string.
  peer.join();
  EXPECT_EQ(received,
            "POST /rpc/TestService/ HTTP/1.1\r\n"
            "Content-Type: application/x-vorelrpc\r\n"
            "Content-Length: 58\r\n"
            "Host: www\r\n"
            "\r\n" +
                kGoldenBody);
  EXPECT_EQ(call->responseStatus(), RpcResponseHeader::Ok);
  EXPECT_EQ(call->responseErrorReason(), "");
  ASSERT_TRUE(call->response());
  EXPECT_EQ(call->response()->core()->id(), 42);
}

TEST_F(RpcClientTest, TransportFailures) {
  struct Case {
    SyncHttpClient::ErrorStatus status;
    RpcResponseHeader::RpcStatus rpcStatus;
    char const* reason;
  };
  // Only Timeout gets a status of its own. IdleTimeout is reported as a transport error like the
  // rest, with a number in the reason to tell the failures apart.
  Case const cases[] = {
      {SyncHttpClient::Timeout, RpcResponseHeader::Timeout, "Http Timeout"},
      {SyncHttpClient::ConnRefused, RpcResponseHeader::TransportError, "Http transport error: 2"},
      {SyncHttpClient::ConnTimedOut, RpcResponseHeader::TransportError, "Http transport error: 3"},
      {SyncHttpClient::DataError, RpcResponseHeader::TransportError, "Http transport error: 4"},
      {SyncHttpClient::IdleTimeout, RpcResponseHeader::TransportError, "Http transport error: 6"},
  };
  for (Case const& c : cases) {
    client_->fail(c.status);
    LeafCall::Ptr call = newCall();
    client_->sendRpcRequest(service_, call);
    EXPECT_EQ(call->responseStatus(), c.rpcStatus);
    EXPECT_EQ(call->responseErrorReason(), c.reason);
    // No answer arrived, yet the response header carries the id of the request, so a failed call
    // can still be matched to it.
    EXPECT_EQ(call->responseHeader()->rpcId(), call->requestHeader()->rpcId());
  }
}

TEST_F(RpcClientTest, UnusableAnswers) {
  std::string message = sampleMessage(1);
  int32 m = int32(message.size());
  Ptr<RpcResponseHeader> payloadTooBig = answerHeader(0, m);
  // The payload is part of the response size, so one byte more than the whole response cannot fit.
  payloadTooBig->payloadSizeIs(m + 1);
  Ptr<RpcResponseHeader> payloadNegative = answerHeader(0, m);
  payloadNegative->payloadSizeIs(-1);
  std::string const mStr = std::to_string(m);
  struct Case {
    std::string body;
    HttpResponse::ResponseCode code;
    std::string reason;
  };
  // Each check needs the one before it to pass: the prefix is complete, its length fits the body,
  // the header decodes, the response size matches the remaining bytes, the payload fits, the
  // message decodes. Text that is not an answer fails early: "<htm" read as a big-endian number is
  // 1013478509, far beyond the 39 bytes received.
  Case const cases[] = {
      {"", HttpResponse::RequestOk, "Invalid response buffer size 0"},
      {"abc", HttpResponse::RequestOk, "Invalid response buffer size 3"},
      {bigEndian32(0), HttpResponse::RequestOk, "Unable to deSerialize response RPC header"},
      {bigEndian32(0x80000000u) + "abcd", HttpResponse::RequestOk,
       "Incompatible header and rpc buffer sizes - headerSize: -2147483648, overall size: 8"},
      {bigEndian32(100) + std::string(16, 'x'), HttpResponse::RequestOk,
       "Incompatible header and rpc buffer sizes - headerSize: 100, overall size: 20"},
      {bigEndian32(5) + std::string("\x01\x07\x00\x00\x00", 5), HttpResponse::RequestOk, "Unable to deSerialize response RPC header"},
      {answerBody(answerHeader(0, 3), message), HttpResponse::RequestOk,
       "Incompatible response size in header - responseSize: 3, available size: " + mStr},
      {answerBody(payloadTooBig, message), HttpResponse::RequestOk,
       "Invalid payload size in header - responseSize: " + mStr + ", payload size: " + std::to_string(m + 1)},
      {answerBody(payloadNegative, message), HttpResponse::RequestOk,
       "Invalid payload size in header - responseSize: " + mStr + ", payload size: -1"},
      {answerBody(answerHeader(0, 0), ""), HttpResponse::RequestOk, "Unable to deSerialize the response protomsg"},
      {answerBody(answerHeader(0, 5), std::string("\x01\x09\x00\x00\x00", 5)), HttpResponse::RequestOk,
       "Unable to deSerialize the response protomsg"},
      {"<html><body>404 Not Found</body></html>", HttpResponse::NotFound,
       "Incompatible header and rpc buffer sizes - headerSize: 1013478509, overall size: 39"},
      {"oops", HttpResponse::InternalError,
       "Incompatible header and rpc buffer sizes - headerSize: 1869574259, overall size: 4"},
      {"", HttpResponse::InternalError, "Invalid response buffer size 0"},
  };
  for (Case const& c : cases) {
    LeafCall::Ptr call = send(c.body, c.code);
    EXPECT_EQ(call->responseStatus(), RpcResponseHeader::TransportError) << c.reason;
    EXPECT_EQ(call->responseErrorReason(), c.reason);
    // The prepared headers all say id 0 while the calls count upwards. The case with response size
    // 3 is the seventh call and has id 6, so the id seen here is taken from the request and not
    // from the rejected answer.
    EXPECT_EQ(call->responseHeader()->rpcId(), call->requestHeader()->rpcId());
  }
}

// An error status may come without message bytes, whereas an Ok answer with an empty message is a
// transport error. The response object that the call started with is dropped, so callers have to
// check for null before reading it.
TEST_F(RpcClientTest, AppErrorWithoutMessageDropsTheResponseMessage) {
  Ptr<RpcResponseHeader> h = answerHeader(0, 0);
  h->statusIs(RpcResponseHeader::AppError);
  h->errorReasonIs(String("Server busy"));
  h->appStatusIs(9);
  LeafCall::Ptr call = send(answerBody(h, ""));
  EXPECT_EQ(call->responseStatus(), RpcResponseHeader::AppError);
  EXPECT_EQ(call->responseErrorReason(), "Server busy");
  EXPECT_EQ(call->responseAppStatus(), 9);
  EXPECT_FALSE(call->responseProto());
}

TEST_F(RpcClientTest, Http500WithAValidBodyIsDecidedByTheBody) {
  std::string message = sampleMessage(7);
  // The HTTP code 500 does not matter once the body decodes; the status inside the RPC header
  // decides the outcome.
  LeafCall::Ptr call = send(answerBody(answerHeader(0, int32(message.size())), message), HttpResponse::InternalError);
  EXPECT_EQ(call->responseStatus(), RpcResponseHeader::Ok);
  EXPECT_EQ(call->responseErrorReason(), "");
  EXPECT_EQ(call->response()->core()->id(), 7);

  Ptr<RpcResponseHeader> h = answerHeader(0, 0);
  h->statusIs(RpcResponseHeader::MethodError);
  h->errorReasonIs(String("no such method"));
  LeafCall::Ptr failed = send(answerBody(h, ""), HttpResponse::InternalError);
  EXPECT_EQ(failed->responseStatus(), RpcResponseHeader::MethodError);
  EXPECT_EQ(failed->responseErrorReason(), "no such method");
}

TEST_F(RpcClientTest, PayloadBehindTheMessageAndAForeignRpcId) {
  std::string message = sampleMessage(3);
  // The message length is what remains after subtracting the payload size from the response size,
  // so the 5 payload bytes have to be counted in here.
  Ptr<RpcResponseHeader> h = answerHeader(777, int32(message.size()) + 5);
  h->payloadSizeIs(5);
  LeafCall::Ptr call = send(answerBody(h, message, "ROWS!"));
  EXPECT_EQ(call->responseStatus(), RpcResponseHeader::Ok);
  // This call was sent with id 0. The different id in the answer neither fails the call nor is
  // replaced, unlike in the failure cases, where the request's id is filled in.
  EXPECT_EQ(call->responseHeader()->rpcId(), 777);
  ASSERT_TRUE(call->responsePayload());
  EXPECT_EQ(ioToString(call->responsePayload()), "ROWS!");
  EXPECT_EQ(call->response()->core()->id(), 3);
}

TEST_F(RpcClientTest, HttpTransportPieces) {
  // Keeps reading until the client side closes or sends nothing for 10 seconds, and does not
  // answer.
  LoopbackPeer peer([](int fd) {
    std::string ignored;
    while (readMore(fd, ignored)) {
    }
  });
  Ptr<SyncHttpClient> http = SyncHttpClient::newInstance(peer.connect(), nullptr);
  Ptr<RpcClientOnSyncHttp> client = RpcClientOnSyncHttp::newInstance(http);
  client->retryOnInterruptIs(false);
  // The setting is passed on to the shared HTTP client, where this handle can see it.
  EXPECT_FALSE(http->retryOnInterrupt());
  Ptr<IOBuffer> content = IOBuffer::newInstance();
  content->append("xyz", 3);
  // Kept for comparing addresses: the request has to carry this very buffer as its body, not a
  // copy of it.
  IOBuffer* raw = content.ptr();
  Ptr<HttpRequest> req = client->rpcHttpRequest(String("ClientsRpcService"), content);
  EXPECT_EQ(req->id(), 0);
  EXPECT_EQ(req->requestType(), HttpRequest::Post);
  EXPECT_EQ(req->uri(), "/rpc/ClientsRpcService/");
  EXPECT_EQ(req->body().ptr(), raw);
  // Only the content type is set at this stage; the Host and Content-Length lines seen on the wire
  // are added when the request is sent.
  ASSERT_EQ(req->headers()->size(), 1u);
  EXPECT_EQ(req->headers()->begin()->first, "Content-Type");
  EXPECT_EQ(req->headers()->begin()->second, "application/x-vorelrpc");
  // This call was not sent, and the client reports that it cancelled nothing.
  EXPECT_FALSE(client->cancelRpc(newCall()));
  // Both handles are released here so that the connection can end before the peer's destructor
  // waits for its reading thread.
  http = nullptr;
  client = nullptr;
}

}  // namespace
}  // namespace vorel::net
