#include "base/fixed_buffer.h"

namespace vorel {

FixedBuffer::FixedBuffer(sizeb size) : ContiguousBuffer(nullptr, 0, size) {
  uint8_t* array = new uint8_t[size];
  try {
    bytesIs(array, size);
    sizeIs(size);
  } catch (...) {
    delete[] array;
    throw;
  }
}

FixedBuffer::~FixedBuffer() {
  if (bytes() != nullptr) delete[] bytes();
}

Ptr<FixedBuffer> FixedBuffer::newInstance(sizeb size) { return Ptr<FixedBuffer>(new FixedBuffer(size)); }

}  // namespace vorel
