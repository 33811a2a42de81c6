// vorel::IOBuffer, the segmented byte buffer in which requests and responses are built and
// parsed, and IOBuffer::Accessor, its read cursor.
//
// The buffer is a queue of slots, each a window onto a shared holder (a String or a
// ContiguousBuffer). Joining, cutting, cloning and taking over a holder copy no byte: holders are
// shared between slots and buffers. A slot is writable only while its holder is referenced by
// that slot alone; a shared holder is never written in place, so buffers that share it never see
// each other's later writes. New bytes go into free room of writable holders next to the
// insertion point, and what does not fit goes into one new chunk with spare room on the side
// where further insertions at the same point will need it.
//
// Positions, lengths and sizes are int32; a buffer holds at most 2147483647 bytes. Growing past
// that, or handing over a holder larger than that, throws instead of wrapping. Violated
// preconditions (offsets outside the buffer and the like) are fatal assertions: callers reading
// received data test the bytes left (Accessor::size() - Accessor::tell()) before every read.
#ifndef VOREL_BASE_IO_BUFFER_H
#define VOREL_BASE_IO_BUFFER_H

#include "base/contiguous_buffer.h"
#include "base/maybe.h"
#include "base/ptr.h"
#include "base/slot_queue.h"
#include "base/string.h"
#include "base/types.h"

namespace vorel {

class IOBuffer : public PtrInterface<IOBuffer> {
 public:
  class Accessor;

  // A new empty buffer.
  static Ptr<IOBuffer> newInstance();

  // A new cursor at offset 0 over this buffer.
  Ptr<Accessor> accessor() const;

  int32 size() const { return size_; }
  // The number of slots.
  int32 numPhysicalBuffers() const { return queue_.size(); }
  // The bytes of a buffer that is one slot, in place (valid while the buffer is unchanged); null
  // for an empty buffer or one of several slots.
  const char* singleSlotData() const { return queue_.size() == 1 ? slotBytes(queue_.front()) : nullptr; }

  // Inserts a copy of dataLen bytes before the byte at startOffset (0 <= startOffset <= size()).
  // Throws ResourceException when the buffer would exceed 2147483647 bytes; when a new chunk
  // cannot be allocated the allocator's exception leaves the buffer as it was.
  void insert(int32 startOffset, const char* data, int32 dataLen);
  void append(const char* data, int32 dataLen) { insert(size_, data, dataLen); }

  // Inserts without copying a slot that is the window of the holder from bufOffset for bufLen
  // bytes (to the holder's end when bufLen is empty). The caller hands over the only reference:
  // its handle is cleared. A window of 0 bytes adds no slot (the holder is released). A holder
  // larger than 2147483647 bytes throws OutOfRange; a window outside the holder is an assertion.
  void insert(int32 startOffset, Ref<Ptr<ContiguousBuffer>> buf, int32 bufOffset, Maybe<int> bufLen);
  void insert(int32 startOffset, Ref<Ptr<String>> buf, int32 bufOffset, Maybe<int> bufLen);

  // Overwrites dataLen bytes from startOffset; the size and the slots stay. A slot whose holder
  // is shared first gets a private copy, so other buffers keep the old bytes.
  void replace(int32 startOffset, const char* data, int32 dataLen);

  // Removes length bytes from startOffset.
  void erase(int32 startOffset, int32 length);

  // A new buffer that is the given range of this one, sharing its holders.
  Ptr<IOBuffer> subBuffer(int32 startOffset, int32 length) const;
  // Makes this buffer what subBuffer(startOffset, length) of source (another buffer) would be,
  // in place: its own slots are dropped first (as by clear) and its wipe mark becomes source's.
  // For a buffer that is filled again and again, which keeps its memory. Should a slot not be
  // placed (out of memory), the buffer is left empty and the allocator's exception passes on.
  void rangeOf(const IOBuffer& source, int32 startOffset, int32 length);

  // Appends all of buf's slots, sharing their holders; appending a buffer to itself doubles it.
  void appendIOBuffer(Ptr<const IOBuffer> buf);

  // A new buffer with all of this buffer's slots, sharing their holders.
  Ptr<IOBuffer> clone() const;

  // Drops every slot.
  void clear();

  // Marks the buffer as holding a secret: a holder that it lets go of as its last user (when
  // bytes are erased, or the buffer is cleared or destroyed) is overwritten first, over its whole
  // storage. Buffers made from a marked buffer (subBuffer, clone) and buffers that one is appended
  // to are marked too, so that whichever buffer lets go of a shared holder last wipes it.
  void wipeOnReleaseIs(bool wipe) { wipeOnRelease_ = wipe; }
  bool wipeOnRelease() const { return wipeOnRelease_; }

  // Asserts the invariants: every slot non-empty with exactly one holder covering its window,
  // and the size equal to the sum of the slot lengths.
  void sanityCheck() const;

  // The capacity of the chunk allocated for n bytes that fit no neighbouring room:
  // ((n + 2048) AND NOT 4095) + 4096, leaving 2049 to 6144 bytes of spare room, but never more
  // than 2147483647.
  static int32 chunkCapacityFor(int32 n);

