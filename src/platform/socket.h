// Socket: the one object that owns a connected socket descriptor.
//
// Every user of a connection (the HTTP client, its TLS layer, the exact-length reader of the COPY
// stream and the connection itself) holds the same Socket, so that
// - the descriptor is closed exactly once, and nothing reads, writes or closes the number after
//   that (calls on a closed Socket fail with EBADF without reaching the system; Linux hands a
//   closed number to the next open at once);
// - whoever layers TLS over the socket registers a hook that shuts TLS down and frees it before
//   the descriptor closes;
// - bytes one reader received beyond what it needed are handed back with unread() and are the
//   first bytes the next recv (of any user) returns: nothing received is lost.
//
// Results follow the system calls: a count, or -1 with the error number in errno. Not locked:
// one thread at a time.
#ifndef VOREL_PLATFORM_SOCKET_H
#define VOREL_PLATFORM_SOCKET_H

#include <cerrno>
#include <functional>
#include <string>

#include "base/ptr.h"
#include "base/types.h"
#include "platform/socket_ops.h"

namespace vorel::platform {

class Socket : public PtrInterface<Socket> {
 public:
  // Takes over a descriptor (0 or above); the Socket closes it.
  static Ptr<Socket> newInstance(int fd, SocketOps& ops = SocketOps::system());
  // Uses a descriptor that its owner closes: close() only marks this object closed. For code
  // that is handed a bare descriptor number; sharing the owner's Socket is preferred.
  static Ptr<Socket> newUnowned(int fd, SocketOps& ops = SocketOps::system());

  int fd() const { return fd_; }
  bool isClosed() const { return closed_; }
  SocketOps& ops() const { return ops_; }

  // Sends with MSG_NOSIGNAL. (Inline, as is recv's common case: once per message each.)
  ssize_t send(void const* data, size_t len) {
    if (failIfClosed()) return -1;
    return ops_.send(fd_, data, len);
  }
  // Receives, serving bytes handed back by unread() first. recvFlags are RecvFlags. A consuming
  // receive with bytes held back returns only those, without a system call; a peek sees the
  // held bytes followed by what the system has.
  ssize_t recv(void* buf, size_t len, int recvFlags = RecvDefault) {
    if (!closed_ && heldBackBytes() == 0) return ops_.recv(fd_, buf, len, recvFlags);
    return recvClosedOrHeldBack(buf, len, recvFlags);
  }
  // Puts bytes back in front of the incoming stream.
  void unread(char const* data, size_t len);
  size_t heldBackBytes() const { return heldBack_.size() - heldBackStart_; }

  int shutdown(ShutdownHow how);
  int setKeepAlive(int value);
  int setNoDelay(int value);
  int localAddress(Ipv4SocketAddress& address) const;
  int peerAddress(Ipv4SocketAddress& address) const;
  // True when nothing is held back and the peer has closed (SocketOps::peerHasClosed); false on
  // a closed Socket.
  bool peerHasClosed() const;

  // Runs before the descriptor closes (once); replaces an earlier hook; an empty function
  // removes it.
  void beforeCloseIs(std::function<void()> hook) { beforeClose_ = std::move(hook); }

  // Runs the hook, shuts both directions down and closes the descriptor, ignoring both results.
  // Later calls do nothing.
  void close();

 private:
  Socket(int fd, SocketOps& ops, bool owned);
  ~Socket() override;

  // Sets errno to EBADF and answers true when closed.
  bool failIfClosed() const {
    if (!closed_) return false;
    errno = EBADF;
    return true;
  }
  // recv on a closed Socket or with bytes held back.
  ssize_t recvClosedOrHeldBack(void* buf, size_t len, int recvFlags);

  int fd_;
  bool closed_;
  bool const owned_;
  SocketOps& ops_;
  std::function<void()> beforeClose_;
  std::string heldBack_;
  size_t heldBackStart_;
};

}  // namespace vorel::platform

#endif  // VOREL_PLATFORM_SOCKET_H
