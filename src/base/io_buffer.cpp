/*
 * Keeps a byte sequence as a queue of slots, where a slot is a window (startOffset, len) into a
 * reference-counted holder, either a ContiguousBuffer or a String. Inserting, erasing and taking
 * ranges mostly rearrange windows, and size_ is kept equal to the sum of their lengths. Ranges,
 * appends and clones copy slots rather than bytes, so one holder can serve several slots and
 * buffers; bytes are written where the holder has a single reference, and replace makes a private
 * copy first where it has more. An Accessor walks the slots with a cached offset, slot index and
 * slot start, which the buffer's own changes do not update.
 */
#include "base/io_buffer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "base/assert.h"
#include "base/exception.h"
#include "base/fixed_buffer.h"
#include "base/wipe.h"

// An assertion whose condition is computed in a wider type than the text that names it, so that
// a hostile length cannot wrap the test itself.
#define IOBUFFER_ASSERT_TEXT(cond, text) VOREL_ASSERT_AT(cond, text, __func__, __FILE__, __LINE__)

namespace vorel {

namespace {

// Held as int64 so that sums compared with it are formed in 64 bits; offsets and lengths inside
// the buffer are int32.
constexpr int64 kMaxBufferSize = std::numeric_limits<int32>::max();
constexpr char kBufferTooLarge[] = "IOBuffer would exceed 2147483647 bytes";
constexpr char kHolderTooLarge[] = "IOBuffer holder larger than 2147483647 bytes";

// Refuses a change that would take the buffer past 2147483647 bytes, before anything changes.
void checkGrowth(int32 size, int64 added) {
  // The size is widened before the addition: 2147483647 + 1 in int32 would overflow before the
  // comparison could see it.
  if (static_cast<int64>(size) + added > kMaxBufferSize) throw ResourceException(String(kBufferTooLarge));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// IOBuffer

Ptr<IOBuffer> IOBuffer::newInstance() { return Ptr<IOBuffer>(new IOBuffer()); }

Ptr<IOBuffer::Accessor> IOBuffer::accessor() const { return Accessor::newInstance(Ptr<const IOBuffer>(this)); }

// Rounds n to the nearest multiple of the block and adds one block, so a chunk has more than half
// a block to spare for later inserts. With a block of 1024, n = 500 gives 1024 and n = 512 gives
// 2048. The mask works for a block that is a power of two. Close to the int32 limit the result is
// capped, and the spare room shrinks, down to none.
int32 IOBuffer::chunkCapacityFor(int32 n) {
  const int64 block = kDefaultBufferBlock;
  const int64 capacity = ((static_cast<int64>(n) + block / 2) & ~(block - 1)) + block;
  return static_cast<int32>(std::min(capacity, kMaxBufferSize));
}

// The first byte of the slot's window. A slot without buf is taken to have str, so an empty
// QueueElement must not be passed.
const char* IOBuffer::slotBytes(const QueueElement& elmt) {
  if (elmt.buf) return reinterpret_cast<const char*>(elmt.buf->bytes()) + elmt.startOffset;
  return elmt.str->data() + elmt.startOffset;
}

// Finds the slot that contains offset and the buffer offset at which that slot begins, scanning
// from the nearer end. An offset on a boundary belongs to the later slot: with slots of 4, 6 and
// 10 bytes, offset 4 gives index 1 and begin 4. The end position size_ lies in no slot and is
// refused, so callers deal with it first.
void IOBuffer::findQueueSlot(int32 offset, Ref<int> queueIndex, Ref<int> begOffset) const {
  VOREL_ASSERT(offset >= 0);
  VOREL_ASSERT(offset < size_);
  if (offset >= size_ / 2) {
    int index = queue_.size() - 1;
    int32 begin = size_ - queue_[index].len;
    while (begin > offset) {
      --index;
      begin -= queue_[index].len;
    }
    *queueIndex = index;
    *begOffset = begin;
  } else {
    int index = 0;
    int32 begin = 0;
    while (begin + queue_[index].len <= offset) {
      begin += queue_[index].len;
      ++index;
    }
    *queueIndex = index;
    *begOffset = begin;
  }
  VOREL_ASSERT(*queueIndex >= 0);
}

// Cuts one slot into two windows on the same holder without copying bytes: a window at 10 of
// length 8 split at 3 becomes 10/3 and 13/5. When between is given it is moved in between the
// halves. size_ is left alone, so a caller that passes between adds its length. Afterwards the
// holder has at least two references and neither half is writeable.
void IOBuffer::splitSlot(int32 index, int32 firstSplitLen, QueueElement* between) {
  VOREL_ASSERT(firstSplitLen < queue_[index].len);
  const int32 placed = between ? 2 : 1;
  // One queue operation, so that a failed allocation leaves the queue as it was.
  QueueElement* const after = queue_.insertDefaults(index + 1, placed);
  // Looked up after the insertion, since a growing queue may move its slots and a reference taken
  // earlier would dangle.
  QueueElement& first = queue_[index];
  QueueElement& second = after[placed - 1];
  second = first;
  second.startOffset += firstSplitLen;
  second.len -= firstSplitLen;
  if (between) after[0] = std::move(*between);
  first.len = firstSplitLen;
}

// Places a ready slot at a buffer offset and adds its length to size_. A slot that lies across
// startOffset is split around it; at a boundary the new slot goes before the one that starts
// there.
void IOBuffer::insertInternal(int32 startOffset, QueueElement& elmt) {
  VOREL_ASSERT(startOffset >= 0);
  VOREL_ASSERT(startOffset <= size_);
  // Read now, because elmt is moved from before size_ is updated.
  const int32 len = elmt.len;
  if (startOffset == 0) {
    queue_.push_front(std::move(elmt));
  } else if (startOffset == size_) {
    queue_.push_back(std::move(elmt));
  } else {
    int queueIndex = 0;
    int begOffset = 0;
    findQueueSlot(startOffset, Ref<int>(queueIndex), Ref<int>(begOffset));
    VOREL_ASSERT(startOffset >= begOffset);
    if (begOffset < startOffset) {
      splitSlot(queueIndex, startOffset - begOffset, &elmt);
    } else {
      *queue_.insertDefaults(queueIndex, 1) = std::move(elmt);
    }
  }
  size_ += len;
}

// True when this slot holds the one reference to its holder. Two halves of a split slot share a
// holder, so both count as not writeable although they belong to the same buffer.
bool IOBuffer::writeable(int32 index) const {
  const QueueElement& elmt = queue_[index];
  if (elmt.buf) return elmt.buf->references() == 1U;
  return elmt.str && elmt.str->references() == 1U;
}

// The unused holder bytes before (front) or after the slot's window, or 0 when the holder is
// shared, since another user may have its window there. A holder of 100 bytes with a window at 10
// of length 60 has 10 in front and 30 behind.
int32 IOBuffer::canExpand(int32 index, bool front) const {
  if (!writeable(index)) return 0;
  const QueueElement& elmt = queue_[index];
  if (front) return elmt.startOffset;
  const int64 holderSize = elmt.buf ? static_cast<int64>(elmt.buf->size()) : static_cast<int64>(elmt.str->size());
  return static_cast<int32>(std::clamp<int64>(holderSize - elmt.startOffset - elmt.len, 0, kMaxBufferSize));
}

// Writes into the holder of a slot and widens the slot's window, and size_ with it, to cover what
// was written. startOffset counts from the start of the holder, not of the buffer or the window.
// The written range must touch or overlap the window; otherwise the bytes in the gap would become
// part of the content.
void IOBuffer::writeData(int32 index, int32 startOffset, const char* data, int32 dataLen) {
  if (dataLen == 0) return;
  VOREL_ASSERT(writeable(index));
  VOREL_ASSERT(startOffset >= 0);
  QueueElement* elmt = &queue_[index];
  // memmove: the bytes may come from this buffer's own holders.
  if (elmt->buf) {
    // The factor 1U makes the sum unsigned, so two large int32 values do not overflow before the
    // comparison.
    VOREL_ASSERT(startOffset+dataLen*1U <= elmt->buf->size());
    std::memmove(elmt->buf->bytes() + startOffset, data, static_cast<size_t>(dataLen));
  } else {
    VOREL_ASSERT(elmt->str);
    VOREL_ASSERT(startOffset+dataLen*1U <= elmt->str->size());
    std::memmove(elmt->str->data() + startOffset, data, static_cast<size_t>(dataLen));
  }
  // Both ends are taken before the window changes. For a window at 10 of length 5, writing 3 bytes
  // at 7 gives a window at 7 of length 8 and adds 3 to size_; writeEnd 10 is below slotEnd 15, so
  // the back does not grow.
  const int32 slotEnd = elmt->startOffset + elmt->len;
  const int32 writeEnd = startOffset + dataLen;
  if (startOffset < elmt->startOffset) {
    const int32 grown = elmt->startOffset - startOffset;
    elmt->startOffset = startOffset;
    elmt->len += grown;
    size_ += grown;
  }
  if (writeEnd > slotEnd) {
    const int32 grown = writeEnd - slotEnd;
    elmt->len += grown;
    size_ += grown;
  }
}

// Builds a slot around a new chunk holding a copy of n bytes, with the spare room behind, before
// or on both sides of them according to placement. Neither the queue nor size_ changes here: the
// caller places the slot and adds n.
IOBuffer::QueueElement IOBuffer::newChunkSlot(const char* data, int32 n, ChunkPlacement placement) {
  const int32 buflen = chunkCapacityFor(n);
  const int32 dataLen = n;
  VOREL_ASSERT(buflen >= dataLen);
  int32 chunkOffset = 0;
  if (placement == ChunkPlacement::kEnd) {
    chunkOffset = buflen - n;
  } else if (placement == ChunkPlacement::kCentre) {
    chunkOffset = (buflen - n) / 2;
  }
  Ptr<FixedBuffer> chunk = FixedBuffer::newInstance(static_cast<sizeb>(buflen));
  // memcpy is enough here, as a newly allocated chunk cannot overlap data.
  std::memcpy(chunk->bytes() + chunkOffset, data, static_cast<size_t>(n));
  QueueElement elmt;
  elmt.startOffset = chunkOffset;
  elmt.len = n;
  elmt.buf = Ptr<ContiguousBuffer>(std::move(chunk));
  return elmt;
}

// Every insert below first allocates what it needs and places the new slot (the operations that
// can fail), and only then writes into the room of neighbouring slots, so that a failed
// allocation leaves the buffer as it was.

void IOBuffer::insertAtFront(const char* data, int32 dataLen) {
  // With room 4 and 10 bytes of data, n is 6: the first 6 bytes go into a new chunk and the last 4
  // into the old first slot. An empty buffer has no slot 0 to ask, and with no data it returns
  // below without creating an empty slot.
  const int32 room = queue_.empty() ? 0 : canExpand(0, true);
  if (room >= dataLen) {
    // Writing at room - dataLen makes the data end exactly where the window begins.
    if (dataLen > 0) writeData(0, room - dataLen, data, dataLen);
    return;
  }
  // The tail of the data fills slot 0's front room; the head goes into a new chunk, at the
  // chunk's end so that later insertions at offset 0 find room (at its start when the buffer is
  // empty, so that later appends do).
  const int32 n = dataLen - room;
  const ChunkPlacement placement = queue_.empty() ? ChunkPlacement::kStart : ChunkPlacement::kEnd;
  queue_.push_front(newChunkSlot(data, n, placement));
  size_ += n;
  // The old first slot now has index 1. Its front room is filled from holder offset 0, and
  // writeData adds those bytes to size_ itself.
  if (room > 0) writeData(1, 0, data + n, room);
}

// Fills the last slot's back room and puts the rest into a new chunk: with 5 bytes free and 8 to
// add, 5 go in place and 3 into the chunk. It needs a last slot; insert sends offset 0, and with
// it the empty buffer, to insertAtFront.
void IOBuffer::insertAtBack(const char* data, int32 dataLen) {
  const int32 last = numPhysicalBuffers() - 1;
  const int32 inPlace = std::min(canExpand(last, false), dataLen);
  const int32 n = dataLen - inPlace;
  if (n > 0) {
    queue_.push_back(newChunkSlot(data + inPlace, n, ChunkPlacement::kStart));
    size_ += n;
  }
  if (inPlace > 0) {
    // The index last still names the old last slot, as the new chunk was appended behind it. Its
    // window is read again because the append may have moved the slot.
    const QueueElement& elmt = queue_[last];
    writeData(last, elmt.startOffset + elmt.len, data, inPlace);
  }
}

void IOBuffer::insertInMiddle(int32 startOffset, const char* data, int32 dataLen) {
  int queueIndex = 0;
  int begOffset = 0;
  findQueueSlot(startOffset, Ref<int>(queueIndex), Ref<int>(begOffset));
  if (begOffset < startOffset) {
    // Inside a slot: it is split (even for 0 bytes). The halves share their holder and offer
    // no room, so all bytes go into a new chunk, centred, between the halves.
    if (dataLen == 0) {
      splitSlot(queueIndex, startOffset - begOffset);
      return;
    }
    // The chunk is allocated before the split, so a failure here leaves the slot whole.
    QueueElement chunk = newChunkSlot(data, dataLen, ChunkPlacement::kCentre);
    splitSlot(queueIndex, startOffset - begOffset, &chunk);
    size_ += dataLen;
    return;
  }
  // At the boundary before slot queueIndex: the tail of the data goes into that slot's front
  // room, the head into the back room of the slot before, the middle into a new centred chunk.
  VOREL_ASSERT(queueIndex > 0);
  // With front room 3, back room 4 in the slot before and 12 bytes of data, tail is 3, head is 4
  // and n is 5: the new chunk takes the five bytes from data + 4.
  const int32 frontRoom = canExpand(queueIndex, true);
  const int32 tail = std::min(frontRoom, dataLen);
  const int32 head = std::min(canExpand(queueIndex - 1, false), dataLen - tail);
  const int32 n = dataLen - tail - head;
  // Index of the slot that takes the tail; it moves up by one when a chunk is placed before it.
  int32 following = queueIndex;
  if (n > 0) {
    QueueElement chunk = newChunkSlot(data + head, n, ChunkPlacement::kCentre);
    *queue_.insertDefaults(queueIndex, 1) = std::move(chunk);
    size_ += n;
    ++following;
  }
  if (tail > 0) writeData(following, frontRoom - tail, data + dataLen - tail, tail);
  if (head > 0) {
    const QueueElement& previous = queue_[queueIndex - 1];
    writeData(queueIndex - 1, previous.startOffset + previous.len, data, head);
  }
}

// Copies dataLen bytes in at startOffset, using spare room next to that position before
// allocating. An offset below 0 or above size_ falls through to insertInMiddle, where
// findQueueSlot asserts.
void IOBuffer::insert(int32 startOffset, const char* data, int32 dataLen) {
  VOREL_ASSERT(dataLen >= 0);
  checkGrowth(size_, dataLen);
  // The encoder's case, inline: an append that fits the back room of a writable chunk.
  if (startOffset == size_ && size_ != 0) {
    // size_ != 0 guarantees that a last slot exists. A String holder does not take this short way;
    // insertAtBack handles its back room.
    QueueElement& last = queue_.back();
    if (last.buf && last.buf->references() == 1U &&
        static_cast<int64>(last.buf->size()) - last.startOffset - last.len >= dataLen) {
      if (dataLen > 0) {
        std::memmove(last.buf->bytes() + last.startOffset + last.len, data, static_cast<size_t>(dataLen));
      }
      last.len += dataLen;
      size_ += dataLen;
      return;
    }
  }
  // Cannot overflow, since checkGrowth has already bounded the sum.
  const int32 expectedSize = size_ + dataLen;
  if (startOffset == 0) {
    insertAtFront(data, dataLen);
  } else if (startOffset == size_) {
    insertAtBack(data, dataLen);
  } else {
    insertInMiddle(startOffset, data, dataLen);
  }
  VOREL_ASSERT(size_ == expectedSize);
}

// Takes a whole holder into the buffer without copying; the slot shows bufLen bytes from
// bufOffset, or everything after bufOffset when bufLen is not set. A holder of 100 bytes with
// bufOffset 30 and no bufLen gives a slot of 70.
void IOBuffer::insertHolder(int32 startOffset, QueueElement& holder, sizeb holderSize, int32 bufOffset,
                            const Maybe<int>& bufLen) {
  // Tested before the narrowing below, which could turn a larger size into a wrong or negative
  // length.
  if (holderSize > static_cast<sizeb>(kMaxBufferSize)) throw OutOfRange(String(kHolderTooLarge));
  const int32 holderLen = static_cast<int32>(holderSize);
  VOREL_ASSERT(bufOffset >= 0);
  VOREL_ASSERT(bufOffset <= holderLen);
  const int32 len = bufLen.hasValue() ? bufLen.value() : holderLen - bufOffset;
  VOREL_ASSERT(len >= 0);
  VOREL_ASSERT(len <= holderLen - bufOffset);
  VOREL_ASSERT(startOffset >= 0);
  VOREL_ASSERT(startOffset <= size_);
  checkGrowth(size_, len);
  // An empty window would be an empty slot; the holder is simply released.
  if (len == 0) return;
  holder.startOffset = bufOffset;
  holder.len = len;
  insertInternal(startOffset, holder);
}

// Hands the caller's holder over to the buffer. The caller's handle must be the sole one and is
// cleared at the end, so the slot then has the holder to itself and can be written in place. When
// insertHolder throws, the clearing is not reached and the caller keeps its handle.
void IOBuffer::insert(int32 startOffset, Ref<Ptr<ContiguousBuffer>> buf, int32 bufOffset, Maybe<int> bufLen) {
  VOREL_ASSERT(*buf);
  VOREL_ASSERT((*buf)->references() == 1U);
  QueueElement holder;
  holder.buf = *buf;
  insertHolder(startOffset, holder, (*buf)->size(), bufOffset, bufLen);
  *buf = nullptr;
}

// The same handover for a String, which becomes the slot's str instead of its buf.
void IOBuffer::insert(int32 startOffset, Ref<Ptr<String>> buf, int32 bufOffset, Maybe<int> bufLen) {
  VOREL_ASSERT(*buf);
  VOREL_ASSERT((*buf)->references() == 1U);
  QueueElement holder;
  holder.str = *buf;
  insertHolder(startOffset, holder, (*buf)->size(), bufOffset, bufLen);
  *buf = nullptr;
}

// Replaces a shared holder by a copy used by this slot alone, so that a following write does not
// show in other slots or buffers. The window's offsets stay as they are.
void IOBuffer::makePrivate(int32 index) {
  QueueElement* elmt = &queue_[index];
  if (elmt->buf) {
    // Only the window is copied, at the same holder offsets.
    Ptr<FixedBuffer> copy = FixedBuffer::newInstance(elmt->buf->size());
    std::memcpy(copy->bytes() + elmt->startOffset, elmt->buf->bytes() + elmt->startOffset,
                static_cast<size_t>(elmt->len));
    elmt->buf = Ptr<ContiguousBuffer>(std::move(copy));
  } else {
    VOREL_ASSERT(elmt->str);
    // The String is copied whole, which keeps startOffset valid in the copy.
    elmt->str = Ptr<String>(new String(*elmt->str));
  }
}

// Overwrites bytes in place; the range must lie within the content, and size_ does not change.
void IOBuffer::replace(int32 startOffset, const char* data, int32 dataLen) {
  VOREL_ASSERT(startOffset >= 0);
  IOBUFFER_ASSERT_TEXT(static_cast<int64>(startOffset) + dataLen <= size_, "startOffset+dataLen <= size_");
  if (dataLen <= 0) return;
  int firstIndex = 0;
  int firstBegin = 0;
  findQueueSlot(startOffset, Ref<int>(firstIndex), Ref<int>(firstBegin));
  // First every touched slot whose holder is shared gets a private copy, then the bytes are
  // written: a failed copy leaves the bytes as they were.
  {
    int32 queueIndex = firstIndex;
    int32 begOffset = firstBegin;
    int32 offset = startOffset;
    int32 remaining = dataLen;
    while (remaining > 0) {
      VOREL_ASSERT(queueIndex >= 0 && queueIndex < queue_.size());
      if (!writeable(queueIndex)) makePrivate(queueIndex);
      VOREL_ASSERT(writeable(queueIndex));
      const int32 len = queue_[queueIndex].len;
      // The part of the range inside this slot. With slots of 4 and 6 bytes, replacing 5 bytes at
      // offset 2 takes 2 from the first slot and 3 from the second.
      const int32 k = std::min(remaining, begOffset + len - offset);
      remaining -= k;
      offset += k;
      begOffset += len;
      ++queueIndex;
    }
  }
  int32 queueIndex = firstIndex;
  int32 begOffset = firstBegin;
  int32 offset = startOffset;
  int32 remaining = dataLen;
  while (remaining > 0) {
    const QueueElement& elmt = queue_[queueIndex];
    const int32 k = std::min(remaining, begOffset + elmt.len - offset);
    // Turns the buffer offset into a holder offset. The k bytes stay inside the window, so
    // writeData does not widen it.
    writeData(queueIndex, elmt.startOffset + (offset - begOffset), data, k);
    data += k;
    remaining -= k;
    offset += k;
    begOffset += elmt.len;
    ++queueIndex;
  }
}

// Removes a range by narrowing, splitting or dropping slots, without moving bytes. With slots of
// 4, 6 and 10 bytes, erase(2, 10) cuts the first to 2, drops the second and takes 2 off the front
// of the third, leaving 2 + 8 bytes.
void IOBuffer::erase(int32 startOffset, int32 length) {
  VOREL_ASSERT(startOffset >= 0);
  VOREL_ASSERT(length >= 0);
  IOBUFFER_ASSERT_TEXT(static_cast<int64>(startOffset) + length <= size_, "startOffset+length <= size_");
  if (length == 0) return;
  const int32 expectedSize = size_ - length;
  int queueIndex = 0;
  int begOffset = 0;
  findQueueSlot(startOffset, Ref<int>(queueIndex), Ref<int>(begOffset));
  // Positions are tracked in the coordinates before the erase.
  while (length >= 1) {
    // Fetched anew in each round, because splitting or erasing changes the queue.
    QueueElement* elmt = &queue_[queueIndex];
    VOREL_ASSERT(startOffset >= begOffset);
    VOREL_ASSERT(startOffset < begOffset + elmt->len);
    if (startOffset > begOffset) {
      const int32 keep = startOffset - begOffset;
      const int32 slotEnd = begOffset + elmt->len;
      if (startOffset + length >= slotEnd) {
        const int32 cut = elmt->len - keep;
        elmt->len = keep;
        length -= cut;
        size_ -= cut;
        VOREL_ASSERT(length >= 0);
        startOffset = slotEnd;
      } else {
        // The range ends inside this slot. The split makes it start at a slot boundary, and the
        // next round trims the second half from the front: erasing 2 bytes at 3 from a slot of 8
        // leaves slots of 3 and 3.
        splitSlot(queueIndex, keep);
      }
      ++queueIndex;
      begOffset = startOffset;
    } else {
      VOREL_ASSERT(startOffset == begOffset);
      if (elmt->len > length) {
        // Just the window shrinks; the bytes remain in the holder until it is wiped or released.
        elmt->startOffset += length;
        elmt->len -= length;
        size_ -= length;
        length = 0;
      } else {
        const int32 removed = elmt->len;
        // Must come before the erase, which drops the slot's handle to the holder.
        if (wipeOnRelease_) wipeIfLastUser(*elmt);
        // queueIndex is not advanced, as it now names the slot that followed.
        queue_.erase(queueIndex);
        length -= removed;
        size_ -= removed;
        VOREL_ASSERT(length >= 0);
        startOffset += removed;
        begOffset += removed;
      }
    }
  }
  VOREL_ASSERT(size_ == expectedSize);
}

Ptr<IOBuffer> IOBuffer::subBuffer(int32 startOffset, int32 length) const {
  Ptr<IOBuffer> buf = newInstance();
  buf->rangeOf(*this, startOffset, length);
  return buf;
}

// Makes this buffer a view of a range of source, sharing the holders. With source slots of 4, 6
// and 10 bytes, the range of 10 bytes at 2 copies three slots and trims them to 2, 6 and 2. source
// must be another buffer, because this one's slots are released first.
void IOBuffer::rangeOf(const IOBuffer& source, int32 startOffset, int32 length) {
  VOREL_ASSERT(&source != this);
  VOREL_ASSERT(startOffset >= 0);
  VOREL_ASSERT(length >= 0);
  IOBUFFER_ASSERT_TEXT(static_cast<int64>(startOffset) + length <= source.size_, "startOffset+length <= size_");
  releaseSlots();
  // Set after the old slots were released under the old setting, and before the early return so
  // that an empty range takes it over too.
  wipeOnRelease_ = source.wipeOnRelease_;
  if (length == 0) return;
  int first = 0;
  int firstBegin = 0;
  int last = 0;
  int lastBegin = 0;
  source.findQueueSlot(startOffset, Ref<int>(first), Ref<int>(firstBegin));
  // Looks up the last byte of the range rather than its end, since the end may equal source.size_,
  // which findQueueSlot refuses.
  source.findQueueSlot(startOffset + length - 1, Ref<int>(last), Ref<int>(lastBegin));
  queue_.reserveBack(last - first + 1);
  for (int i = first; i <= last; ++i) queue_.push_back(source.queue_[i]);
  QueueElement& front = queue_.front();
  front.startOffset += startOffset - firstBegin;
  front.len -= startOffset - firstBegin;
  VOREL_ASSERT(queue_.front().len > 0);
  // Within a single slot the front trim has moved the start but left the slot's old end, so the
  // length is set outright.
  if (first == last) {
    front.len = length;
  } else {
    queue_.back().len = startOffset + length - lastBegin;
    VOREL_ASSERT(queue_.back().len > 0);
  }
  size_ = length;
}

// Appends the slots of buf, sharing their holders. Spare room in those holders can no longer be
// written by either side while they are shared.
void IOBuffer::appendIOBuffer(Ptr<const IOBuffer> buf) {
  // Taken first: appending a buffer to itself doubles it.
  const int32 count = buf->queue_.size();
  const int32 addedSize = buf->size_;
  checkGrowth(size_, addedSize);
  // Room first: the pushes then neither fail nor move a slot, so buf may be this buffer.
  queue_.reserveBack(count);
  for (int32 appended = 0; appended < count; ++appended) queue_.push_back(buf->queue_[appended]);
  size_ += addedSize;
  // The setting is switched on but not off here: once such content has been added, this buffer
  // wipes as well.
  if (buf->wipeOnRelease_) wipeOnRelease_ = true;
}

// The copy has its own slots but shares the holders, so the cost depends on the number of slots,
// not bytes. A later replace in either buffer copies the holders it touches first.
Ptr<IOBuffer> IOBuffer::clone() const {
  Ptr<IOBuffer> copy = newInstance();
  copy->appendIOBuffer(Ptr<const IOBuffer>(this));
  return copy;
}

// Empties the buffer but leaves wipeOnRelease_ as it was, so content added later is treated the
// same way.
void IOBuffer::clear() { releaseSlots(); }

IOBuffer::~IOBuffer() { releaseSlots(); }

// Wipes the whole holder, including the parts outside the window. A holder with further references
// is left intact, since its other users still read it.
void IOBuffer::wipeIfLastUser(const QueueElement& elmt) {
  if (elmt.buf && elmt.buf->references() == 1U) {
    wipeBytes(elmt.buf->bytes(), elmt.buf->size());
  } else if (elmt.str && elmt.str->references() == 1U) {
    wipeString(*elmt.str);
  }
}

void IOBuffer::releaseSlots() {
  if (wipeOnRelease_) {
    // One slot at a time: a holder shared by two slots of this buffer is wiped by the second.
    for (QueueElement& elmt : queue_) {
      wipeIfLastUser(elmt);
      elmt = QueueElement();
    }
  }
  queue_.clear();
  size_ = 0;
}

// Asserts the rules the other methods rely on: no empty slots, exactly one holder per slot,
// windows inside their holders, and lengths that add up to size_. The total is 64-bit so that
// wrong lengths cannot wrap round to a matching sum.
void IOBuffer::sanityCheck() const {
  VOREL_ASSERT(size_ >= 0);
  int64 totalSize = 0;
  for (const QueueElement& elmt : queue_) {
    VOREL_ASSERT(elmt.len > 0);
    VOREL_ASSERT(elmt.startOffset >= 0);
    VOREL_ASSERT(elmt.buf || elmt.str);
    IOBUFFER_ASSERT_TEXT(elmt.buf == nullptr || elmt.str == nullptr, "elmt.buf == NULL || elmt.str == NULL");
    if (elmt.buf) {
      VOREL_ASSERT(elmt.startOffset + elmt.len*1U <= elmt.buf->size());
    } else {
      VOREL_ASSERT(elmt.startOffset + elmt.len*1U <= elmt.str->size());
    }
    totalSize += elmt.len;
  }
  VOREL_ASSERT(size_ == totalSize);
}

// ---------------------------------------------------------------------------------------------
// IOBuffer::Accessor

Ptr<IOBuffer::Accessor> IOBuffer::Accessor::newInstance(Ptr<const IOBuffer> iobuf) {
  return Ptr<Accessor>(new Accessor(iobuf));
}

// Sets the three position fields together. The end position is offset size_, slot index equal to
// the number of slots and slot start size_; it is set directly because findQueueSlot does not
// accept it.
void IOBuffer::Accessor::seekTo(int32 offset) {
  if (iobuf_->queue_.empty()) {
    VOREL_ASSERT(offset == 0);
    return;
  }
  if (offset == iobuf_->size_) {
    offset_ = offset;
    queueIndex_ = iobuf_->queue_.size();
    queueSlotBeginOffset_ = iobuf_->size_;
    return;
  }
  int queueIndex = 0;
  int begOffset = 0;
  iobuf_->findQueueSlot(offset, Ref<int>(queueIndex), Ref<int>(begOffset));
  offset_ = offset;
  queueIndex_ = queueIndex;
  queueSlotBeginOffset_ = begOffset;
}

// Moves relative to the current position slot by slot, without a new search. With slots of 4 and 6
// bytes, +5 from offset 2 first reaches 4 and then 7; -5 from there steps to offset 3, the last
// byte of the first slot, and ends at 2.
void IOBuffer::Accessor::incrOffset(int32 val) {
  const auto& queue = iobuf_->queue_;
  if (val >= 0) {
    IOBUFFER_ASSERT_TEXT(static_cast<int64>(offset_) + val <= size(), "offset_ + val <= size()");
    int32 remaining = val;
    while (remaining > 0) {
      VOREL_ASSERT(queueIndex_ >= 0 && queueIndex_ < iobuf_->queue_.size());
      const QueueElement& elmt = queue[queueIndex_];
      const int32 left = queueSlotBeginOffset_ + elmt.len - offset_;
      if (left > remaining) {
        offset_ += remaining;
        return;
      }
      // To the start of the next slot (or the end position).
      offset_ += left;
      remaining -= left;
      ++queueIndex_;
      queueSlotBeginOffset_ += elmt.len;
    }
    return;
  }
  // Negated in 64 bits, as the smallest int32 has no positive counterpart in int32.
  int64 back = -static_cast<int64>(val);
  IOBUFFER_ASSERT_TEXT(offset_ - back >= 0, "offset_ - val >= 0");
  while (back > 0) {
    VOREL_ASSERT(queueIndex_ >= 0);
    const int32 before = offset_ - queueSlotBeginOffset_;
    if (before >= back) {
      offset_ -= static_cast<int32>(back);
      return;
    }
    // To the last byte of the previous slot.
    VOREL_ASSERT(queueIndex_ > 0);
    // The extra 1 is the step from the first byte of this slot to the last byte of the one before.
    back -= before + 1;
    --queueIndex_;
    queueSlotBeginOffset_ -= queue[queueIndex_].len;
    offset_ = queueSlotBeginOffset_ + queue[queueIndex_].len - 1;
  }
}

// Points straight into the holder at the current position and sets len to the bytes left in this
// slot, without moving. At the end position or in an empty buffer it gives null and 0.
const char* IOBuffer::Accessor::data(Ref<int> len) const {
  if (iobuf_->size_ == 0 || offset_ >= iobuf_->size_) {
    *len = 0;
    return nullptr;
  }
  const QueueElement& elmt = iobuf_->queue_[queueIndex_];
  *len = queueSlotBeginOffset_ + elmt.len - offset_;
  const int32 inHolder = elmt.startOffset + (offset_ - queueSlotBeginOffset_);
  if (elmt.buf) return reinterpret_cast<const char*>(elmt.buf->bytes()) + inHolder;
  VOREL_ASSERT(elmt.str);
  return elmt.str->data() + inHolder;
}

// Gives len contiguous bytes from the current position without moving. Bytes within one slot are
// returned directly and scratch stays empty; otherwise they are gathered in scratch, and the
// pointer holds only until scratch changes. With slots of 4 and 6 bytes, 5 bytes from offset 2 put
// 2 + 6 = 8 into scratch, so more than len may be there. A len of 0 gives null.
const char* IOBuffer::Accessor::data(int32 len, Ref<String> scratch) const {
  IOBUFFER_ASSERT_TEXT(static_cast<int64>(offset_) + len <= size(), "offset_+len <= size()");
  scratch->clear();
  if (len == 0) return nullptr;
  int available = 0;
  const char* direct = data(Ref<int>(available));
  if (available >= len) return direct;
  // The bytes span slots: gather the rest of this slot and whole following slots.
  scratch->append(direct, static_cast<size_t>(available));
  for (int32 queueIndex = queueIndex_ + 1; static_cast<int64>(scratch->size()) < len; ++queueIndex) {
    VOREL_ASSERT(queueIndex >= 0 && queueIndex < iobuf_->queue_.size());
    const QueueElement& elmt = iobuf_->queue_[queueIndex];
    if (!elmt.buf) {
      VOREL_ASSERT(elmt.str);
    }
    scratch->append(IOBuffer::slotBytes(elmt), static_cast<size_t>(elmt.len));
  }
  return scratch->data();
}

// Moves to the start of the next slot, skipping what is left of the current one, and returns that
// slot's bytes. From the last slot it moves to the end position and gives null and 0; in an empty
// buffer or at the end it stays where it is.
void IOBuffer::Accessor::peekNext(Ref<const char*> data, Ref<int> dataLen) {
  *data = nullptr;
  *dataLen = 0;
  const auto& queue = iobuf_->queue_;
  const int32 slots = static_cast<int32>(queue.size());
  if (slots == 0 || offset_ >= iobuf_->size_) return;
  if (queueIndex_ >= slots - 1) {
    offset_ = iobuf_->size_;
    queueIndex_ = slots;
    queueSlotBeginOffset_ = iobuf_->size_;
    return;
  }
  // Uses the length of the slot being left, so it has to run before queueIndex_ advances.
  queueSlotBeginOffset_ += queue[queueIndex_].len;
  offset_ = queueSlotBeginOffset_;
  ++queueIndex_;
  const QueueElement& newElmt = queue[queueIndex_];
  if (!newElmt.buf) {
    VOREL_ASSERT(newElmt.str);
  }
  *data = IOBuffer::slotBytes(newElmt);
  *dataLen = newElmt.len;
}

}  // namespace vorel
