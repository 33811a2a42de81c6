#include "core/copy_buffer.h"

#include <algorithm>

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
  inPlace_ = nullptr;
  // The held block goes once the new one has taken its place.
  uint8_t* const held = bytes();
  sizeIs(0);
  bytesIs(copyBuffer, size);
  sizeIs(size);
  delete[] held;
}

uint8_t* CopyBuffer::newBlockFor(uint64 size) {
  // Doubling while the blocks are small, so that slowly growing rows do not make one each.
  uint64 const capacity = std::max({size, kSmallestBlock, std::min(byteArrayCapacity() * 2, kKeptCapacity)});
  bufferIs(new uint8_t[capacity + 1], capacity);
  sizeIs(0);
  return bytes();
}

void CopyBuffer::holdInPlace(Ptr<ReadAheadBlock> const& block) {
  if (block) releaseBuffer();
  inPlace_ = block;
}

void CopyBuffer::releaseBuffer() {
  inPlace_ = nullptr;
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
