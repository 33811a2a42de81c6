// vorel::tovo::RowBackingBuffer: the rows of one fetch answer, held in place.
//
// Row data is a sequence of records with nothing between them, each a 4-byte big-endian signed
// length (at least 0, not counting the 4 bytes) followed by that many row bytes; an empty block
// holds no rows. A RowBackingBuffer keeps one contiguous block of such records alive for its whole
// life and a table with one entry per row pointing into it, so that results can hand out pointers
// to the rows without copying them:
//
// - over a payload that arrived in one piece, the block is the payload's own memory (no copy);
// - over a payload of several pieces (or none), the block is one flat copy of it;
// - over rows given as strings, the block is written once from them and used in place.
//
// The row data is checked before any entry is made: a record cut short inside its length, a
// length larger than the bytes that remain and a negative length are refused with InvalidInput
// (whose text says what is wrong and where), and nothing is read outside the data. Such data
// comes from the network: callers turn the exception into an error answer ("XX000").
//
// The object never changes while it is referenced and may be read from several threads. When
// its last reference goes (on whatever thread), an object with a small row table is emptied and
// kept for the next payload instead of freed: the small calls make and drop one per fetch, and
// the kept object saves both its own allocation and its table's. One object is kept at a time.
#ifndef VOREL_CORE_ROW_BACKING_BUFFER_H
#define VOREL_CORE_ROW_BACKING_BUFFER_H

#include <cstddef>
#include <vector>

#include "base/io_buffer.h"
#include "base/ptr.h"
#include "base/string.h"
#include "base/types.h"

namespace vorel::tovo {

class RowBackingBuffer : public PtrInterface<RowBackingBuffer> {
 public:
  // One row: where its record starts and how many row bytes follow the 4-byte length.
  struct RowData {
    const char* rowWithHeader_;  // the record's first byte (its length); the row is 4 bytes on
    int64 size_;                 // the row's length, without the 4 bytes of the length
  };

  // The rows of a fetch reply's payload. An empty handle or invalid row data throws InvalidInput.
  static Ptr<RowBackingBuffer> newInstance(Ptr<const IOBuffer> rawRows);

  // The most rows whose table an object kept for the next payload may have had room for.
  static constexpr std::size_t kKeptRowTableCapacity = 64;

  // The given rows, in order, one record each. A row (or the whole block) too long for a record
  // length or a buffer (more than 2147483647 bytes) throws InvalidArgument.
  static Ptr<RowBackingBuffer> newInstance(std::vector<String> const& rows);

  // The first byte of the block of records.
  const char* data() const { return data_; }
  // The number of bytes of the block.
  int64 size() const { return size_; }
  std::size_t numRows() const { return rowOffsets_.size(); }
  std::vector<RowData> const& rowOffsets() const { return rowOffsets_; }

 protected:
  ~RowBackingBuffer() override;
  // Empties the object and keeps it for the next payload when its table is small and no other
  // object is kept; deletes it otherwise.
  void onZeroReferences() override;

 private:
  RowBackingBuffer();
  // Takes the rows of rawRows (the object holds none). Invalid row data throws InvalidInput and
  // leaves the table empty.
  void takeRows(Ptr<const IOBuffer> rawRows);

  Ptr<const IOBuffer> ioBuffer_;     // the payload, when its one piece is used in place
  Ptr<const String> stringBuffer_;   // the flat copy, when one had to be made
  std::vector<RowData> rowOffsets_;  // one entry per record, in order
  const char* data_;                 // the block: inside ioBuffer_'s piece or stringBuffer_
  int64 size_;
};

}  // namespace vorel::tovo

#endif  // VOREL_CORE_ROW_BACKING_BUFFER_H
