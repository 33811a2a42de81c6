/*
 * Serves one TCP connection on a background thread, taking HTTP requests in turn until one cannot
 * be answered. readHttpRequest cuts a request out of a buffer that outlives it, then serveOne
 * splits the body into RPC header and message, runs the call through the service and sends what
 * the response callback framed. The serving thread appends to requests_ while the test reads
 * copies of it, so mutex_ guards both sides. The port is fixed before the thread starts, so it can
 * be read as soon as the constructor returns.
 */
#include "protocol/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "base/exception.h"
#include "rpc/rpc_headers.h"

namespace vorel::sovan::testing {

namespace {

// Reads until the header block is complete and its Content-Length body has arrived; "" when the
// peer closed first or nothing came for 10 s.
std::string readHttpRequest(int fd, std::string& pending) {
  // The 10 s limit starts anew with each call, so it bounds one silence of the peer and not the
  // whole request.
  auto readMore = [&]() {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) return false;
    char buf[16384];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    pending.append(buf, static_cast<std::size_t>(n));
    return true;
  };
  std::size_t end;
  while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
    if (!readMore()) return "";
  }
  std::string const head = pending.substr(0, end + 4);
  std::size_t length = 0;
  std::size_t at = head.find("Content-Length:");
  // 15 is the length of "Content-Length:"; stoul skips the blank after it and stops at the line
  // end. Without the header the length stays 0 and the request ends with its header block.
  if (at != std::string::npos) length = std::stoul(head.substr(at + 15));
  while (pending.size() < head.size() + length) {
    if (!readMore()) return "";
  }
  std::string request = pending.substr(0, head.size() + length);
  // Bytes beyond this request stay in pending, because one recv may already have brought the start
  // of the next.
  pending.erase(0, head.size() + length);
  return request;
}

std::string headerValue(std::string const& head, std::string const& name) {
  // The leading line break ties the match to the start of a header line; the 3 added below covers
  // that break and the colon.
  std::size_t at = head.find("\r\n" + name + ":");
  if (at == std::string::npos) return "";
  at += name.size() + 3;
  while (at < head.size() && head[at] == ' ') ++at;
  return head.substr(at, head.find("\r\n", at) - at);
}

bool sendAll(int fd, std::string const& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // send may accept just part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed peer an
    // error return instead of a SIGPIPE that would end the test process.
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

uint32 bigEndian32(char const* p) {
  // Without the unsigned char step, bytes from 0x80 up could be sign-extended over their
  // neighbours. 00 00 01 02 gives 258.
  return (uint32{static_cast<unsigned char>(p[0])} << 24) | (uint32{static_cast<unsigned char>(p[1])} << 16) |
         (uint32{static_cast<unsigned char>(p[2])} << 8) | uint32{static_cast<unsigned char>(p[3])};
}

}  // namespace

LoopbackServer::LoopbackServer(Ptr<ClientsRpcService> service) : service_(std::move(service)) {
  listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back below. If a step fails,
  // port_ stays 0 and no thread starts.
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listenFd_, 4) != 0 || getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  if (listenFd_ >= 0) shutdown(listenFd_, SHUT_RDWR);
  // The join comes before close so that the descriptor number cannot be reused while the thread
  // still works with it.
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) close(listenFd_);
}

std::vector<LoopbackServer::Request> LoopbackServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void LoopbackServer::serve() {
  pollfd p{listenFd_, POLLIN, 0};
  if (poll(&p, 1, 10000) <= 0) return;
  int fd = accept(listenFd_, nullptr, nullptr);
  if (fd < 0) return;
  std::string pending;
  while (serveOne(fd, pending)) {
  }
  close(fd);
}

bool LoopbackServer::serveOne(int fd, std::string& pending) {
  std::string const http = readHttpRequest(fd, pending);
  if (http.empty()) return false;
  std::size_t const headEnd = http.find("\r\n\r\n") + 4;
  std::string const head = http.substr(0, headEnd);
  std::string const body = http.substr(headEnd);

  Request seen;
  // The URI lies between the first two blanks: "POST /rpc HTTP/1.1" has uriStart 5 and the next
  // blank at 9, which gives "/rpc".
  std::size_t const uriStart = head.find(' ') + 1;
  seen.uri = head.substr(uriStart, head.find(' ', uriStart) - uriStart);
  seen.contentType = headerValue(head, "Content-Type");

  // The call as the transport hands it to the service.
  if (body.size() < 4) return false;
  uint32 const headerLength = bigEndian32(body.data());
  // The size check above keeps this subtraction from wrapping. A 20-byte body with header length 6
  // has its header in bytes 4 to 9 and its message from byte 10.
  if (headerLength > body.size() - 4) return false;
  Ptr<net::RpcRequestHeader> header = net::RpcRequestHeader::newInstance();
  std::string const message = body.substr(4 + headerLength);
  try {
    header->deSerialize(body.data() + 4, static_cast<int32>(headerLength), true);
  } catch (InvalidInput const&) {
    return false;
  }
  seen.methodTag = header->methodTag();
  Ptr<net::RpcBase> rpc = service_->allocateRpc(header->methodTag(), false);
  if (rpc) {
    try {
      rpc->requestProto()->deSerialize(message.data(), static_cast<int32>(message.size()), true);
    } catch (InvalidInput const&) {
      return false;
    }
  } else {
    // A tag outside the table: any call object carries the answer.
    rpc = service_->allocateRpc(1, false);
  }
  rpc->requestHeaderIs(header);
  auto answers = std::make_shared<int>(0);
  auto answer = std::make_shared<std::string>();
  rpc->serverResponseCallbackIs([answers, answer](Ptr<net::RpcBase> call) {
    ++*answers;
    String messageBytes;
    if (call->responseProto()) call->responseProto()->serialize(Ref<String>(messageBytes));
    Ptr<net::RpcResponseHeader> responseHeader = call->responseHeader();
    responseHeader->rpcIdIs(call->requestHeader()->rpcId());
    // The size has to be set before the header is serialized, since the header carries it.
    responseHeader->responseSizeIs(static_cast<int32>(messageBytes.size()));
    String headerBytes;
    responseHeader->serialize(Ref<String>(headerBytes));
    uint32 const n = static_cast<uint32>(headerBytes.size());
    std::string framed = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                          static_cast<char>(n)};
    framed += headerBytes;
    framed += messageBytes;
    *answer =
        "HTTP/1.1 200 OK\r\nContent-Type: application/x-vorelrpc\r\nContent-Length: " + std::to_string(framed.size()) +
        "\r\n\r\n" + framed;
  });
  service_->handleRequest(rpc);
  // Read as soon as handleRequest returns, so answers given by then are the ones that count.
  seen.answers = *answers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the answer is sent, so a client that holds its answer already finds the
    // request in requests().
    requests_.push_back(seen);
  }
  // With no answer or several, nothing is sent and the connection ends.
  return *answers == 1 && sendAll(fd, *answer);
}

}  // namespace vorel::sovan::testing
