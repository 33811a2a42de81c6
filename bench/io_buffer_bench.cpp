// IOBuffer: small appends, as the message encoder makes them, and the decoder's read loop
// through an Accessor over a buffer of one slot and of many slots.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "base/io_buffer.h"

namespace vorel {
namespace {

constexpr int kAppendsPerBuffer = 1000;

void BM_IOBufferAppend(benchmark::State& state) {
  const int len = static_cast<int>(state.range(0));
  const std::string piece(static_cast<size_t>(len), 'x');
  for (auto _ : state) {
    Ptr<IOBuffer> buf = IOBuffer::newInstance();
    for (int i = 0; i < kAppendsPerBuffer; ++i) buf->append(piece.data(), len);
    benchmark::DoNotOptimize(buf->size());
  }
  state.SetItemsProcessed(state.iterations() * kAppendsPerBuffer);
  state.SetBytesProcessed(state.iterations() * kAppendsPerBuffer * len);
}
BENCHMARK(BM_IOBufferAppend)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16);

// Fields as the message decoder reads them: a 2-byte tag and a 4-byte length, then a value of
// 10 bytes; 16 bytes a field.
constexpr int kFieldBytes = 16;
constexpr int kFields = 4096;

std::string fieldBytes() {
  std::string s;
  for (int i = 0; i < kFields; ++i) {
    s.append("\x01\x00\x0a\x00\x00\x00", 6);
    s.append("0123456789", 10);
  }
  return s;
}

// The whole encoding in one slot (slotLen 0), or cut into slots of slotLen bytes.
Ptr<IOBuffer> decodeInput(int slotLen) {
  const std::string bytes = fieldBytes();
  Ptr<IOBuffer> buf = IOBuffer::newInstance();
  const int total = static_cast<int>(bytes.size());
  const int step = slotLen == 0 ? total : slotLen;
  for (int at = 0; at < total; at += step) {
    const int n = at + step <= total ? step : total - at;
    Ptr<String> piece(new String(bytes.substr(static_cast<size_t>(at), static_cast<size_t>(n))));
    buf->insert(buf->size(), Ref<Ptr<String>>(piece), 0, Maybe<int>());
  }
  return buf;
}

void BM_AccessorDecodeLoop(benchmark::State& state) {
  Ptr<IOBuffer> buf = decodeInput(static_cast<int>(state.range(0)));
  String scratch;
  for (auto _ : state) {
    Ptr<IOBuffer::Accessor> ac = buf->accessor();
    long sum = 0;
    while (ac->size() - ac->tell() >= 6) {
      const char* header = ac->data(6, Ref<String>(scratch));
      int32_t len;
      std::memcpy(&len, header + 2, 4);
      ac->incrOffset(6);
      if (ac->size() - ac->tell() < len) break;
      const char* value = ac->data(len, Ref<String>(scratch));
      sum += value[len - 1];
      ac->incrOffset(len);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kFields);
  state.SetBytesProcessed(state.iterations() * kFields * kFieldBytes);
  state.counters["slots"] = buf->numPhysicalBuffers();
}
// 0: one slot; then slots of 13 bytes (most fields span a boundary), 256 and 4096 bytes.
BENCHMARK(BM_AccessorDecodeLoop)->Arg(0)->Arg(13)->Arg(256)->Arg(4096);

}  // namespace
}  // namespace vorel
