/*
 * Pins down how HTTP requests and responses are parsed, filled and sent. Most cases feed raw bytes
 * to a new message through parseHeaders or parseHeadAtStart, then read back the start line and the
 * headers. The remaining tests cover handing over body buffers, the hash and comparison behind
 * header lookup, the reason texts and the send callback. Parsing writes into the message as it
 * goes, so a message is used for one parse only and each table row creates its own.
 */
#include "net/http_message.h"

#include <string>
#include <vector>

#include <cstring>

#include <boost/function.hpp>
#include <gtest/gtest.h>

namespace vorel::net {
namespace {

// Builds a response without a send function, for tests that only parse or inspect it. The 7 and
// the 1 differ, so a mix-up between them would show in the connectionId check.
Ptr<HttpResponse> newResponse() {
  return HttpResponse::newInstance(7, nullptr, 1, Maybe<HttpResponse::SendFunction>());
}

// Returns a marker for a missing header, so that a header with an empty value can be told apart
// from one that was not stored.
String headerValue(HttpMessage const& m, char const* name) {
  auto h = m.headers();
  auto it = h->find(String(name));
  return it == h->end() ? String("<absent>") : it->second;
}

TEST(HttpMessageTest, NewMessages) {
  Ptr<HttpRequest> req = HttpRequest::newInstance(3);
  EXPECT_EQ(req->id(), 3);
  EXPECT_EQ(req->requestType(), HttpRequest::Get);
  EXPECT_EQ(req->uri(), "");
  EXPECT_EQ(req->httpVersion(), "1.1");
  // A message that was given no body still returns a body object, so size() can be called on it
  // without a null check.
  EXPECT_EQ(req->body()->size(), 0);
  EXPECT_EQ(req->headers()->size(), 0u);
  Ptr<HttpResponse> resp = newResponse();
  EXPECT_EQ(resp->responseCode(), HttpResponse::RequestOk);
  EXPECT_EQ(resp->connectionId(), 1);
  EXPECT_FALSE(::_bool_::FLAG_httpVerboseLogging);
}

// One start line with its expected outcome. Refused rows carry a null version and a zero code,
// which must not be compared.
struct StartLineCase {
  std::string bytes;
  bool ok;
  char const* version;
  int32 code;
};

// Runs of blanks or tabs may separate the parts, and a bare line feed may end a line. A reason
// after the code and a closing empty line are both required. The oversized code 4294967496 is 2^32
// + 200, so cutting it to 32 bits leaves 200.
TEST(HttpMessageTest, ResponseStartLines) {
  StartLineCase const cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\n", true, "1.1", 200},
      {"HTTP/1.0 404 Not Found\n\n", true, "1.0", 404},
      {"HTTP/1.1   302   Found\r\n\r\n", true, "1.1", 302},
      {"HTTP/1.1\t500\tInternal\r\n\r\n", true, "1.1", 500},
      {"HTTP/1.1 4294967496 Big\r\n\r\n", true, "1.1", 200},  // the low 32 bits count
      {"HTTP/2.0 200 OK\r\n\r\n", false, nullptr, 0},
      {"HTTP/1.1 200\r\n\r\n", false, nullptr, 0},
      {"HTTP/1.1 OK 200\r\n\r\n", false, nullptr, 0},
      {"HTTP/1.1 200 OK\r\n", false, nullptr, 0},
      {"HTTP/1.1 200 OK", false, nullptr, 0},
      {"HTTP/1.1 ", false, nullptr, 0},
      {"HTTP/1.1", false, nullptr, 0},
      {"", false, nullptr, 0},
  };
  for (StartLineCase const& c : cases) {
    Ptr<HttpResponse> r = newResponse();
    EXPECT_EQ(r->parseHeaders(c.bytes.data(), int64(c.bytes.size())), c.ok) << c.bytes;
    if (c.ok) {
      EXPECT_EQ(r->httpVersion(), c.version) << c.bytes;
      EXPECT_EQ(int32(r->responseCode()), c.code) << c.bytes;
      EXPECT_EQ(r->headers()->size(), 0u);
    }
  }
}

// Blanks around names and values are dropped, and only the first colon splits a line, so "X-A :
// b:c" gives "b:c". An indented line is a header of its own, not a continuation of the line
// before. Bytes after the empty line are ignored, which leaves four headers.
TEST(HttpMessageTest, HeaderLines) {
  std::string block =
      "HTTP/1.1 200 OK\r\n"
      "Content-Length:  12  \r\n"
      "X-A : b:c\r\n"
      "Empty:\r\n"
      "  Indented: yes\n"
      "\r\n"
      "ignored: after the end";
  Ptr<HttpResponse> r = newResponse();
  ASSERT_TRUE(r->parseHeaders(block.data(), int64(block.size())));
  EXPECT_EQ(headerValue(*r, "Content-Length"), "12");
  EXPECT_EQ(headerValue(*r, "X-A"), "b:c");
  EXPECT_EQ(headerValue(*r, "Empty"), "");
  EXPECT_EQ(headerValue(*r, "Indented"), "yes");
  EXPECT_EQ(headerValue(*r, "ignored"), "<absent>");
  EXPECT_EQ(r->headers()->size(), 4u);
}

TEST(HttpMessageTest, NamesAreCaseInsensitiveAndKeepTheirFirstSpelling) {
  std::string block = "HTTP/1.1 200 OK\r\ncontent-length: 1\r\nContent-Length: 2\r\n\r\n";
  Ptr<HttpResponse> r = newResponse();
  ASSERT_TRUE(r->parseHeaders(block.data(), int64(block.size())));
  ASSERT_EQ(r->headers()->size(), 1u);
  // The second line replaces the value but not the stored key, so the map holds the first spelling
  // together with the last value.
  EXPECT_EQ(r->headers()->begin()->first, "content-length");
  EXPECT_EQ(headerValue(*r, "CONTENT-LENGTH"), "2");
  EXPECT_EQ(headerValue(*r, "content-length"), "2");
}

// Each block breaks one rule: a line without a colon, a line of blanks only, a carriage return
// inside a value, no closing empty line, and a closing carriage return without its line feed.
TEST(HttpMessageTest, RefusedHeaderBlocks) {
  std::string const blocks[] = {
      "HTTP/1.1 200 OK\r\nNoColon\r\n\r\n",
      "HTTP/1.1 200 OK\r\n   \r\n\r\n",
      "HTTP/1.1 200 OK\r\nA: b\rc\r\n\r\n",
      "HTTP/1.1 200 OK\r\nA: b\r\n",
      "HTTP/1.1 200 OK\r\n\r",
  };
  for (std::string const& b : blocks) {
    Ptr<HttpResponse> r = newResponse();
    EXPECT_FALSE(r->parseHeaders(b.data(), int64(b.size()))) << b;
  }
}

// A refused block is not rolled back: version 1.0, code 404 and header A were stored before the
// line "broken" failed. Callers must go by the return value, not by whether the fields are filled.
TEST(HttpMessageTest, FailedParseKeepsWhatWasStored) {
  std::string b = "HTTP/1.0 404 X\r\nA: 1\r\nbroken\r\n\r\n";
  Ptr<HttpResponse> r = newResponse();
  EXPECT_FALSE(r->parseHeaders(b.data(), int64(b.size())));
  EXPECT_EQ(r->httpVersion(), "1.0");
  EXPECT_EQ(r->responseCode(), HttpResponse::NotFound);
  EXPECT_EQ(headerValue(*r, "A"), "1");
}

// A head followed by body bytes: the head's length is where its first empty line ends, and what
// follows is neither parsed nor kept.
TEST(HttpMessageTest, HeadAtTheStartOfLongerBytes) {
  struct Case {
    std::string bytes;
    bool ok;
    // Counts every byte up to and including the empty line. In the first row that is 17 for the
    // start line, 6 for "X: a" with its line end and 2 for the empty line, so 25.
    int64 headSize;
    char const* xValue;  // the value of X, null: no X header
  };
  Case const cases[] = {
      {"HTTP/1.1 200 OK\r\nX: a\r\n\r\nbody\r\n\r\n", true, 25, "a"},
      {"HTTP/1.1 200 OK\nX: a\n\nY: b\n\n", true, 22, "a"},
      {"HTTP/1.1 200 OK\r\n\r\nX: a\r\n\r\n", true, 19, nullptr},
      {"HTTP/1.1 200 OK\nX: a\n\r\nX: b\r\n\r\n", true, 23, "a"},
      {"HTTP/1.1 200 OK\r\nX: a\r\n\r", false, 0, nullptr},
      {"HTTP/1.1 200 OK\r\nX: a\r\n", false, 0, nullptr},
      {"HTTP/1.1 200 OK\r\nX\r\n\r\n", false, 0, nullptr},
      {"HTTP/1.1 200 OK", false, 0, nullptr},
  };
  for (Case const& c : cases) {
    Ptr<HttpResponse> r = newResponse();
    // Starts at a value no head can have, so a size that was never written would not pass for a
    // real one.
    int64 headSize = -1;
    EXPECT_EQ(r->parseHeadAtStart(c.bytes.data(), int64(c.bytes.size()), headSize), c.ok) << c.bytes;
    if (!c.ok) continue;
    EXPECT_EQ(headSize, c.headSize) << c.bytes;
    std::string_view x;
    EXPECT_EQ(r->headerValue("X", x), c.xValue != nullptr) << c.bytes;
    if (c.xValue != nullptr) {
      EXPECT_EQ(x, c.xValue) << c.bytes;
    }
    // Y occurs only after the head of the second row, so finding it would mean that parsing ran
    // past the empty line.
    EXPECT_FALSE(r->headerValue("Y", x)) << c.bytes;
    // The same head parsed alone gives the same headers.
    Ptr<HttpResponse> alone = newResponse();
    // Passing exactly headSize bytes also proves that the reported size takes in the closing empty
    // line, since parseHeaders refuses a block without one.
    ASSERT_TRUE(alone->parseHeaders(c.bytes.data(), headSize)) << c.bytes;
    EXPECT_EQ(alone->headers()->size(), r->headers()->size()) << c.bytes;
  }
}

// Extra blanks between the parts and after the version are accepted, but a further word is not.
// PUT, version 2.0, a missing version and the target "x", which has no leading slash, are refused.
TEST(HttpMessageTest, RequestStartLines) {
  struct Case {
    std::string bytes;
    bool ok;
    HttpRequest::RequestType type;
    char const* uri;
    char const* version;
  };
  Case const cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", true, HttpRequest::Get, "/", "1.1"},
      {"POST /rpc/S/ HTTP/1.0\nHost: h\n\n", true, HttpRequest::Post, "/rpc/S/", "1.0"},
      {"GET  /a   HTTP/1.1  \r\n\r\n", true, HttpRequest::Get, "/a", "1.1"},
      {"PUT / HTTP/1.1\r\n\r\n", false, HttpRequest::Get, "", ""},
      {"GET / HTTP/2.0\r\n\r\n", false, HttpRequest::Get, "", ""},
      {"GET /path\r\n\r\n", false, HttpRequest::Get, "", ""},
      {"GET /path", false, HttpRequest::Get, "", ""},
      {"GET x HTTP/1.1\r\n\r\n", false, HttpRequest::Get, "", ""},
      {"GET / HTTP/1.1 x\r\n\r\n", false, HttpRequest::Get, "", ""},
      {"GE", false, HttpRequest::Get, "", ""},
  };
  for (Case const& c : cases) {
    Ptr<HttpRequest> r = HttpRequest::newInstance(0);
    EXPECT_EQ(r->parseHeaders(c.bytes.data(), int64(c.bytes.size())), c.ok) << c.bytes;
    if (c.ok) {
      EXPECT_EQ(r->requestType(), c.type);
      EXPECT_EQ(r->uri(), c.uri);
      EXPECT_EQ(r->httpVersion(), c.version);
    }
  }
  // Parses an accepted row again to show that headers after a request line are stored, and are
  // found under a different case.
  Ptr<HttpRequest> r = HttpRequest::newInstance(0);
  std::string b = "POST /rpc/S/ HTTP/1.0\nHost: h\n\n";
  ASSERT_TRUE(r->parseHeaders(b.data(), int64(b.size())));
  EXPECT_EQ(headerValue(*r, "host"), "h");
}

