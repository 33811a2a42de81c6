#include "base/buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/assert.h"
#include "base/exception.h"
#include "base/fixed_buffer.h"

namespace vorel {
namespace {

using sizeb = Buffer::sizeb;

// A buffer of several internal segments lying back to back over one array, with a handler that
// counts its calls and can be told to refuse.
class SegmentedBuffer : public Buffer {
 public:
  static Ptr<SegmentedBuffer> newInstance(std::vector<sizeb> segmentSizes, sizeb size,
                                          sizeb maxSize = unlimitedSize) {
    return Ptr<SegmentedBuffer>(new SegmentedBuffer(std::move(segmentSizes), size, maxSize));
  }

  // The offset of a byte pointer inside the storage.
  sizeb offsetOf(const uint8_t* p) const { return static_cast<sizeb>(p - storage_.data()); }
  std::string text() const { return std::string(storage_.begin(), storage_.end()); }
  void textIs(std::string const& text) { std::memcpy(storage_.data(), text.data(), text.size()); }

  int handlerCalls = 0;
  bool refuse = false;

  // The default lookups, callable directly so that their preconditions can be broken.
  using Buffer::getInternalPhysicalLocation;
  using Buffer::getInternalPhysicalRange;

 protected:
  SegmentedBuffer(std::vector<sizeb> segmentSizes, sizeb size, sizeb maxSize)
      : Buffer(segmentSizes.size(), size, maxSize), sizes_(std::move(segmentSizes)) {
    sizeb total = 0;
    for (sizeb s : sizes_) {
      offsets_.push_back(total);
      total += s;
    }
    storage_.assign(total, '.');
  }

  void handleExternalGrowOrShrink(sizeb) override {
    ++handlerCalls;
    if (refuse) throw ResourceException(String("refused"));
  }
  Segment getInternalSegment(sizeb indexOfSegment) const override {
    return Segment(offsets_[indexOfSegment], const_cast<uint8_t*>(storage_.data()) + offsets_[indexOfSegment],
                   sizes_[indexOfSegment]);
  }

 private:
  std::vector<sizeb> sizes_;
  std::vector<sizeb> offsets_;
  std::vector<uint8_t> storage_;
};

// Segments of 3, 4 and 5 bytes: offsets 0-2, 3-6 and 7-11.
Ptr<SegmentedBuffer> threeSegments(sizeb size = 12) {
  Ptr<SegmentedBuffer> buf = SegmentedBuffer::newInstance({3, 4, 5}, 12);
  buf->textIs("abcdefghijkl");
  buf->sizeIs(size);
  buf->handlerCalls = 0;
  return buf;
}

// The message of the exception of type E that body throws.
template <class E, class Body>
std::string thrownText(Body const& body) {
  try {
    body();
  } catch (E const& e) {
    return e.message();
  } catch (...) {
    return "another exception";
  }
  return "no exception";
}

// Records the pieces of a walk as (storage offset, length).
class RecordingVisitor : public Buffer::ConstVisitor {
 public:
  RecordingVisitor(SegmentedBuffer const& buf, int stopAfter = -1) : buf_(buf), stopAfter_(stopAfter) {}
  void visit(const uint8_t* bytes, sizeb amount, bool& stop) override {
    EXPECT_FALSE(stop);
    pieces.emplace_back(buf_.offsetOf(bytes), amount);
    if (static_cast<int>(pieces.size()) == stopAfter_) stop = true;
  }
  std::vector<std::pair<sizeb, sizeb>> pieces;

