#include "base/contiguous_buffer.h"

#include "base/exception.h"

namespace vorel {

namespace {

constexpr char kNullArrayAtConstruction[] = "ContiguousBuffer:35";
constexpr char kNullArray[] = "ContiguousBuffer:44";
constexpr char kCapacityBelowSize[] = "ContiguousBuffer:50";

}  // namespace

ContiguousBuffer::ContiguousBuffer(uint8_t* byteArray, sizeb byteArrayCapacity, sizeb maxSize)
    : Buffer(byteArrayCapacity != 0 ? 1 : 0, byteArrayCapacity, maxSize),
      byteArray_(byteArray),
      byteArrayCapacity_(byteArrayCapacity) {
  if (byteArrayCapacity != 0 && byteArray == nullptr) throw InvalidArgument(String(kNullArrayAtConstruction));
}

void ContiguousBuffer::bytesIs(uint8_t* byteArray, sizeb byteArrayCapacity) {
  if (byteArrayCapacity != 0 && byteArray == nullptr) throw InvalidArgument(String(kNullArray));
  if (byteArrayCapacity < size()) throw InvalidArgument(String(kCapacityBelowSize));
  if (byteArray == byteArray_ && byteArrayCapacity == byteArrayCapacity_) return;
  byteArray_ = byteArray;
  byteArrayCapacity_ = byteArrayCapacity;
  internalSegmentsChanged(byteArrayCapacity != 0 ? 1 : 0);
}

Buffer::Segment ContiguousBuffer::getInternalSegment(sizeb) const {
  return Segment(0, byteArray_, byteArrayCapacity_);
}

Buffer::PhysicalLocation ContiguousBuffer::getInternalPhysicalLocation(sizeb bufferOffset) const {
  return PhysicalLocation(0, bufferOffset);
}

}  // namespace vorel
