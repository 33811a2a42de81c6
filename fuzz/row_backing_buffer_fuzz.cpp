// RowBackingBuffer over the row data of a fetch answer (records of a 4-byte big-endian length
// and that many bytes), received in one piece or in several. Both must give the rows a walk of
// the records done here gives, or both refuse with InvalidInput; the rows written again as
// records must be the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/io_buffer.h"
#include "base/ptr.h"
#include "base/string.h"
#include "core/row_backing_buffer.h"
#include "fuzz_support.h"
#include "message_fuzzing.h"

namespace {

using namespace vorel;
using namespace vorel::fuzz;
using vorel::tovo::RowBackingBuffer;

Ptr<RowBackingBuffer> build(Ptr<IOBuffer const> const& raw) {
  try {
    return RowBackingBuffer::newInstance(raw);
  } catch (InvalidInput const& e) {
    FUZZ_CHECK(!e.message().empty());
    return nullptr;
  }
}

void requireRows(Ptr<RowBackingBuffer> const& rows, std::vector<std::string> const& expected, std::size_t size) {
  FUZZ_CHECK(rows->size() == static_cast<int64>(size));
  FUZZ_CHECK(rows->numRows() == expected.size());
  char const* const begin = rows->data();
  char const* const end = begin + rows->size();
  char const* next = begin;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    RowBackingBuffer::RowData const& row = rows->rowOffsets()[i];
    FUZZ_CHECK(row.rowWithHeader_ == next);
    FUZZ_CHECK(row.size_ == static_cast<int64>(expected[i].size()));
    FUZZ_CHECK(row.rowWithHeader_ + 4 + row.size_ <= end);
    FUZZ_CHECK(static_cast<int64>(bigEndian32(row.rowWithHeader_)) == row.size_);
    FUZZ_CHECK(std::memcmp(row.rowWithHeader_ + 4, expected[i].data(), expected[i].size()) == 0);
    next = row.rowWithHeader_ + 4 + row.size_;
  }
  FUZZ_CHECK(next == end || expected.empty());
}

void run(char const* data, std::size_t size, uint8 control) {
  std::string const block(data, size);
  std::vector<std::string> expected;
  bool const valid = splitRowRecords(block, &expected);

  Ptr<RowBackingBuffer> whole = build(onePieceBuffer(data, size));
  Ptr<RowBackingBuffer> pieces = build(segmentedBuffer(data, size, control));
  FUZZ_CHECK(static_cast<bool>(whole) == valid);
  FUZZ_CHECK(static_cast<bool>(pieces) == valid);
  if (!valid) return;
  requireRows(whole, expected, size);
  requireRows(pieces, expected, size);

  std::vector<String> strings(expected.begin(), expected.end());
  Ptr<RowBackingBuffer> again = RowBackingBuffer::newInstance(strings);
  requireRows(again, expected, size);
  FUZZ_CHECK(size == 0 || std::memcmp(again->data(), block.data(), size) == 0);
}

}  // namespace

// Input: a cut-control byte, then the row data.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  return runGuarded([&] { run(reinterpret_cast<char const*>(data) + 1, size - 1, data[0]); });
}
