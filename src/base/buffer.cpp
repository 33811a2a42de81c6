/*
 * Checks ranges, finds segments and moves bytes over storage that a subclass exposes as
 * back-to-back segments. Filling, copying and string extraction each hand a small local visitor to
 * visitorIs, which checks the range and lets walkRange cut it into contiguous pieces. walkRange
 * takes the end points from physicalRange and the bytes from segment, which clips the storage to
 * the current size. A copy between two buffers runs one walk inside another, so their segments
 * need not line up.
 */
#include "base/buffer.h"

#include <cstring>
#include <sstream>

#include "base/assert.h"
#include "base/exception.h"

namespace vorel {

namespace {

// Each text belongs to one throw statement, so the message of a caught exception tells which check
// refused the call.
constexpr char kBadConstruction[] = "Buffer:35";
constexpr char kSizeAboveMaximum[] = "Buffer:51";
constexpr char kBadSourceRange[] = "Buffer:127";
constexpr char kBadDestinationStart[] = "Buffer:161";
constexpr char kBadDestinationRange[] = "Buffer:197";
constexpr char kSegmentIndexTooLarge[] = "Buffer:243";
constexpr char kSegmentBeyondSize[] = "Buffer:252";
constexpr char kLocationBeyondSize[] = "Buffer:278";
constexpr char kBadPhysicalRange[] = "Buffer:295";
constexpr char kBadVisitRange[] = "Buffer:314";
constexpr char kBadConstVisitRange[] = "Buffer:369";
constexpr char kEmptyBufferResize[] = "Buffer:437";
constexpr char kNoSegmentForOffset[] = "Buffer:493";
constexpr char kRangeNotOrdered[] = "Buffer:513";
constexpr char kStringCopyFailed[] = "Buffer:532";

// The walk shared by both forms of visitorIs: the first piece from the range's begin, the
// segments wholly inside it, and the front of the last one.
template <class BufferT, class VisitorT>
void walkRange(BufferT& buffer, Buffer::sizeb fromOffset, VisitorT& visitor, Buffer::sizeb amount) {
  // Both callers have already checked the range and returned on 0 bytes, so the amount is positive
  // here. With 4-byte segments and size 12, offset 2 and amount 6 give begin (0, 2) and end (2,
  // 0): the pieces are 2, 4 and 0 bytes.
  const Buffer::PhysicalRange range = buffer.physicalRange(fromOffset, Positive<Buffer::sizeb>(amount));
  const Buffer::sizeb bi = range.begin().indexOfSegment();
  const Buffer::sizeb bo = range.begin().offsetInSegment();
  const Buffer::sizeb ei = range.end().indexOfSegment();
  const Buffer::sizeb eo = range.end().offsetInSegment();
  bool stop = false;
  // A range that reaches the end of the buffer never comes here, since its end index is
  // segmentCount(), one past the last used segment.
  if (bi == ei) {
    visitor.visit(buffer.segment(bi).bytes() + bo, amount, stop);
    return;
  }
  auto first = buffer.segment(bi);
  visitor.visit(first.bytes() + bo, first.size() - bo, stop);
  if (stop) return;
  // Clipping in segment() makes this right for the last segment too: with 4-byte segments and size
  // 10, segment 2 yields 2 bytes.
  for (Buffer::sizeb i = bi + 1; i < ei; ++i) {
    auto whole = buffer.segment(i);
    visitor.visit(whole.bytes(), whole.size(), stop);
    if (stop) return;
  }
  // When the range reaches the end of the buffer its end is (segmentCount(), 0): no last piece.
  if (fromOffset + amount < buffer.size()) {
    visitor.visit(buffer.segment(ei).bytes(), eo, stop);
  }
}

}  // namespace

Buffer::PhysicalRange::PhysicalRange(PhysicalLocation beginLocation, PhysicalLocation endLocation)
    : begin_(beginLocation), end_(endLocation) {
  // Segment indexes decide first and offsets only break a tie, so (0, 3) comes before (1, 0). Two
  // equal locations are refused.
  const bool ordered = beginLocation.indexOfSegment() < endLocation.indexOfSegment() ||
                       (beginLocation.indexOfSegment() == endLocation.indexOfSegment() &&
                        beginLocation.offsetInSegment() < endLocation.offsetInSegment());
  if (!ordered) throw OutOfRange(String(kRangeNotOrdered));
}

// Calls none of the virtual functions, so the initial size does not pass through
// handleExternalGrowOrShrink; the subclass must provide storage for it itself.
Buffer::Buffer(sizeb internalSegmentCount, sizeb size, sizeb maxSize)
    : internalSegmentCount_(internalSegmentCount), externalSize_(size), externalMaxSize_(maxSize) {
  if ((size != 0 && internalSegmentCount == 0) || (size == 0 && internalSegmentCount != 0) || size > maxSize) {
    throw OutOfRange(String(kBadConstruction));
  }
}

void Buffer::sizeIs(sizeb size) {
  if (size == externalSize_) return;
  if (size > externalMaxSize_) throw ResourceException(String(kSizeAboveMaximum));
  // While the handler runs, size() and the lookups that depend on it still use the old size. If it
  // throws, that size stays in force.
  handleExternalGrowOrShrink(size);
  externalSize_ = size;
}

bool Buffer::validRangeTest(sizeb offset, sizeb amount) const {
  // The sum wraps on overflow and then falls below offset: offset 5 with amount unlimitedSize
  // gives 4 and is refused. For size 10, (4, 6) is valid but (10, 0) is not.
  const sizeb end = offset + amount;
  return end >= offset && offset < externalSize_ && end <= externalSize_;
}

void Buffer::setRangeIs(sizeb toOffset, uint8_t value, sizeb amount) {
  class MemsetVisitor : public Visitor {
   public:
    explicit MemsetVisitor(uint8_t value) : value_(value) {}
    void visit(uint8_t* bytes, sizeb amount, bool&) override {
      // Passing memset a null pointer is undefined even for 0 bytes, so an empty piece skips the
      // call.
      if (amount != 0) std::memset(bytes, value_, amount);
    }

   private:
    const uint8_t value_;
  };
  MemsetVisitor visitor(value);
  visitorIs(toOffset, visitor, amount);
}

void Buffer::sourceIs(sizeb toOffset, const uint8_t* data, sizeb amount) {
  class MemcpyInVisitor : public Visitor {
   public:
    explicit MemcpyInVisitor(const uint8_t* src) : src_(src) {}
    void visit(uint8_t* bytes, sizeb amount, bool&) override {
      // The source may lie inside this very buffer, overlapping the target.
      if (amount != 0) std::memmove(bytes, src_, amount);
      // Moves on by the piece just copied, because the source is contiguous while the target
      // pieces may lie apart.
      src_ += amount;
    }

   private:
    const uint8_t* src_;
  };
  MemcpyInVisitor visitor(data);
  visitorIs(toOffset, visitor, amount);
}

void Buffer::sourceIs(sizeb toOffset, Ptr<const Buffer> data, sizeb dataOffset, sizeb amount) {
  // Checking both ranges up front keeps a bad source range from being noticed only after some
  // target pieces were written.
  if (!validRangeTest(toOffset, amount) || !data->validRangeTest(dataOffset, amount)) {
    throw OutOfRange(String(kBadSourceRange));
  }
  class BufferCopyInVisitor : public Visitor {
   public:
    BufferCopyInVisitor(Ptr<const Buffer> data, sizeb dataOffset) : data_(data), dataOffset_(dataOffset) {}
    void visit(uint8_t* bytes, sizeb amount, bool&) override {
      // A 0-byte piece (a range ending at an inner segment boundary) copies nothing; passing it
      // on would ask the source for 0 bytes at its end, which it refuses.
      if (amount == 0) return;
      // This form of destinationIs would shorten a request running past the source's end, but the
      // check above rules that out, so each piece is filled completely. It does its own walk: a
      // 4-byte piece may draw 3 bytes from one source segment and 1 from the next.
      data_->destinationIs(dataOffset_, bytes, amount);
      dataOffset_ += amount;
    }

   private:
    const Ptr<const Buffer> data_;
    sizeb dataOffset_;
  };
  BufferCopyInVisitor visitor(data, dataOffset);
  visitorIs(toOffset, visitor, amount);
}

void Buffer::destinationIs(sizeb fromOffset, uint8_t* dst, sizeb dstSize) const {
  if (fromOffset >= externalSize_) throw OutOfRange(String(kBadDestinationStart));
  class MemcpyOutVisitor : public ConstVisitor {
   public:
    explicit MemcpyOutVisitor(uint8_t* dst) : dst_(dst) {}
    void visit(const uint8_t* bytes, sizeb amount, bool&) override {
      // The target may lie inside this very buffer, overlapping the source.
      if (amount != 0) std::memmove(dst_, bytes, amount);
      dst_ += amount;
    }

   private:
    uint8_t* dst_;
  };
  // At least 1, because the start was checked to be below the size. With size 10, offset 7 and
  // dstSize 8, 3 bytes are copied.
  const sizeb left = externalSize_ - fromOffset;
  MemcpyOutVisitor visitor(dst);
  visitorIs(fromOffset, visitor, dstSize < left ? dstSize : left);
}

void Buffer::destinationIs(sizeb fromOffset, Ptr<Buffer> dst, sizeb dstOffset, sizeb amount) const {
  if (!validRangeTest(fromOffset, amount) || !dst->validRangeTest(dstOffset, amount)) {
    throw OutOfRange(String(kBadDestinationRange));
  }
  class BufferCopyOutVisitor : public ConstVisitor {
   public:
    BufferCopyOutVisitor(Ptr<Buffer> dst, sizeb dstOffset) : dst_(dst), dstOffset_(dstOffset) {}
    void visit(const uint8_t* bytes, sizeb amount, bool&) override {
      // See BufferCopyInVisitor: a 0-byte piece copies nothing.
      if (amount == 0) return;
      // Starts a second walk over the target's own segments for this one contiguous source piece.
      dst_->sourceIs(dstOffset_, bytes, amount);
      dstOffset_ += amount;
    }

   private:
    const Ptr<Buffer> dst_;
    sizeb dstOffset_;
  };
  BufferCopyOutVisitor visitor(dst, dstOffset);
  visitorIs(fromOffset, visitor, amount);
}

Buffer::sizeb Buffer::segmentCount() const {
  if (externalSize_ == 0) return 0;
  // Locates the last byte instead of using the internal count, since storage may hold spare
  // segments: three 4-byte segments with size 5 count as 2. The default lookup makes this a linear
  // scan.
  return getInternalPhysicalLocation(externalSize_ - 1).indexOfSegment() + 1;
}

Buffer::Segment Buffer::segment(sizeb indexOfSegment) {
  // Comes first so that the subclass is not asked for an index it does not have.
  if (indexOfSegment >= internalSegmentCount_) throw OutOfRange(String(kSegmentIndexTooLarge));
  const Segment internal = getInternalSegment(indexOfSegment);
  if (internal.offsetOfSegment() >= externalSize_) throw OutOfRange(String(kSegmentBeyondSize));
  // Compares with the bytes left rather than adding offset and length, which could overflow. The
  // subtraction cannot wrap, as the offset was just found to be below the size.
  if (internal.size() > externalSize_ - internal.offsetOfSegment()) {
    return Segment(internal.offsetOfSegment(), internal.bytes(), externalSize_ - internal.offsetOfSegment());
  }
  return internal;
}

Buffer::ConstSegment Buffer::segment(sizeb indexOfSegment) const {
  // Casting away const is harmless here because the other overload changes no member, and the
  // result is returned as a read-only ConstSegment.
  return ConstSegment(const_cast<Buffer*>(this)->segment(indexOfSegment));
}

Buffer::PhysicalLocation Buffer::physicalLocation(sizeb bufferOffset) const {
  if (bufferOffset > externalSize_) throw OutOfRange(String(kLocationBeyondSize));
  // Answered apart because getInternalPhysicalLocation asserts that the offset is an existing
  // byte. An empty buffer gives (0, 0) for offset 0.
  if (bufferOffset == externalSize_) return PhysicalLocation(segmentCount(), 0);
  return getInternalPhysicalLocation(bufferOffset);
}

Buffer::PhysicalRange Buffer::physicalRange(sizeb bufferOffset, Positive<sizeb> amount) const {
  const sizeb count = amount;
  const sizeb end = bufferOffset + count;
  if (end < bufferOffset || bufferOffset >= externalSize_ || end > externalSize_) {
    throw OutOfRange(String(kBadPhysicalRange));
  }
  // getInternalPhysicalRange needs an existing byte just after the range, so a range ending at the
  // size is built here instead.
  if (end == externalSize_) {
    return PhysicalRange(physicalLocation(bufferOffset), PhysicalLocation(segmentCount(), 0));
  }
  return getInternalPhysicalRange(bufferOffset, amount);
}

void Buffer::visitorIs(sizeb fromOffset, Visitor& visitor, sizeb amount) {
  // The range is tested before the amount, so even 0 bytes must start at an existing byte.
  // setRangeIs and the raw-pointer sourceIs rely on this check alone.
  if (!validRangeTest(fromOffset, amount)) throw OutOfRange(String(kBadVisitRange));
  if (amount == 0) return;
  walkRange(*this, fromOffset, visitor, amount);
}

void Buffer::visitorIs(sizeb fromOffset, ConstVisitor& visitor, sizeb amount) const {
  if (!validRangeTest(fromOffset, amount)) throw OutOfRange(String(kBadConstVisitRange));
  if (amount == 0) return;
  // Here *this is const, so walkRange picks the const segment() overload and the visitor gets
  // read-only bytes.
  walkRange(*this, fromOffset, visitor, amount);
}

Buffer::PhysicalLocation Buffer::getInternalPhysicalLocation(sizeb bufferOffset) const {
  VOREL_ASSERT(bufferOffset < externalSize_);
  sizeb remaining = bufferOffset;
  for (sizeb i = 0; i < internalSegmentCount(); ++i) {
    const Segment internal = getInternalSegment(i);
    // With two 4-byte segments, offset 6 passes segment 0, leaves 2 and gives (1, 2). Segments of
    // 0 bytes are skipped.
    if (internal.size() > remaining) return PhysicalLocation(i, remaining);
    remaining -= internal.size();
  }
  // Reached when the subclass's segments hold fewer bytes in total than the size claims.
  throw InternalException(String(kNoSegmentForOffset));
}

Buffer::PhysicalRange Buffer::getInternalPhysicalRange(sizeb bufferOffset, Positive<sizeb> amount) const {
  // Written on amount itself, so that the failure texts name it.
  VOREL_ASSERT(bufferOffset + amount >= bufferOffset);
  VOREL_ASSERT(bufferOffset + amount < externalSize_);
  // A range ending on a segment boundary gets its end in the next non-empty segment: with 4-byte
  // segments, offset 2 and amount 2 end at (1, 0).
  return PhysicalRange(getInternalPhysicalLocation(bufferOffset), getInternalPhysicalLocation(bufferOffset + amount));
}

Ptr<Buffer> Buffer::getEmptyInstance() {
  class EmptyBuffer : public Buffer {
   public:
    EmptyBuffer() : Buffer(0, 0, 0) {}

   protected:
    void handleExternalGrowOrShrink(sizeb) override { throw ResourceException(String(kEmptyBufferResize)); }
    Segment getInternalSegment(sizeb) const override {
      // segment() refuses every index when the internal count is 0, and the location lookup
      // asserts before it scans.
      VOREL_NOT_REACHED();
      return Segment();
    }
  };
  // Created once (thread-safe static initialisation) and kept until the process ends.
  static const Ptr<Buffer> instance(new EmptyBuffer());
  return instance;
}

// Range errors come from visitorIs, so asking an empty buffer for 0 bytes throws OutOfRange, while
// 0 bytes at a valid offset give an empty string.
String bufferToString(sizeb fromOffset, Ptr<const Buffer> buffer, sizeb amount) {
  class BufferCopyToStringVisitor : public Buffer::ConstVisitor {
   public:
    void visit(const uint8_t* bytes, sizeb amount, bool&) override {
      stringBuilder_.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(amount));
      if (stringBuilder_.fail()) throw InternalException(String(kStringCopyFailed));
    }
    String stringResult() const { return String(stringBuilder_.str()); }

   private:
    std::ostringstream stringBuilder_;
  };
  BufferCopyToStringVisitor visitor;
  buffer->visitorIs(fromOffset, visitor, amount);
  return visitor.stringResult();
}

}  // namespace vorel