// Each bodyIs overload takes the caller's handle by reference and leaves it null, so the caller
// can no longer change the body through it. Every call replaces the body set before it, and the
// same request is used throughout to show that.
TEST(HttpMessageTest, BodySettersTakeTheHandleOver) {
  Ptr<HttpRequest> r = HttpRequest::newInstance(0);
  String scratch;
  char const* data = nullptr;
  int64 size = -1;

  Ptr<String> text(new String("hello body"));
  r->bodyIs(Ref<Ptr<String>>(text));
  EXPECT_FALSE(text);
  r->body(&data, &size, Ref<String>(scratch));
  EXPECT_EQ(std::string(data, size_t(size)), "hello body");

  Ptr<FixedBuffer> fixed = FixedBuffer::newInstance(3);
  std::memcpy(fixed->bytes(), "xyz", 3);
  r->bodyIs(Ref<Ptr<FixedBuffer>>(fixed));
  EXPECT_FALSE(fixed);
  r->body(&data, &size, Ref<String>(scratch));
  EXPECT_EQ(std::string(data, size_t(size)), "xyz");

  // The first bytes of a longer block.
  Ptr<FixedBuffer> block = FixedBuffer::newInstance(8);
  std::memcpy(block->bytes(), "uvw-----", 8);
  // The second argument limits the body to the first 3 of the block's 8 bytes, so the dashes must
  // not appear.
  r->bodyIs(Ref<Ptr<FixedBuffer>>(block), 3);
  EXPECT_FALSE(block);
  r->body(&data, &size, Ref<String>(scratch));
  EXPECT_EQ(std::string(data, size_t(size)), "uvw");

  Ptr<IOBuffer> io = IOBuffer::newInstance();
  io->append("ab", 2);
  Ptr<IOBuffer> second = IOBuffer::newInstance();
  second->append("cd", 2);
  io->appendIOBuffer(second);
  // The raw pointer has to be taken before the hand-over, because io is null afterwards. It shows
  // that the request keeps this very buffer instead of a copy.
  IOBuffer* raw = io.ptr();
  r->bodyIs(Ref<Ptr<IOBuffer>>(io));
  EXPECT_FALSE(io);
  EXPECT_EQ(r->body().ptr(), raw);
  // The content was appended as two buffers, yet it is read here through one pointer and size as
  // "abcd".
  r->body(&data, &size, Ref<String>(scratch));
  EXPECT_EQ(std::string(data, size_t(size)), "abcd");

  // A null handle is accepted and gives an empty body, which clears the "abcd" set before; body()
  // still returns an object.
  Ptr<IOBuffer> none;
  r->bodyIs(Ref<Ptr<IOBuffer>>(none));
  EXPECT_EQ(r->body()->size(), 0);
  Ptr<String> noText;
  r->bodyIs(Ref<Ptr<String>>(noText));
  EXPECT_EQ(r->body()->size(), 0);
}

