// Decoding a fetch answer whose rows travel inside the message, as repeated strings: time and
// heap allocations per row, for 1,000 and 10,000 rows, from a flat string and from a segmented
// buffer (the form in which the RPC client receives an answer). The figures are the baseline
// for rows carried behind the message as the call's payload.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "base/io_buffer.h"
#include "base/string.h"
#include "protocol/clients.h"

namespace {

std::atomic<long long> gAllocations{0};

}  // namespace

// Every allocation of the process is counted; the replacements forward to malloc and free, which
// GCC takes for a mismatch when it sees both ends inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using vorel::Ptr;
using vorel::String;
using vorel::sovan::ClientsFetchRet;

// A row as a text-protocol row looks: a few columns of mixed width, about 48 bytes.
String rowText(int i) {
  return String(std::to_string(i) + "|customer-" + std::to_string(i * 7919 % 100000) + "|2026-12-26 11:30:00|" +
                std::to_string(i % 97) + ".25");
}

String encodedReply(int rows) {
  Ptr<ClientsFetchRet> ret = ClientsFetchRet::newInstance();
  for (int i = 0; i < rows; ++i) ret->rowsMutable()->push_back(rowText(i));
  ret->endOfDataIs(false);
  ret->rowDescIs("id|name|ts|amount");
  ret->commandStatusIs("");
  String bytes;
  ret->serialize(vorel::Ref<String>(bytes));
  return bytes;
}

void reportPerRow(benchmark::State& state, int rows, long long allocations) {
  double const total = static_cast<double>(state.iterations()) * rows;
  state.SetItemsProcessed(static_cast<int64_t>(total));
  state.counters["time/row"] = benchmark::Counter(total, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs/row"] = static_cast<double>(allocations) / total;
}

void BM_DecodeFetchRetFromString(benchmark::State& state) {
  int const rows = static_cast<int>(state.range(0));
  String const bytes = encodedReply(rows);
  Ptr<ClientsFetchRet> ret = ClientsFetchRet::newInstance();
  long long const before = gAllocations.load();
  for (auto _ : state) {
    ret->deSerialize(bytes, true);
    benchmark::DoNotOptimize(ret->rows()->size());
  }
  reportPerRow(state, rows, gAllocations.load() - before);
}

void BM_DecodeFetchRetFromIOBuffer(benchmark::State& state) {
  int const rows = static_cast<int>(state.range(0));
  String const bytes = encodedReply(rows);
  // The answer as the transport hands it over: appended in 16 KiB reads.
  Ptr<vorel::IOBuffer> buffer = vorel::IOBuffer::newInstance();
  constexpr int kRead = 16 * 1024;
  for (std::size_t at = 0; at < bytes.size(); at += kRead) {
    int const n = static_cast<int>(std::min<std::size_t>(kRead, bytes.size() - at));
    buffer->append(bytes.data() + at, n);
  }
  Ptr<vorel::IOBuffer const> input(buffer);
  Ptr<ClientsFetchRet> ret = ClientsFetchRet::newInstance();
  long long const before = gAllocations.load();
  for (auto _ : state) {
    ret->deSerialize(input, true);
    benchmark::DoNotOptimize(ret->rows()->size());
  }
  reportPerRow(state, rows, gAllocations.load() - before);
}

BENCHMARK(BM_DecodeFetchRetFromString)->Arg(1000)->Arg(10000);
BENCHMARK(BM_DecodeFetchRetFromIOBuffer)->Arg(1000)->Arg(10000);

}  // namespace
