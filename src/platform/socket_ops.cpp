/*
 * Translates the library's own address, flag and shutdown types to and from the system's, and
 * makes the socket calls with them. Addresses stay in network byte order throughout, while ports
 * are in host order outside the system structures. Failures come back as the system reports them,
 * apart from the address family checks made here.
 */
#include "platform/socket_ops.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace vorel::platform {

namespace {

// Only the port is converted, since addressNet is already in network order. Clearing the structure
// first leaves its padding zero.
sockaddr_in toSockaddr(Ipv4SocketAddress const& address) {
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(address.portHost);
  sa.sin_addr.s_addr = address.addressNet;
  return sa;
}

// The callers make the system call in the argument list; sa is a reference, so it is already
// filled when this body reads it. On failure address is not touched.
int readAddress(int rc, sockaddr_in const& sa, Ipv4SocketAddress& address) {
  if (rc != 0) return rc;
  // The descriptor may belong to another family, such as AF_INET6, whose address does not fit the
  // IPv4 type.
  if (sa.sin_family != AF_INET) {
    errno = EAFNOSUPPORT;
    return -1;
  }
  address.addressNet = sa.sin_addr.s_addr;
  address.portHost = ntohs(sa.sin_port);
  return 0;
}

// RecvFlags has its own numbering, so each bit is mapped: 3 (peek and do not wait) becomes
// MSG_PEEK | MSG_DONTWAIT.
int toSystemFlags(int recvFlags) {
  int flags = 0;
  if (recvFlags & RecvPeek) flags |= MSG_PEEK;
  if (recvFlags & RecvDontWait) flags |= MSG_DONTWAIT;
  if (recvFlags & RecvWaitAll) flags |= MSG_WAITALL;
  return flags;
}

}  // namespace

// SOCK_CLOEXEC takes effect as the socket is created, leaving no moment in which a program started
// by another thread could inherit it.
int SocketOps::tcpSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP); }

int SocketOps::bind(int fd, Ipv4SocketAddress const& address) {
  sockaddr_in sa = toSockaddr(address);
  return ::bind(fd, reinterpret_cast<sockaddr const*>(&sa), sizeof sa);
}

int SocketOps::connect(int fd, Ipv4SocketAddress const& address) {
  sockaddr_in sa = toSockaddr(address);
  return ::connect(fd, reinterpret_cast<sockaddr const*>(&sa), sizeof sa);
}

ssize_t SocketOps::send(int fd, void const* data, size_t len) { return ::send(fd, data, len, MSG_NOSIGNAL); }

ssize_t SocketOps::recv(int fd, void* buf, size_t len, int recvFlags) {
  return ::recv(fd, buf, len, toSystemFlags(recvFlags));
}

int SocketOps::shutdown(int fd, ShutdownHow how) {
  // A value other than the first two shuts down both directions.
  int systemHow = how == ShutdownReceive ? SHUT_RD : how == ShutdownSend ? SHUT_WR : SHUT_RDWR;
  return ::shutdown(fd, systemHow);
}

int SocketOps::close(int fd) { return ::close(fd); }

int SocketOps::setKeepAlive(int fd, int value) {
  return ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &value, sizeof value);
}

int SocketOps::setNoDelay(int fd, int value) {
  return ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value);
}

int SocketOps::localAddress(int fd, Ipv4SocketAddress& address) {
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  socklen_t len = sizeof sa;
  return readAddress(::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len), sa, address);
}

int SocketOps::peerAddress(int fd, Ipv4SocketAddress& address) {
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  socklen_t len = sizeof sa;
  return readAddress(::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len), sa, address);
}

bool SocketOps::peerHasClosed(int fd) {
  pollfd p;
  p.fd = fd;
  p.events = POLLIN | POLLRDHUP;
  p.revents = 0;
  int rc;
  do {
    // The zero timeout makes this a look without waiting; a signal only causes another look.
    rc = ::poll(&p, 1, 0);
  } while (rc < 0 && errno == EINTR);
  // Unread data alone sets POLLIN, which makes rc 1 but still answers false.
  return rc > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

int SocketOps::resolveIpv4(char const* host, uint16 port, Ipv4SocketAddress& address) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  char service[8];
  // The largest port, 65535, takes five digits, so it fits with its zero. to_chars writes no zero
  // itself, and one byte is kept back for it.
  char* const serviceEnd = std::to_chars(service, service + sizeof service - 1, port).ptr;
  *serviceEnd = '\0';
  addrinfo* found = nullptr;
  int const rc = ::getaddrinfo(host, service, &hints, &found);
  if (rc != 0) return rc;
  if (found == nullptr) return EAI_NONAME;
  // Stays the answer unless the first entry is a usable IPv4 address; either way control reaches
  // the one place that frees the list.
  int result = EAI_FAMILY;
  if (found->ai_family == AF_INET && found->ai_addr != nullptr) {
    sockaddr_in const* sa = reinterpret_cast<sockaddr_in const*>(found->ai_addr);
    address.addressNet = sa->sin_addr.s_addr;
    address.portHost = ntohs(sa->sin_port);
    result = 0;
  }
  ::freeaddrinfo(found);
  return result;
}

SocketOps& SocketOps::system() {
  static SocketOps instance;
  return instance;
}

String errorText(int errorNumber) {
  char buf[256];
  // The GNU form returns the text, which may or may not be in buf.
  char const* text = strerror_r(errorNumber, buf, sizeof buf);
  return String(text);
}

// The result is in network byte order, as addressNet expects.
uint32 inetAddr(char const* text) { return ::inet_addr(text); }

String inetNtoa(uint32 addressNet) {
  in_addr a;
  a.s_addr = addressNet;
  char buf[INET_ADDRSTRLEN];
  if (::inet_ntop(AF_INET, &a, buf, sizeof buf) == nullptr) return String();
  return String(buf);
}

// On a little-endian machine these reverse the bytes, 0x01020304 becoming 0x04030201; on a
// big-endian one they change nothing.
uint32 netToHost32(uint32 value) { return ntohl(value); }
uint32 hostToNet32(uint32 value) { return htonl(value); }
uint16 netToHost16(uint16 value) { return ntohs(value); }
uint16 hostToNet16(uint16 value) { return htons(value); }

}  // namespace vorel::platform
