// vorel::Buffer, the abstract reference-counted byte buffer: a size, a maximum size fixed at
// construction, and storage that the subclass keeps in one or more internal segments lying back
// to back. The base does all range checking, segment lookup, filling, copying and visiting; a
// subclass only says where its segments are and how to grow or shrink them.
//
// Every offset, count and index here is a sizeb. A range is valid when it starts at an existing
// byte and ends at or before the size: a range of 0 bytes at the end of the buffer (or on an
// empty buffer) is not valid.
#ifndef VOREL_BASE_BUFFER_H
#define VOREL_BASE_BUFFER_H

#include <cstdint>

#include "base/positive.h"
#include "base/ptr.h"
#include "base/string.h"
#include "base/types.h"

namespace vorel {

class Buffer : public PtrInterface<Buffer> {
 public:
  using sizeb = ::vorel::sizeb;

  // The maximum size of a buffer without a limit.
  static constexpr sizeb unlimitedSize = ~static_cast<sizeb>(0);

  // One stretch of storage: the buffer offset of its first byte, its bytes and its length.
  class Segment {
   public:
    Segment() : offsetOfSegment_(0), bytes_(nullptr), size_(0) {}
    Segment(sizeb offsetOfSegment, uint8_t* bytes, sizeb size)
        : offsetOfSegment_(offsetOfSegment), bytes_(bytes), size_(size) {}

    sizeb offsetOfSegment() const { return offsetOfSegment_; }
    uint8_t* bytes() const { return bytes_; }
    sizeb size() const { return size_; }

   private:
    sizeb offsetOfSegment_;
    uint8_t* bytes_;
    sizeb size_;
  };

  // The read-only form of Segment.
  class ConstSegment {
   public:
    ConstSegment() : offsetOfSegment_(0), bytes_(nullptr), size_(0) {}
    ConstSegment(sizeb offsetOfSegment, const uint8_t* bytes, sizeb size)
        : offsetOfSegment_(offsetOfSegment), bytes_(bytes), size_(size) {}
    ConstSegment(const Segment& segment)
        : offsetOfSegment_(segment.offsetOfSegment()), bytes_(segment.bytes()), size_(segment.size()) {}

    sizeb offsetOfSegment() const { return offsetOfSegment_; }
    const uint8_t* bytes() const { return bytes_; }
    sizeb size() const { return size_; }

   private:
    sizeb offsetOfSegment_;
    const uint8_t* bytes_;
    sizeb size_;
  };

  // Where one buffer offset lies: a segment index and an offset inside that segment.
  class PhysicalLocation {
   public:
    PhysicalLocation() : indexOfSegment_(0), offsetInSegment_(0) {}
    PhysicalLocation(sizeb indexOfSegment, sizeb offsetInSegment)
        : indexOfSegment_(indexOfSegment), offsetInSegment_(offsetInSegment) {}

    sizeb indexOfSegment() const { return indexOfSegment_; }
    sizeb offsetInSegment() const { return offsetInSegment_; }

   private:
    sizeb indexOfSegment_;
    sizeb offsetInSegment_;
  };

  // A non-empty byte range: the location of its first byte and the location just after its last
  // byte, which is (segmentCount(), 0) when the range reaches the end of the buffer. The
  // constructor throws OutOfRange unless begin comes strictly before end.
  class PhysicalRange {
   public:
    PhysicalRange(PhysicalLocation beginLocation, PhysicalLocation endLocation);

    PhysicalLocation begin() const { return begin_; }
    PhysicalLocation end() const { return end_; }

   private:
    PhysicalLocation begin_;
    PhysicalLocation end_;
  };

  // Receives the pieces of a range in increasing offset order. stop is false on entry; a visitor
  // that sets it ends the walk after the current piece. A piece may have 0 bytes (a range that
  // ends exactly at an inner segment boundary ends with one).
  class Visitor : public NonCopyableMixin {
   public:
    virtual void visit(uint8_t* bytes, sizeb amount, bool& stop) = 0;

   protected:
    virtual ~Visitor() {}
  };

