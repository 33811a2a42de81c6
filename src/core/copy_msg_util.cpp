#include "core/copy_msg_util.h"

#include <cstdlib>
#include <new>

namespace vorel::tovo {

namespace {

constexpr char kCopyInResponseError[] = "Error in recieving COPY In response";
constexpr char kCopyOutResponseError[] = "Error in recieving COPY Out response";

constexpr char kCopyInResponse = 'G';
constexpr char kCopyOutResponse = 'H';
constexpr char kErrorResponse = 'E';

// The length of a 'G' or 'H' frame without its column codes: the length field itself, the format
// byte and the column count.
constexpr uint32 kCopyResponseFixedLength = 7;

uint16 bigEndian16(unsigned char const* bytes) { return static_cast<uint16>((bytes[0] << 8) | bytes[1]); }
uint32 bigEndian32(unsigned char const* bytes) {
  return (uint32(bytes[0]) << 24) | (uint32(bytes[1]) << 16) | (uint32(bytes[2]) << 8) | uint32(bytes[3]);
}

}  // namespace

Ptr<CopyMsgUtil> CopyMsgUtil::newInstance(Ptr<SyncConnection> dataConn) {
  return Ptr<CopyMsgUtil>(new CopyMsgUtil(std::move(dataConn)));
}

CopyMsgUtil::CopyMsgUtil(Ptr<SyncConnection> dataConn)
    : dataConnP_(std::move(dataConn)),
      copyInBuffer_(static_cast<char*>(std::malloc(kInitialCopyInBufferSize))),
      copyInBufSize_(kInitialCopyInBufferSize),
      copyInCount_(0),
      copyInMsgStart_(0),
      copyInMsgEnd_(0) {
  if (copyInBuffer_ == nullptr) throw std::bad_alloc();
}

CopyMsgUtil::~CopyMsgUtil() { std::free(copyInBuffer_); }

bool CopyMsgUtil::recvCopyInResponse() { return recvCopyResponse(kCopyInResponse, kCopyInResponseError); }

bool CopyMsgUtil::recvCopyOutResponse() { return recvCopyResponse(kCopyOutResponse, kCopyOutResponseError); }

bool CopyMsgUtil::recvCopyResponse(char expectedType, char const* failureText) {
  char const next = dataConnP_->peekChar();
  if (next != kErrorResponse && next != expectedType) throw TovoCopyException(failureText);
  char header[5];
  dataConnP_->readExact(header, sizeof header);
  if (header[0] == kErrorResponse) return false;
  // Overall format (1 byte), column count (16 bits), one 16-bit format code per column. The
  // frame's length must be exactly that: a count that disagrees with it would wait for codes
  // that never come, or leave bytes in the stream for whatever is read next.
  uint32 const length = bigEndian32(reinterpret_cast<unsigned char const*>(header + 1));
  if (length < kCopyResponseFixedLength) throw TovoCopyException(failureText);
  unsigned char formatAndCount[3];
  dataConnP_->readExact(reinterpret_cast<char*>(formatAndCount), sizeof formatAndCount);
  uint32 const columns = bigEndian16(formatAndCount + 1);
  if (length != kCopyResponseFixedLength + 2 * columns) throw TovoCopyException(failureText);
  char codes[2];
  for (uint32 i = 0; i < columns; ++i) dataConnP_->readExact(codes, sizeof codes);
  return true;
}

}  // namespace vorel::tovo