// Header lookup needs both functors to ignore case in the same way, since names that compare equal
// must also hash equally. The hash starts at 5381, multiplies by 33 and adds each lower-cased
// character, keeping 31 bits: "a" gives 177573 + 97 = 177670.
TEST(HttpMessageTest, HeaderKeyFunctors) {
  HttpMessage::HeaderKeyHasher hash;
  HttpMessage::HeaderKeyComparator same;
  EXPECT_EQ(hash(String("")), 5381u);
  EXPECT_EQ(hash(String("a")), (5381u * 33 + 'a') & 0x7FFFFFFFu);
  EXPECT_EQ(hash(String("Content-Type")), hash(String("content-type")));
  EXPECT_TRUE(same(String("Host"), String("hOST")));
  EXPECT_FALSE(same(String("Host"), String("Hosts")));
  Ptr<HttpRequest> r = HttpRequest::newInstance(0);
  r->addHeader(String("Content-Type"), String("a"));
  // Replaces the header added above instead of adding a second one, hence the count of 1.
  r->contentTypeIs(String("b"));
  EXPECT_EQ(headerValue(*r, "content-type"), "b");
  EXPECT_EQ(r->headers()->size(), 1u);
}

// The texts do not always follow the enumerator names: URITooLarge gives just "Too Large".
TEST(HttpMessageTest, ReasonTexts) {
  struct Case {
    HttpResponse::ResponseCode code;
    char const* text;
  };
  Case const cases[] = {
      {HttpResponse::RequestOk, "OK"},
      {HttpResponse::BadRequest, "Bad Request"},
      {HttpResponse::Forbidden, "Forbidden"},
      {HttpResponse::NotFound, "Not Found"},
      {HttpResponse::RequestTimeout, "Request Timeout"},
      {HttpResponse::LengthRequired, "Length Required"},
      {HttpResponse::URITooLarge, "Too Large"},
      {HttpResponse::InternalError, "Internal Error"},
  };
  for (Case const& c : cases) EXPECT_STREQ(HttpResponse::responseCodeString(c.code), c.text);
}

