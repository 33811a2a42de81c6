// The replay peers of the benchmarks: the pieces of a peer that answers the client's calls from
// answers encoded once in memory, so that only the client's own work is measured. The HTTP answer
// fronts, loopback sockets, whole writes and a request reader that takes requests (and raw COPY
// bytes) through one buffer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/ptr.h"
#include "base/string.h"
#include "base/types.h"
#include "protocol/clients.h"
#include "rpc/protocol_message.h"
#include "rpc/rpc_headers.h"

namespace bench {

inline std::string bigEndian32(uint32_t value) {
  std::string b(4, '\0');
  b[0] = static_cast<char>(value >> 24);
  b[1] = static_cast<char>(value >> 16);
  b[2] = static_cast<char>(value >> 8);
  b[3] = static_cast<char>(value);
  return b;
}

// The front of an HTTP answer carrying a message and `payloadSize` payload bytes behind it: the
// HTTP head, the RPC header and the encoded message (the payload itself goes out separately).
inline std::string httpAnswerFront(vorel::int64 rpcId, std::string const& encodedMessage, size_t payloadSize) {
  vorel::Ptr<vorel::net::RpcResponseHeader> header = vorel::net::RpcResponseHeader::newInstance();
  header->rpcIdIs(rpcId);
  header->statusIs(vorel::net::RpcResponseHeader::Ok);
  header->responseSizeIs(static_cast<vorel::int32>(encodedMessage.size() + payloadSize));
  header->payloadSizeIs(static_cast<vorel::int32>(payloadSize));
  vorel::String encodedHeader;
  header->serialize(vorel::Ref<vorel::String>(encodedHeader));
  size_t const bodySize = 4 + encodedHeader.size() + encodedMessage.size() + payloadSize;
  return "HTTP/1.1 200 OK\r\nContent-Type: application/x-vorelrpc\r\nContent-Length: " + std::to_string(bodySize) +
         "\r\n\r\n" + bigEndian32(static_cast<uint32_t>(encodedHeader.size())) + encodedHeader + encodedMessage;
}

inline std::string encoded(vorel::net::ProtocolMessage const& message) {
  vorel::String bytes;
  message.serialize(vorel::Ref<vorel::String>(bytes));
  return bytes;
}

// One complete HTTP answer carrying message and payload.
inline std::string httpAnswer(vorel::int64 rpcId, vorel::net::ProtocolMessage const& message, std::string const& payload) {
  return httpAnswerFront(rpcId, encoded(message), payload.size()) + payload;
}

inline bool writeAll(int fd, std::string const& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t const sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    done += static_cast<size_t>(sent);
  }
  return true;
}

// Writes front and payload with as few system calls as the socket allows (one, usually).
inline bool writeAll(int fd, std::string const& front, std::string const& payload) {
  size_t done = 0;
  size_t const total = front.size() + payload.size();
  while (done < total) {
    iovec parts[2];
    int count = 0;
    if (done < front.size()) parts[count++] = {const_cast<char*>(front.data() + done), front.size() - done};
    size_t const payloadDone = done > front.size() ? done - front.size() : 0;
    parts[count++] = {const_cast<char*>(payload.data() + payloadDone), payload.size() - payloadDone};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<size_t>(count);
    ssize_t const sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    done += static_cast<size_t>(sent);
  }
  return true;
}

