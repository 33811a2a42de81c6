// HTTP start lines and header blocks: the response parser (what the client runs on every answer),
// the request parser and the header block alone. The parsers never throw. A block that parses is
// written again in the canonical form ("name: value" lines ended by CR LF) and must parse to the
// same start line and headers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/maybe.h"
#include "base/ptr.h"
#include "base/string.h"
#include "fuzz_support.h"
#include "message_fuzzing.h"
#include "net/http_message.h"
#include "net/ip_address.h"
#include "net/tcp_endpoint_pair.h"

namespace {

using namespace vorel;
using namespace vorel::fuzz;
using namespace vorel::net;

Ptr<HttpResponse> newResponse() {
  return HttpResponse::newInstance(3, TcpEndpointPair::newInstance(IpAddress(), 1, IpAddress(), 2), 1,
                                   Maybe<HttpResponse::SendFunction>());
}

std::string canonicalHeaders(HttpMessage const& message) {
  std::string out;
  for (auto const& entry : *message.headers()) {
    out += entry.first;
    out += ": ";
    out += entry.second;
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

void requireSameHeaders(HttpMessage const& a, HttpMessage const& b) {
  Ptr<HttpMessage::HeaderMap> ha = a.headers();
  Ptr<HttpMessage::HeaderMap> hb = b.headers();
  FUZZ_CHECK(ha->size() == hb->size());
  for (auto const& entry : *ha) {
    auto found = hb->find(entry.first);
    FUZZ_CHECK(found != hb->end());
    FUZZ_CHECK(std::string(found->first) == std::string(entry.first));
    FUZZ_CHECK(std::string(found->second) == std::string(entry.second));
  }
}

// Names and values as the parser leaves them: no line end inside, no blank at either end of a
// name or a value, no colon in a name.
void requireTidyHeaders(HttpMessage const& message) {
  for (auto const& entry : *message.headers()) {
    std::string const name(entry.first);
    std::string const value(entry.second);
    FUZZ_CHECK(name.find_first_of("\r\n:") == std::string::npos);
    FUZZ_CHECK(value.find_first_of("\r\n") == std::string::npos);
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    if (!name.empty()) FUZZ_CHECK(!blank(name.front()) && !blank(name.back()));
    if (!value.empty()) FUZZ_CHECK(!blank(value.front()) && !blank(value.back()));
  }
}

bool parse(HttpMessage& message, std::string const& text, bool generic) {
  ExactCopy copy(text.data(), text.size());
  return generic ? message.parseGenericHeaders(copy.data(), static_cast<int64>(copy.size()))
                 : message.parseHeaders(copy.data(), static_cast<int64>(copy.size()));
}

void fuzzResponse(char const* data, std::size_t size) {
  Ptr<HttpResponse> response = newResponse();
  ExactCopy input(data, size);
  if (!response->parseHeaders(input.data(), static_cast<int64>(input.size()))) return;
  FUZZ_CHECK(response->httpVersion() == "1.0" || response->httpVersion() == "1.1");
  requireTidyHeaders(*response);
  int32 const code = static_cast<int32>(response->responseCode());
  // A code that does not fit a run of digits cannot be written back.
  if (code < 0) return;
  std::string text = "HTTP/" + std::string(response->httpVersion()) + " " + std::to_string(code) + " Reason\r\n";
  text += canonicalHeaders(*response);
  Ptr<HttpResponse> again = newResponse();
  FUZZ_CHECK(parse(*again, text, false));
  FUZZ_CHECK(again->httpVersion() == response->httpVersion());
  FUZZ_CHECK(static_cast<int32>(again->responseCode()) == code);
  requireSameHeaders(*response, *again);
}

void fuzzRequest(char const* data, std::size_t size) {
  Ptr<HttpRequest> request = HttpRequest::newInstance(5);
  ExactCopy input(data, size);
  if (!request->parseHeaders(input.data(), static_cast<int64>(input.size()))) return;
  FUZZ_CHECK(request->httpVersion() == "1.0" || request->httpVersion() == "1.1");
  FUZZ_CHECK(request->requestType() == HttpRequest::Get || request->requestType() == HttpRequest::Post);
  std::string const uri(request->uri());
  FUZZ_CHECK(!uri.empty() && uri[0] == '/');
  FUZZ_CHECK(uri.find_first_of(" \t") == std::string::npos);
  requireTidyHeaders(*request);
  std::string text = std::string(request->requestType() == HttpRequest::Post ? "POST " : "GET ") + uri + " HTTP/" +
                     std::string(request->httpVersion()) + "\r\n";
  text += canonicalHeaders(*request);
  Ptr<HttpRequest> again = HttpRequest::newInstance(5);
  FUZZ_CHECK(parse(*again, text, false));
  FUZZ_CHECK(again->requestType() == request->requestType());
  FUZZ_CHECK(again->uri() == request->uri());
  FUZZ_CHECK(again->httpVersion() == request->httpVersion());
  requireSameHeaders(*request, *again);
}

void fuzzGeneric(char const* data, std::size_t size) {
  Ptr<HttpResponse> message = newResponse();
  ExactCopy input(data, size);
  if (!message->parseGenericHeaders(input.data(), static_cast<int64>(input.size()))) return;
  requireTidyHeaders(*message);
  Ptr<HttpResponse> again = newResponse();
  FUZZ_CHECK(parse(*again, canonicalHeaders(*message), true));
  requireSameHeaders(*message, *again);
}

}  // namespace

// Input: a selector byte (response, request, header block), then the bytes.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  char const* text = reinterpret_cast<char const*>(data) + 1;
  return runGuarded([&] {
    switch (data[0] % 3) {
      case 0:
        fuzzResponse(text, size - 1);
        break;
      case 1:
        fuzzRequest(text, size - 1);
        break;
      default:
        fuzzGeneric(text, size - 1);
        break;
    }
  });
}
