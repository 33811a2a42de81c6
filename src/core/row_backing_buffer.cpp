#include "core/row_backing_buffer.h"

#include <limits>
#include <utility>

#include "base/exception.h"
#include "base/maybe.h"
#include "core/kept_object.h"

namespace vorel::tovo {

namespace {

// The texts of refused row data; the offset and lengths follow each.
constexpr char const* kNoRowDataText = "Invalid row data: no row data";
constexpr char const* kLengthCutShortText = "Invalid row data: row length cut short at offset ";
constexpr char const* kNegativeLengthText = "Invalid row data: negative row length at offset ";
constexpr char const* kLengthPastEndText = "Invalid row data: row length past the end of the data at offset ";
constexpr char const* kRowTooLongText = "Row too long for row data: ";
constexpr char const* kRowsTooLongText = "Rows too long for row data: ";

constexpr int64 kLengthBytes = 4;
constexpr int64 kMaxBlockSize = std::numeric_limits<int32>::max();
// How far ahead of the record being read the data is prefetched. Each record's position depends
// on the length before it, so without this every record of a freshly received block waits for
// memory in turn; prefetching the contiguous block ahead turns the walk into a stream.
constexpr int64 kPrefetchAhead = 1024;

int32 readBigEndianInt32(const char* p) {
  uint32 value = (static_cast<uint32>(static_cast<unsigned char>(p[0])) << 24) |
                 (static_cast<uint32>(static_cast<unsigned char>(p[1])) << 16) |
                 (static_cast<uint32>(static_cast<unsigned char>(p[2])) << 8) |
                 static_cast<uint32>(static_cast<unsigned char>(p[3]));
  return static_cast<int32>(value);
}

void appendBigEndianInt32(String& out, uint32 value) {
  char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                   static_cast<char>(value)};
  out.append(bytes, sizeof bytes);
}

// Fills outOffsets with one entry per record of the size bytes at data. Every length is checked
// against what remains before the record is taken; invalid data throws InvalidInput and leaves
// outOffsets empty.
void findRowOffsets(const char* data, int64 size, Ref<std::vector<RowBackingBuffer::RowData>> outOffsets) {
  outOffsets->clear();
  if (size < 1) return;
  int64 offset = 0;
  while (offset < size) {
    int64 const recordStart = offset;
    if (size - offset < kLengthBytes) {
      outOffsets->clear();
      throw InvalidInput(String(kLengthCutShortText) + String(recordStart) + " (" + String(size - offset) +
                         " of 4 bytes)");
    }
    if (size - offset > kPrefetchAhead) __builtin_prefetch(data + offset + kPrefetchAhead);
    int32 const rowSize = readBigEndianInt32(data + offset);
    offset += kLengthBytes;
    if (rowSize < 0) {
      outOffsets->clear();
      throw InvalidInput(String(kNegativeLengthText) + String(recordStart) + " (" + String(int64{rowSize}) + ")");
    }
    if (size - offset < rowSize) {
      outOffsets->clear();
      throw InvalidInput(String(kLengthPastEndText) + String(recordStart) + " (" + String(int64{rowSize}) + " bytes, " +
                         String(size - offset) + " left)");
    }
    offset += rowSize;
    outOffsets->push_back(RowBackingBuffer::RowData{data + recordStart, rowSize});
  }
}

// The object kept for the next payload (see onZeroReferences).
KeptObject<RowBackingBuffer> keptBuffer;

}  // namespace

RowBackingBuffer::RowBackingBuffer() : data_(nullptr), size_(0) {}

void RowBackingBuffer::takeRows(Ptr<const IOBuffer> rawRows) {
  if (!rawRows) throw InvalidInput(kNoRowDataText);
  size_ = rawRows->size();
  if (const char* whole = rawRows->singleSlotData()) {
    // One piece: the rows stay where they were received.
    data_ = whole;
    ioBuffer_ = std::move(rawRows);
  } else {
    Ptr<IOBuffer::Accessor> accessor = IOBuffer::Accessor::newInstance(rawRows);
    int pieceLength = 0;
    const char* piece = accessor->data(Ref<int>(pieceLength));
    // Several pieces (or none): one flat copy, piece by piece; the payload is not kept.
    Ptr<String> flat(new String());
    flat->reserve(static_cast<std::size_t>(size_));
    while (piece != nullptr) {
      flat->append(piece, static_cast<std::size_t>(pieceLength));
      accessor->peekNext(Ref<const char*>(piece), Ref<int>(pieceLength));
    }
    data_ = flat->data();
    size_ = static_cast<int64>(flat->size());
    stringBuffer_ = std::move(flat);
  }
  findRowOffsets(data_, size_, Ref<std::vector<RowData>>(rowOffsets_));
}

RowBackingBuffer::~RowBackingBuffer() {}

void RowBackingBuffer::onZeroReferences() {
  // The rows' memory goes now, kept or not.
  ioBuffer_ = nullptr;
  stringBuffer_ = nullptr;
  data_ = nullptr;
  size_ = 0;
  if (rowOffsets_.capacity() <= kKeptRowTableCapacity) {
    rowOffsets_.clear();
    if (keptBuffer.keep(this)) return;
  }
  delete this;
}

Ptr<RowBackingBuffer> RowBackingBuffer::newInstance(Ptr<const IOBuffer> rawRows) {
  RowBackingBuffer* kept = keptBuffer.take();
  // When takeRows throws, the handle's release empties the object again.
  Ptr<RowBackingBuffer> buffer(kept != nullptr ? kept : new RowBackingBuffer());
  buffer->takeRows(std::move(rawRows));
  return buffer;
}

Ptr<RowBackingBuffer> RowBackingBuffer::newInstance(std::vector<String> const& rows) {
  int64 total = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    int64 const rowSize = static_cast<int64>(rows[i].size());
    if (rowSize > kMaxBlockSize) throw InvalidArgument(String(kRowTooLongText) + String(rowSize) + " bytes");
    total += kLengthBytes + rowSize;
    if (total > kMaxBlockSize) throw InvalidArgument(String(kRowsTooLongText) + String(total) + " bytes");
  }
  Ptr<String> block(new String());
  block->reserve(static_cast<std::size_t>(total));
  for (String const& row : rows) {
    appendBigEndianInt32(*block, static_cast<uint32>(row.size()));
    block->append(row);
  }
  Ptr<IOBuffer> buffer = IOBuffer::newInstance();
  // The block becomes the buffer's only piece without a copy (no piece at all when it is empty).
  buffer->insert(0, Ref<Ptr<String>>(block), 0, Maybe<int>());
  return newInstance(Ptr<const IOBuffer>(std::move(buffer)));
}

}  // namespace vorel::tovo
