// The response reading of the blocking HTTP client, over an in-memory socket that delivers the
// input in pieces of a size taken from the input. Up to a few requests are sent on the same
// connection; every answer that comes back complete must have the body its Content-Length
// announced, written again canonically it must read back the same, and the bytes after the last
// answer must be the last bytes of the input, handed to the exact-length reader of the socket.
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

constexpr int kMaxRequests = 6;

struct Answer {
  int32 code = 0;
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

Ptr<HttpRequest> newRequest() {
  Ptr<HttpRequest> request = HttpRequest::newInstance(9);
  request->requestTypeIs(HttpRequest::Post);
  request->uriIs("/rpc/ClientsRpcService/");
  request->addHeader("Content-Type", "application/x-vorelrpc");
  Ptr<String> body(new String("request body"));
  request->bodyIs(Ref<Ptr<String>>(body));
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
  Ptr<platform::Socket> socket = platform::Socket::newInstance(ScriptedSocketOps::kFakeFd, ops);
  std::vector<Answer> answers;
  {
    Ptr<SyncHttpClient> client = SyncHttpClient::newInstance(socket, nullptr);
    for (int i = 0; i < kMaxRequests; ++i) {
      SyncHttpClient::ErrorStatus status = SyncHttpClient::Completed;
      Ptr<HttpResponse> response = client->sendRequest(newRequest(), Ref<SyncHttpClient::ErrorStatus>(status));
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
  std::vector<Answer> answers = readAnswers(incoming, chunkLimitFor(control), &leftover, &stillOpen);
  if (stillOpen) {
    FUZZ_CHECK(leftover.size() <= size);
    FUZZ_CHECK(incoming.compare(size - leftover.size(), leftover.size(), leftover) == 0);
  }
  // The same bytes delivered in one piece give the same answers.
  std::string ignored;
  bool ignoredOpen = false;
  std::vector<Answer> whole = readAnswers(incoming, 0, &ignored, &ignoredOpen);
  FUZZ_CHECK(whole.size() == answers.size());

  for (std::size_t i = 0; i < answers.size(); ++i) {
    Answer const& answer = answers[i];
    FUZZ_CHECK(whole[i].body == answer.body);
    FUZZ_CHECK(whole[i].code == answer.code);
    if (answer.code < 0) continue;
    std::string header = canonical(answer);
    if (header.size() > static_cast<std::size_t>(SyncHttpClient::kMaxHeaderBytes)) continue;
    std::string leftoverAgain;
    bool open = false;
    std::vector<Answer> again = readAnswers(header + answer.body, 0, &leftoverAgain, &open);
    FUZZ_CHECK(!again.empty());
    FUZZ_CHECK(again[0].code == answer.code);
    FUZZ_CHECK(again[0].version == answer.version);
    FUZZ_CHECK(again[0].body == answer.body);
    FUZZ_CHECK(again[0].headers.size() == answer.headers.size());
  }
}

}  // namespace

// Input: a control byte (the size of the pieces the bytes arrive in), then the bytes the server
// sends.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  return runGuarded([&] { run(reinterpret_cast<char const*>(data) + 1, size - 1, data[0]); });
}
