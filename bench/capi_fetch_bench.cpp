// The C interface against libpq on the same PostgreSQL in the same run:
//   - tovo_fetch of 1,000,000 rows of about 100 bytes through the loopback sovan, against libpq
//     reading the same rows in single-row mode and in one result;
//   - the small call: tovo_executeDirect of SELECT 1 and its fetch, which by the protocol are two
//     requests. It runs against a replay peer that answers each request from memory at once (the
//     client's own cost: its floor is two raw round trips), and through the loopback sovan, which
//     makes its own PostgreSQL round trip (its floor is libpq's SELECT 1 plus two raw round
//     trips). Beside them in the same run: libpq's PQexec of SELECT 1 and a raw loopback
//     ping-pong of a request-sized message between two threads.
//
// Counters of the million-row fetches: rows/s, client CPU seconds per million rows (user + system
// of this process while it fetches), and the growth of this process's resident memory during the
// fetch (peak_MB). tovo_fetch copies no row bytes: the records point into the buffers the rows
// arrived in.
//
// Counters of the small calls, per call: user_us and sys_us, the user and system CPU of the
// calling thread (getrusage of the thread: the peer's own threads and processes are not in it);
// and the ratios against the figures of this run, for those that ran before it: x_2rt (time per
// call over two raw round trips), x_floor (over libpq's SELECT 1 plus two raw round trips) and
// user_x_pq (user CPU per call over libpq's user CPU per SELECT 1).
//
//   TOVO_PG_ENV=.../env TOVO_TESTSOVAN=.../testsovan bench_capi_fetch
// Without both variables only the replay peer and the raw round trip run.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "pg_bench_support.h"
#include "protocol/clients.h"
#include "replay_peer.h"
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

// ---- The small call ------------------------------------------------------------------------------

// The per-call figures that later benchmarks of the run compare themselves with (0: not measured).
struct SmallCallFigures {
  double rawRoundTripUs = 0;
  double libpqUs = 0;
  double libpqUserUs = 0;
};

SmallCallFigures& figures() {
  static SmallCallFigures f;
  return f;
}

// Time and the calling thread's CPU over a benchmark's loop, reported per iteration.
class CallMeter {
 public:
  struct PerCall {
    double us, userUs, sysUs;
  };

  CallMeter() : start_(std::chrono::steady_clock::now()) { threadCpu(user_, sys_); }

  PerCall finish(benchmark::State& state) const {
    auto const end = std::chrono::steady_clock::now();
    double user = 0, sys = 0;
    threadCpu(user, sys);
    double const n = state.iterations() > 0 ? static_cast<double>(state.iterations()) : 1.0;
    PerCall const call{std::chrono::duration<double, std::micro>(end - start_).count() / n, (user - user_) / n,
                       (sys - sys_) / n};
    state.counters["user_us"] = call.userUs;
    state.counters["sys_us"] = call.sysUs;
    return call;
  }

 private:
  // User and system CPU microseconds of the calling thread.
  static void threadCpu(double& user, double& sys) {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    user = static_cast<double>(usage.ru_utime.tv_sec) * 1e6 + static_cast<double>(usage.ru_utime.tv_usec);
    sys = static_cast<double>(usage.ru_stime.tv_sec) * 1e6 + static_cast<double>(usage.ru_stime.tv_usec);
  }

  std::chrono::steady_clock::time_point start_;
  double user_ = 0;
  double sys_ = 0;
};

// A ratio counter, when the figure it is taken against was measured in this run.
void ratio(benchmark::State& state, char const* name, double value, double base) {
  if (base > 0) state.counters[name] = value / base;
}

// One execute and the fetches until end of data; false when the execute failed.
bool selectOne(void* stmt) {
  tovoErrorInfo* err = tovo_executeDirect(stmt, "SELECT 1");
  bool const ok = tovo_isSuccess(err);
  tovo_freeErrorInfo(err);
  if (!ok) return false;
  for (;;) {
    tovoFetchRet* batch = tovo_fetch(stmt, 100);
    bool const done = batch->endOfData || !tovo_isSuccess(batch->errInfo);
    if (batch->results != nullptr) benchmark::DoNotOptimize(string_vector_size(batch->results));
    tovo_freeFetchRet(batch);
    if (done) return true;
  }
}