// send stores the given code and passes the same response object to the callback. calls and seen
// are declared before r, so they outlive the callback that refers to them.
TEST(HttpMessageTest, SendHandsTheResponseOverOnce) {
  int calls = 0;
  Ptr<HttpResponse> seen;
  Ptr<HttpResponse> r = HttpResponse::newInstance(
      0, nullptr, 1, Maybe<HttpResponse::SendFunction>(HttpResponse::SendFunction([&](Ptr<HttpResponse> p) {
        ++calls;
        seen = p;
      })));
  r->send(Maybe<HttpResponse::ResponseCode>(HttpResponse::NotFound));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, r);
  EXPECT_EQ(r->responseCode(), HttpResponse::NotFound);
  // A second send ends the process. The death test runs it in a child process, so the objects here
  // are unaffected.
  EXPECT_DEATH(r->send(Maybe<HttpResponse::ResponseCode>()), "");

  // A Maybe that holds an empty function differs from one that holds nothing: send does try to
  // call it, and the exception from boost reaches the caller.
  Ptr<HttpResponse> empty = HttpResponse::newInstance(
      0, nullptr, 1, Maybe<HttpResponse::SendFunction>(HttpResponse::SendFunction()));
  try {
    empty->send(Maybe<HttpResponse::ResponseCode>());
    ADD_FAILURE();
  } catch (boost::bad_function_call const& e) {
    EXPECT_STREQ(e.what(), "call to empty boost::function");
  }
}

}  // namespace
}  // namespace vorel::net
