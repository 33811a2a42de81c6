// The socket system calls of the operating system behind one replaceable interface.
//
// Every call has the POSIX contract: a failed call returns -1 and leaves its error number in
// errno (name resolution answers as the resolver does, see resolveIpv4). The library goes
// through SocketOps::system(); tests substitute a FakeSocketOps (platform/fake_socket.h) to
// inject interrupted calls and split transfers on a real socket.
#ifndef VOREL_PLATFORM_SOCKET_OPS_H
#define VOREL_PLATFORM_SOCKET_OPS_H

#include <cstddef>

#include <sys/types.h>

#include "base/string.h"
#include "base/types.h"

namespace vorel::platform {

// An IPv4 socket address: the address in network byte order (first octet in the
// lowest-addressed byte) and the port in host byte order.
struct Ipv4SocketAddress {
  uint32 addressNet = 0;
  uint16 portHost = 0;
};

// Flags of recv, in the platform's own encoding.
enum RecvFlags : int {
  RecvDefault = 0,
  RecvPeek = 1,      // look without consuming
  RecvDontWait = 2,  // do not block: fail with EAGAIN when nothing is there
  RecvWaitAll = 4,   // block until the whole count is there (or the peer closed)
};

// The how-argument of shutdown.
enum ShutdownHow : int { ShutdownReceive = 0, ShutdownSend = 1, ShutdownBoth = 2 };

class SocketOps {
 public:
  virtual ~SocketOps() {}

  // A new IPv4 TCP stream socket.
  virtual int tcpSocket();
  virtual int bind(int fd, Ipv4SocketAddress const& address);
  virtual int connect(int fd, Ipv4SocketAddress const& address);
  // Always sends with MSG_NOSIGNAL: a peer that has gone gives EPIPE, never SIGPIPE.
  virtual ssize_t send(int fd, void const* data, size_t len);
  virtual ssize_t recv(int fd, void* buf, size_t len, int recvFlags);
  virtual int shutdown(int fd, ShutdownHow how);
  virtual int close(int fd);
  // SO_KEEPALIVE at SOL_SOCKET, to the int value.
  virtual int setKeepAlive(int fd, int value);
  // TCP_NODELAY at IPPROTO_TCP, to the int value.
  virtual int setNoDelay(int fd, int value);
  virtual int localAddress(int fd, Ipv4SocketAddress& address);
  virtual int peerAddress(int fd, Ipv4SocketAddress& address);
  // True when the peer has shut its sending side down or the connection has failed (a
  // non-waiting poll for POLLRDHUP, POLLHUP or POLLERR).
  virtual bool peerHasClosed(int fd);
  // Resolves host (a name or a dotted IPv4 address) with the decimal port as the service,
  // asking only for IPv4 stream addresses, and gives the first address found (the port as the
  // resolver returns it). 0 on success; otherwise the resolver's non-zero code (getaddrinfo's
  // EAI_ values, not an errno; EAI_FAMILY when the first address is not IPv4) and address is
  // left as it was.
  virtual int resolveIpv4(char const* host, uint16 port, Ipv4SocketAddress& address);

  // The process's one instance of the real calls.
  static SocketOps& system();
};

// The text of an error number, from the thread-safe strerror_r.
String errorText(int errorNumber);

// The numbers-and-dots conversion of inet_addr; INADDR_NONE (0xFFFFFFFF) when it fails.
uint32 inetAddr(char const* text);
// Dotted-decimal text of an address in network byte order, as inet_ntoa writes it.
String inetNtoa(uint32 addressNet);

uint32 netToHost32(uint32 value);
uint32 hostToNet32(uint32 value);
uint16 netToHost16(uint16 value);
uint16 hostToNet16(uint16 value);

}  // namespace vorel::platform

#endif  // VOREL_PLATFORM_SOCKET_OPS_H
