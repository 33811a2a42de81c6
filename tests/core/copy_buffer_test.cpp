#include "core/copy_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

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

// A reader that copies rows in: the block held serves while it has room for the row and its zero
// byte (the sanitizer build finds a write past it), grows when a row does not fit, and a large
// block is not kept for rows far smaller than it.
TEST(CopyBufferTest, RowsAreCopiedIntoTheBlockHeldWhileItHasRoom) {
  Ptr<CopyBuffer> buffer = CopyBuffer::newInstance();
  auto put = [&](std::string const& row) {
    std::memcpy(buffer->blockFor(row.size()), row.data(), row.size());
    buffer->dataSizeIs(row.size());
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(buffer->bytes()), buffer->size()), row);
    EXPECT_EQ(buffer->bytes()[row.size()], 0);
    return buffer->bytes();
  };
  uint8_t* const first = put("short row\n");
  EXPECT_EQ(buffer->capacity(), CopyBuffer::kSmallestBlock);
  EXPECT_EQ(put(std::string(CopyBuffer::kSmallestBlock, 'a')), first);
  EXPECT_EQ(put(""), first);
  uint8_t* const grown = put(std::string(CopyBuffer::kSmallestBlock + 1, 'b'));
  EXPECT_EQ(buffer->capacity(), 2 * CopyBuffer::kSmallestBlock);
  // Any size up to the block's room is accepted (the bytes behind the row are the block's).
  buffer->sizeIs(buffer->capacity());
  EXPECT_THROW(buffer->sizeIs(buffer->capacity() + 1), ResourceException);
  EXPECT_EQ(put("x"), grown);

  // A block adopted whole has room for its own size and the zero byte behind it.
  buffer->bufferIs(block("exactly"), 7);
  uint8_t* const adopted = buffer->bytes();
  EXPECT_EQ(put("7 bytes"), adopted);
  EXPECT_NE(put("8 bytes!"), adopted);

  // A large block serves rows of a quarter of it or more, not smaller ones.
  std::string const large(1 << 20, 'L');
  buffer->bufferIs(block(large.c_str()), large.size());
  uint8_t* const big = buffer->bytes();
  EXPECT_EQ(put(std::string(large.size() / 4, 'q')), big);
  put("a small row after a large one\n");
  EXPECT_LT(buffer->capacity(), large.size() / 4);
}

}  // namespace
}  // namespace vorel::tovo
