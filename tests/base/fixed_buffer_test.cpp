#include "base/fixed_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/exception.h"

namespace vorel {
namespace {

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

TEST(FixedBufferTest, ZeroCapacity) {
  Ptr<FixedBuffer> buf = FixedBuffer::newInstance(0);
  EXPECT_EQ(buf->size(), 0u);
  EXPECT_EQ(buf->maxSize(), 0u);
  EXPECT_EQ(buf->segmentCount(), 0u);
  EXPECT_EQ(thrownText<ResourceException>([&] { buf->sizeIs(1); }), "Buffer:51");
}

TEST(FixedBufferTest, ShrinksAndGrowsWithinItsCapacityWithoutTouchingTheArray) {
  Ptr<FixedBuffer> buf = FixedBuffer::newInstance(100);
  EXPECT_EQ(buf->size(), 100u);
  EXPECT_EQ(buf->maxSize(), 100u);
  EXPECT_EQ(buf->segmentCount(), 1u);
  uint8_t* array = buf->bytes();
  std::memset(array, 'q', 100);

  buf->sizeIs(10);
  EXPECT_EQ(buf->segment(0).size(), 10u);
  EXPECT_EQ(buf->segment(0).bytes(), array);
  EXPECT_EQ(buf->segmentCount(), 1u);
  buf->sizeIs(100);
  EXPECT_EQ(buf->bytes(), array);
  EXPECT_EQ(bufferToString(0, buf, 100), std::string(100, 'q'));

  buf->sizeIs(0);
  EXPECT_EQ(buf->segmentCount(), 0u);
  EXPECT_EQ(thrownText<OutOfRange>([&] { buf->segment(0); }), "Buffer:252");
  EXPECT_EQ(thrownText<ResourceException>([&] { buf->sizeIs(101); }), "Buffer:51");
}

TEST(FixedBufferTest, DestinationShorterThanAskedFillsOnlyTheFront) {
  Ptr<FixedBuffer> buf = FixedBuffer::newInstance(10);
  std::memcpy(buf->bytes(), "0123456789", 10);
  std::string dst(100, '*');
  buf->destinationIs(2, reinterpret_cast<uint8_t*>(dst.data()), 100);
  EXPECT_EQ(dst, "23456789" + std::string(92, '*'));
}

TEST(FixedBufferTest, CopiesWithinOneBufferMayOverlap) {
  struct Case {
    const char* name;
    void (*copy)(Ptr<FixedBuffer> const&);
    const char* result;
  };
  const Case cases[] = {
      {"array into itself, forward",
       [](Ptr<FixedBuffer> const& b) { b->sourceIs(2, b->bytes(), 6); }, "0101234589"},
      {"array into itself, backward",
       [](Ptr<FixedBuffer> const& b) { b->sourceIs(0, b->bytes() + 2, 6); }, "2345676789"},
      {"buffer into itself",
       [](Ptr<FixedBuffer> const& b) { b->sourceIs(2, Ptr<const Buffer>(b), 0, 6); }, "0101234589"},
      {"itself into buffer",
       [](Ptr<FixedBuffer> const& b) { b->destinationIs(0, Ptr<Buffer>(b), 2, 6); }, "0101234589"},
  };
  for (Case const& c : cases) {
    Ptr<FixedBuffer> buf = FixedBuffer::newInstance(10);
    std::memcpy(buf->bytes(), "0123456789", 10);
    c.copy(buf);
    EXPECT_EQ(bufferToString(0, buf, 10), c.result) << c.name;
  }
}

}  // namespace
}  // namespace vorel
