// Shared by the benchmarks that run the client against a replay peer: a thread on the other end
// of a loopback connection that answers each request from bytes encoded in advance, so that the
// peer's own work stays out of what the client is measured by. Here: the answer framing (HTTP
// head, RPC response header, message), the socket helpers and the buffered request reader.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/ptr.h"
#include "base/string.h"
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
inline std::string httpAnswer(vorel::int64 rpcId, vorel::net::ProtocolMessage const& message,
                              std::string const& payload) {
  return httpAnswerFront(rpcId, encoded(message), payload.size()) + payload;
}

inline bool writeAll(int fd, char const* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t const sent = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    done += static_cast<size_t>(sent);
  }
  return true;
}

inline bool writeAll(int fd, std::string const& bytes) { return writeAll(fd, bytes.data(), bytes.size()); }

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
    size_t const length = std::strtoul(std::string(head.substr(field + 15)).c_str(), nullptr, 10);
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

}  // namespace bench
