/*
 * Moves exact byte counts over a connected blocking socket by looping on partial receives and
 * sends, and turns each failed call into an exception. Reads and peeks go through the shared
 * Socket, and each send in a write is followed by a look at the incoming bytes, so a notice from
 * the peer can end a long write early. Marking the connection CLOSED blocks further reads, peeks
 * and writes but leaves the socket itself alone. A separate static helper opens a connected
 * descriptor, which the caller then owns.
 */
#include "net/sync_connection.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include "base/assert.h"
#include "base/exception.h"
#include "platform/socket_ops.h"

namespace vorel {

namespace {

// Stands as the remote address until remoteAddressIs replaces it.
char const kNoRemoteAddress[] = "No remote address available.";
char const kConnectionClosedUnexpectedly[] = "Connection Closed Unexpectedly";
char const kKeepAliveFailed[] = "Failed to set keepalive option: ";

// The counts handed to one socket call stay within a 32-bit int.
size_t callCount(sizeb left) { return static_cast<size_t>(std::min<sizeb>(left, INT_MAX)); }

}  // namespace

Ptr<SyncConnection> SyncConnection::getInstance(Ptr<platform::Socket> socket) {
  if (!socket) throw InvalidArgument(String("SyncConnection:248"));
  return Ptr<SyncConnection>(new SyncConnection(socket, socket->fd()));
}

// Wraps the descriptor in an unowned Socket, so the caller must keep it open while this object is
// in use and close it afterwards.
Ptr<SyncConnection> SyncConnection::getInstance(int sock) {
  if (sock < 0) throw InvalidArgument(String("SyncConnection:248"));
  return Ptr<SyncConnection>(new SyncConnection(platform::Socket::newUnowned(sock), sock));
}

SyncConnection::SyncConnection(Ptr<platform::Socket> socket, int sockNum)
    : remoteAddress_(kNoRemoteAddress), sockNum_(sockNum), socket_(socket), status_(ACTIVE) {
  // Catches a Socket whose fd() is negative, which the Socket overload of getInstance does not
  // test.
  if (sockNum_ < 0) throw InvalidArgument(String("SyncConnection:248"));
}

// A count of 0 returns without touching the socket, though a CLOSED connection still throws.
sizeb SyncConnection::readExact(char* buf, sizeb count) {
  if (status_ == CLOSED) throw LogicException(String("SyncConnection:119"));
  sizeb index = 0;
  while (index < count) {
    ssize_t received = socket_->recv(buf + index, callCount(count - index));
    if (received > 0) {
      index += static_cast<sizeb>(received);
    } else if (received == 0) {
      throw ConnectionClosed(String(kConnectionClosedUnexpectedly));
    } else if (errno != EINTR) {
      throw NetworkException(String("SyncConnection:158"));
    }
  }
  VOREL_ASSERT(index == count);
  return count;
}

char SyncConnection::peekChar() {
  if (status_ == CLOSED) throw LogicException(String("SyncConnection:174"));
  for (;;) {
    char c = 0;
    ssize_t received = socket_->recv(&c, 1, platform::RecvPeek);
    if (received == 1) return c;
    if (received == 0) throw ConnectionClosed(String("SyncConnection:197"));
    if (errno != EINTR) throw NetworkException(String("SyncConnection:207"));
  }
}

uint32 SyncConnection::getErrMsgLen() {
  for (;;) {
    unsigned char head[5];
    ssize_t received = socket_->recv(head, sizeof head, platform::RecvPeek | platform::RecvWaitAll);
    if (received == 5) {
      // Each byte is widened to uint32 before the shift, so a high byte of 0x80 or more cannot
      // reach a sign bit. Bytes 1-4 of 00 00 00 2A give 42, and the result is 38.
      uint32 lengthField = (uint32(head[1]) << 24) | (uint32(head[2]) << 16) | (uint32(head[3]) << 8) | uint32(head[4]);
      return lengthField - 4u;
    }
    if (received == 0) throw ConnectionClosed(String("SyncConnection:340"));
    if (received < 0) {
      if (errno == EINTR) continue;
      throw NetworkException(String("SyncConnection:349"));
    }
    // Fewer than 5 bytes: the wait was cut short. A peer that closed before completing the
    // frame would give the same short count forever.
    if (socket_->ops().peerHasClosed(socket_->fd())) throw ConnectionClosed(String("SyncConnection:340"));
  }
}

// An 'E' makes getErrMsgLen wait for the rest of the 5-byte head, so this can block briefly
// despite RecvDontWait. Any other first byte, or an 'E' frame with an empty body, lets the write
// go on.
void SyncConnection::checkPeerErrorNotice() {
  char c = 0;
  ssize_t received = socket_->recv(&c, 1, platform::RecvPeek | platform::RecvDontWait);
  if (received == 1) {
    if (c == 'E' && getErrMsgLen() != 0) throw ConnectionClosed(String("SyncConnection:239"));
    return;
  }
  if (received == 0) throw ConnectionClosed(String("SyncConnection:197"));
  // Nothing received yet (EAGAIN) or an interrupted peek: nothing to report. Any other failure
  // shows in the send itself.
}

sizeb SyncConnection::writeExact(char const* buf, sizeb count) {
  // Reset before the status check, so a call refused as CLOSED reports 0 and not the previous
  // count.
  bytesWritten_ = 0;
  if (status_ == CLOSED) throw LogicException(String("SyncConnection:221"));
  sizeb index = 0;
  while (index < count) {
    ssize_t sent = socket_->send(buf + index, callCount(count - index));
    // Saved at once, because the peek in checkPeerErrorNotice may overwrite errno.
    int sendErrno = errno;
    // Counted before the look at the incoming bytes, which may stop the write.
    if (sent > 0) index += static_cast<sizeb>(sent);
    bytesWritten_ = index;
    // Runs after a failed send too, so a pending error frame or a close by the peer is reported
    // ahead of the send's own error.
    checkPeerErrorNotice();
    if (sent < 0 && sendErrno == EPIPE) throw ConnectionClosed(String("SyncConnection:254"));
    if (sent < 0 && sendErrno != EINTR) throw NetworkException(String("SyncConnection:262"));
  }
  VOREL_ASSERT(index == count);
  return count;
}

void SyncConnection::read(Ptr<ContiguousBuffer> destinationBufferP, sizeb count) {
  if (count > destinationBufferP->size()) throw OutOfRange(String("SyncConnection:275"));
  readExact(reinterpret_cast<char*>(destinationBufferP->bytes()), count);
}

void SyncConnection::write(Ptr<ContiguousBuffer> sourceBufferP, sizeb index, sizeb num) {
  sizeb size = sourceBufferP->size();
  // Subtracting avoids an overflow in index + num, and the first test keeps size - index positive.
  // With size 10 and index 8, num 2 passes and 3 throws. An index equal to size is refused even
  // when num is 0.
  if (index >= size || num > size - index) throw OutOfRange(String("SyncConnection:286"));
  writeExact(reinterpret_cast<char const*>(sourceBufferP->bytes()) + index, num);
}

// Leaves status_ unchanged, so later reads and writes still reach the socket and meet its result
// there.
void SyncConnection::shutdown(ShutdownMode mode) {
  platform::ShutdownHow how = mode == ShutdownRead    ? platform::ShutdownReceive
                              : mode == ShutdownWrite ? platform::ShutdownSend
                                                      : platform::ShutdownBoth;
  if (socket_->shutdown(how) != 0 && errno != ENOTCONN) throw NetworkException(String("SyncConnection:310"));
}

int32 SyncConnection::clientSocket(IpAddress const& serverIp, uint16 serverPort, IpAddress const& localIp) {
  platform::SocketOps& ops = platform::SocketOps::system();
  platform::Ipv4SocketAddress server;
  server.addressNet = serverIp.numericRepNet();
  server.portHost = serverPort;
  int sock = ops.tcpSocket();
  if (sock < 0) throw IoException(String("SyncConnection:59"));
  if (localIp != IpAddress()) {
    platform::Ipv4SocketAddress local;
    local.addressNet = localIp.numericRepNet();
    // Port 0 lets the system pick a free local port; only the address is fixed.
    local.portHost = 0;
    if (ops.bind(sock, local) != 0) {
      // Nothing else holds the descriptor yet, so it must be closed here before the throw or it
      // would leak.
      ops.close(sock);
      throw NetworkException(String("SyncConnection:74"));
    }
  }
  if (ops.setKeepAlive(sock, 1) != 0) {
    int err = errno;
    VOREL_ASSERT(false) << kKeepAliveFailed << platform::errorText(err);
  }
  if (ops.connect(sock, server) != 0) {
    ops.close(sock);
    throw IoException(String("SyncConnection:106"));
  }
  return sock;
}

}  // namespace vorel
