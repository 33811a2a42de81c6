// vorel::ContiguousBuffer: a Buffer over one byte array that the caller supplies and keeps
// owning. It has one internal segment (none while the capacity is 0) and answers every lookup
// with segment 0. The array must stay valid while the buffer refers to it. The class leaves
// handleExternalGrowOrShrink to its subclasses, which must refuse sizes beyond the capacity.
#ifndef VOREL_BASE_CONTIGUOUS_BUFFER_H
#define VOREL_BASE_CONTIGUOUS_BUFFER_H

#include <cstdint>

#include "base/buffer.h"

namespace vorel {

class ContiguousBuffer : public Buffer {
 public:
  uint8_t* bytes() { return byteArray_; }
  const uint8_t* bytes() const { return byteArray_; }

 protected:
  // The initial size is the capacity. A capacity above maxSize throws OutOfRange, a non-zero
  // capacity with a null array InvalidArgument.
  ContiguousBuffer(uint8_t* byteArray, sizeb byteArrayCapacity, sizeb maxSize);
  ~ContiguousBuffer() override {}

  // Points the buffer at another caller-owned array; the previous one is neither freed nor
  // copied and the size does not change. To swap arrays: sizeIs(0), bytesIs(nullptr, 0), then
  // bytesIs(array, n) and sizeIs(n).
  void bytesIs(uint8_t* byteArray, sizeb byteArrayCapacity);
  sizeb byteArrayCapacity() const { return byteArrayCapacity_; }

  Segment getInternalSegment(sizeb indexOfSegment) const override;
  PhysicalLocation getInternalPhysicalLocation(sizeb bufferOffset) const override;

 private:
  uint8_t* byteArray_;
  sizeb byteArrayCapacity_;
};

}  // namespace vorel

#endif  // VOREL_BASE_CONTIGUOUS_BUFFER_H
