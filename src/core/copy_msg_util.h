// CopyMsgUtil: the client's end of the COPY data stream, which runs on the connection's socket
// beside the HTTP traffic (outside HTTP and outside TLS) as frames of one type byte, a 4-byte
// big-endian length that counts itself, and a body.
//
// After the sovan has accepted a COPY statement its first frame says whether the COPY goes on:
// 'G' (COPY IN) or 'H' (COPY OUT) with the column formats, or 'E' when it refused.
//
// Framing failures raise TovoCopyException; socket failures raise the transport's exceptions
// (ConnectionClosed, NetworkException, LogicException) unchanged. Used on the caller's thread.
#ifndef VOREL_CORE_COPY_MSG_UTIL_H
#define VOREL_CORE_COPY_MSG_UTIL_H

#include "base/exception.h"
#include "base/ptr.h"
#include "base/string.h"
#include "base/types.h"
#include "net/sync_connection.h"

namespace vorel::tovo {

// A failure of the COPY framing.
class TovoCopyException : public Exception {
 public:
  TovoCopyException(String const& msg) noexcept : Exception(msg) {}
  ~TovoCopyException() override {}
};

class CopyMsgUtil : public PtrInterface<CopyMsgUtil> {
 public:
  static constexpr int32 kInitialCopyInBufferSize = 16384;

  // Over the connection's exact-length reader and writer; allocates the COPY IN send buffer.
  // Throws std::bad_alloc when it cannot.
  static Ptr<CopyMsgUtil> newInstance(Ptr<SyncConnection> dataConn);

  // The first frame after an accepted COPY IN statement: true for 'G' (read whole), false for
  // 'E' (header read). Any other type byte raises "Error in recieving COPY In response" and is
  // left unread.
  bool recvCopyInResponse();
  // The same for COPY OUT with 'H'.
  bool recvCopyOutResponse();

  int32 copyInBufSize() const { return copyInBufSize_; }
  int32 copyInCount() const { return copyInCount_; }

 private:
  explicit CopyMsgUtil(Ptr<SyncConnection> dataConn);
  ~CopyMsgUtil() override;

  bool recvCopyResponse(char expectedType, char const* failureText);

  Ptr<SyncConnection> dataConnP_;
  char* copyInBuffer_;
  int32 copyInBufSize_;
  int32 copyInCount_;
  int32 copyInMsgStart_;
  int32 copyInMsgEnd_;
};

}  // namespace vorel::tovo

#endif  // VOREL_CORE_COPY_MSG_UTIL_H
