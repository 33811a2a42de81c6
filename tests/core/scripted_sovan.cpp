#include "core/scripted_sovan.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorel::tovo::testing {

namespace {

bool readFully(int fd, char* data, size_t count) {
  while (count > 0) {
    ssize_t const got = ::recv(fd, data, count, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    count -= static_cast<size_t>(got);
  }
  return true;
}

bool writeFully(int fd, std::string const& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t const sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    done += static_cast<size_t>(sent);
  }
  return true;
}

uint32_t bigEndian32(char const* bytes) {
  auto const* b = reinterpret_cast<unsigned char const*>(bytes);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

std::string bigEndianBytes(uint32_t value) {
  std::string bytes(4, '\0');
  bytes[0] = static_cast<char>(value >> 24);
  bytes[1] = static_cast<char>(value >> 16);
  bytes[2] = static_cast<char>(value >> 8);
  bytes[3] = static_cast<char>(value);
  return bytes;
}

// Reads one HTTP request's body; false when the connection ended.
bool readHttpBody(int fd, std::string& body) {
  std::string head;
  char c;
  while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
    if (!readFully(fd, &c, 1)) return false;
    head.push_back(c);
  }
  size_t const field = head.find("Content-Length:");
  if (field == std::string::npos) return false;
  size_t const length = std::strtoul(head.c_str() + field + 15, nullptr, 10);
  body.assign(length, '\0');
  return length == 0 || readFully(fd, body.data(), length);
}

}  // namespace

ScriptedAnswer answerWith(Ptr<net::ProtocolMessage const> message) {
  ScriptedAnswer answer;
  answer.message = std::move(message);
  return answer;
}

ScriptedAnswer passwordLoginAnswer(ScriptedCall const& call) {
  Ptr<sovan::ClientsAuthRet> ret = sovan::ClientsAuthRet::newInstance();
  if (ScriptedSovan::decodeAs<sovan::ClientsAuthMsg>(call)->authData()->userInfoExists()) {
    ret->tovoProtocolVersionMajorIs(1);
    ret->tovoProtocolVersionMinorIs(1);
    ret->expectedAuthTypeIs(sovan::CRED_PASSWD);
  }
  return answerWith(ret);
}

Ptr<sovan::ClientsErrorInfo> serverError(std::string const& message, std::string const& sqlState) {
  Ptr<sovan::ClientsErrorInfo> info = sovan::ClientsErrorInfo::newInstance();
  Ptr<sovan::ClientsErrorState> state = info->errStateMutable();
  state->errorMsgIs(message);
  state->sqlStateCodeIs(sqlState);
  state->severityIs("ERROR");
  state->detailIs("a detail");
  state->hintIs("a hint");
  state->positionIs("7");
  return info;
}

ScriptedSovan::ScriptedSovan(Handler handler) : handler_(std::move(handler)), listenFd_(-1), port_(0) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listenFd_ < 0) throw std::runtime_error("socket");
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listenFd_, 8) != 0) {
    throw std::runtime_error("bind/listen");
  }
  socklen_t length = sizeof address;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

ScriptedSovan::~ScriptedSovan() {
  ::shutdown(listenFd_, SHUT_RDWR);
  thread_.join();
  std::vector<std::thread> threads;
  {
    // A client still connected must not keep its serving thread waiting.
    std::lock_guard<std::mutex> guard(mutex_);
    for (int fd : clientFds_) {
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }
    threads.swap(connectionThreads_);
  }
  for (std::thread& thread : threads) thread.join();
  ::close(listenFd_);
}

std::vector<std::string> ScriptedSovan::openingBytes() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return openingBytes_;
}

std::vector<ScriptedCall> ScriptedSovan::calls() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return calls_;
}

size_t ScriptedSovan::endedConnections() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return endedConnections_;
}

std::vector<ScriptedCall> ScriptedSovan::calls(int32_t methodTag) const {
  std::vector<ScriptedCall> found;
  for (ScriptedCall const& call : calls()) {
    if (call.methodTag == methodTag) found.push_back(call);
  }
  return found;
}

void ScriptedSovan::serve() {
  for (;;) {
    int const fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // the listening socket was shut down
    }
    std::lock_guard<std::mutex> guard(mutex_);
    size_t const connection = clientFds_.size();
    clientFds_.push_back(fd);
    connectionThreads_.emplace_back([this, fd, connection] {
      serveConnection(fd, connection);
      std::lock_guard<std::mutex> ended(mutex_);
      clientFds_[connection] = -1;
      ++endedConnections_;
      ::close(fd);
    });
  }
}

void ScriptedSovan::serveConnection(int fd, size_t connection) {
  char opening = 0;
  bool const gotOpening = readFully(fd, &opening, 1);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    openingBytes_.push_back(gotOpening ? std::string(1, opening) : std::string());
  }
  if (!gotOpening) return;

  std::string body;
  while (readHttpBody(fd, body)) {
    if (body.size() < 4) return;
    uint32_t const headerLength = bigEndian32(body.data());
    if (headerLength + 4 > body.size()) return;
    Ptr<net::RpcRequestHeader> requestHeader = net::RpcRequestHeader::newInstance();
    requestHeader->deSerialize(body.data() + 4, static_cast<int32_t>(headerLength), true);
    ScriptedCall call;
    call.methodTag = requestHeader->methodTag();
    call.message = body.substr(4 + headerLength);
    call.connection = connection;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      calls_.push_back(call);
    }

    ScriptedAnswer const answer = handler_(call);
    if (answer.dropConnection) return;

    String message;
    if (answer.message) answer.message->serialize(Ref<String>(message));
    if (!answer.rawMessage.empty()) message = answer.rawMessage;
    Ptr<net::RpcResponseHeader> responseHeader = net::RpcResponseHeader::newInstance();
    responseHeader->rpcIdIs(requestHeader->rpcId());
    responseHeader->statusIs(answer.status);
    if (!answer.errorReason.empty()) responseHeader->errorReasonIs(answer.errorReason);
    responseHeader->responseSizeIs(static_cast<int32_t>(message.size() + answer.payload.size()));
    responseHeader->payloadSizeIs(static_cast<int32_t>(static_cast<int64_t>(answer.payload.size()) + answer.payloadSizeError));
    String header;
    responseHeader->serialize(Ref<String>(header));
    std::string const rpcBody = bigEndianBytes(static_cast<uint32_t>(header.size())) + header + message + answer.payload;
    std::string const http = "HTTP/1.1 200 OK\r\nContent-Type: application/x-vorelrpc\r\nContent-Length: " +
                             std::to_string(rpcBody.size()) + "\r\n\r\n" + rpcBody + answer.trailer;
    if (answer.cutAfter && *answer.cutAfter < http.size()) {
      writeFully(fd, http.substr(0, *answer.cutAfter));
      return;
    }
    if (!writeFully(fd, http) || answer.closeAfterAnswer) return;
  }
}

}  // namespace vorel::tovo::testing
