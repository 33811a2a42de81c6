#include "core/copy_msg_util.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "core/copy_buffer.h"
#include "platform/socket.h"

namespace vorel::tovo {

namespace {

constexpr char kCopyInResponseError[] = "Error in recieving COPY In response";
constexpr char kCopyOutResponseError[] = "Error in recieving COPY Out response";
constexpr char kCannotAllocate[] = "Cannot allocate memory for output buffer";
constexpr char kFailToSend[] = "Fail to send COPY IN message";
constexpr char kInvalidCopyInLength[] = "Invalid COPY IN message length";
constexpr char kInvalidCopyInType[] = "Invalid COPY IN message type";
constexpr char kInvalidCopyOutBuffer[] = "Invalid buffer supplied for COPY Out";
constexpr char kInvalidCopyType[] = "Invalid COPY message type";
constexpr char kInvalidCopyOutLength[] = "Invalid COPY Out message length";
constexpr char kExpectingCommandDone[] = "Invalid message recieved when expecting CommandDone";
constexpr char kInvalidCopyDoneLength[] = "Invalid COPY Done message length";
constexpr char kExpectingCopyError[] = "Invalid COPY message recieved expecting CopyError";
constexpr char kInvalidCopyLength[] = "Invalid COPY message length";
// Frames sent or awaited outside the COPY they belong to would put the stream out of step, or
// wait for frames that never come.
constexpr char kNoCopyIn[] = "No COPY IN in progress";
constexpr char kNoCopyOut[] = "No COPY OUT in progress";

// What SyncConnection::writeExact raises when it finds the server's error frame (with a text)
// waiting after a send: the bytes of that send went out, the frame is still unread.
constexpr char kPendingServerError[] = "SyncConnection:239";

constexpr char kCopyInResponse = 'G';
constexpr char kCopyOutResponse = 'H';
constexpr char kErrorFrame = 'E';
constexpr char kDataFrame = 'd';
constexpr char kDoneFrame = 'c';
constexpr char kFailFrame = 'f';
constexpr char kCommandDoneFrame = 'C';

// The length of a 'G' or 'H' frame without its column codes: the length field itself, the format
// byte and the column count.
constexpr uint32 kCopyResponseFixedLength = 7;
// The steps of the send buffer's second growth rule.
constexpr int64 kGrowthStep = 8192;
// How much of the socket's input one read-ahead takes.
constexpr size_t kReadAheadSize = 64 * 1024;
// A data block is made whole at once up to this size; a larger one grows as its bytes arrive, so
// that a length far past what the server sends costs no memory it does not fill.
constexpr uint32 kWholeBlockSize = 1 << 20;

uint16 bigEndian16(unsigned char const* bytes) { return static_cast<uint16>((bytes[0] << 8) | bytes[1]); }
uint32 bigEndian32(unsigned char const* bytes) {
  return (uint32(bytes[0]) << 24) | (uint32(bytes[1]) << 16) | (uint32(bytes[2]) << 8) | uint32(bytes[3]);
}
void putBigEndian32(char* at, uint32 value) {
  at[0] = static_cast<char>(value >> 24);
  at[1] = static_cast<char>(value >> 16);
  at[2] = static_cast<char>(value >> 8);
  at[3] = static_cast<char>(value);
}

}  // namespace

Ptr<CopyMsgUtil> CopyMsgUtil::newInstance(Ptr<SyncConnection> dataConn) {
  return Ptr<CopyMsgUtil>(new CopyMsgUtil(std::move(dataConn), nullptr));
}

Ptr<CopyMsgUtil> CopyMsgUtil::newInstance(Ptr<SyncConnection> dataConn, Ptr<platform::Socket> readAhead) {
  return Ptr<CopyMsgUtil>(new CopyMsgUtil(std::move(dataConn), std::move(readAhead)));
}

CopyMsgUtil::CopyMsgUtil(Ptr<SyncConnection> dataConn, Ptr<platform::Socket> readAhead)
    : dataConnP_(std::move(dataConn)),
      copyInBuffer_(static_cast<char*>(std::malloc(kInitialCopyInBufferSize))),
      copyInBufSize_(kInitialCopyInBufferSize),
      copyInCount_(0),
      copyInMsgStart_(0),
      copyInMsgEnd_(0),
      readAhead_(std::move(readAhead)),
      readStart_(0),
      readEnd_(0),
      startSaved_(false),
      savedType_(0),
      readingAhead_(false),
      readAheadWanted_(true),
      underway_(Underway::None),
      outOfStep_(false),
      copyInRefused_(false) {
  if (copyInBuffer_ == nullptr) throw std::bad_alloc();
}

CopyMsgUtil::~CopyMsgUtil() { std::free(copyInBuffer_); }

void CopyMsgUtil::outOfStep(char const* text) {
  outOfStep_ = true;
  throw TovoCopyException(text);
}

// ---- Reading frames ---------------------------------------------------------------------------------

char CopyMsgUtil::readType() {
  char type = 0;
  readIn(&type, 1);
  return type;
}

uint32 CopyMsgUtil::readLength(char const* failureText) {
  unsigned char length[kLengthFieldSize];
  readIn(reinterpret_cast<char*>(length), sizeof length);
  uint32 const value = bigEndian32(length);
  if (value < kLengthFieldSize) outOfStep(failureText);
  return value;
}

void CopyMsgUtil::skipBody(uint32 length) {
  char chunk[512];
  for (uint32 left = length - kLengthFieldSize; left > 0;) {
    uint32 const take = std::min<uint32>(left, sizeof chunk);
    readIn(chunk, take);
    left -= take;
  }
}

String CopyMsgUtil::readBodyText(uint32 length) {
  std::string body(length - kLengthFieldSize, '\0');
  if (!body.empty()) readIn(body.data(), body.size());
  std::size_t const zero = body.find('\0');
  if (zero != std::string::npos) body.resize(zero);
  return String(body);
}

void CopyMsgUtil::readIn(char* data, size_t count) {
  size_t const held = std::min(count, readEnd_ - readStart_);
  if (held > 0) {
    std::memcpy(data, readBlock_->bytes() + readStart_, held);
    if (startSaved_) data[0] = savedType_;
    startSaved_ = false;
    readStart_ += held;
    data += held;
    count -= held;
  }
  // Small frames come in pieces of what the socket has (without waiting for more than is
  // needed); large ones straight into their block.
  while (count > 0 && readingAhead_ && count < kReadAheadSize) {
    // Everything read ahead has been taken. A block in which a buffer still holds rows stays as
    // it is: the next bytes go into a new one.
    if (!readBlock_ || readBlock_->references() > 1) readBlock_ = ReadAheadBlock::newInstance(kReadAheadSize);
    readStart_ = readEnd_ = 0;
    ssize_t const got = readAhead_->recv(readBlock_->bytes(), readBlock_->capacity());
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      break;  // the exact read below meets the end or the failure and raises it
    }
    readEnd_ = static_cast<size_t>(got);
    size_t const take = std::min(count, readEnd_);
    std::memcpy(data, readBlock_->bytes(), take);
    readStart_ = take;
    data += take;
    count -= take;
  }
  if (count > 0) dataConnP_->readExact(data, count);
}

