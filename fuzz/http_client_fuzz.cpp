// The response reading of the blocking HTTP client, over an in-memory socket that delivers the
// first pieces of the input in a size taken from the input. Up to a few requests are sent on the
// same connection; every answer that comes back complete must have the body its Content-Length
// announced, and the bytes after the last answer must be the last bytes of the input, handed to
// the exact-length reader of the socket. When the bytes came in pieces, the same bytes delivered
// in one piece must give the same answers (status, version, headers, body) and leave the same
// bytes; when they came in one piece, the answers written again canonically must read back the
// same. One of the two second readings per input: both for every input would halve the speed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/ptr.h"
#include "base/string.h"
#include "fuzz_support.h"
#include "message_fuzzing.h"
#include "net/http_message.h"
#include "net/sync_connection.h"
#include "net/sync_http_client.h"
#include "platform/socket.h"

namespace {

using namespace vorel;
using namespace vorel::fuzz;
using namespace vorel::net;

constexpr int kMaxRequests = 4;
// After each piece the client goes on with its search for the end of a header where the piece
// before left it (it parses the header at once only when it came whole with the first piece),
// but every receive is one more round through the client. Only this many receives are cut to
// the input's piece size, which keeps an input of tiny pieces quick; the later ones get what
// they ask for.
constexpr std::size_t kCutReceives = 12;
// A body announced longer than any input can never arrive whole here: the client allocates it,
// reads what there is and meets the end of the stream, whatever the announced length. Under
// AddressSanitizer such an allocation costs in proportion to its size (the poisoning of its
// shadow: some 30 ms for 100 MB, 0.75 s for 2 GiB, against 5,000 inputs a second), so announced
// lengths above this (and within what the client accepts) are written as this length, with the
// same number of digits, before the input is used.
constexpr uint64 kLargestAnnounced = kMaxInput + 1;

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// What the client made of one answer. The headers are kept in one string (each name and value
// behind its 4-byte length, in the order they were handed out): one allocation per answer.
struct Answer {
  int32 code = 0;
  std::string version;
  std::string headers;
  std::size_t headerCount = 0;
  std::string body;
};

void appendPiece(std::string& out, std::string_view piece) {
  uint32 const n = static_cast<uint32>(piece.size());
  out.append(reinterpret_cast<char const*>(&n), sizeof n);
  out.append(piece);
}

// Calls fn(name, value) for every header of answer, in order.
template <class Fn>
void forEachKept(Answer const& answer, Fn&& fn) {
  std::string_view rest(answer.headers);
  auto take = [&rest] {
    uint32 n = 0;
    std::memcpy(&n, rest.data(), sizeof n);
    std::string_view piece = rest.substr(sizeof n, n);
    rest.remove_prefix(sizeof n + n);
    return piece;
  };
  while (!rest.empty()) {
    std::string_view const name = take();
    std::string_view const value = take();
    fn(name, value);
  }
}

// The request sent before each answer is read; the client only reads it, so one serves every
// input.
Ptr<HttpRequest const> const& theRequest() {
  static Ptr<HttpRequest const> const request = [] {
    Ptr<HttpRequest> made = HttpRequest::newInstance(9);
    made->requestTypeIs(HttpRequest::Post);
    made->uriIs("/rpc/ClientsRpcService/");
    made->addHeader("Content-Type", "application/x-vorelrpc");
    Ptr<String> body(new String("request body"));
    made->bodyIs(Ref<Ptr<String>>(body));
    return Ptr<HttpRequest const>(made);
  }();
  return request;
}

// The headers come from the header map (fromMap) or from forEachHeader, which walks the list
// the response keeps until the map is asked for, in the map's order: the first reading takes
// the map, the others the list, and the two must agree.
Answer answerOf(HttpResponse const& response, bool fromMap) {
  Answer answer;
  answer.code = static_cast<int32>(response.responseCode());
  answer.version = response.httpVersion();
  answer.headers.reserve(1024);
  auto keep = [&answer](std::string_view name, std::string_view value) {
    appendPiece(answer.headers, name);
    appendPiece(answer.headers, value);
    ++answer.headerCount;
  };
  if (fromMap) {
    for (auto const& entry : *response.headers()) keep(std::string_view(entry.first), std::string_view(entry.second));
  } else {
    response.forEachHeader(keep);
  }
  char const* data = nullptr;
  int64 size = -1;
  String scratch;
  response.body(&data, &size, Ref<String>(scratch));
  FUZZ_CHECK(size >= 0);
  if (size > 0) {
    FUZZ_CHECK(data != nullptr);
    answer.body.assign(data, static_cast<std::size_t>(size));
  }
  return answer;
}

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

std::string headerValue(Answer const& answer, std::string_view name) {
  std::string found;
  bool seen = false;
  forEachKept(answer, [&](std::string_view n, std::string_view v) {
    if (!seen && sameName(n, name)) {
      found.assign(v);
      seen = true;
    }
  });
  return found;
}

std::string canonical(Answer const& answer) {
  std::string text = "HTTP/" + answer.version + " " + std::to_string(answer.code) + " Reason\r\n";
  forEachKept(answer, [&text](std::string_view name, std::string_view value) {
    text.append(name);
    text += ": ";
    text.append(value);
    text += "\r\n";
  });
  text += "\r\n";
  return text;
}

// Reads answers until the connection fails or kMaxRequests are done.
std::vector<Answer> readAnswers(std::string const& incoming, std::size_t chunk, std::string* leftover,
                                bool* stillOpen, bool fromMap) {
  ScriptedSocketOps ops(incoming, chunk);
  ops.limitedReceivesAre(kCutReceives);
  Ptr<platform::Socket> socket = platform::Socket::newInstance(ScriptedSocketOps::kFakeFd, ops);
  std::vector<Answer> answers;
  {
    Ptr<SyncHttpClient> client = SyncHttpClient::newInstance(socket, nullptr);
    for (int i = 0; i < kMaxRequests; ++i) {
      SyncHttpClient::ErrorStatus status = SyncHttpClient::Completed;
      Ptr<HttpResponse> response = client->sendRequest(theRequest(), Ref<SyncHttpClient::ErrorStatus>(status));
      if (!response) {
        FUZZ_CHECK(status != SyncHttpClient::Completed);
        FUZZ_CHECK(client->socket() == nullptr);
        FUZZ_CHECK(socket->isClosed());
        break;
      }
      FUZZ_CHECK(status == SyncHttpClient::Completed);
      answers.push_back(answerOf(*response, fromMap));
      Answer const& answer = answers.back();
      std::string const length = headerValue(answer, "Content-Length");
      FUZZ_CHECK(!length.empty());
      FUZZ_CHECK(length.find_first_not_of("0123456789") == std::string::npos);
      FUZZ_CHECK(std::stoull(length) == answer.body.size());
    }
    *stillOpen = !socket->isClosed();
    if (*stillOpen) {
      // What was received and not used is the rest of the stream, for the exact-length reader.
      std::size_t const left = socket->heldBackBytes() + ops.remaining();
      Ptr<SyncConnection> connection = SyncConnection::getInstance(socket);
      std::string rest(left, '\0');
      if (left > 0) connection->readExact(rest.data(), left);
      *leftover = rest;
    }
  }
  return answers;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// Rewrites, in place, every digit run after "Content-Length" (any case), blanks and a colon
// whose value lies above kLargestAnnounced and within SyncHttpClient::kMaxContentLength, as
// kLargestAnnounced with leading zeros. Larger values are refused by the client before any
// allocation and stay as they are. Only the colons of the input are looked at closely.
void boundAnnouncedLengths(std::string& text) {
  static constexpr char kName[] = "content-length";
  constexpr std::size_t kNameSize = sizeof kName - 1;
  for (std::size_t colon = text.find(':'); colon != std::string::npos; colon = text.find(':', colon + 1)) {
    std::size_t nameEnd = colon;
    while (nameEnd > 0 && blank(text[nameEnd - 1])) --nameEnd;
    if (nameEnd < kNameSize) continue;
    std::size_t i = 0;
    while (i < kNameSize && lowerAscii(text[nameEnd - kNameSize + i]) == kName[i]) ++i;
    if (i < kNameSize) continue;
    std::size_t p = colon + 1;
    while (p < text.size() && blank(text[p])) ++p;
    std::size_t const digits = p;
    while (p < text.size() && text[p] == '0') ++p;
    uint64 value = 0;
    std::size_t significant = 0;
    for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p, ++significant) {
      if (significant < 19) value = value * 10 + static_cast<uint64>(text[p] - '0');
    }
    if (significant >= 19 || value <= kLargestAnnounced ||
        value > static_cast<uint64>(SyncHttpClient::kMaxContentLength)) {
      continue;
    }
    std::string const bounded = std::to_string(kLargestAnnounced);
    std::size_t const width = p - digits;
    text.replace(digits, width, std::string(width - bounded.size(), '0') + bounded);
  }
}

void run(char const* data, std::size_t size, uint8 control) {
  std::string incoming(data, size);
  boundAnnouncedLengths(incoming);
  std::string leftover;
  bool stillOpen = false;
  std::size_t const chunk = chunkLimitFor(control);
  // The first reading takes the headers as the response lists them, the second from the header
  // map: the two forms must agree.
  std::vector<Answer> answers = readAnswers(incoming, chunk, &leftover, &stillOpen, false);
  if (stillOpen) {
    FUZZ_CHECK(leftover.size() <= size);
    FUZZ_CHECK(incoming.compare(size - leftover.size(), leftover.size(), leftover) == 0);
  }
  // The same bytes delivered in one piece give the same answers and leave the same bytes.
  if (chunk != 0) {
    std::string wholeLeftover;
    bool wholeOpen = false;
    std::vector<Answer> whole = readAnswers(incoming, 0, &wholeLeftover, &wholeOpen, true);
    FUZZ_CHECK(whole.size() == answers.size());
    for (std::size_t i = 0; i < answers.size(); ++i) {
      FUZZ_CHECK(whole[i].body == answers[i].body);
      FUZZ_CHECK(whole[i].code == answers[i].code);
      FUZZ_CHECK(whole[i].version == answers[i].version);
      FUZZ_CHECK(whole[i].headerCount == answers[i].headerCount);
      FUZZ_CHECK(whole[i].headers == answers[i].headers);
    }
    FUZZ_CHECK(wholeOpen == stillOpen);
    FUZZ_CHECK(wholeLeftover == leftover);
    return;
  }

  // Written again canonically, one after the other on one connection, the answers read back the
  // same.
  std::string canonicalStream;
  std::vector<Answer const*> written;
  for (Answer const& answer : answers) {
    if (answer.code < 0) continue;
    std::string const header = canonical(answer);
    if (header.size() > static_cast<std::size_t>(SyncHttpClient::kMaxHeaderBytes)) continue;
    canonicalStream += header;
    canonicalStream += answer.body;
    written.push_back(&answer);
  }
  if (written.empty()) return;
  std::string leftoverAgain;
  bool open = false;
  std::vector<Answer> again = readAnswers(canonicalStream, 0, &leftoverAgain, &open, true);
  FUZZ_CHECK(again.size() == written.size());
  for (std::size_t i = 0; i < written.size(); ++i) {
    FUZZ_CHECK(again[i].code == written[i]->code);
    FUZZ_CHECK(again[i].version == written[i]->version);
    FUZZ_CHECK(again[i].body == written[i]->body);
    FUZZ_CHECK(again[i].headerCount == written[i]->headerCount);
  }
  FUZZ_CHECK(leftoverAgain.empty());
}

}  // namespace

// Input: a control byte (the size of the pieces the bytes arrive in), then the bytes the server
// sends.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  return runGuarded([&] { run(reinterpret_cast<char const*>(data) + 1, size - 1, data[0]); });
}
