// CopyBuffer: the buffer a driver reads COPY OUT data from.
//
//   void* handle = tovo_createCopyBuffer();             // a Ptr<CopyBuffer> on the heap
//   while ((n = tovo_copyOutData(stmt, handle, &data)) > 0) use(data, n);
//   tovo_freeCopyBuffer(handle);
//
// It adopts each block the COPY OUT reader received (bufferIs) and frees it itself, with
// delete[], when the next block arrives, when releaseBuffer is called or when it goes. The array
// holds size() data bytes followed by one zero byte that is not counted, so a block of text can be
// read as a C string. The data of the latest block stays valid until the next bufferIs on the same
// buffer or its release. One thread at a time; the reader never copies a block into it.
#ifndef VOREL_CORE_COPY_BUFFER_H
#define VOREL_CORE_COPY_BUFFER_H

#include <cstdint>

#include "base/contiguous_buffer.h"
#include "base/ptr.h"
#include "base/types.h"

namespace vorel::tovo {

class CopyBuffer : public ContiguousBuffer {
 public:
  // No array, capacity 0, no maximum size.
  static Ptr<CopyBuffer> newInstance();

  // Frees the block held, then (unless copyBuffer is null) takes copyBuffer over, an array made
  // with new[], as the block of size data bytes.
  void bufferIs(uint8_t* copyBuffer, uint64 size);
  // Frees the block held, if any; the buffer is then empty, without array.
  void releaseBuffer();

 protected:
  CopyBuffer();
  ~CopyBuffer() override;

  // Any size up to the adopted block's capacity; beyond it ResourceException (its location).
  void handleExternalGrowOrShrink(sizeb newSize) override;
};

}  // namespace vorel::tovo

#endif  // VOREL_CORE_COPY_BUFFER_H