// Reads the rpc id and the method tag from a request body (the request header's fields, each a
// 16-bit tag and a value behind its 32-bit length, little-endian); false when they are not there.
bool requestIdAndTag(std::string const& body, int64_t& rpcId, int32_t& methodTag) {
  auto le = [&](size_t at, size_t width) {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(body[at + i])) << (8 * i);
    return v;
  };
  if (body.size() < 9) return false;
  uint32_t headerLength;
  std::memcpy(&headerLength, body.data(), 4);
  headerLength = ntohl(headerLength);
  size_t const end = 4 + static_cast<size_t>(headerLength);
  if (end > body.size()) return false;
  bool haveId = false, haveTag = false;
  for (size_t at = 4 + 1 + 4; at + 6 <= end;) {
    auto const tag = static_cast<uint16_t>(le(at, 2));
    auto const length = static_cast<size_t>(le(at + 2, 4));
    at += 6;
    if (length > end - at) return false;
    if (tag == 1 && length == 8) rpcId = static_cast<int64_t>(le(at, 8)), haveId = true;
    if (tag == 6 && length == 4) methodTag = static_cast<int32_t>(le(at, 4)), haveTag = true;
    at += length;
  }
  return haveId && haveTag;
}

// An answer encoded once, of which only the rpc id changes per request.
class ReplayAnswer {
 public:
  ReplayAnswer(vorel::net::ProtocolMessage const& message, std::string const& payload) {
    constexpr int64_t kMarker = 0x0123456789ABCDEF;
    bytes_ = bench::httpAnswer(kMarker, message, payload);
    char marker[8];
    for (int i = 0; i < 8; ++i) marker[i] = static_cast<char>(static_cast<uint64_t>(kMarker) >> (8 * i));
    idAt_ = bytes_.find(std::string(marker, 8));
  }
  bool send(int fd, int64_t rpcId) {
    for (int i = 0; i < 8; ++i) bytes_[idAt_ + i] = static_cast<char>(static_cast<uint64_t>(rpcId) >> (8 * i));
    return bench::writeAll(fd, bytes_);
  }

 private:
  std::string bytes_;
  size_t idAt_ = 0;
};

// The answer rows of SELECT 1 in the row data format: one int4 column "?column?" holding 1.
std::string selectOneRowDescription() {
  std::string d;
  auto be16 = [&](uint16_t v) { d.push_back(static_cast<char>(v >> 8)), d.push_back(static_cast<char>(v)); };
  be16(1);
  d.append("?column?", 9);  // with its NUL
  d += bench::bigEndian32(0);
  be16(0);
  d += bench::bigEndian32(23);
  be16(4);
  d += bench::bigEndian32(0xFFFFFFFFu);
  be16(0);
  return d;
}

std::string selectOneRowData() {
  std::string const row = std::string("\x00\x01", 2) + bench::bigEndian32(1) + "1";
  return bench::bigEndian32(static_cast<uint32_t>(row.size())) + row;
}

// A replay peer for one connection of the C interface, answering as the loopback sovan does for
// a SELECT 1: both authentication legs, the execute (success) and the fetch (its one row and the
// end of data). Other methods get an empty error info. Serves until the client closes.
class SmallCallPeer {
 public:
  SmallCallPeer() : listenFd_(bench::listenLoopback(port_)), thread_([this] { serve(); }) {}
  ~SmallCallPeer() {
    thread_.join();
    ::close(listenFd_);
  }
  uint16_t port() const { return port_; }

 private:
  void serve() {
    using namespace vorel::sovan;
    using vorel::Ptr;
    int const fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd < 0) return;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Ptr<ClientsFetchRet> rows = ClientsFetchRet::newInstance();
    rows->endOfDataIs(true);
    rows->rowDescIs(selectOneRowDescription());
    rows->commandStatusIs("SELECT 1");
    rows->encTypeIs(PG_TEXT);
    ReplayAnswer fetch(*rows, selectOneRowData());
    ReplayAnswer done(*ClientsErrorInfo::newInstance(), "");
    Ptr<ClientsAuthRet> firstLeg = ClientsAuthRet::newInstance();
    firstLeg->tovoProtocolVersionMajorIs(1);
    firstLeg->tovoProtocolVersionMinorIs(1);
    firstLeg->expectedAuthTypeIs(CRED_PASSWD);
    Ptr<ClientsAuthRet> secondLeg = ClientsAuthRet::newInstance();
    secondLeg->authStatusIs(ClientsAuthRet::AUTH_SUCCESS);
    ReplayAnswer authFirst(*firstLeg, "");
    ReplayAnswer authSecond(*secondLeg, "");
    bench::RequestReader reader(fd);
    char opening;
    int authLegs = 0;
    std::string body;
    if (reader.byte(opening)) {
      for (;;) {
        int64_t rpcId = 0;
        int32_t tag = 0;
        if (!reader.nextBody(body) || !requestIdAndTag(body, rpcId, tag)) break;
        ReplayAnswer& answer = tag == 5 ? fetch : tag != 2 ? done : authLegs++ == 0 ? authFirst : authSecond;
        if (!answer.send(fd, rpcId)) break;
      }
    }
    ::close(fd);
  }

  uint16_t port_ = 0;
  int listenFd_;
  std::thread thread_;
};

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
  CallMeter meter;
  for (auto _ : state) {
    if (!ok) break;
    ok = ::send(fd, message, sizeof message, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof message);
    for (size_t got = 0; ok && got < sizeof message;) {
      ssize_t const n = ::recv(fd, message + got, sizeof message - got, 0);
      ok = n > 0;
      if (ok) got += static_cast<size_t>(n);
    }
  }
  CallMeter::PerCall const call = meter.finish(state);
  ::close(fd);
  ::shutdown(listener, SHUT_RDWR);  // wakes the echo thread should it still wait for the connection
  echo.join();
  ::close(listener);
  if (!ok) {
    state.SkipWithError("the loopback ping-pong failed");
    return;
  }
  figures().rawRoundTripUs = call.us;
}

