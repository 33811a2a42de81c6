// Fetching a large result through the connection core's background fetcher, set against
//   - libpq fetching the same rows from the same PostgreSQL in single-row mode and in one result
//     (the loopback sovan and PostgreSQL run in the same run; TOVO_PG_ENV names the cluster),
//   - a replay peer that answers every fetch with one pre-encoded answer from memory, and a raw
//     loopback transfer of the same bytes (the physical limit of the transport).
//
// Counters: rows/s, client CPU seconds per million rows (user + system of this process while it
// fetches; with the replay peer that includes the peer's own thread), and the growth of this
// process's resident memory during the fetch (peak_MB).
//
//   TOVO_PG_ENV=.../env TOVO_TESTSOVAN=.../testsovan bench_fetch [--fetch_rows=N]
// Without TOVO_PG_ENV only the replay benchmarks run.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <algorithm>
#include <thread>
#include <vector>

#include "pg_bench_support.h"
#include "replay_peer.h"
#include "core/row_backing_buffer.h"
#include "core/tovo_interface.h"
#include "protocol/clients.h"
#include "rpc/rpc_headers.h"

namespace vorel::tovo {
namespace {

using namespace sovan;

constexpr int64_t kRows = 1000000;
constexpr uint32 kBatchRows = 10000;
constexpr char kTable[] = "tovo_fetch_bench";

using bench::cpuSeconds;
using bench::PeakMemory;
using bench::bigEndian32;
using bench::encoded;
using bench::httpAnswer;
using bench::httpAnswerFront;
using bench::listenLoopback;
using bench::RequestReader;
using bench::writeAll;

void report(benchmark::State& state, int64_t rows, double cpu, double peakGrowth) {
  bench::report(state, "rows_per_s", rows, cpu, peakGrowth);
}

// ---- The cluster and the loopback sovan --------------------------------------------------------------

bench::PgCluster const& cluster() {
  static bench::PgCluster const c = bench::readPgCluster();
  return c;
}

bench::TestSovan& sovan() {
  static bench::TestSovan s("/tmp/tovo-fetch-bench-XXXXXX", cluster().envFile, static_cast<int>(kBatchRows), 16 << 20);
  return s;
}

Ptr<TovoInterface> connectToSovan() {
  Ptr<TovoInterface> connection = TovoInterface::newInstance("127.0.0.1", sovan().port(), nullptr, nullptr, false, nullptr);
  if (TovoInterface::isError(connection->authenticate(cluster().database, cluster().user, cluster().password))) {
    return nullptr;
  }
  return connection;
}

// Makes the table of 1,000,000 rows of about 100 bytes once per cluster.
bool ensureTable(TovoInterface& connection) {
  static bool ready = false;
  if (ready) return true;
  std::string const sql = std::string("create table if not exists ") + kTable +
                          " as select g as id, md5(g::text) || md5((g * 7)::text) || repeat('r', 26) as payload"
                          " from generate_series(1, " + std::to_string(kRows) + ") g";
  if (TovoInterface::isError(connection.execute(sql, nullptr))) return false;
  connection.fetch(1);
  ready = true;
  return true;
}

// Fetches a statement's rows through the prefetch; returns the number of rows.
int64_t fetchAll(TovoInterface& connection, PeakMemory& memory) {
  int64_t rows = 0;
  for (;;) {
    TovoInterface::FetchReturn batch = connection.threadedFetch(kBatchRows);
    if (!batch.fetchRet_ || TovoInterface::isError(batch.fetchRet_->errInfo())) return -1;
    if (batch.rowData_) {
      Ptr<RowBackingBuffer> rowsHere = RowBackingBuffer::newInstance(batch.rowData_);
      rows += static_cast<int64_t>(rowsHere->numRows());
      benchmark::DoNotOptimize(rowsHere->data());
    }
    memory.sample();
    if (batch.fetchRet_->endOfData()) return rows;
  }
}

void BM_TovoFetchThroughSovan(benchmark::State& state) {
  if (!cluster().ok || sovan().port() == 0) {
    state.SkipWithError("no cluster (TOVO_PG_ENV) or no testsovan");
    return;
  }
  Ptr<TovoInterface> connection = connectToSovan();
  if (!connection || !ensureTable(*connection)) {
    state.SkipWithError("cannot connect or create the table");
    return;
  }
  std::string const sql = std::string("select id, payload from ") + kTable;
  int64_t rows = 0;
  double cpu = 0, peak = 0;
  for (auto _ : state) {
    PeakMemory memory;
    double const cpuBefore = cpuSeconds();
    if (TovoInterface::isError(connection->execute(sql, nullptr))) {
      state.SkipWithError("execute failed");
      return;
    }
    int64_t const got = fetchAll(*connection, memory);
    cpu += cpuSeconds() - cpuBefore;
    if (got != kRows) {
      state.SkipWithError("wrong row count");
      return;
    }
    rows += got;
    peak = std::max(peak, memory.growth());
  }
  report(state, rows, cpu, peak);
}
BENCHMARK(BM_TovoFetchThroughSovan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ---- libpq on the same rows -------------------------------------------------------------------------

using bench::Libpq;
using bench::libpq;

void libpqFetch(benchmark::State& state, bool singleRow) {
  if (!cluster().ok || !libpq().ok) {
    state.SkipWithError("no cluster (TOVO_PG_ENV) or no libpq");
    return;
  }
  {
    // The table is made through the sovan once.
    Ptr<TovoInterface> connection = sovan().port() != 0 ? connectToSovan() : nullptr;
    if (!connection || !ensureTable(*connection)) {
      state.SkipWithError("cannot create the table");
      return;
    }
  }
  Libpq const& pq = libpq();
  std::string const conninfo = "host=127.0.0.1 port=" + cluster().port + " dbname=" + cluster().database +
                               " user=" + cluster().user + " password=" + cluster().password;
  PGconn* conn = pq.connectdb(conninfo.c_str());
  if (pq.status(conn) != CONNECTION_OK) {
    pq.finish(conn);
    state.SkipWithError("libpq cannot connect");
    return;
  }
  std::string const sql = std::string("select id, payload from ") + kTable;
  int64_t rows = 0;
  double cpu = 0, peak = 0;
  for (auto _ : state) {
    PeakMemory memory;
    double const cpuBefore = cpuSeconds();
    pq.sendQuery(conn, sql.c_str());
    if (singleRow) pq.setSingleRowMode(conn);
    int64_t got = 0;
    int64_t sampled = 0;
    while (PGresult* result = pq.getResult(conn)) {
      int const n = pq.ntuples(result);
      if (n > 0) benchmark::DoNotOptimize(pq.getvalue(result, 0, 1));
      got += n;
      if (got - sampled >= kBatchRows || !singleRow) {
        memory.sample();
        sampled = got;
      }
      pq.clear(result);
    }
    cpu += cpuSeconds() - cpuBefore;
    rows += got;
    peak = std::max(peak, memory.growth());
  }
  pq.finish(conn);
  report(state, rows, cpu, peak);
}

void BM_LibpqSingleRowMode(benchmark::State& state) { libpqFetch(state, true); }
BENCHMARK(BM_LibpqSingleRowMode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_LibpqWholeResult(benchmark::State& state) { libpqFetch(state, false); }
BENCHMARK(BM_LibpqWholeResult)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ---- The replay peer ---------------------------------------------------------------------------------

// kBatchRows rows of 100 bytes in the row data format.
std::string replayPayload() {
  std::string payload;
  std::string const row(100, 'r');
  for (uint32 i = 0; i < kBatchRows; ++i) payload += bigEndian32(100) + row;
  return payload;
}

// Serves one client: the opening byte, then every request (its rpc id read from its header)
// answered from the pre-encoded answers; fetches get the replayed batch, the last one with end
// of data after `batches` answers. Only the answer's small front (HTTP head and RPC header, which
// carries the request's rpc id) is made per request; the message and the rows are encoded once.
void replayServe(int listenFd, int batches) {
  std::string const payload = replayPayload();
  Ptr<ClientsFetchRet> more = ClientsFetchRet::newInstance();
  more->rowDescIs("desc");
  Ptr<ClientsFetchRet> last = ClientsFetchRet::newInstance();
  last->rowDescIs("desc");
  last->endOfDataIs(true);
  std::string const moreBytes = encoded(*more);
  std::string const lastBytes = encoded(*last);
  int const fd = ::accept(listenFd, nullptr, nullptr);
  if (fd < 0) return;
  RequestReader reader(fd);
  char opening;
  if (!reader.byte(opening)) {
    ::close(fd);
    return;
  }
  int fetches = 0;
  std::string body;
  bench::ReplayCall call;
  while (bench::nextCall(reader, body, call)) {
    Ptr<net::RpcRequestHeader> const& header = call.header;
    bool sent = false;
    switch (header->methodTag()) {
      case 2:  // authenticate: both legs
        sent = writeAll(fd, bench::authenticationAnswer(call));
        break;
      case 5:  // fetch
        ++fetches;
        sent = writeAll(fd, httpAnswerFront(header->rpcId(), fetches >= batches ? lastBytes : moreBytes, payload.size()),
                        payload);
        break;
      default:
        sent = writeAll(fd, httpAnswer(header->rpcId(), *ClientsErrorInfo::newInstance(), ""));
        break;
    }
    if (!sent) break;
  }
  ::close(fd);
}

void BM_TovoFetchFromReplayPeer(benchmark::State& state) {
  int64_t const wanted = state.range(0);
  int const batches = static_cast<int>(wanted / kBatchRows);
  int64_t rows = 0;
  int64_t bytes = 0;
  double cpu = 0, peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    uint16 port = 0;
    int const listenFd = listenLoopback(port);
    std::thread server(replayServe, listenFd, batches);
    Ptr<TovoInterface> connection = TovoInterface::newInstance("127.0.0.1", port, nullptr, nullptr, false, nullptr);
    connection->authenticate("db", "user", "pw");
    connection->execute("select", nullptr);
    state.ResumeTiming();
    PeakMemory memory;
    double const cpuBefore = cpuSeconds();
    int64_t const got = fetchAll(*connection, memory);
    cpu += cpuSeconds() - cpuBefore;
    state.PauseTiming();
    connection->disconnect();
    connection = nullptr;
    server.join();
    ::close(listenFd);
    state.ResumeTiming();
    if (got != wanted) {
      state.SkipWithError("wrong row count");
      return;
    }
    rows += got;
    bytes += got * 104;
    peak = std::max(peak, memory.growth());
  }
  report(state, rows, cpu, peak);
  state.SetBytesProcessed(bytes);
}
// 10,000,000 rows show that memory stays flat in the number of rows (the prefetch queue bounds it).
BENCHMARK(BM_TovoFetchFromReplayPeer)->Arg(kRows)->Arg(10 * kRows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same answers' bytes over a loopback socket with nothing but reads: the transport's limit.
void BM_RawLoopbackTransfer(benchmark::State& state) {
  int const batches = static_cast<int>(kRows / kBatchRows);
  Ptr<ClientsFetchRet> more = ClientsFetchRet::newInstance();
  more->rowDescIs("desc");
  std::string const answer = httpAnswer(1, *more, replayPayload());
  int64_t bytes = 0;
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    state.PauseTiming();
    uint16 port = 0;
    int const listenFd = listenLoopback(port);
    std::thread server([&] {
      int const fd = ::accept(listenFd, nullptr, nullptr);
      for (int i = 0; i < batches; ++i) writeAll(fd, answer);
      ::close(fd);
    });
    int const fd = bench::connectLoopback(port);
    state.ResumeTiming();
    int64_t received = 0;
    for (;;) {
      ssize_t const got = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (got <= 0) break;
      received += got;
    }
    state.PauseTiming();
    ::close(fd);
    server.join();
    ::close(listenFd);
    state.ResumeTiming();
    bytes += received;
  }
  state.SetBytesProcessed(bytes);
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kRows, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawLoopbackTransfer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace vorel::tovo
