// CopyMsgUtil: the client's end of the COPY data stream, which runs on the connection's socket
// beside the HTTP traffic (outside HTTP and outside TLS) as frames of one type byte, a 4-byte
// big-endian length that counts itself, and a body.
//
//   COPY IN:  execute reads 'G' (recvCopyInResponse) -> sendCopyInData ... -> sendCopyInEndOfData
//             (sends 'c' or 'f', reads the server's 'C' or 'E')
//   COPY OUT: execute reads 'H' (recvCopyOutResponse) -> getCopyOutData until COPY_DONE ('c' 'C')
//             or COPY_FAIL ('f' 'E')
// The statement's outcome is then read with an ordinary fetch.
//
// COPY IN data is gathered into one send buffer (16384 bytes, grown when one frame needs more)
// and written in writes of at least 8192 bytes of whole frames. COPY OUT data of a large frame is
// read straight into a block that the caller's CopyBuffer takes over. With a read-ahead socket,
// small frames are taken from the socket in large pieces (what lies beyond the last frame is
// handed back to the socket for the HTTP client) and each is copied into the block the CopyBuffer
// holds already, or, for a driver, handed where it lies in the read-ahead block, which the
// CopyBuffer then keeps alive (getCopyOutDataInPlace).
//
// Every server frame is read whole: the length says how long its body is, whatever its type.
// The server may refuse a COPY IN while the client is still sending: its 'E' frame (with a text)
// then waits in the stream and stops the write that finds it; it is read at once (its text is
// kept, copyInRefused), the send that met it fails, later data is refused without being sent,
// and the end sends 'f' and expects no further answer (the 'E' was the server's last frame).
//
// Data and end frames are sent, and COPY OUT frames read, only while a COPY of that direction is
// under way (from its first frame to its end): anything else is refused before the stream is
// touched ("No COPY IN in progress", "No COPY OUT in progress").
//
// Failures raise TovoCopyException (framing) or the transport's exceptions (ConnectionClosed,
// NetworkException, LogicException) unchanged. A failure after bytes of the stream were read or
// sent leaves the stream out of step (streamOutOfStep): nothing more is sent or read on it, and
// the connection must not carry further calls. Refusals made before the stream is touched (a
// send buffer that cannot grow, no COPY buffer given) leave it in step. Used on the caller's
// thread only.
#ifndef VOREL_CORE_COPY_MSG_UTIL_H
#define VOREL_CORE_COPY_MSG_UTIL_H

#include <cstddef>
#include <cstring>

#include "base/exception.h"
#include "base/ptr.h"
#include "base/string.h"
#include "base/types.h"
#include "core/copy_buffer.h"
#include "net/sync_connection.h"

namespace vorel::platform {
class Socket;
}

namespace vorel::tovo {

// A failure of the COPY framing.
class TovoCopyException : public Exception {
 public:
  TovoCopyException(String const& msg) noexcept : Exception(msg) {}
  ~TovoCopyException() override {}
};

class CopyMsgUtil : public PtrInterface<CopyMsgUtil> {
 public:
  // The non-data results of getCopyOutData.
  enum CopyMsgType : int32 {
    COPY_DONE = -1,  // the COPY OUT data has ended
    COPY_FAIL = -2,  // the server abandoned the COPY OUT
  };

  static constexpr int32 kInitialCopyInBufferSize = 16384;
  // Pending whole frames are written once they reach this many bytes.
  static constexpr int32 kCopyInFlushSize = 8192;
  // A frame's header: its type byte and the 4-byte length (which counts itself) behind it.
  static constexpr uint32 kLengthFieldSize = 4;
  static constexpr uint32 kFrameHeaderSize = 1 + kLengthFieldSize;
  // Reading ahead pays for data frames below this size; larger ones are read straight into their
  // block.
  static constexpr uint32 kSmallFrame = 4096;

  // Over the connection's exact-length reader and writer; allocates the COPY IN send buffer.
  // Throws std::bad_alloc when it cannot.
  static Ptr<CopyMsgUtil> newInstance(Ptr<SyncConnection> dataConn);
  // The same, and COPY OUT frames are read ahead through readAhead, the socket dataConn runs on.
  static Ptr<CopyMsgUtil> newInstance(Ptr<SyncConnection> dataConn, Ptr<platform::Socket> readAhead);

