// FakeSocketOps: the real socket calls with faults injected, for tests.
//
// Calls go to the system as SocketOps does, except that
// - an error queued with failNextRecv / failNextSend is returned (with errno set) by the next
//   receive or send instead of the real call (a queued 0 lets one call through);
// - receives and sends can be cut to at most a given number of bytes per call, so a peer's
//   answer arrives split at every byte;
// - every receive, peek and send is counted.
#ifndef VOREL_PLATFORM_FAKE_SOCKET_H
#define VOREL_PLATFORM_FAKE_SOCKET_H

#include <cstddef>
#include <deque>

#include "platform/socket_ops.h"

namespace vorel::platform {

class FakeSocketOps : public SocketOps {
 public:
  // The next `times` consuming receives (peeks pass) fail with errorNumber.
  void failNextRecv(int errorNumber, int times = 1);
  // The next `times` peeks fail with errorNumber.
  void failNextPeek(int errorNumber, int times = 1);
  void failNextSend(int errorNumber, int times = 1);
  // The next `count` sends (or consuming receives) go to the system before the errors queued
  // after this call take effect.
  void passNextSends(int count) { failNextSend(0, count); }
  void passNextRecvs(int count) { failNextRecv(0, count); }
  // 0: no limit.
  void maxRecvChunkIs(size_t bytes) { maxRecvChunk_ = bytes; }
  void maxSendChunkIs(size_t bytes) { maxSendChunk_ = bytes; }

  size_t recvCalls() const { return recvCalls_; }
  size_t peekCalls() const { return peekCalls_; }
  size_t sendCalls() const { return sendCalls_; }
  size_t closeCalls() const { return closeCalls_; }
  void resetCounts() { recvCalls_ = peekCalls_ = sendCalls_ = closeCalls_ = 0; }

  ssize_t send(int fd, void const* data, size_t len) override;
  ssize_t recv(int fd, void* buf, size_t len, int recvFlags) override;
  int close(int fd) override;

 private:
  std::deque<int> recvErrors_;
  std::deque<int> peekErrors_;
  std::deque<int> sendErrors_;
  size_t maxRecvChunk_ = 0;
  size_t maxSendChunk_ = 0;
  size_t recvCalls_ = 0;
  size_t peekCalls_ = 0;
  size_t sendCalls_ = 0;
  size_t closeCalls_ = 0;
};

}  // namespace vorel::platform

#endif  // VOREL_PLATFORM_FAKE_SOCKET_H