// A listening loopback socket on a free port.
inline int listenLoopback(vorel::uint16& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(fd, 4);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

// Reads requests from a socket through one buffer: a whole HTTP request costs one receive,
// usually, so the peer's own reading stays out of the client's measured time.
class RequestReader {
 public:
  explicit RequestReader(int fd) : fd_(fd) {}

  // The next byte; false at the end of the stream.
  bool byte(char& c) {
    if (start_ == end_ && !fill()) return false;
    c = buffer_[start_++];
    return true;
  }

  // The next count bytes of the stream into data (null: dropped); false at its end.
  bool read(char* data, size_t count) {
    while (count > 0) {
      if (start_ == end_ && !fill()) return false;
      size_t const take = std::min(count, end_ - start_);
      if (data != nullptr) {
        std::memcpy(data, buffer_.data() + start_, take);
        data += take;
      }
      start_ += take;
      count -= take;
    }
    return true;
  }

  // The body of the next request; false at the end of the stream or on a malformed head.
  bool nextBody(std::string& body) {
    size_t headEnd;
    for (;;) {
      std::string_view const pending(buffer_.data() + start_, end_ - start_);
      headEnd = pending.find("\r\n\r\n");
      if (headEnd != std::string_view::npos) break;
      if (!fill()) return false;
    }
    std::string_view const head(buffer_.data() + start_, headEnd);
    size_t const field = head.find("Content-Length:");
    if (field == std::string_view::npos) return false;
    // The decimal after the name and its blanks, read in place (no copy of the rest of the head).
    size_t valueAt = field + 15;
    while (valueAt < head.size() && (head[valueAt] == ' ' || head[valueAt] == '\t')) ++valueAt;
    size_t length = 0;
    std::from_chars(head.data() + valueAt, head.data() + head.size(), length);
    start_ += headEnd + 4;
    body.clear();
    while (body.size() < length) {
      if (start_ == end_ && !fill()) return false;
      size_t const take = std::min(length - body.size(), end_ - start_);
      body.append(buffer_.data() + start_, take);
      start_ += take;
    }
    return true;
  }

 private:
  bool fill() {
    if (start_ == end_) start_ = end_ = 0;
    if (end_ == buffer_.size()) {
      if (start_ == 0) return false;  // a head larger than the buffer: not one of ours
      std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    ssize_t const got = ::recv(fd_, buffer_.data() + end_, buffer_.size() - end_, 0);
    if (got <= 0) return false;
    end_ += static_cast<size_t>(got);
    return true;
  }

  int fd_;
  std::vector<char> buffer_ = std::vector<char>(64 * 1024);
  size_t start_ = 0;
  size_t end_ = 0;
};

// A socket connected to the loopback port.
inline int connectLoopback(vorel::uint16 port) {
  int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  return fd;
}

// One call of the client: its RPC header and where its message lies in the request body.
struct ReplayCall {
  vorel::Ptr<vorel::net::RpcRequestHeader> header;
  char const* message = nullptr;
  vorel::int32 messageSize = 0;
};

// The next call (its body kept in body); false at the end of the stream or for a request that is
// no call.
inline bool nextCall(RequestReader& reader, std::string& body, ReplayCall& call) {
  if (!reader.nextBody(body) || body.size() < 4) return false;
  uint32_t headerLength;
  std::memcpy(&headerLength, body.data(), 4);
  headerLength = ntohl(headerLength);
  if (headerLength > body.size() - 4) return false;
  call.header = vorel::net::RpcRequestHeader::newInstance();
  call.header->deSerialize(body.data() + 4, static_cast<vorel::int32>(headerLength), true);
  call.message = body.data() + 4 + headerLength;
  call.messageSize = static_cast<vorel::int32>(body.size() - 4 - headerLength);
  return true;
}

// The answer to either leg of a password authentication (method 2): protocol 1.1, the password
// asked for, then success.
inline std::string authenticationAnswer(ReplayCall const& call) {
  using namespace vorel::sovan;
  vorel::Ptr<ClientsAuthMsg> request = ClientsAuthMsg::newInstance();
  request->deSerialize(call.message, call.messageSize, true);
  vorel::Ptr<ClientsAuthRet> ret = ClientsAuthRet::newInstance();
  if (request->authData()->userInfoExists()) {
    ret->tovoProtocolVersionMajorIs(1);
    ret->tovoProtocolVersionMinorIs(1);
    ret->expectedAuthTypeIs(CRED_PASSWD);
  }
  return httpAnswer(call.header->rpcId(), *ret, "");
}

}  // namespace bench
