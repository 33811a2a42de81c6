// vorel::FixedBuffer: a ContiguousBuffer that allocates and owns an array of fixed capacity
// (contents not initialised). Its maximum size is its capacity, so the array is never
// reallocated, and sizeIs alone accepts any size from 0 to the capacity.
#ifndef VOREL_BASE_FIXED_BUFFER_H
#define VOREL_BASE_FIXED_BUFFER_H

#include "base/contiguous_buffer.h"
#include "base/ptr.h"

namespace vorel {

class FixedBuffer : public ContiguousBuffer {
 public:
  // size() == maxSize() == size; one segment (none when size is 0).
  static Ptr<FixedBuffer> newInstance(sizeb size);

 protected:
  explicit FixedBuffer(sizeb size);
  ~FixedBuffer() override;

  void handleExternalGrowOrShrink(sizeb) override {}
};

}  // namespace vorel

#endif  // VOREL_BASE_FIXED_BUFFER_H