  class ConstVisitor : public NonCopyableMixin {
   public:
    virtual void visit(const uint8_t* bytes, sizeb amount, bool& stop) = 0;

   protected:
    virtual ~ConstVisitor() {}
  };

  sizeb size() const { return externalSize_; }
  sizeb maxSize() const { return externalMaxSize_; }

  // Sets the size: nothing happens when it is the current size; above maxSize() throws
  // ResourceException; otherwise the subclass's handler runs first and the size changes only
  // when it returns.
  void sizeIs(sizeb size);

  // True when offset + amount does not overflow, offset < size() and offset + amount <= size().
  bool validRangeTest(sizeb offset, sizeb amount) const;

  // Sets amount bytes from toOffset to value.
  void setRangeIs(sizeb toOffset, uint8_t value, sizeb amount);
  // Copies amount bytes from data into the buffer at toOffset.
  void sourceIs(sizeb toOffset, const uint8_t* data, sizeb amount);
  // Copies amount bytes of data from dataOffset into this buffer at toOffset; both ranges are
  // checked before anything is written. Allocates nothing.
  void sourceIs(sizeb toOffset, Ptr<const Buffer> data, sizeb dataOffset, sizeb amount);
  // Copies min(dstSize, size() - fromOffset) bytes from fromOffset into dst; the rest of dst is
  // left alone. fromOffset must be below size().
  void destinationIs(sizeb fromOffset, uint8_t* dst, sizeb dstSize) const;
  // Copies amount bytes from fromOffset into dst at dstOffset; both ranges are checked first.
  void destinationIs(sizeb fromOffset, Ptr<Buffer> dst, sizeb dstOffset, sizeb amount) const;

  // The number of segments holding at least one byte of the size; 0 for an empty buffer.
  sizeb segmentCount() const;
  // The segment of that index, clipped to the size.
  Segment segment(sizeb indexOfSegment);
  ConstSegment segment(sizeb indexOfSegment) const;

  // The location of bufferOffset; size() gives (segmentCount(), 0).
  PhysicalLocation physicalLocation(sizeb bufferOffset) const;
  PhysicalRange physicalRange(sizeb bufferOffset, Positive<sizeb> amount) const;

  // Walks the range piece by piece (one piece per segment it touches).
  void visitorIs(sizeb fromOffset, Visitor& visitor, sizeb amount);
  void visitorIs(sizeb fromOffset, ConstVisitor& visitor, sizeb amount) const;

  // The process-wide empty buffer (size and maximum 0), created on the first call.
  static Ptr<Buffer> getEmptyInstance();

 protected:
  // Throws OutOfRange when a non-zero size comes with no segment, a zero size with segments, or
  // the size is above maxSize.
  Buffer(sizeb internalSegmentCount, sizeb size, sizeb maxSize);
  ~Buffer() override {}

  sizeb internalSegmentCount() const { return internalSegmentCount_; }
  // Records the subclass's new segment count; nothing else.
  void internalSegmentsChanged(sizeb internalSegmentCount) { internalSegmentCount_ = internalSegmentCount; }

  // Makes the storage fit newSize bytes, or throws. Called by sizeIs before the size changes.
  virtual void handleExternalGrowOrShrink(sizeb newSize) = 0;
  // The internal segment of that index, unclipped.
  virtual Segment getInternalSegment(sizeb indexOfSegment) const = 0;
  // Default: a linear scan of the internal segments from segment 0.
  virtual PhysicalLocation getInternalPhysicalLocation(sizeb bufferOffset) const;
  // Default: the locations of the first byte and of the byte just after the range, which must
  // be an existing byte.
  virtual PhysicalRange getInternalPhysicalRange(sizeb bufferOffset, Positive<sizeb> amount) const;

 private:
  sizeb internalSegmentCount_;
  sizeb externalSize_;
  const sizeb externalMaxSize_;
};

// The amount bytes of buffer from fromOffset, byte for byte (zero bytes kept).
String bufferToString(sizeb fromOffset, Ptr<const Buffer> buffer, sizeb amount);

}  // namespace vorel

#endif  // VOREL_BASE_BUFFER_H
