// SyncConnection: blocking reads and writes of an exact number of bytes on a connected TCP
// socket, without TLS or framing, for the COPY stream that runs beside the HTTP traffic.
//
// It shares the connection's Socket with the HTTP client, so bytes that arrived behind an HTTP
// answer (the first COPY frame often travels in the same segment) are the first bytes readExact
// and peekChar see. It never closes the socket. Every failure is an exception
// (ConnectionClosed, NetworkException, LogicException, OutOfRange), never a short count.
// One thread at a time.
#ifndef VOREL_NET_SYNC_CONNECTION_H
#define VOREL_NET_SYNC_CONNECTION_H

#include "base/contiguous_buffer.h"
#include "base/ptr.h"
#include "base/string.h"
#include "base/types.h"
#include "net/ip_address.h"
#include "platform/socket.h"

namespace vorel {

class SyncConnection : public PtrInterface<SyncConnection> {
 public:
  enum Status { ACTIVE = 0, CLOSED = 1 };
  enum ShutdownMode { ShutdownRead = 0, ShutdownWrite = 1, ShutdownReadWrite = 2 };

  // On the connection's shared socket (the form to use when the HTTP client runs on it too).
  static Ptr<SyncConnection> getInstance(Ptr<platform::Socket> socket);
  // On a bare descriptor that its owner closes. InvalidArgument "SyncConnection:248" when
  // negative.
  static Ptr<SyncConnection> getInstance(int sock);

  int socket() const { return sockNum_; }
  String remoteAddress() const { return remoteAddress_; }
  void remoteAddressIs(String remoteAddress) { remoteAddress_ = remoteAddress; }
  Status status() const { return status_; }

  // Exactly count bytes; ConnectionClosed "Connection Closed Unexpectedly" when the peer closes
  // first (the bytes received stay in buf).
  sizeb readExact(char* buf, sizeb count);
  // The next incoming byte, left in the stream; waits for one.
  char peekChar();
  // Exactly count bytes. After every send it looks at the bytes already received, without
  // waiting: a pending error frame ('E' with a non-empty body) stops the write with
  // ConnectionClosed "SyncConnection:239" and stays unread.
  sizeb writeExact(char const* buf, sizeb count);
  // How many bytes the last writeExact sent, also when it stopped early (a send cut short by a
  // signal can stop it inside what the caller meant to send whole).
  sizeb bytesWritten() const { return bytesWritten_; }
  // With a COPY frame at the head of the stream: its 32-bit big-endian length (bytes 1-4) minus
  // 4, in unsigned arithmetic. Consumes nothing; waits until the 5 bytes are there.
  uint32 getErrMsgLen();

  // readExact into the start of the buffer; OutOfRange "SyncConnection:275" when count exceeds
  // its size.
  void read(Ptr<ContiguousBuffer> destinationBufferP, sizeb count);
  // writeExact of num bytes at index; OutOfRange "SyncConnection:286" unless the range lies
  // inside the buffer.
  void write(Ptr<ContiguousBuffer> sourceBufferP, sizeb index, sizeb num);

  // Shuts one or both directions down; a socket that is not connected is quietly accepted.
  void shutdown(ShutdownMode mode);
  // Marks the connection CLOSED; the socket stays open for its owner.
  void close() { status_ = CLOSED; }

  // A TCP socket connected to serverIp:serverPort, bound to localIp first unless it is 0.0.0.0,
  // with keep-alive on. IoException "SyncConnection:59" (socket) / "SyncConnection:106"
  // (connect), NetworkException "SyncConnection:74" (bind).
  static int32 clientSocket(IpAddress const& serverIp, uint16 serverPort, IpAddress const& localIp);

 private:
  SyncConnection(Ptr<platform::Socket> socket, int sockNum);
  ~SyncConnection() override {}

  // Looks at the bytes already received for a pending error frame.
  void checkPeerErrorNotice();

  String remoteAddress_;
  int const sockNum_;
  Ptr<platform::Socket> const socket_;
  Status status_;
  sizeb bytesWritten_ = 0;
};

}  // namespace vorel

#endif  // VOREL_NET_SYNC_CONNECTION_H