 private:
  // One slot: the window [startOffset, startOffset + len) of its holder, str or buf. A default
  // slot holds nothing (the queue's free places).
  struct QueueElement {
    int32 startOffset = 0;
    int32 len = 0;
    Ptr<String> str;
    Ptr<ContiguousBuffer> buf;
  };

  static constexpr int32 kDefaultBufferBlock = 4096;

  IOBuffer() : size_(0), wipeOnRelease_(false) {}
  ~IOBuffer() override;

  // The slot holding offset (0 <= offset < size()) and that slot's begin offset; searched from
  // the nearer end of the queue.
  void findQueueSlot(int32 offset, Ref<int> queueIndex, Ref<int> begOffset) const;
  // Cuts slot index after firstSplitLen bytes; the halves share the holder. When between is
  // given it is moved between the halves in the same queue operation.
  void splitSlot(int32 index, int32 firstSplitLen, QueueElement* between = nullptr);
  // Moves a ready, non-empty slot in at startOffset, splitting the slot there if needed. Should
  // the queue fail to grow, elmt is left as it was.
  void insertInternal(int32 startOffset, QueueElement& elmt);
  bool writeable(int32 index) const;
  // The front or back room of slot index; 0 when it is not writable.
  int32 canExpand(int32 index, bool front) const;
  // Writes into slot index's holder at holder offset startOffset and widens the slot to cover
  // what was written.
  void writeData(int32 index, int32 startOffset, const char* data, int32 dataLen);
  // Where the bytes of a new chunk go: at its start (room after them for appends), at its end
  // (room before them for prepends) or centred (room on both sides).
  enum class ChunkPlacement { kStart, kEnd, kCentre };
  // A new chunk of chunkCapacityFor(n) bytes holding the n bytes of data, as a slot of n bytes.
  static QueueElement newChunkSlot(const char* data, int32 n, ChunkPlacement placement);
  // Gives slot index a holder of its own with the same bytes in its window.
  void makePrivate(int32 index);
  // The zero-copy insert of holder (its str or buf set) of holderSize bytes, moved into the
  // queue; the caller's handle is left to the caller.
  void insertHolder(int32 startOffset, QueueElement& holder, sizeb holderSize, int32 bufOffset,
                    const Maybe<int>& bufLen);

  void insertAtFront(const char* data, int32 dataLen);
  void insertAtBack(const char* data, int32 dataLen);
  void insertInMiddle(int32 startOffset, const char* data, int32 dataLen);

  static const char* slotBytes(const QueueElement& elmt);
  // Overwrites the storage of the slot's holder when the slot is its only user.
  static void wipeIfLastUser(const QueueElement& elmt);
  // Drops every slot, wiping their holders first when the buffer is marked.
  void releaseSlots();

  int32 size_;
  // Most buffers are one or two slots: those take no allocation of their own.
  SlotQueue<QueueElement, 2> queue_;
  bool wipeOnRelease_;
};

// The read cursor over an IOBuffer. It keeps the buffer alive and caches the slot it stands in,
// so the buffer must not change while the cursor is in use. Pointers it hands out point into the
// holders (or into the caller's scratch string) and stay valid while those are unchanged.
class IOBuffer::Accessor : public PtrInterface<IOBuffer::Accessor> {
 public:
  static Ptr<Accessor> newInstance(Ptr<const IOBuffer> iobuf);

  // The cursor: the offset of the next byte to read.
  int32 tell() const { return offset_; }
  // The buffer's size; the bytes left are size() - tell().
  int32 size() const { return iobuf_->size(); }

  // Moves to offset (0 <= offset <= size()).
  void seekTo(int32 offset);
  // Moves by val bytes, forward or back; the target must lie in [0, size()].
  void incrOffset(int32 val);

  // The bytes from the cursor to the end of its slot: their address, and their count in len.
  // At the end (or on an empty buffer) null and 0.
  const char* data(Ref<int> len) const;
  // len contiguous bytes from the cursor (tell() + len <= size()): a pointer into the slot when
  // they lie in one, else a copy gathered into scratch (which may then hold more than len
  // bytes, the rest of the last slot touched). scratch is emptied first; len 0 gives null.
  const char* data(int32 len, Ref<String> scratch) const;
  // Moves to the start of the next slot and hands it back whole; from the last slot, moves to
  // the end and hands back null and 0. At the end nothing moves.
  void peekNext(Ref<const char*> data, Ref<int> dataLen);

 private:
  explicit Accessor(Ptr<const IOBuffer> iobuf)
      : iobuf_(iobuf), offset_(0), queueIndex_(0), queueSlotBeginOffset_(0) {}
  ~Accessor() override {}

  Ptr<const IOBuffer> iobuf_;
  int32 offset_;
  int32 queueIndex_;
  int32 queueSlotBeginOffset_;
};

}  // namespace vorel

#endif  // VOREL_BASE_IO_BUFFER_H
