/*
 * Puts scripted faults in front of the real socket calls. The queueing methods append error
 * numbers, and send and recv take one from the front of their queue before they may reach
 * SocketOps. Counters rise first, so injected failures count as calls too.
 */
#include "platform/fake_socket.h"

#include <cerrno>

namespace vorel::platform {

void FakeSocketOps::failNextRecv(int errorNumber, int times) {
  for (int i = 0; i < times; ++i) recvErrors_.push_back(errorNumber);
}

void FakeSocketOps::failNextPeek(int errorNumber, int times) {
  for (int i = 0; i < times; ++i) peekErrors_.push_back(errorNumber);
}

void FakeSocketOps::failNextSend(int errorNumber, int times) {
  for (int i = 0; i < times; ++i) sendErrors_.push_back(errorNumber);
}

ssize_t FakeSocketOps::send(int fd, void const* data, size_t len) {
  ++sendCalls_;
  if (!sendErrors_.empty()) {
    int err = sendErrors_.front();
    sendErrors_.pop_front();
    // A queued 0 uses up its place and lets the call through: passNextSends(2) then
    // failNextSend(EINTR) queues 0, 0, EINTR, so the third send fails.
    if (err != 0) {
      errno = err;
      return -1;
    }
  }
  if (maxSendChunk_ != 0 && len > maxSendChunk_) len = maxSendChunk_;
  return SocketOps::send(fd, data, len);
}

ssize_t FakeSocketOps::recv(int fd, void* buf, size_t len, int recvFlags) {
  bool peek = (recvFlags & RecvPeek) != 0;
  std::deque<int>& errors = peek ? peekErrors_ : recvErrors_;
  ++(peek ? peekCalls_ : recvCalls_);
  if (!errors.empty()) {
    int err = errors.front();
    errors.pop_front();
    if (err != 0) {
      errno = err;
      return -1;
    }
  }
  // Only consuming receives are shortened; a peek keeps its full length.
  if (!peek && maxRecvChunk_ != 0 && len > maxRecvChunk_) len = maxRecvChunk_;
  return SocketOps::recv(fd, buf, len, recvFlags);
}

int FakeSocketOps::close(int fd) {
  ++closeCalls_;
  return SocketOps::close(fd);
}

}  // namespace vorel::platform
