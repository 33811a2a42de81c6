#include "base/contiguous_buffer.h"

#include <gtest/gtest.h>

#include <string>

#include "base/exception.h"

namespace vorel {
namespace {

using sizeb = Buffer::sizeb;

// A buffer over a caller's array that accepts sizes up to the array's capacity, as the COPY
// buffers of the C interface do.
class ArrayBuffer : public ContiguousBuffer {
 public:
  static Ptr<ArrayBuffer> newInstance(uint8_t* array, sizeb capacity, sizeb maxSize) {
    return Ptr<ArrayBuffer>(new ArrayBuffer(array, capacity, maxSize));
  }
  using ContiguousBuffer::byteArrayCapacity;
  using ContiguousBuffer::bytesIs;
  using ContiguousBuffer::internalSegmentCount;
  using ContiguousBuffer::internalSegmentsChanged;

 protected:
  ArrayBuffer(uint8_t* array, sizeb capacity, sizeb maxSize) : ContiguousBuffer(array, capacity, maxSize) {}
  void handleExternalGrowOrShrink(sizeb newSize) override {
    if (newSize > byteArrayCapacity()) throw ResourceException(String("too large"));
  }
};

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

TEST(ContiguousBufferTest, ConstructionTakesTheCallersArray) {
  uint8_t array[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  Ptr<ArrayBuffer> buf = ArrayBuffer::newInstance(array, 10, 20);
  EXPECT_EQ(buf->size(), 10u);
  EXPECT_EQ(buf->maxSize(), 20u);
  EXPECT_EQ(buf->bytes(), array);
  EXPECT_EQ(buf->internalSegmentCount(), 1u);
  EXPECT_EQ(buf->segmentCount(), 1u);
  Buffer::PhysicalLocation loc = buf->physicalLocation(7);
  EXPECT_EQ(loc.indexOfSegment(), 0u);
  EXPECT_EQ(loc.offsetInSegment(), 7u);
  buf->sizeIs(4);
  EXPECT_EQ(buf->segment(0).size(), 4u);
  EXPECT_EQ(bufferToString(0, buf, 4), "0123");

  Ptr<ArrayBuffer> none = ArrayBuffer::newInstance(nullptr, 0, Buffer::unlimitedSize);
  EXPECT_EQ(none->size(), 0u);
  EXPECT_EQ(none->internalSegmentCount(), 0u);
  EXPECT_EQ(none->maxSize(), Buffer::unlimitedSize);
}

TEST(ContiguousBufferTest, ConstructionErrors) {
  uint8_t array[10] = {};
  EXPECT_EQ(thrownText<OutOfRange>([&] { ArrayBuffer::newInstance(array, 11, 10); }), "Buffer:35");
  EXPECT_EQ(thrownText<InvalidArgument>([&] { ArrayBuffer::newInstance(nullptr, 5, 10); }),
            "ContiguousBuffer:35");
}

TEST(ContiguousBufferTest, SwappingArraysInTheDocumentedOrder) {
  uint8_t first[4] = {'a', 'b', 'c', 'd'};
  uint8_t second[6] = {'u', 'v', 'w', 'x', 'y', 'z'};
  Ptr<ArrayBuffer> buf = ArrayBuffer::newInstance(nullptr, 0, Buffer::unlimitedSize);
  buf->bytesIs(first, 4);
  EXPECT_EQ(buf->internalSegmentCount(), 1u);
  EXPECT_EQ(buf->size(), 0u);
  buf->sizeIs(4);
  EXPECT_EQ(bufferToString(0, buf, 4), "abcd");

  buf->sizeIs(0);
  buf->bytesIs(nullptr, 0);
  EXPECT_EQ(buf->internalSegmentCount(), 0u);
  buf->bytesIs(second, 6);
  buf->sizeIs(6);
  EXPECT_EQ(bufferToString(0, buf, 6), "uvwxyz");
  // The same array and capacity again change nothing: not even the recorded segment count.
  buf->internalSegmentsChanged(5);
  buf->bytesIs(second, 6);
  EXPECT_EQ(buf->internalSegmentCount(), 5u);
  EXPECT_EQ(buf->bytes(), second);
  EXPECT_EQ(buf->byteArrayCapacity(), 6u);
  uint8_t third[6] = {'0', '1', '2', '3', '4', '5'};
  buf->bytesIs(third, 6);
  EXPECT_EQ(buf->internalSegmentCount(), 1u);
  EXPECT_EQ(bufferToString(0, buf, 6), "012345");
}

TEST(ContiguousBufferTest, BytesIsErrors) {
  uint8_t array[6] = {};
  Ptr<ArrayBuffer> buf = ArrayBuffer::newInstance(array, 6, 6);
  EXPECT_EQ(thrownText<InvalidArgument>([&] { buf->bytesIs(nullptr, 3); }), "ContiguousBuffer:44");
  EXPECT_EQ(thrownText<InvalidArgument>([&] { buf->bytesIs(array, 5); }), "ContiguousBuffer:50");
  EXPECT_EQ(buf->bytes(), array);
  EXPECT_EQ(buf->byteArrayCapacity(), 6u);
}

}  // namespace
}  // namespace vorel
