// The C interface against libpq on the same PostgreSQL in the same run:
//   - tovo_fetch of 1,000,000 rows of about 100 bytes through the loopback sovan, against libpq
//     reading the same rows in single-row mode and in one result;
//   - a trivial round trip (tovo_executeDirect of SELECT 1 and its fetch) against libpq's
//     PQexec of SELECT 1, and against the floor of this machine: a raw loopback ping-pong of a
//     request-sized message between two threads. The call is two requests through the sovan,
//     which makes its own PostgreSQL round trip, so its least possible time is libpq's SELECT 1
//     plus two raw round trips.
//
// Counters: rows/s, client CPU seconds per million rows (user + system of this process while it
// fetches), and the growth of this process's resident memory during the fetch (peak_MB).
// tovo_fetch copies no row bytes: the records point into the buffers the rows arrived in.
//
//   TOVO_PG_ENV=.../env TOVO_TESTSOVAN=.../testsovan bench_capi_fetch
// Without both variables the benchmarks are skipped.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "pg_bench_support.h"
#include "tovo/tovo.h"

namespace {

constexpr int kRows = 1000000;
constexpr int kBatchRows = 10000;
constexpr char kTable[] = "tovo_capi_fetch_bench";

using bench::cpuSeconds;
using bench::PeakMemory;

bench::PgCluster const& cluster() {
  static bench::PgCluster const c = [] {
    bench::PgCluster c = bench::readPgCluster();
    c.ok = c.ok && std::getenv("TOVO_TESTSOVAN") != nullptr;
    return c;
  }();
  return c;
}

bench::Libpq const& pq() { return bench::libpq(); }

PGconn* libpqConnection() {
  if (!pq().ok) return nullptr;
  bench::PgCluster const& c = cluster();
  char const* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
  char const* values[] = {c.host.c_str(), c.port.c_str(), c.database.c_str(), c.user.c_str(), c.password.c_str(),
                          nullptr};
  PGconn* conn = pq().connectdbParams(keys, values, 0);
  if (pq().status(conn) != CONNECTION_OK) {
    pq().finish(conn);
    return nullptr;
  }
  return conn;
}

// The bench table, made once: 1,000,000 rows of about 100 bytes.
bool benchTableReady() {
  static bool const ready = [] {
    PGconn* conn = libpqConnection();
    if (conn == nullptr) return false;
    std::string const sql = std::string("CREATE TABLE IF NOT EXISTS ") + kTable +
                            " AS SELECT g AS id, md5(g::text) || md5((g + 1)::text) || '-' || g AS payload"
                            " FROM generate_series(1, " + std::to_string(kRows) + ") g";
    PGresult* r = pq().exec(conn, sql.c_str());
    bool const ok = pq().resultStatus(r) == PGRES_COMMAND_OK;
    pq().clear(r);
    pq().finish(conn);
    return ok;
  }();
  return ready;
}

// The loopback sovan, a child process for the whole run.
bench::TestSovan& sovan() {
  static bench::TestSovan s("/tmp/tovo-capi-bench.XXXXXX", cluster().envFile, kBatchRows, 4 << 20);
  return s;
}

// A connection handle of the C interface, authenticated as the test role.
void* tovoConnection() {
  bench::PgCluster const& c = cluster();
  void* conn = tovo_getConnectionContext();
  tovoErrorInfo* err =
      tovo_authenticate(conn, "127.0.0.1", sovan().port(), c.database.c_str(), c.user.c_str(), c.password.c_str());
  bool const ok = tovo_isSuccess(err);
  tovo_freeErrorInfo(err);
  if (!ok) {
    tovo_disconnect(conn);
    return nullptr;
  }
  return conn;
}

bool ready(benchmark::State& state, bool needsSovan) {
  if (!cluster().ok) {
    state.SkipWithError("TOVO_PG_ENV and TOVO_TESTSOVAN are not both set");
    return false;
  }
  if (needsSovan && sovan().port() == 0) {
    state.SkipWithError("the loopback sovan did not start");
    return false;
  }
  return true;
}

void report(benchmark::State& state, int64_t rows, double cpu, double peakGrowth) {
  bench::report(state, "rows/s", rows, cpu, peakGrowth);
}

void BM_TovoFetchMillionRows(benchmark::State& state) {
  if (!ready(state, true) || !benchTableReady()) {
    if (cluster().ok) state.SkipWithError("the bench table cannot be made");
    return;
  }
  void* conn = tovoConnection();
  if (conn == nullptr) {
    state.SkipWithError("tovo_authenticate failed");
    return;
  }
  void* stmt = tovo_getStatementContext(conn);
  std::string const sql = std::string("SELECT id, payload FROM ") + kTable;
  int64_t rows = 0;
  double cpu = 0, peak = 0;
  for (auto _ : state) {
    PeakMemory memory;
    double const startCpu = cpuSeconds();
    tovoErrorInfo* err = tovo_executeDirect(stmt, sql.c_str());
    bool ok = tovo_isSuccess(err);
    tovo_freeErrorInfo(err);
    while (ok) {
      tovoFetchRet* batch = tovo_fetch(stmt, kBatchRows);
      ok = tovo_isSuccess(batch->errInfo);
      if (batch->results != nullptr) {
        uint32_t const n = string_vector_size(batch->results);
        if (n > 0) benchmark::DoNotOptimize(string_vector_get(batch->results, static_cast<int>(n - 1))[4]);
        rows += n;
      }
      bool const done = batch->endOfData;
      tovo_freeFetchRet(batch);
      memory.sample();
      if (done) break;
    }
    if (!ok) {
      state.SkipWithError("the fetch failed");
      break;
    }
    cpu += cpuSeconds() - startCpu;
    peak = std::max(peak, memory.growth());
  }
  report(state, rows, cpu, peak);
  tovo_deleteStatementContext(stmt);
  tovo_disconnect(conn);
}

void libpqFetch(benchmark::State& state, bool singleRow) {
  if (!ready(state, false) || !benchTableReady()) {
    if (cluster().ok) state.SkipWithError("the bench table cannot be made");
    return;
  }
  PGconn* conn = libpqConnection();
  if (conn == nullptr) {
    state.SkipWithError("libpq cannot connect");
    return;
  }
  std::string const sql = std::string("SELECT id, payload FROM ") + kTable;
  int64_t rows = 0;
  double cpu = 0, peak = 0;
  for (auto _ : state) {
    PeakMemory memory;
    double const startCpu = cpuSeconds();
    pq().sendQuery(conn, sql.c_str());
    if (singleRow) pq().setSingleRowMode(conn);
    while (PGresult* r = pq().getResult(conn)) {
      int const n = pq().ntuples(r);
      if (n > 0) benchmark::DoNotOptimize(pq().getvalue(r, n - 1, 1)[0]);
      rows += n;
      if (!singleRow) memory.sample();
      pq().clear(r);
    }
    memory.sample();
    cpu += cpuSeconds() - startCpu;
    peak = std::max(peak, memory.growth());
  }
  report(state, rows, cpu, peak);
  pq().finish(conn);
}

void BM_LibpqFetchMillionRowsSingleRowMode(benchmark::State& state) { libpqFetch(state, true); }
void BM_LibpqFetchMillionRowsOneResult(benchmark::State& state) { libpqFetch(state, false); }

void BM_TovoSelectOneRoundTrip(benchmark::State& state) {
  if (!ready(state, true)) return;
  void* conn = tovoConnection();
  if (conn == nullptr) {
    state.SkipWithError("tovo_authenticate failed");
    return;
  }
  void* stmt = tovo_getStatementContext(conn);
  for (auto _ : state) {
    tovo_freeErrorInfo(tovo_executeDirect(stmt, "SELECT 1"));
    for (;;) {
      tovoFetchRet* batch = tovo_fetch(stmt, 100);
      bool const done = batch->endOfData || !tovo_isSuccess(batch->errInfo);
      tovo_freeFetchRet(batch);
      if (done) break;
    }
  }
  tovo_deleteStatementContext(stmt);
  tovo_disconnect(conn);
}

void BM_LibpqSelectOne(benchmark::State& state) {
  if (!ready(state, false)) return;
  PGconn* conn = libpqConnection();
  if (conn == nullptr) {
    state.SkipWithError("libpq cannot connect");
    return;
  }
  for (auto _ : state) pq().clear(pq().exec(conn, "SELECT 1"));
  pq().finish(conn);
}

// One raw round trip: 200 bytes out, echoed back by a thread on the other end of a loopback TCP
// connection (both ends without Nagle's delay), as a request and its answer travel.
void BM_RawLoopbackRoundTrip(benchmark::State& state) {
  constexpr size_t kMessage = 200;
  int const listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener);
    state.SkipWithError("no loopback listener");
    return;
  }
  auto noDelay = [](int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  };
  std::thread echo([&] {
    int const fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    noDelay(fd);
    char buffer[kMessage];
    for (;;) {
      ssize_t const got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0 || ::send(fd, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) != got) break;
    }
    ::close(fd);
  });
  int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  noDelay(fd);
  char message[kMessage] = {};
  for (auto _ : state) {
    if (!ok) break;
    ok = ::send(fd, message, sizeof message, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof message);
    for (size_t got = 0; ok && got < sizeof message;) {
      ssize_t const n = ::recv(fd, message + got, sizeof message - got, 0);
      ok = n > 0;
      if (ok) got += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  ::shutdown(listener, SHUT_RDWR);  // wakes the echo thread should it still wait for the connection
  echo.join();
  ::close(listener);
  if (!ok) state.SkipWithError("the loopback ping-pong failed");
}

BENCHMARK(BM_TovoFetchMillionRows)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LibpqFetchMillionRowsSingleRowMode)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LibpqFetchMillionRowsOneResult)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TovoSelectOneRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LibpqSelectOne)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RawLoopbackRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
