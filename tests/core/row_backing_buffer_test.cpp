#include "core/row_backing_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "base/io_buffer.h"
#include "base/maybe.h"

namespace vorel::tovo {
namespace {

// One record: the 4-byte big-endian length, then the row.
std::string record(std::string const& row) {
  uint32 n = static_cast<uint32>(row.size());
  std::string out = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                     static_cast<char>(n)};
  return out + row;
}

std::string lengthBytes(uint32 n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

// A payload made of the given pieces, each its own slot (no bytes copied into the buffer).
Ptr<const IOBuffer> payloadOf(std::vector<std::string> const& pieces) {
  Ptr<IOBuffer> buffer = IOBuffer::newInstance();
  for (std::string const& piece : pieces) {
    Ptr<String> holder(new String(piece));
    buffer->insert(buffer->size(), Ref<Ptr<String>>(holder), 0, Maybe<int>());
  }
  return buffer;
}

// The address of the first byte of the buffer's first piece.
const char* firstPiece(Ptr<const IOBuffer> const& buffer) {
  int len = 0;
  return IOBuffer::Accessor::newInstance(buffer)->data(Ref<int>(len));
}

std::vector<std::string> rowTexts(RowBackingBuffer const& rows) {
  std::vector<std::string> out;
  for (RowBackingBuffer::RowData const& row : rows.rowOffsets()) {
    out.emplace_back(row.rowWithHeader_ + 4, static_cast<std::size_t>(row.size_));
  }
  return out;
}

std::string const kThreeRecords = record("") + record("hello") + record("ab");

TEST(RowBackingBufferTest, EmptyPayloadHasNoRows) {
  Ptr<RowBackingBuffer> rows = RowBackingBuffer::newInstance(payloadOf({}));
  EXPECT_EQ(rows->numRows(), 0u);
  EXPECT_EQ(rows->size(), 0);
  EXPECT_NE(rows->data(), nullptr);
  EXPECT_TRUE(rows->rowOffsets().empty());
}

TEST(RowBackingBufferTest, OnePiecePayloadIsUsedInPlace) {
  Ptr<const IOBuffer> payload = payloadOf({kThreeRecords});
  ASSERT_EQ(payload->numPhysicalBuffers(), 1);
  Ptr<RowBackingBuffer> rows = RowBackingBuffer::newInstance(payload);

  EXPECT_EQ(rows->data(), firstPiece(payload)) << "the rows must stay in the received piece";
  EXPECT_EQ(rows->size(), static_cast<int64>(kThreeRecords.size()));
  ASSERT_EQ(rows->numRows(), 3u);
  std::vector<RowBackingBuffer::RowData> const& table = rows->rowOffsets();
  int64 const expectedOffsets[] = {0, 4, 13};
  int64 const expectedSizes[] = {0, 5, 2};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(table[i].rowWithHeader_ - rows->data(), expectedOffsets[i]) << "row " << i;
    EXPECT_EQ(table[i].size_, expectedSizes[i]) << "row " << i;
  }
  EXPECT_EQ(rowTexts(*rows), (std::vector<std::string>{"", "hello", "ab"}));
}

TEST(RowBackingBufferTest, PayloadOfSeveralPiecesIsFlattenedAtEverySplitPoint) {
  // Every split point, including the ones inside a length field.
  for (std::size_t split = 1; split < kThreeRecords.size(); ++split) {
    SCOPED_TRACE("split at " + std::to_string(split));
    Ptr<const IOBuffer> payload = payloadOf({kThreeRecords.substr(0, split), kThreeRecords.substr(split)});
    ASSERT_EQ(payload->numPhysicalBuffers(), 2);
    Ptr<RowBackingBuffer> rows = RowBackingBuffer::newInstance(payload);

    EXPECT_NE(rows->data(), firstPiece(payload));
    ASSERT_EQ(rows->size(), static_cast<int64>(kThreeRecords.size()));
    EXPECT_EQ(std::string(rows->data(), kThreeRecords.size()), kThreeRecords);
    ASSERT_EQ(rows->numRows(), 3u);
    EXPECT_EQ(rows->rowOffsets()[1].rowWithHeader_ - rows->data(), 4);
    EXPECT_EQ(rows->rowOffsets()[2].rowWithHeader_ - rows->data(), 13);
    EXPECT_EQ(rowTexts(*rows), (std::vector<std::string>{"", "hello", "ab"}));
  }
}

TEST(RowBackingBufferTest, ManyPiecesOfOneByte) {
  std::vector<std::string> pieces;
  for (char c : kThreeRecords) pieces.emplace_back(1, c);
  Ptr<RowBackingBuffer> rows = RowBackingBuffer::newInstance(payloadOf(pieces));
  EXPECT_EQ(rowTexts(*rows), (std::vector<std::string>{"", "hello", "ab"}));
}

TEST(RowBackingBufferTest, RowsOutliveTheCallersHandles) {
  Ptr<RowBackingBuffer> rows;
  {
    Ptr<const IOBuffer> payload = payloadOf({kThreeRecords});
    rows = RowBackingBuffer::newInstance(payload);
  }
  {
    Ptr<const IOBuffer> payload = payloadOf({kThreeRecords.substr(0, 7), kThreeRecords.substr(7)});
    Ptr<RowBackingBuffer> flat = RowBackingBuffer::newInstance(payload);
    payload = nullptr;
    EXPECT_EQ(rowTexts(*flat), (std::vector<std::string>{"", "hello", "ab"}));
  }
  EXPECT_EQ(rowTexts(*rows), (std::vector<std::string>{"", "hello", "ab"}));
}

TEST(RowBackingBufferTest, BuiltFromStrings) {
  Ptr<RowBackingBuffer> rows = RowBackingBuffer::newInstance(std::vector<String>{String("ab"), String("")});
  std::string const expected("\x00\x00\x00\x02"
                             "ab"
                             "\x00\x00\x00\x00",
                             10);
  ASSERT_EQ(rows->size(), 10);
  EXPECT_EQ(std::string(rows->data(), 10), expected);
  ASSERT_EQ(rows->numRows(), 2u);
  EXPECT_EQ(rows->rowOffsets()[0].size_, 2);
  EXPECT_EQ(rows->rowOffsets()[1].size_, 0);
  EXPECT_EQ(rows->rowOffsets()[1].rowWithHeader_ - rows->data(), 6);
}

TEST(RowBackingBufferTest, BuiltFromNoStrings) {
  Ptr<RowBackingBuffer> rows = RowBackingBuffer::newInstance(std::vector<String>{});
  EXPECT_EQ(rows->numRows(), 0u);
  EXPECT_EQ(rows->size(), 0);
}

TEST(RowBackingBufferTest, BuiltFromStringsKeepsBinaryBytes) {
  std::vector<String> input;
  for (int i = 0; i < 300; ++i) input.push_back(String(std::string(static_cast<std::size_t>(i), static_cast<char>(i))));
  Ptr<RowBackingBuffer> rows = RowBackingBuffer::newInstance(input);
  ASSERT_EQ(rows->numRows(), input.size());
  std::vector<std::string> texts = rowTexts(*rows);
  for (std::size_t i = 0; i < input.size(); ++i) EXPECT_EQ(texts[i], input[i]) << "row " << i;
}

TEST(RowBackingBufferTest, EmptyHandleIsRefused) {
  try {
    RowBackingBuffer::newInstance(Ptr<const IOBuffer>());
    FAIL() << "an empty payload handle was accepted";
  } catch (InvalidInput const& e) {
    EXPECT_EQ(e.message(), "Invalid row data: no row data");
  }
}

struct InvalidRowDataCase {
  char const* name;
  std::string data;
  char const* message;
};

std::vector<InvalidRowDataCase> const kInvalidRowData = {
    {"three bytes", std::string("\x00\x00\x00", 3), "Invalid row data: row length cut short at offset 0 (3 of 4 bytes)"},
    {"length cut short after a row", record("abc") + std::string("\x00\x00", 2),
     "Invalid row data: row length cut short at offset 7 (2 of 4 bytes)"},
    {"length past the end", record("abc") + lengthBytes(5) + "abcd",
     "Invalid row data: row length past the end of the data at offset 7 (5 bytes, 4 left)"},
    {"largest length", lengthBytes(0x7FFFFFFFu) + "x",
     "Invalid row data: row length past the end of the data at offset 0 (2147483647 bytes, 1 left)"},
    {"negative length", record("ab") + lengthBytes(0xFFFFFFFFu) + "abcdef",
     "Invalid row data: negative row length at offset 6 (-1)"},
    {"most negative length", lengthBytes(0x80000000u), "Invalid row data: negative row length at offset 0 (-2147483648)"},
};

TEST(RowBackingBufferTest, InvalidRowDataIsRefusedInOneOrTwoPieces) {
  for (InvalidRowDataCase const& c : kInvalidRowData) {
    for (int pieces = 1; pieces <= 2; ++pieces) {
      SCOPED_TRACE(std::string(c.name) + ", pieces: " + std::to_string(pieces));
      Ptr<const IOBuffer> payload =
          pieces == 1 ? payloadOf({c.data}) : payloadOf({c.data.substr(0, 1), c.data.substr(1)});
      try {
        RowBackingBuffer::newInstance(payload);
        ADD_FAILURE() << "invalid row data was accepted";
      } catch (InvalidInput const& e) {
        EXPECT_EQ(e.message(), c.message);
      }
    }
  }
}

TEST(RowBackingBufferTest, ReadFromSeveralThreads) {
  std::vector<String> input;
  for (int i = 0; i < 1000; ++i) input.push_back(String("row " + std::to_string(i)));
  Ptr<RowBackingBuffer> rows = RowBackingBuffer::newInstance(input);
  std::vector<std::thread> readers;
  std::vector<int> same(4, 0);
  for (std::size_t t = 0; t < same.size(); ++t) {
    readers.emplace_back([&rows, &input, &same, t] {
      std::vector<std::string> texts = rowTexts(*rows);
      same[t] = texts == std::vector<std::string>(input.begin(), input.end());
    });
  }
  for (std::thread& reader : readers) reader.join();
  for (std::size_t t = 0; t < same.size(); ++t) EXPECT_TRUE(same[t]) << "reader " << t;
}

// A buffer whose last reference goes is emptied and may serve the next payload: whatever the
// one before held (rows of another count, a copied block, refused data, a large table), the next
// buffer holds its own rows only, and the payload of a dropped buffer is released at once.
TEST(RowBackingBufferTest, ABufferMadeAfterOthersWereDroppedHoldsOnlyItsOwnRows) {
  std::string const many = [] {
    std::string out;
    for (std::size_t i = 0; i < 2 * RowBackingBuffer::kKeptRowTableCapacity; ++i) out += record("m");
    return out;
  }();
  struct Case {
    char const* name;
    std::vector<std::string> pieces;
    std::vector<std::string> rows;  // empty and invalid set: refused
    bool invalid;
  } const cases[] = {
      {"three in one piece", {kThreeRecords}, {"", "hello", "ab"}, false},
      {"one row", {record("x")}, {"x"}, false},
      {"refused", {lengthBytes(9) + "ab"}, {}, true},
      {"two pieces", {record("left"), record("right")}, {"left", "right"}, false},
      {"many rows", {many}, std::vector<std::string>(2 * RowBackingBuffer::kKeptRowTableCapacity, "m"), false},
      {"no rows", {}, {}, false},
      {"one row again", {record("y")}, {"y"}, false},
  };
  for (Case const& c : cases) {
    Ptr<const IOBuffer> payload = payloadOf(c.pieces);
    if (c.invalid) {
      EXPECT_THROW(RowBackingBuffer::newInstance(payload), InvalidInput) << c.name;
    } else {
      Ptr<RowBackingBuffer> rows = RowBackingBuffer::newInstance(payload);
      EXPECT_EQ(rowTexts(*rows), c.rows) << c.name;
      EXPECT_EQ(rows->numRows(), c.rows.size()) << c.name;
      rows = nullptr;
    }
    EXPECT_EQ(payload->references(), 1u) << c.name;
  }
}

// The last reference may go on any thread, while other threads make buffers (the thread
// sanitizer checks the hand-over of a kept buffer).
TEST(RowBackingBufferTest, BuffersDroppedOnSeveralThreadsServeOthers) {
  std::vector<std::thread> workers;
  std::vector<int> correct(4, 0);
  for (std::size_t t = 0; t < correct.size(); ++t) {
    workers.emplace_back([&correct, t] {
      int good = 0;
      for (int i = 0; i < 200; ++i) {
        std::string const row = "t" + std::to_string(t) + "-" + std::to_string(i);
        Ptr<RowBackingBuffer> rows = RowBackingBuffer::newInstance(payloadOf({record(row), record(row)}));
        // Handed to another thread, which drops it.
        std::thread([held = std::move(rows)]() mutable { held = nullptr; }).join();
        Ptr<RowBackingBuffer> next = RowBackingBuffer::newInstance(payloadOf({record(row)}));
        good += rowTexts(*next) == std::vector<std::string>{row};
      }
      correct[t] = good;
    });
  }
  for (std::thread& worker : workers) worker.join();
  for (std::size_t t = 0; t < correct.size(); ++t) EXPECT_EQ(correct[t], 200) << "worker " << t;
}

}  // namespace
}  // namespace vorel::tovo
