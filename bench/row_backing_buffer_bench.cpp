// RowBackingBuffer: building the row table over a fetch payload and walking every row, per row,
// for payloads of 1,000 and 10,000 rows of about 100 bytes, and of one row (the small call's,
// where the buffer dropped by one round serves the next). The payload arrives in one piece (used
// in place), in pieces of 16 KiB (flattened with one copy), or as the strings of the message
// (written once into one block). copied_per_row_byte counts the row bytes copied by the build,
// per byte of row data.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/io_buffer.h"
#include "base/maybe.h"
#include "core/row_backing_buffer.h"

namespace vorel::tovo {
namespace {

constexpr int kRowBytes = 100;
constexpr int kPieceBytes = 16 * 1024;

std::string rowText(int i) {
  std::string row = "row " + std::to_string(i) + " ";
  row.resize(kRowBytes, 'x');
  return row;
}

std::string recordBytes(int rows) {
  std::string out;
  out.reserve(static_cast<size_t>(rows) * (kRowBytes + 4));
  for (int i = 0; i < rows; ++i) {
    std::string row = rowText(i);
    uint32 n = static_cast<uint32>(row.size());
    char len[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                   static_cast<char>(n)};
    out.append(len, 4);
    out.append(row);
  }
  return out;
}

// The payload in one piece (pieceBytes 0) or in pieces of pieceBytes bytes.
Ptr<const IOBuffer> payloadOf(std::string const& bytes, int pieceBytes) {
  Ptr<IOBuffer> buf = IOBuffer::newInstance();
  const int total = static_cast<int>(bytes.size());
  const int step = pieceBytes == 0 ? total : pieceBytes;
  for (int at = 0; at < total; at += step) {
    const int n = at + step <= total ? step : total - at;
    Ptr<String> piece(new String(bytes.substr(static_cast<size_t>(at), static_cast<size_t>(n))));
    buf->insert(buf->size(), Ref<Ptr<String>>(piece), 0, Maybe<int>());
  }
  return buf;
}

// Walks every row as a result would: its address and length, and its first byte.
int64 walk(RowBackingBuffer const& rows) {
  int64 sum = 0;
  for (RowBackingBuffer::RowData const& row : rows.rowOffsets()) {
    sum += row.size_ + static_cast<unsigned char>(row.rowWithHeader_[4]);
  }
  return sum;
}

bool inPlace(RowBackingBuffer const& rows, Ptr<const IOBuffer> const& payload) {
  int len = 0;
  return rows.data() == IOBuffer::Accessor::newInstance(payload)->data(Ref<int>(len));
}

void reportCounters(benchmark::State& state, int rows, double copiedPerRowByte) {
  state.SetItemsProcessed(state.iterations() * rows);
  state.counters["ns_per_row"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * rows,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["copied_per_row_byte"] = copiedPerRowByte;
}

void BM_RowBackingBufferFromPayload(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const int pieceBytes = static_cast<int>(state.range(1));
  Ptr<const IOBuffer> payload = payloadOf(recordBytes(rows), pieceBytes);
  double copied = 0;
  for (auto _ : state) {
    Ptr<RowBackingBuffer> buffer = RowBackingBuffer::newInstance(payload);
    benchmark::DoNotOptimize(walk(*buffer));
    copied = inPlace(*buffer, payload) ? 0.0 : static_cast<double>(buffer->size()) / (rows * kRowBytes);
  }
  reportCounters(state, rows, copied);
}
BENCHMARK(BM_RowBackingBufferFromPayload)
    ->ArgNames({"rows", "piece_bytes"})
    ->Args({1, 0})  // the small call's answer: a dropped buffer serves the next
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({1000, kPieceBytes})
    ->Args({10000, kPieceBytes});

void BM_RowBackingBufferFromStrings(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  std::vector<String> strings;
  for (int i = 0; i < rows; ++i) strings.push_back(String(rowText(i)));
  double copied = 0;
  for (auto _ : state) {
    Ptr<RowBackingBuffer> buffer = RowBackingBuffer::newInstance(strings);
    benchmark::DoNotOptimize(walk(*buffer));
    // The strings are written once into the block, which is then used in place.
    copied = static_cast<double>(buffer->size()) / (rows * kRowBytes);
  }
  reportCounters(state, rows, copied);
}
BENCHMARK(BM_RowBackingBufferFromStrings)->ArgName("rows")->Arg(1000)->Arg(10000);

}  // namespace
}  // namespace vorel::tovo