 private:
  SegmentedBuffer const& buf_;
  int stopAfter_;
};

TEST(BufferTest, ConstructionChecksSizesAndSegments) {
  struct Case {
    sizeb segments;
    sizeb size;
    sizeb maxSize;
    bool valid;
  };
  const Case cases[] = {
      {0, 0, 0, true}, {1, 5, 5, true}, {2, 5, 10, true}, {0, 1, 10, false}, {1, 0, 10, false}, {1, 6, 5, false},
  };
  for (Case const& c : cases) {
    std::vector<sizeb> sizes(c.segments, 5);
    if (c.valid) {
      Ptr<SegmentedBuffer> buf = SegmentedBuffer::newInstance(sizes, c.size, c.maxSize);
      EXPECT_EQ(buf->size(), c.size);
      EXPECT_EQ(buf->maxSize(), c.maxSize);
    } else {
      EXPECT_EQ(thrownText<OutOfRange>([&] { SegmentedBuffer::newInstance(sizes, c.size, c.maxSize); }),
                "Buffer:35");
    }
  }
  EXPECT_EQ(Buffer::unlimitedSize, 18446744073709551615ull);
}

TEST(BufferTest, SizeIs) {
  Ptr<SegmentedBuffer> buf = SegmentedBuffer::newInstance({3, 4, 5}, 12, 12);
  buf->sizeIs(12);
  EXPECT_EQ(buf->handlerCalls, 0);
  buf->sizeIs(7);
  EXPECT_EQ(buf->handlerCalls, 1);
  EXPECT_EQ(buf->size(), 7u);

  EXPECT_EQ(thrownText<ResourceException>([&] { buf->sizeIs(13); }), "Buffer:51");
  EXPECT_EQ(buf->handlerCalls, 1);

  buf->refuse = true;
  EXPECT_EQ(thrownText<ResourceException>([&] { buf->sizeIs(3); }), "refused");
  EXPECT_EQ(buf->size(), 7u);
  // The current size never reaches the handler, even one that refuses everything.
  buf->sizeIs(7);
  EXPECT_EQ(buf->handlerCalls, 2);
}

TEST(BufferTest, ValidRangeTest) {
  struct Case {
    sizeb offset;
    sizeb amount;
    bool valid;
  };
  const Case cases[] = {
      {0, 0, true},   {0, 12, true},  {11, 1, true},  {5, 7, true},          {12, 0, false},
      {5, 8, false},  {13, 0, false}, {~0ull, 2, false}, {1, ~0ull, false},
  };
  Ptr<SegmentedBuffer> buf = threeSegments();
  for (Case const& c : cases) {
    EXPECT_EQ(buf->validRangeTest(c.offset, c.amount), c.valid) << c.offset << "+" << c.amount;
  }
  EXPECT_FALSE(FixedBuffer::newInstance(0)->validRangeTest(0, 0));
}

TEST(BufferTest, SegmentCountCountsOnlySegmentsHoldingBytesOfTheSize) {
  struct Case {
    sizeb size;
    sizeb count;
  };
  for (Case const& c : {Case{12, 3}, Case{8, 3}, Case{7, 2}, Case{4, 2}, Case{3, 1}, Case{1, 1}, Case{0, 0}}) {
    EXPECT_EQ(threeSegments(c.size)->segmentCount(), c.count) << c.size;
  }
}

TEST(BufferTest, PhysicalLocation) {
  struct Case {
    sizeb size;
    sizeb offset;
    sizeb index;
    sizeb inSegment;
  };
  const Case cases[] = {
      {12, 0, 0, 0}, {12, 2, 0, 2}, {12, 3, 1, 0}, {12, 6, 1, 3}, {12, 7, 2, 0}, {12, 11, 2, 4},
      // The size itself: just after the last byte.
      {12, 12, 3, 0}, {9, 9, 3, 0}, {7, 7, 2, 0}, {0, 0, 0, 0},
  };
  for (Case const& c : cases) {
    Buffer::PhysicalLocation loc = threeSegments(c.size)->physicalLocation(c.offset);
    EXPECT_EQ(loc.indexOfSegment(), c.index) << c.size << "/" << c.offset;
    EXPECT_EQ(loc.offsetInSegment(), c.inSegment) << c.size << "/" << c.offset;
  }
  EXPECT_EQ(thrownText<OutOfRange>([] { threeSegments(7)->physicalLocation(8); }), "Buffer:278");
  Buffer::PhysicalLocation empty = FixedBuffer::newInstance(0)->physicalLocation(0);
  EXPECT_EQ(empty.indexOfSegment(), 0u);
  EXPECT_EQ(empty.offsetInSegment(), 0u);
}

TEST(BufferTest, PhysicalRange) {
  struct Case {
    sizeb offset;
    sizeb amount;
    sizeb bi, bo, ei, eo;
  };
  const Case cases[] = {
      {0, 12, 0, 0, 3, 0}, {1, 2, 0, 1, 1, 0}, {3, 4, 1, 0, 2, 0},
      {2, 10, 0, 2, 3, 0}, {4, 1, 1, 1, 1, 2}, {8, 2, 2, 1, 2, 3},
  };
  Ptr<SegmentedBuffer> buf = threeSegments();
  for (Case const& c : cases) {
    Buffer::PhysicalRange r = buf->physicalRange(c.offset, Positive<sizeb>(c.amount));
    EXPECT_EQ(r.begin().indexOfSegment(), c.bi) << c.offset << "+" << c.amount;
    EXPECT_EQ(r.begin().offsetInSegment(), c.bo) << c.offset << "+" << c.amount;
    EXPECT_EQ(r.end().indexOfSegment(), c.ei) << c.offset << "+" << c.amount;
    EXPECT_EQ(r.end().offsetInSegment(), c.eo) << c.offset << "+" << c.amount;
  }
  for (std::pair<sizeb, sizeb> bad : {std::pair<sizeb, sizeb>{12, 1}, {11, 2}, {~0ull, 2}}) {
    EXPECT_EQ(thrownText<OutOfRange>([&] { buf->physicalRange(bad.first, Positive<sizeb>(bad.second)); }),
              "Buffer:295");
  }
  EXPECT_EQ(thrownText<OutOfRange>([&] { buf->physicalRange(0, Positive<sizeb>(0)); }), "Positive:39");
}

TEST(BufferTest, PhysicalRangeMustRunForward) {
  using Loc = Buffer::PhysicalLocation;
  EXPECT_NO_THROW(Buffer::PhysicalRange(Loc(0, 5), Loc(1, 0)));
  EXPECT_NO_THROW(Buffer::PhysicalRange(Loc(1, 2), Loc(1, 3)));
  const std::pair<Loc, Loc> backwards[] = {{Loc(1, 2), Loc(1, 2)}, {Loc(1, 3), Loc(1, 2)}, {Loc(2, 0), Loc(1, 9)}};
  for (std::pair<Loc, Loc> const& bad : backwards) {
    EXPECT_EQ(thrownText<OutOfRange>([&] { Buffer::PhysicalRange(bad.first, bad.second); }), "Buffer:513");
  }
}

TEST(BufferTest, SegmentIsClippedToTheSize) {
  Ptr<SegmentedBuffer> buf = threeSegments(5);
  Buffer::Segment s1 = buf->segment(1);
  EXPECT_EQ(s1.offsetOfSegment(), 3u);
  EXPECT_EQ(s1.size(), 2u);
  EXPECT_EQ(buf->offsetOf(s1.bytes()), 3u);
  Buffer::ConstSegment c0 = static_cast<Buffer const&>(*buf).segment(0);
  EXPECT_EQ(c0.size(), 3u);
  EXPECT_EQ(thrownText<OutOfRange>([&] { buf->segment(2); }), "Buffer:252");
  EXPECT_EQ(thrownText<OutOfRange>([&] { buf->segment(3); }), "Buffer:243");
  EXPECT_EQ(thrownText<OutOfRange>([&] { static_cast<Buffer const&>(*buf).segment(3); }), "Buffer:243");
}

TEST(BufferTest, VisitorSeesThePiecesInOrder) {
  using Pieces = std::vector<std::pair<sizeb, sizeb>>;
  struct Case {
    sizeb offset;
    sizeb amount;
    Pieces pieces;
  };
  const Case cases[] = {
      {0, 12, {{0, 3}, {3, 4}, {7, 5}}},
      {1, 2, {{1, 2}, {3, 0}}},
      // Ends exactly at an inner boundary: a last visit of 0 bytes on the next segment.
      {1, 6, {{1, 2}, {3, 4}, {7, 0}}},
      {0, 3, {{0, 3}, {3, 0}}},
      {3, 9, {{3, 4}, {7, 5}}},
      {4, 8, {{4, 3}, {7, 5}}},
      {5, 1, {{5, 1}}},
      {0, 0, {}},
  };
  Ptr<SegmentedBuffer> buf = threeSegments();
  for (Case const& c : cases) {
    RecordingVisitor visitor(*buf);
    static_cast<Buffer const&>(*buf).visitorIs(c.offset, visitor, c.amount);
    EXPECT_EQ(visitor.pieces, c.pieces) << c.offset << "+" << c.amount;
  }
  RecordingVisitor stopping(*buf, 2);
  static_cast<Buffer const&>(*buf).visitorIs(0, stopping, 12);
  EXPECT_EQ(stopping.pieces, (Pieces{{0, 3}, {3, 4}}));
}

TEST(BufferTest, VisitRangeErrors) {
  Ptr<SegmentedBuffer> buf = threeSegments();
  RecordingVisitor constVisitor(*buf);
  Buffer const& constBuf = *buf;
  EXPECT_EQ(thrownText<OutOfRange>([&] { constBuf.visitorIs(12, constVisitor, 0); }), "Buffer:369");
  EXPECT_EQ(thrownText<OutOfRange>([&] { constBuf.visitorIs(0, constVisitor, 13); }), "Buffer:369");
  // The writing walks report "Buffer:314".
  EXPECT_EQ(thrownText<OutOfRange>([&] { buf->setRangeIs(12, 'x', 0); }), "Buffer:314");
  EXPECT_EQ(thrownText<OutOfRange>([&] { buf->sourceIs(10, reinterpret_cast<const uint8_t*>("xyz"), 3); }),
            "Buffer:314");
  EXPECT_TRUE(constVisitor.pieces.empty());
  EXPECT_EQ(buf->text(), "abcdefghijkl");
}

TEST(BufferTest, FillsAndCopiesAcrossSegments) {
  Ptr<SegmentedBuffer> buf = threeSegments();
  buf->setRangeIs(2, '-', 6);
  EXPECT_EQ(buf->text(), "ab------ijkl");
  buf->sourceIs(1, reinterpret_cast<const uint8_t*>("0123456789"), 10);
  EXPECT_EQ(buf->text(), "a0123456789l");

  std::string out(20, '*');
  buf->destinationIs(2, reinterpret_cast<uint8_t*>(out.data()), 100);
  EXPECT_EQ(out, "123456789l**********");
  out.assign(5, '*');
  buf->destinationIs(0, reinterpret_cast<uint8_t*>(out.data()), 3);
  EXPECT_EQ(out, "a01**");
  EXPECT_EQ(thrownText<OutOfRange>([&] { buf->destinationIs(12, reinterpret_cast<uint8_t*>(out.data()), 1); }),
            "Buffer:161");
  EXPECT_EQ(thrownText<OutOfRange>([&] { buf->destinationIs(12, reinterpret_cast<uint8_t*>(out.data()), 0); }),
            "Buffer:161");
}

TEST(BufferTest, BufferToBufferCopies) {
  Ptr<SegmentedBuffer> target = threeSegments();
  Ptr<SegmentedBuffer> source = SegmentedBuffer::newInstance({2, 2, 2, 2, 2}, 10);
  source->textIs("0123456789");

  target->sourceIs(1, source, 2, 8);
  EXPECT_EQ(target->text(), "a23456789jkl");
  source->destinationIs(0, target, 9, 3);
  EXPECT_EQ(target->text(), "a23456789012");

  EXPECT_EQ(thrownText<OutOfRange>([&] { target->sourceIs(5, source, 0, 8); }), "Buffer:127");
  EXPECT_EQ(thrownText<OutOfRange>([&] { target->sourceIs(0, source, 5, 6); }), "Buffer:127");
  EXPECT_EQ(thrownText<OutOfRange>([&] { source->destinationIs(0, target, 5, 8); }), "Buffer:197");
  EXPECT_EQ(thrownText<OutOfRange>([&] { source->destinationIs(5, target, 0, 6); }), "Buffer:197");
  EXPECT_EQ(target->text(), "a23456789012");
}

TEST(BufferTest, CopiesEndingAtAnInnerSegmentBoundaryComplete) {
  // The walk over the segmented side ends with a 0-byte piece; the other side is not asked
  // for 0 bytes at its own end.
  Ptr<SegmentedBuffer> segmented = threeSegments();
  Ptr<FixedBuffer> fixed = FixedBuffer::newInstance(6);
  segmented->destinationIs(1, fixed, 0, 6);
  EXPECT_EQ(bufferToString(0, fixed, 6), "bcdefg");

  std::memcpy(fixed->bytes(), "UVWXYZ", 6);
  segmented->sourceIs(1, fixed, 0, 6);
  EXPECT_EQ(segmented->text(), "aUVWXYZhijkl");
}

TEST(BufferTest, BufferToStringKeepsZeroBytes) {
  Ptr<SegmentedBuffer> buf = threeSegments();
  buf->textIs(std::string("ab\0d\0fghijkl", 12));
  EXPECT_EQ(bufferToString(1, buf, 5), std::string("b\0d\0f", 5));
  EXPECT_EQ(bufferToString(0, buf, 0), "");
  EXPECT_EQ(thrownText<OutOfRange>([&] { bufferToString(10, buf, 3); }), "Buffer:369");
}

TEST(BufferTest, LocationWithNoSegmentIsAnInternalError) {
  // Segments of 3 and 4 bytes claiming 10 bytes: offsets 7 to 9 lie in no segment.
  Ptr<SegmentedBuffer> buf = SegmentedBuffer::newInstance({3, 4}, 10, 10);
  EXPECT_EQ(buf->physicalLocation(6).indexOfSegment(), 1u);
  EXPECT_EQ(thrownText<InternalException>([&] { buf->physicalLocation(8); }), "Buffer:493");
  EXPECT_EQ(thrownText<InternalException>([&] { buf->segmentCount(); }), "Buffer:493");
}

TEST(BufferTest, EmptyInstance) {
  Ptr<Buffer> empty = Buffer::getEmptyInstance();
  EXPECT_EQ(empty.ptr(), Buffer::getEmptyInstance().ptr());
  EXPECT_EQ(empty->size(), 0u);
  EXPECT_EQ(empty->maxSize(), 0u);
  EXPECT_EQ(empty->segmentCount(), 0u);
  empty->sizeIs(0);
  EXPECT_EQ(thrownText<ResourceException>([&] { empty->sizeIs(1); }), "Buffer:51");
  EXPECT_EQ(thrownText<OutOfRange>([&] { empty->segment(0); }), "Buffer:243");
  EXPECT_EQ(empty->physicalLocation(0).indexOfSegment(), 0u);
}

struct AssertionFailure {
  std::string message;
};

void throwingAssertionHook(String const& expr, char const*, char const*, int, String const&) {
  throw AssertionFailure{expr};
}

TEST(BufferTest, DefaultLookupsAssertTheirPreconditionsWithTheirOwnTexts) {
  detail::testAssertionFailureHookIs(&throwingAssertionHook);
  Ptr<SegmentedBuffer> buf = threeSegments();
  struct Case {
    char const* name;
    std::function<void()> body;
    char const* message;
  };
  sizeb const top = ~sizeb{0};
  std::vector<Case> const cases = {
      {"location at the size", [&] { buf->getInternalPhysicalLocation(12); }, "bufferOffset < externalSize_"},
      {"range that wraps", [&] { buf->getInternalPhysicalRange(2, Positive<sizeb>(top)); },
       "bufferOffset + amount >= bufferOffset"},
      {"range ending at the size", [&] { buf->getInternalPhysicalRange(2, Positive<sizeb>(10)); },
       "bufferOffset + amount < externalSize_"},
      {"range ending past the size", [&] { buf->getInternalPhysicalRange(11, Positive<sizeb>(5)); },
       "bufferOffset + amount < externalSize_"},
      {"range inside", [&] { buf->getInternalPhysicalRange(2, Positive<sizeb>(9)); }, ""},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string message;
    try {
      c.body();
    } catch (AssertionFailure const& f) {
      message = f.message;
    }
    EXPECT_EQ(message, c.message);
  }
  detail::testAssertionFailureHookIs(nullptr);
}

}  // namespace
}  // namespace vorel