void CopyMsgUtil::handBackReadAhead() {
  readingAhead_ = false;
  if (readEnd_ > readStart_) {
    // unread puts bytes in front of those handed back before: the first byte goes last.
    char const* const next = readBlock_->bytes() + readStart_;
    size_t const first = startSaved_ ? 1 : 0;
    readAhead_->unread(next + first, readEnd_ - readStart_ - first);
    if (startSaved_) readAhead_->unread(&savedType_, 1);
  }
  startSaved_ = false;
  readStart_ = readEnd_ = 0;
}

uint8_t* CopyMsgUtil::readDataBlock(uint32 bodySize) {
  // The block holds one byte more than the data: the zero behind it.
  uint32 capacity = std::min(bodySize, kWholeBlockSize);
  std::unique_ptr<uint8_t[]> block(new uint8_t[size_t(capacity) + 1]);
  uint32 received = 0;
  while (received < bodySize) {
    if (received == capacity) {
      uint32 const grown = static_cast<uint32>(std::min<uint64>(bodySize, uint64(capacity) * 2));
      std::unique_ptr<uint8_t[]> larger(new uint8_t[size_t(grown) + 1]);
      std::memcpy(larger.get(), block.get(), received);
      block = std::move(larger);
      capacity = grown;
    }
    readIn(reinterpret_cast<char*>(block.get()) + received, capacity - received);
    received = capacity;
  }
  block[bodySize] = 0;
  return block.release();
}

