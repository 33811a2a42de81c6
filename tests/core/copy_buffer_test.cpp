#include "core/copy_buffer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/exception.h"

namespace vorel::tovo {
namespace {

uint8_t* block(char const* text) {
  size_t const size = std::strlen(text);
  uint8_t* bytes = new uint8_t[size + 1];
  std::memcpy(bytes, text, size + 1);
  return bytes;
}

TEST(CopyBufferTest, NewBufferIsEmptyWithoutArray) {
  Ptr<CopyBuffer> buffer = CopyBuffer::newInstance();
  EXPECT_EQ(buffer->size(), 0u);
  EXPECT_EQ(buffer->bytes(), nullptr);
  EXPECT_EQ(buffer->maxSize(), Buffer::unlimitedSize);
}

// Each block replaces the one before, which is freed then (the sanitizer build finds a leak or a
// double free); a null block leaves the buffer empty.
TEST(CopyBufferTest, EachBlockReplacesTheOneBefore) {
  Ptr<CopyBuffer> buffer = CopyBuffer::newInstance();
  uint8_t* first = block("first");
  buffer->bufferIs(first, 5);
  EXPECT_EQ(buffer->bytes(), first);
  EXPECT_EQ(buffer->size(), 5u);
  uint8_t* second = block("second block");
  buffer->bufferIs(second, 12);
  EXPECT_EQ(buffer->bytes(), second);
  EXPECT_EQ(buffer->size(), 12u);
  EXPECT_EQ(std::memcmp(buffer->bytes(), "second block", 12), 0);
  buffer->bufferIs(nullptr, 0);
  EXPECT_EQ(buffer->bytes(), nullptr);
  EXPECT_EQ(buffer->size(), 0u);
  buffer->bufferIs(block("again"), 5);
  buffer->releaseBuffer();
  EXPECT_EQ(buffer->bytes(), nullptr);
  buffer->releaseBuffer();
  buffer->bufferIs(block("held at the end"), 15);
}

TEST(CopyBufferTest, SizeUpToTheBlocksCapacityIsAccepted) {
  Ptr<CopyBuffer> buffer = CopyBuffer::newInstance();
  buffer->bufferIs(block("abcdef"), 6);
  buffer->sizeIs(2);
  EXPECT_EQ(buffer->size(), 2u);
  buffer->sizeIs(6);
  EXPECT_EQ(buffer->size(), 6u);
  EXPECT_THROW(buffer->sizeIs(7), ResourceException);
  EXPECT_EQ(buffer->size(), 6u);
  EXPECT_THROW(CopyBuffer::newInstance()->sizeIs(1), ResourceException);
}

}  // namespace
}  // namespace vorel::tovo
