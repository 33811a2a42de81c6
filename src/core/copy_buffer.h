// CopyBuffer: the buffer a driver reads COPY OUT data from.
//
//   void* handle = tovo_createCopyBuffer();             // a Ptr<CopyBuffer> on the heap
//   while ((n = tovo_copyOutData(stmt, handle, &data)) > 0) use(data, n);
//   tovo_freeCopyBuffer(handle);
//
// It adopts each block the COPY OUT reader received (bufferIs) and frees it itself, with
// delete[], when the next block arrives, when releaseBuffer is called or when it goes. The array
// holds size() data bytes followed by one zero byte that is not counted, so a block of text can be
// read as a C string. The data of the latest block stays valid until the next bufferIs, blockFor
// or release on the same buffer. One thread at a time.
//
// A reader that has a frame's bytes at hand already (read ahead with others) copies them into the
// block held instead of making one per frame: blockFor gives room for them (the block held when it
// is large enough, so a COPY OUT of small frames allocates only while its frames grow), and
// dataSizeIs then says how many were written. The capacity of the block is then the largest data
// size it has room for (with its zero byte), which may be above the size.
//
// Or the reader hands a driver's row where it received it, in its read-ahead block
// (ReadAheadBlock), and the buffer only keeps that block alive (inPlaceBlockIs): the row stays as
// it is until the next read into this buffer or its release, whatever the reader does meanwhile
// (it never writes into a block another holds). The buffer itself is then empty, without array.
#ifndef VOREL_CORE_COPY_BUFFER_H
#define VOREL_CORE_COPY_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/contiguous_buffer.h"
#include "base/ptr.h"
#include "base/types.h"

namespace vorel::tovo {

// The bytes a COPY OUT reader received ahead of the frames it has handed out, shared with the
// buffers that were handed rows in place from it: it lives while the reader or any of them holds
// it.
class ReadAheadBlock : public PtrInterface<ReadAheadBlock> {
 public:
  static Ptr<ReadAheadBlock> newInstance(size_t capacity) { return Ptr<ReadAheadBlock>(new ReadAheadBlock(capacity)); }

  char* bytes() const { return bytes_.get(); }
  size_t capacity() const { return capacity_; }

 private:
  explicit ReadAheadBlock(size_t capacity) : bytes_(new char[capacity]), capacity_(capacity) {}

  std::unique_ptr<char[]> const bytes_;
  size_t const capacity_;
};

class CopyBuffer : public ContiguousBuffer {
 public:
  // The smallest block blockFor makes: rows of different lengths then share one.
  static constexpr uint64 kSmallestBlock = 256;

  // No array, capacity 0, no maximum size.
  static Ptr<CopyBuffer> newInstance();

  // Frees the block held, then (unless copyBuffer is null) takes copyBuffer over, an array of
  // size + 1 bytes made with new[], as the block of size data bytes (and the zero byte behind).
  void bufferIs(uint8_t* copyBuffer, uint64 size);
  // Frees the block held, if any, and lets go of a read-ahead block; the buffer is then empty,
  // without array.
  void releaseBuffer();
  // Keeps block alive for the row just handed in place from it, in place of whatever the buffer
  // held (which goes). With an empty handle, lets go of a read-ahead block held and keeps any
  // block of its own.
  void inPlaceBlockIs(Ptr<ReadAheadBlock> const& block) {
    if (inPlace_.ptr() != block.ptr()) holdInPlace(block);
  }

  // Room for size data bytes and the zero byte behind them, for the caller to fill before
  // dataSizeIs: the block held when it has that room and is not far larger than the need (its data
  // are gone then), else a new one that replaces it. Throws std::bad_alloc, the buffer unchanged,
  // when no new block can be had.
  uint8_t* blockFor(uint64 size) {
    if (bytes() != nullptr && size <= byteArrayCapacity() &&
        (byteArrayCapacity() <= kKeptCapacity || size >= byteArrayCapacity() / 4)) {
      return bytes();
    }
    return newBlockFor(size);
  }
  // The largest data size the block held has room for, with its zero byte.
  uint64 capacity() const { return byteArrayCapacity(); }
  // The block given by blockFor holds size data bytes (at most the size it was asked for); the
  // zero byte is put behind them.
  void dataSizeIs(uint64 size) {
    sizeIs(size);
    bytes()[size] = 0;
  }

 protected:
  CopyBuffer();
  ~CopyBuffer() override;

  // Any size up to the adopted block's capacity; beyond it ResourceException (its location).
  void handleExternalGrowOrShrink(sizeb newSize) override;

 private:
  // A block up to this capacity is kept for any smaller frame; a larger one only while the frames
  // fill a quarter of it, so that one large frame does not pin its memory under many small ones.
  static constexpr uint64 kKeptCapacity = 64 * 1024;

  uint8_t* newBlockFor(uint64 size);
  void holdInPlace(Ptr<ReadAheadBlock> const& block);

  // The read-ahead block of the rows handed in place through this buffer; empty otherwise.
  Ptr<ReadAheadBlock> inPlace_;
};

}  // namespace vorel::tovo

#endif  // VOREL_CORE_COPY_BUFFER_H