// ---- The first frame --------------------------------------------------------------------------------

bool CopyMsgUtil::recvCopyInResponse() { return recvCopyResponse(kCopyInResponse, kCopyInResponseError); }

bool CopyMsgUtil::recvCopyOutResponse() { return recvCopyResponse(kCopyOutResponse, kCopyOutResponseError); }

bool CopyMsgUtil::recvCopyResponse(char expectedType, char const* failureText) {
  underway_ = Underway::None;
  copyInRefused_ = false;
  copyInRefusal_.clear();
  try {
    char const next = dataConnP_->peekChar();
    // The byte stays unread, but what follows can no longer be read as an HTTP answer.
    if (next != kErrorFrame && next != expectedType) outOfStep(failureText);
    char const type = readType();
    uint32 const length = readLength(failureText);
    if (type == kErrorFrame) {
      skipBody(length);
      return false;
    }
    // Overall format (1 byte), column count (16 bits), one 16-bit format code per column. The
    // frame's length must be exactly that: a count that disagrees with it would wait for codes
    // that never come, or leave bytes in the stream for whatever is read next.
    if (length < kCopyResponseFixedLength) outOfStep(failureText);
    unsigned char formatAndCount[3];
    readIn(reinterpret_cast<char*>(formatAndCount), sizeof formatAndCount);
    uint32 const columns = bigEndian16(formatAndCount + 1);
    if (length != kCopyResponseFixedLength + 2 * columns) outOfStep(failureText);
    skipBody(length - 3);
    underway_ = expectedType == kCopyInResponse ? Underway::In : Underway::Out;
    return true;
  } catch (TovoCopyException const&) {
    throw;
  } catch (...) {
    outOfStep_ = true;
    throw;
  }
}

// ---- COPY IN ----------------------------------------------------------------------------------------

bool CopyMsgUtil::checkCopyInBufferSpace(size_t bytes_needed) {
  if (static_cast<uint64>(copyInBufSize_) >= bytes_needed) return true;
  constexpr int64 kLargest = std::numeric_limits<int32>::max();
  // Doubling from the present size, as long as the size stays a positive 32-bit value.
  int64 trial = copyInBufSize_;
  while (trial < static_cast<int64>(std::min<uint64>(bytes_needed, kLargest)) && trial <= kLargest) trial *= 2;
  if (trial <= kLargest && static_cast<uint64>(trial) >= bytes_needed) {
    if (void* grown = std::realloc(copyInBuffer_, static_cast<size_t>(trial))) {
      copyInBuffer_ = static_cast<char*>(grown);
      copyInBufSize_ = static_cast<int32>(trial);
      return true;
    }
  }
  // Then in steps from the present size: the smallest step count that reaches the need.
  if (bytes_needed <= static_cast<uint64>(kLargest)) {
    int64 const steps = (static_cast<int64>(bytes_needed) - copyInBufSize_ + kGrowthStep - 1) / kGrowthStep;
    int64 const stepped = copyInBufSize_ + steps * kGrowthStep;
    if (stepped <= kLargest) {
      if (void* grown = std::realloc(copyInBuffer_, static_cast<size_t>(stepped))) {
        copyInBuffer_ = static_cast<char*>(grown);
        copyInBufSize_ = static_cast<int32>(stepped);
        return true;
      }
    }
  }
  throw TovoCopyException(kCannotAllocate);
}

bool CopyMsgUtil::putCopyMsgStart(char msg_type) {
  checkCopyInBufferSpace(static_cast<size_t>(copyInCount_) + kFrameHeaderSize);
  copyInBuffer_[copyInCount_] = msg_type;
  copyInMsgStart_ = copyInCount_ + 1;
  copyInMsgEnd_ = copyInCount_ + static_cast<int32>(kFrameHeaderSize);
  return true;
}