  // The first frame after an accepted COPY IN statement: true for 'G' (read whole), false for
  // 'E' (read whole). Any other type byte raises "Error in recieving COPY In response" and is
  // left unread.
  bool recvCopyInResponse();
  // The same for COPY OUT with 'H'.
  bool recvCopyOutResponse();

  // One 'd' frame of buflen bytes (buffered); nothing for buflen 0 or below. "Fail to send COPY
  // IN message" when the server has refused the COPY (then or before); "Cannot allocate memory
  // for output buffer" when the frame does not fit a buffer that can be had.
  void sendCopyInData(char const* data, int32 buflen);
  // 'c' (isSuccess) or 'f', all pending frames flushed with it, then the server's answer ('C' or
  // 'E') read whole. After a refusal: 'f', and no answer is read.
  void sendCopyInEndOfData(bool isSuccess);
  // Reads the server's 'E' frame whole; err becomes its text (up to its first zero byte).
  void abortCopyInData(String& err);
  // The next COPY OUT frame: the number of data bytes now held by buffer, COPY_DONE or
  // COPY_FAIL. "Invalid buffer supplied for COPY Out" for an empty handle, before anything is
  // read.
  int32 getCopyOutData(Ptr<CopyBuffer> const& buffer) {
    if (buffer) {
      if (int32 const n = takeReadAheadFrame(*buffer)) return n;
    }
    return readCopyOutFrame(buffer);
  }
  // The same for a driver, which is given where the data are (data, with a zero byte behind
  // them): a data frame read ahead whole is handed in place, where it was received, and buffer
  // keeps the read-ahead block alive (it stays as it is until the next read into buffer or its
  // release); any other frame goes into buffer's array as getCopyOutData puts it there.
  int32 getCopyOutDataInPlace(Ptr<CopyBuffer> const& buffer, uint8_t*& data) {
    if (buffer) {
      if (int32 const n = takeReadAheadFrameInPlace(*buffer, data)) return n;
    }
    int32 const n = getCopyOutData(buffer);
    data = buffer->bytes();
    return n;
  }
  // The common cases of the two, for a COPY OUT of small frames, without a call of their own:
  // when the next frame is a data frame with data that lies whole in what was read ahead, it is
  // taken (copied into the buffer's block, or handed in place) and its size returned. Otherwise 0,
  // and nothing was read or changed. Throws std::bad_alloc (nothing read) when a copy needs a
  // block and none can be had.
  [[gnu::always_inline]] int32 takeReadAheadFrame(CopyBuffer& buffer) {
    uint32 const dataSize = dataFrameAhead();
    if (dataSize == 0) return 0;
    std::memcpy(buffer.blockFor(dataSize), readBlock_->bytes() + readStart_ + kFrameHeaderSize, dataSize);
    buffer.dataSizeIs(dataSize);
    readStart_ += kFrameHeaderSize + dataSize;
    startSaved_ = false;
    readAheadWanted_ = dataSize < kSmallFrame;
    return static_cast<int32>(dataSize);
  }
  [[gnu::always_inline]] int32 takeReadAheadFrameInPlace(CopyBuffer& buffer, uint8_t*& data) {
    uint32 const dataSize = dataFrameAhead();
    if (dataSize == 0) return 0;
    size_t const end = readStart_ + kFrameHeaderSize + dataSize;
    char* const bytes = readBlock_->bytes();
    // The zero byte goes behind the data: where the next frame's type byte lies (kept aside, for
    // reading that frame) or into the free room behind what was received. At the very end of the
    // block there is no room: the frame is copied.
    if (end == readBlock_->capacity()) return 0;
    buffer.inPlaceBlockIs(readBlock_);
    data = reinterpret_cast<uint8_t*>(bytes + readStart_ + kFrameHeaderSize);
    startSaved_ = end < readEnd_;
    if (startSaved_) savedType_ = bytes[end];
    bytes[end] = 0;
    readStart_ = end;
    readAheadWanted_ = dataSize < kSmallFrame;
    return static_cast<int32>(dataSize);
  }

  // Building blocks of the send buffer.
  bool putCopyMsgStart(char msg_type);
  bool putCopyRecord(char const* record, size_t len);
  bool putCopyMsgEnd();
  // Writes the pending whole frames. False when the write met the server's refusal (read by
  // then; the frames written are gone from the buffer).
  bool flushCopyInBuffer();
  // Grows the buffer (doubling, else in steps of 8192 bytes; never shrinking) to hold
  // bytes_needed bytes; "Cannot allocate memory for output buffer" when no 32-bit size or no
  // memory will do, the buffer and its content unchanged.
  bool checkCopyInBufferSpace(size_t bytes_needed);

