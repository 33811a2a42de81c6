// The response reading of the blocking HTTP client, over an in-memory socket that delivers the
// first pieces of the input in a size taken from the input. Up to a few requests are sent on the
// same connection; every answer that comes back complete must have the body its Content-Length
// announced, the same bytes delivered in one piece must give the same answers, written again
// canonically the answers must read back the same, and the bytes after the last answer must be
// the last bytes of the input, handed to the exact-length reader of the socket.
#include <cstddef>
#include <cstdint>
#include <string>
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
// The client looks for the end of a header in all it has received of it after every piece, so
// pieces of a few bytes cost the square of the header's length. Only this many receives are
// cut to the input's piece size; the later ones get what they ask for.
constexpr std::size_t kCutReceives = 12;

struct Answer {
  int32 code = 0;
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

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

Answer answerOf(HttpResponse const& response) {
  Answer answer;
  answer.code = static_cast<int32>(response.responseCode());
  answer.version = response.httpVersion();
  for (auto const& entry : *response.headers()) answer.headers.emplace_back(entry.first, entry.second);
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

std::string headerValue(Answer const& answer, char const* name) {
  HttpMessage::HeaderKeyComparator same;
  for (auto const& [n, v] : answer.headers)
    if (same(String(n), String(name))) return v;
  return std::string();
}

std::string canonical(Answer const& answer) {
  std::string text = "HTTP/" + answer.version + " " + std::to_string(answer.code) + " Reason\r\n";
  for (auto const& [name, value] : answer.headers) text += name + ": " + value + "\r\n";
  text += "\r\n";
  return text;
}

// Reads answers until the connection fails or kMaxRequests are done.
std::vector<Answer> readAnswers(std::string const& incoming, std::size_t chunk, std::string* leftover,
                                bool* stillOpen) {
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
      answers.push_back(answerOf(*response));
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

void run(char const* data, std::size_t size, uint8 control) {
  std::string const incoming(data, size);
  std::string leftover;
  bool stillOpen = false;
  std::size_t const chunk = chunkLimitFor(control);
  std::vector<Answer> answers = readAnswers(incoming, chunk, &leftover, &stillOpen);
  if (stillOpen) {
    FUZZ_CHECK(leftover.size() <= size);
    FUZZ_CHECK(incoming.compare(size - leftover.size(), leftover.size(), leftover) == 0);
  }
  // The same bytes delivered in one piece give the same answers.
  if (chunk != 0) {
    std::string ignored;
    bool ignoredOpen = false;
    std::vector<Answer> whole = readAnswers(incoming, 0, &ignored, &ignoredOpen);
    FUZZ_CHECK(whole.size() == answers.size());
    for (std::size_t i = 0; i < answers.size(); ++i) {
      FUZZ_CHECK(whole[i].body == answers[i].body);
      FUZZ_CHECK(whole[i].code == answers[i].code);
    }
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
  std::vector<Answer> again = readAnswers(canonicalStream, 0, &leftoverAgain, &open);
  FUZZ_CHECK(again.size() == written.size());
  for (std::size_t i = 0; i < written.size(); ++i) {
    FUZZ_CHECK(again[i].code == written[i]->code);
    FUZZ_CHECK(again[i].version == written[i]->version);
    FUZZ_CHECK(again[i].body == written[i]->body);
    FUZZ_CHECK(again[i].headers.size() == written[i]->headers.size());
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