bool CopyMsgUtil::putCopyRecord(char const* record, size_t len) {
  checkCopyInBufferSpace(static_cast<size_t>(copyInMsgEnd_) + len);
  if (len > 0) std::memcpy(copyInBuffer_ + copyInMsgEnd_, record, len);
  copyInMsgEnd_ += static_cast<int32>(len);
  return true;
}

bool CopyMsgUtil::putCopyMsgEnd() {
  if (copyInMsgStart_ >= 0) {
    putBigEndian32(copyInBuffer_ + copyInMsgStart_, static_cast<uint32>(copyInMsgEnd_ - copyInMsgStart_));
  }
  copyInCount_ = copyInMsgEnd_;
  if (copyInCount_ >= kCopyInFlushSize) return flushCopyInBuffer();
  return true;
}

void CopyMsgUtil::resetSendBuffer() {
  copyInCount_ = 0;
  copyInMsgStart_ = 0;
  copyInMsgEnd_ = 0;
}

bool CopyMsgUtil::flushCopyInBuffer() {
  if (copyInCount_ <= 0) return true;
  try {
    if (dataConnP_->writeExact(copyInBuffer_, static_cast<sizeb>(copyInCount_)) < static_cast<sizeb>(copyInCount_)) {
      return false;
    }
  } catch (ConnectionClosed const& e) {
    if (e.message() != kPendingServerError) {
      outOfStep_ = true;
      throw;
    }
    // The server refused the COPY while this write went out: its error frame is the last thing
    // it sends on this COPY. Read it now; the server takes no more data (what the write still
    // owed goes out first, whole frames for the server to drop).
    completeCutWrite(static_cast<int32>(dataConnP_->bytesWritten()));
    resetSendBuffer();
    String refusal;
    abortCopyInData(refusal);
    copyInRefused_ = true;
    copyInRefusal_ = refusal;
    return false;
  } catch (...) {
    outOfStep_ = true;
    throw;
  }
  resetSendBuffer();
  return true;
}

void CopyMsgUtil::completeCutWrite(int32 sent) {
  try {
    while (sent < copyInCount_) {
      try {
        dataConnP_->writeExact(copyInBuffer_ + sent, static_cast<sizeb>(copyInCount_ - sent));
        return;
      } catch (ConnectionClosed const& e) {
        // The refusal still waits unread and stops every write; each gets a little further.
        if (e.message() != kPendingServerError) throw;
        sent += static_cast<int32>(dataConnP_->bytesWritten());
      }
    }
  } catch (...) {
    outOfStep_ = true;
    throw;
  }
}

void CopyMsgUtil::sendCopyInData(char const* data, int32 buflen) {
  if (outOfStep_) throw TovoCopyException(kFailToSend);
  if (underway_ != Underway::In) throw TovoCopyException(kNoCopyIn);
  if (copyInRefused_) throw TovoCopyException(kFailToSend);
  if (buflen <= 0) return;
  // In 64 bits: a block near 2 GiB must not wrap the sizes around.
  if (int64(buflen) > int64(copyInBufSize_) - int64(kFrameHeaderSize) - copyInCount_) {
    if (!flushCopyInBuffer()) throw TovoCopyException(kFailToSend);
    checkCopyInBufferSpace(static_cast<size_t>(int64(buflen) + copyInCount_ + int64(kFrameHeaderSize)));
  }
  if (!putCopyMsgStart(kDataFrame) || !putCopyRecord(data, static_cast<size_t>(buflen)) || !putCopyMsgEnd()) {
    throw TovoCopyException(kFailToSend);
  }
}

