#include "core/copy_buffer.h"

#include "base/exception.h"

namespace vorel::tovo {

Ptr<CopyBuffer> CopyBuffer::newInstance() { return Ptr<CopyBuffer>(new CopyBuffer()); }

CopyBuffer::CopyBuffer() : ContiguousBuffer(nullptr, 0, unlimitedSize) {}

CopyBuffer::~CopyBuffer() { releaseBuffer(); }

void CopyBuffer::bufferIs(uint8_t* copyBuffer, uint64 size) {
  if (copyBuffer == nullptr) {
    releaseBuffer();
    return;
  }
  // The held block goes once the new one has taken its place.
  uint8_t* const held = bytes();
  sizeIs(0);
  bytesIs(copyBuffer, size);
  sizeIs(size);
  delete[] held;
}

void CopyBuffer::releaseBuffer() {
  uint8_t* const held = bytes();
  if (held == nullptr) return;
  sizeIs(0);
  bytesIs(nullptr, 0);
  delete[] held;
}

void CopyBuffer::handleExternalGrowOrShrink(sizeb newSize) {
  if (newSize > byteArrayCapacity()) VOREL_THROW(ResourceException);
}

}  // namespace vorel::tovo