void BM_LibpqSelectOne(benchmark::State& state) {
  if (!ready(state, false)) return;
  PGconn* conn = libpqConnection();
  if (conn == nullptr) {
    state.SkipWithError("libpq cannot connect");
    return;
  }
  CallMeter meter;
  for (auto _ : state) pq().clear(pq().exec(conn, "SELECT 1"));
  CallMeter::PerCall const call = meter.finish(state);
  pq().finish(conn);
  figures().libpqUs = call.us;
  figures().libpqUserUs = call.userUs;
}

// Execute and fetch of SELECT 1 against the replay peer: the client's own cost per call.
void BM_TovoSelectOneReplayPeer(benchmark::State& state) {
  SmallCallPeer peer;
  void* conn = tovo_getConnectionContext();
  tovoErrorInfo* err = tovo_authenticate(conn, "127.0.0.1", peer.port(), "db", "user", "pw");
  bool ok = tovo_isSuccess(err);
  tovo_freeErrorInfo(err);
  void* stmt = ok ? tovo_getStatementContext(conn) : nullptr;
  CallMeter meter;
  for (auto _ : state) {
    if (!(ok = ok && selectOne(stmt))) break;
  }
  CallMeter::PerCall const call = meter.finish(state);
  if (stmt != nullptr) tovo_deleteStatementContext(stmt);
  tovo_disconnect(conn);
  if (!ok) {
    state.SkipWithError("the replay peer's answers were refused");
    return;
  }
  ratio(state, "x_2rt", call.us, 2 * figures().rawRoundTripUs);
  ratio(state, "user_x_pq", call.userUs, figures().libpqUserUs);
}

// The same through the loopback sovan and PostgreSQL.
void BM_TovoSelectOneRoundTrip(benchmark::State& state) {
  if (!ready(state, true)) return;
  void* conn = tovoConnection();
  if (conn == nullptr) {
    state.SkipWithError("tovo_authenticate failed");
    return;
  }
  void* stmt = tovo_getStatementContext(conn);
  bool ok = true;
  CallMeter meter;
  for (auto _ : state) {
    if (!(ok = selectOne(stmt))) break;
  }
  CallMeter::PerCall const call = meter.finish(state);
  tovo_deleteStatementContext(stmt);
  tovo_disconnect(conn);
  if (!ok) {
    state.SkipWithError("SELECT 1 failed");
    return;
  }
  ratio(state, "x_floor", call.us,
        figures().libpqUs > 0 && figures().rawRoundTripUs > 0 ? figures().libpqUs + 2 * figures().rawRoundTripUs : 0);
  ratio(state, "user_x_pq", call.userUs, figures().libpqUserUs);
}

BENCHMARK(BM_TovoFetchMillionRows)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LibpqFetchMillionRowsSingleRowMode)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LibpqFetchMillionRowsOneResult)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// The small calls in this order: each compares itself with the figures of those before it. Each
// runs for two seconds at least: the split of a thread's CPU into user and system time comes from
// the scheduler's samples, which a short run has too few of.
constexpr double kSmallCallSeconds = 2.0;
BENCHMARK(BM_RawLoopbackRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(kSmallCallSeconds);
BENCHMARK(BM_LibpqSelectOne)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(kSmallCallSeconds);
BENCHMARK(BM_TovoSelectOneReplayPeer)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(kSmallCallSeconds);
BENCHMARK(BM_TovoSelectOneRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(kSmallCallSeconds);

}  // namespace