void CopyMsgUtil::sendCopyInEndOfData(bool isSuccess) {
  if (outOfStep_) throw TovoCopyException(kFailToSend);
  if (underway_ != Underway::In) throw TovoCopyException(kNoCopyIn);
  // The COPY IN ends here, whatever follows.
  underway_ = Underway::None;
  // Room for the end frame behind the pending ones. A refusal met by a flush here or below has
  // been read by it: that error frame is the server's last word on this COPY.
  if (copyInBufSize_ - copyInCount_ <= 4) flushCopyInBuffer();
  // After a refusal the COPY has failed, whatever the caller says.
  putCopyMsgStart(isSuccess && !copyInRefused_ ? kDoneFrame : kFailFrame);
  putCopyMsgEnd();
  flushCopyInBuffer();
  if (copyInRefused_) return;
  try {
    char const type = readType();
    // Anything else leaves an unknown frame in the stream.
    if (type != kErrorFrame && type != kCommandDoneFrame) outOfStep(kInvalidCopyInType);
    skipBody(readLength(kInvalidCopyInLength));
  } catch (TovoCopyException const&) {
    throw;
  } catch (...) {
    outOfStep_ = true;
    throw;
  }
}

void CopyMsgUtil::abortCopyInData(String& err) {
  try {
    char const type = readType();
    // Anything but an error frame here leaves the rest of that frame in the stream.
    if (type != kErrorFrame) outOfStep(kInvalidCopyInType);
    err = readBodyText(readLength(kInvalidCopyInLength));
  } catch (TovoCopyException const&) {
    throw;
  } catch (...) {
    outOfStep_ = true;
    throw;
  }
}

// ---- COPY OUT ---------------------------------------------------------------------------------------

int32 CopyMsgUtil::readCopyOutFrame(Ptr<CopyBuffer> const& buffer) {
  if (!buffer) throw TovoCopyException(kInvalidCopyOutBuffer);
  // A row this buffer was handed in place is no longer the driver's: the read-ahead block may be
  // written again once no other buffer holds it.
  buffer->inPlaceBlockIs(nullptr);
  if (outOfStep_) throw TovoCopyException(kInvalidCopyType);
  if (underway_ != Underway::Out) throw TovoCopyException(kNoCopyOut);
  // Between the calls of one COPY OUT, bytes read ahead wait here; at its end (or a failure)
  // they go back to the socket.
  readingAhead_ = readAhead_ && readAheadWanted_;
  try {
    unsigned char head[kFrameHeaderSize];
    readIn(reinterpret_cast<char*>(head), sizeof head);
    char const type = static_cast<char>(head[0]);
    if (type != kDoneFrame && type != kDataFrame && type != kFailFrame) outOfStep(kInvalidCopyType);
    uint32 const length = bigEndian32(head + 1);
    if (length < kLengthFieldSize) outOfStep(kInvalidCopyOutLength);
    if (type == kFailFrame) {
      // The server abandoned the COPY OUT (whatever the length of its frame): an error frame
      // follows.
      skipBody(length);
      if (readType() != kErrorFrame) outOfStep(kExpectingCopyError);
      skipBody(readLength(kInvalidCopyLength));
      endOfCopyOut();
      return COPY_FAIL;
    }
    if (type == kDoneFrame || length == kLengthFieldSize) {
      skipBody(length);
      if (readType() != kCommandDoneFrame) outOfStep(kExpectingCommandDone);
      skipBody(readLength(kInvalidCopyDoneLength));
      endOfCopyOut();
      return COPY_DONE;
    }
    uint32 const dataSize = length - kLengthFieldSize;
    // The size is the result: it must be a positive 32-bit value.
    if (dataSize > static_cast<uint32>(std::numeric_limits<int32>::max())) outOfStep(kInvalidCopyOutLength);
    uint8_t* block = readDataBlock(dataSize);
    buffer->bufferIs(block, dataSize);
    // Reading ahead pays while frames are small; a large one is read straight into its block.
    readAheadWanted_ = dataSize < kSmallFrame;
    readingAhead_ = false;
    return static_cast<int32>(dataSize);
  } catch (TovoCopyException const&) {
    if (readAhead_) handBackReadAhead();
    throw;
  } catch (...) {
    outOfStep_ = true;
    if (readAhead_) handBackReadAhead();
    throw;
  }
}

void CopyMsgUtil::endOfCopyOut() {
  underway_ = Underway::None;
  if (readAhead_) handBackReadAhead();
  readAheadWanted_ = true;
}

}  // namespace vorel::tovo
