// ScriptedSovan: a small in-process peer of the client protocol for the connection core's tests
// of exact wire content and of answers a real server does not give (wrong versions, answers
// without a message, method errors, cut connections, bad COPY frames).
//
// It listens on a free loopback port and serves each connection on a thread of its own (so that
// a second connection can be served while the first stays open): it reads the opening byte, then
// HTTP requests carrying RPC calls, hands each call (method tag and request message bytes) to the
// test's handler and writes the handler's answer back. Every call and the opening byte are
// recorded for the test to inspect. The handler may be called from several serving threads.
#ifndef VOREL_TESTS_CORE_SCRIPTED_SOVAN_H
#define VOREL_TESTS_CORE_SCRIPTED_SOVAN_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/ptr.h"
#include "protocol/clients.h"
#include "rpc/protocol_message.h"
#include "rpc/rpc_headers.h"

namespace vorel::tovo::testing {

// The answer to one call.
struct ScriptedAnswer {
  net::RpcResponseHeader::RpcStatus status = net::RpcResponseHeader::Ok;
  std::string errorReason;
  // Encoded as the response message; none when empty.
  Ptr<net::ProtocolMessage const> message;
  // Sent in place of the encoded message when not empty (an answer that cannot be decoded).
  std::string rawMessage;
  // Bytes after the message (row data of a fetch).
  std::string payload;
  // Raw bytes written right after the HTTP answer (COPY frames).
  std::string trailer;
  // Close the connection instead of answering.
  bool dropConnection = false;
  // Close the connection right after the answer (and its trailer).
  bool closeAfterAnswer = false;
  // When set, only the first cutAfter bytes of the answer (HTTP answer and trailer together) are
  // written, then the connection is closed. A cut at or past the end sends the whole answer and
  // keeps the connection.
  std::optional<size_t> cutAfter;
  // Added to the payload size that the response header announces (0: the true size).
  int64_t payloadSizeError = 0;
};

// One call as received.
struct ScriptedCall {
  int32_t methodTag = 0;
  std::string message;  // the request message's encoding (with its format byte)
  size_t connection = 0;  // the connection it came on, counted from 0 in the order of arrival
};

class ScriptedSovan {
 public:
  using Handler = std::function<ScriptedAnswer(ScriptedCall const& call)>;

  explicit ScriptedSovan(Handler handler);
  ~ScriptedSovan();

  uint16_t port() const { return port_; }
  // The opening bytes of every connection so far (one byte each; empty when none came).
  std::vector<std::string> openingBytes() const;
  std::vector<ScriptedCall> calls() const;
  // The calls of one method.
  std::vector<ScriptedCall> calls(int32_t methodTag) const;
  // How many connections have ended (closed by the client, or ended by an answer).
  size_t endedConnections() const;

  // Decodes a recorded request into a message of its type.
  template <class Message>
  static Ptr<Message> decodeAs(ScriptedCall const& call) {
    Ptr<Message> message = Message::newInstance();
    message->deSerialize(call.message, true);
    return message;
  }

 private:
  void serve();
  void serveConnection(int fd, size_t connection);

  Handler handler_;
  int listenFd_;
  uint16_t port_;
  std::thread thread_;
  mutable std::mutex mutex_;
  // The sockets of the connections still served, by connection number; their threads.
  std::vector<int> clientFds_;
  std::vector<std::thread> connectionThreads_;
  size_t endedConnections_ = 0;
  std::vector<std::string> openingBytes_;
  std::vector<ScriptedCall> calls_;
};

// Answers that the tests use often.
ScriptedAnswer answerWith(Ptr<net::ProtocolMessage const> message);
// The answer to either leg of a password login: protocol 1.1 and the password asked for on the
// first, success on the second.
ScriptedAnswer passwordLoginAnswer(ScriptedCall const& call);
// A server's error info with every field of its error state filled: the message and SQLSTATE
// given, severity "ERROR", detail "a detail", hint "a hint", position "7".
Ptr<sovan::ClientsErrorInfo> serverError(std::string const& message, std::string const& sqlState);

}  // namespace vorel::tovo::testing

#endif  // VOREL_TESTS_CORE_SCRIPTED_SOVAN_H
