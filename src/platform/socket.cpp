/*
 * Puts a closed check and a store of handed-back bytes in front of the SocketOps calls. unread()
 * fills the store, and receives drain it before they consume more from the system. close() runs
 * the hook first, then gives up the descriptor and drops the store.
 */
#include "platform/socket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/assert.h"

namespace vorel::platform {

Ptr<Socket> Socket::newInstance(int fd, SocketOps& ops) { return Ptr<Socket>(new Socket(fd, ops, true)); }

Ptr<Socket> Socket::newUnowned(int fd, SocketOps& ops) { return Ptr<Socket>(new Socket(fd, ops, false)); }

// A negative descriptor starts out closed, so calls on it fail with EBADF and close() does
// nothing.
Socket::Socket(int fd, SocketOps& ops, bool owned)
    : fd_(fd), closed_(fd < 0), owned_(owned), ops_(ops), heldBackStart_(0) {}

Socket::~Socket() { close(); }

ssize_t Socket::recvClosedOrHeldBack(void* buf, size_t len, int recvFlags) {
  if (failIfClosed()) return -1;
  size_t held = heldBackBytes();
  if (held == 0 || len == 0) return ops_.recv(fd_, buf, len, recvFlags);
  size_t fromHeld = std::min(held, len);
  std::memcpy(buf, heldBack_.data() + heldBackStart_, fromHeld);
  if (!(recvFlags & RecvPeek)) {
    // Moving the start avoids shifting the rest on each read: with 5 bytes held, reads of 2 and 3
    // take it to 2, then 5, where the store is emptied.
    heldBackStart_ += fromHeld;
    if (heldBackStart_ == heldBack_.size()) {
      heldBack_.clear();
      heldBackStart_ = 0;
    }
    return static_cast<ssize_t>(fromHeld);
  }
  if (fromHeld == len) return static_cast<ssize_t>(len);
  // A peek for more than is held: add what the system has, without waiting unless the caller
  // asked to wait for the whole count.
  int flags = recvFlags;
  if (!(flags & RecvWaitAll)) flags |= RecvDontWait;
  // The held bytes already make this peek a success, so a failure of the extra look must not show
  // in errno.
  int savedErrno = errno;
  ssize_t more = ops_.recv(fd_, static_cast<char*>(buf) + fromHeld, len - fromHeld, flags);
  errno = savedErrno;
  return static_cast<ssize_t>(fromHeld) + (more > 0 ? more : 0);
}

void Socket::unread(char const* data, size_t len) {
  if (len == 0) return;
  // The consumed front goes first, so the new bytes land directly before the unread ones: with
  // "ab" of "abcde" consumed, unread("b") leaves "bcde".
  heldBack_.erase(0, heldBackStart_);
  heldBackStart_ = 0;
  heldBack_.insert(0, data, len);
}

int Socket::shutdown(ShutdownHow how) {
  if (failIfClosed()) return -1;
  return ops_.shutdown(fd_, how);
}

int Socket::setKeepAlive(int value) {
  if (failIfClosed()) return -1;
  return ops_.setKeepAlive(fd_, value);
}

int Socket::setNoDelay(int value) {
  if (failIfClosed()) return -1;
  return ops_.setNoDelay(fd_, value);
}

int Socket::localAddress(Ipv4SocketAddress& address) const {
  if (failIfClosed()) return -1;
  return ops_.localAddress(fd_, address);
}

int Socket::peerAddress(Ipv4SocketAddress& address) const {
  if (failIfClosed()) return -1;
  return ops_.peerAddress(fd_, address);
}

bool Socket::peerHasClosed() const {
  // Held bytes are still to be read, so the stream has not ended for the reader yet.
  if (closed_ || heldBackBytes() != 0) return false;
  return ops_.peerHasClosed(fd_);
}

void Socket::close() {
  if (closed_) return;
  if (beforeClose_) {
    // Taken out before it runs so that it cannot run twice; closed_ is still false, so the hook
    // can still send.
    std::function<void()> hook = std::move(beforeClose_);
    beforeClose_ = nullptr;
    hook();
  }
  closed_ = true;
  if (owned_) {
    // Keeps the error of an earlier failed call readable after the clean-up.
    int savedErrno = errno;
    ops_.shutdown(fd_, ShutdownBoth);
    ops_.close(fd_);
    errno = savedErrno;
  }
  fd_ = -1;
  heldBack_.clear();
  heldBackStart_ = 0;
}

}  // namespace vorel::platform