  int32 copyInBufSize() const { return copyInBufSize_; }
  int32 copyInCount() const { return copyInCount_; }
  bool streamOutOfStep() const { return outOfStep_; }
  // The server refused the current COPY IN while it was being sent; its text.
  bool copyInRefused() const { return copyInRefused_; }
  String const& copyInRefusal() const { return copyInRefusal_; }

 private:
  CopyMsgUtil(Ptr<SyncConnection> dataConn, Ptr<platform::Socket> readAhead);
  ~CopyMsgUtil() override;

  // The big-endian length of the frame whose header starts at frame.
  static uint32 frameLength(char const* frame) {
    auto const* bytes = reinterpret_cast<unsigned char const*>(frame) + 1;
    return (uint32(bytes[0]) << 24) | (uint32(bytes[1]) << 16) | (uint32(bytes[2]) << 8) | uint32(bytes[3]);
  }

  // The data size of the next frame when it is a data frame with data that lies whole in what
  // was read ahead; 0 otherwise.
  uint32 dataFrameAhead() const {
    size_t const held = readEnd_ - readStart_;
    if (held <= kFrameHeaderSize || underway_ != Underway::Out || outOfStep_) return 0;
    char const* const next = readBlock_->bytes() + readStart_;
    uint32 const length = frameLength(next);
    // A data frame is 'd'.
    if ((startSaved_ ? savedType_ : next[0]) != 'd' || length <= kLengthFieldSize ||
        length - kLengthFieldSize > held - kFrameHeaderSize) {
      return 0;
    }
    return length - kLengthFieldSize;
  }
  // getCopyOutData for every frame that is not a data frame read ahead whole.
  int32 readCopyOutFrame(Ptr<CopyBuffer> const& buffer);
  bool recvCopyResponse(char expectedType, char const* failureText);
  // One frame header: the type byte and the length (at least 4, else failureText).
  char readType();
  uint32 readLength(char const* failureText);
  // Reads and drops the body of a frame of that length.
  void skipBody(uint32 length);
  // Reads the body of a frame of that length; the text up to its first zero byte.
  String readBodyText(uint32 length);
  // A COPY OUT data block of bodySize bytes (and the zero byte behind it), made with new[].
  uint8_t* readDataBlock(uint32 bodySize);
  // Exactly count bytes of the stream: first what was read ahead, then (reading ahead for a
  // COPY OUT of small frames) from the socket in large pieces, else with exact reads.
  void readIn(char* data, size_t count);
  // The bytes read ahead and not used go back to the socket, for whoever reads next.
  void handBackReadAhead();
  void endOfCopyOut();
  // After a write that stopped at the server's refusal having sent `sent` bytes of the pending
  // frames (a send cut short by a signal stops it inside one): sends the rest of them, so that the
  // frames reach the server whole, an end frame among them included.
  void completeCutWrite(int32 sent);
  void resetSendBuffer();
  // Raises a framing failure that leaves the stream out of step.
  [[noreturn]] void outOfStep(char const* text);

  Ptr<SyncConnection> dataConnP_;
  char* copyInBuffer_;
  int32 copyInBufSize_;
  int32 copyInCount_;
  int32 copyInMsgStart_;
  int32 copyInMsgEnd_;
  Ptr<platform::Socket> readAhead_;
  // What was read ahead: the bytes from readStart_ to readEnd_ of readBlock_ are the stream's
  // next. New bytes are read into the block only while no buffer holds rows in it. A row handed
  // in place has its zero byte where the next frame's type byte was: that byte is then kept in
  // savedType_ (startSaved_) and read from there.
  Ptr<ReadAheadBlock> readBlock_;
  size_t readStart_;
  size_t readEnd_;
  bool startSaved_;
  char savedType_;
  bool readingAhead_;
  bool readAheadWanted_;
  // The COPY whose first frame was read and whose end was not yet reached.
  enum class Underway { None, In, Out } underway_;
  bool outOfStep_;
  bool copyInRefused_;
  String copyInRefusal_;
};

}  // namespace vorel::tovo

#endif  // VOREL_CORE_COPY_MSG_UTIL_H
