// COPY of 1,000,000 rows (about 50 MB of text) through the C interface's COPY exports, set against
//   - libpq's PQputCopyData and PQgetCopyData moving the same rows into and out of the same
//     PostgreSQL in the same run (the library goes through the loopback sovan, which relays the
//     frames to and from PostgreSQL's COPY; TOVO_PG_ENV names the cluster);
//   - a replay peer that swallows COPY IN frames and replays COPY OUT frames from memory, beside a
//     raw loopback transfer of the same bytes (the limit of the transport). COPY OUT is replayed
//     as the sovan sends it, one frame per row, and as frames of 64 KiB.
//
// COPY IN data goes out in blocks of 64 KiB that cut rows anywhere, for both clients.
// Counters: rows/s, client CPU seconds per million rows (user + system of this process while the
// COPY runs; with the replay peer and the raw transfer that includes the peer's own thread), the
// growth of this process's resident memory (peak_MB), and through the sovan its own CPU seconds
// per million rows (sovan_cpu_s_per_Mrow: well below the wall time per million rows, the relay
// does not bound the rate).
//
//   TOVO_PG_ENV=.../env TOVO_TESTSOVAN=.../testsovan bench_copy
// Without TOVO_PG_ENV only the replay benchmarks run.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "pg_bench_support.h"
#include "protocol/clients.h"
#include "replay_peer.h"
#include "tovo/tovo.h"

namespace {

using namespace vorel;
using bench::cpuSeconds;
using bench::PeakMemory;

constexpr int64_t kRows = 1000000;
constexpr size_t kBlockSize = 64 * 1024;
constexpr char kTable[] = "tovo_copy_bench";

void report(benchmark::State& state, int64_t rows, double cpu, double peak, int64_t bytes) {
  bench::report(state, "rows_per_s", rows, cpu, peak);
  state.SetBytesProcessed(bytes);
}

// The rows, in PostgreSQL's text format.
std::string const& copyData() {
  static std::string const data = [] {
    std::string d;
    d.reserve(56 << 20);
    for (int64_t i = 1; i <= kRows; ++i) {
      d += std::to_string(i);
      d += "\tname ";
      d += std::to_string((i * 7919) % 1000003);
      d += i % 50 == 0 ? "\t\\N\n" : "\ta note of some length, with a \\t tab\n";
    }
    return d;
  }();
  return data;
}

// CPU seconds (user + system) that this process's child processes (the loopback sovan) have
// used so far, from /proc: where the sovan's relay bounds a rate, its CPU per row says so.
double childCpuSeconds() {
  double total = 0;
  std::error_code ignored;
  for (auto const& task : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
    std::ifstream children(task.path() / "children");
    long pid = 0;
    while (children >> pid) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      std::getline(stat, line);
      // The fields after the command's closing parenthesis: utime and stime are the 12th and 13th.
      std::istringstream fields(line.substr(line.rfind(')') + 2));
      std::string field;
      double ticks = 0;
      for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i >= 12) ticks += std::atof(field.c_str());
      }
      total += ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
  }
  return total;
}

// ---- The cluster, the loopback sovan, libpq's COPY functions -------------------------------------------

bench::PgCluster const& cluster() {
  static bench::PgCluster const c = bench::readPgCluster();
  return c;
}

bench::TestSovan& sovan() {
  static bench::TestSovan s("/tmp/tovo-copy-bench-XXXXXX", cluster().envFile, 10000, 16 << 20);
  return s;
}

// libpq's COPY functions, bound at run time beside the shared ones.
struct LibpqCopy {
  decltype(&PQputCopyData) putCopyData = nullptr;
  decltype(&PQputCopyEnd) putCopyEnd = nullptr;
  decltype(&PQgetCopyData) getCopyData = nullptr;
  decltype(&PQfreemem) freemem = nullptr;
  bool ok = false;
};

LibpqCopy const& libpqCopy() {
  static LibpqCopy const lib = [] {
    LibpqCopy l;
    void* handle = ::dlopen("libpq.so.5", RTLD_NOW);
    if (handle == nullptr) return l;
    auto bind = [handle](auto& fn, char const* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(handle, name));
      return fn != nullptr;
    };
    l.ok = bench::libpq().ok && bind(l.putCopyData, "PQputCopyData") && bind(l.putCopyEnd, "PQputCopyEnd") &&
           bind(l.getCopyData, "PQgetCopyData") && bind(l.freemem, "PQfreemem");
    return l;
  }();
  return lib;
}

PGconn* libpqConnection() {
  bench::Libpq const& pq = bench::libpq();
  bench::PgCluster const& c = cluster();
  char const* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
  char const* values[] = {c.host.c_str(), c.port.c_str(), c.database.c_str(), c.user.c_str(), c.password.c_str(),
                          nullptr};
  PGconn* conn = pq.connectdbParams(keys, values, 0);
  if (pq.status(conn) != CONNECTION_OK) {
    pq.finish(conn);
    return nullptr;
  }
  return conn;
}

bool exec(PGconn* conn, std::string const& sql) {
  PGresult* r = bench::libpq().exec(conn, sql.c_str());
  ExecStatusType const status = bench::libpq().resultStatus(r);
  bench::libpq().clear(r);
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

int64_t countRows(PGconn* conn) {
  std::string const sql = std::string("SELECT count(*) FROM ") + kTable;
  PGresult* r = bench::libpq().exec(conn, sql.c_str());
  int64_t const n = bench::libpq().ntuples(r) == 1 ? std::atoll(bench::libpq().getvalue(r, 0, 0)) : -1;
  bench::libpq().clear(r);
  return n;
}

// libpq's COPY IN of the rows in 64 KiB blocks; false when it failed.
bool libpqCopyIn(PGconn* conn) {
  bench::Libpq const& pq = bench::libpq();
  std::string const sql = std::string("COPY ") + kTable + " FROM STDIN";
  PGresult* r = pq.exec(conn, sql.c_str());
  bool ok = pq.resultStatus(r) == PGRES_COPY_IN;
  pq.clear(r);
  std::string const& data = copyData();
  for (size_t at = 0; ok && at < data.size(); at += kBlockSize) {
    ok = libpqCopy().putCopyData(conn, data.data() + at, static_cast<int>(std::min(kBlockSize, data.size() - at))) == 1;
  }
  ok = libpqCopy().putCopyEnd(conn, nullptr) == 1 && ok;
  while (PGresult* done = pq.getResult(conn)) {
    ok = ok && pq.resultStatus(done) == PGRES_COMMAND_OK;
    pq.clear(done);
  }
  return ok;
}

// The bench table, empty (for COPY IN) or holding the rows (for COPY OUT).
bool prepareTable(PGconn* conn, bool loaded) {
  if (!exec(conn, std::string("CREATE TABLE IF NOT EXISTS ") + kTable + " (id int8, name text, note text)")) return false;
  if (loaded && countRows(conn) == kRows) return true;
  if (!exec(conn, std::string("TRUNCATE ") + kTable)) return false;
  return !loaded || (libpqCopyIn(conn) && countRows(conn) == kRows);
}

bool clusterReady(benchmark::State& state) {
  if (!cluster().ok || !libpqCopy().ok) {
    state.SkipWithError("no cluster (TOVO_PG_ENV) or no libpq");
    return false;
  }
  return true;
}

// ---- The C interface -------------------------------------------------------------------------------------

// A connection handle and a statement on it, without logger (as a driver that logs nothing).
struct Driver {
  void* conn = nullptr;
  void* stmt = nullptr;
  bool ok = false;
  Driver(uint16_t port, std::string const& database, std::string const& user, std::string const& password) {
    conn = tovo_getConnectionContext();
    tovoErrorInfo* err = tovo_authenticate(conn, "127.0.0.1", port, database.c_str(), user.c_str(), password.c_str());
    ok = tovo_isSuccess(err);
    tovo_freeErrorInfo(err);
    stmt = tovo_getStatementContext(conn);
  }
  ~Driver() {
    tovo_deleteStatementContext(stmt);
    tovo_disconnect(conn);
  }
};

bool succeeded(tovoErrorInfo* err) {
  bool const ok = tovo_isSuccess(err);
  tovo_freeErrorInfo(err);
  return ok;
}

tovoCopyFormat textFormat() {
  tovoCopyFormat f{};
  f.copyMode = TovoCopyText;
  return f;
}

// The library's COPY IN of the rows in 64 KiB blocks.
bool tovoCopyIn(void* stmt) {
  tovoCopyFormat const format = textFormat();
  if (!succeeded(tovo_startCopyInCommandForTable(stmt, &format, nullptr, false, kTable, ""))) return false;
  std::string const& data = copyData();
  bool ok = true;
  for (size_t at = 0; ok && at < data.size(); at += kBlockSize) {
    int const size = static_cast<int>(std::min(kBlockSize, data.size() - at));
    ok = tovo_copyInData(stmt, reinterpret_cast<unsigned char*>(const_cast<char*>(data.data() + at)), size) == size;
  }
  return succeeded(tovo_endResultForCopyInCommand(stmt, !ok)) && ok;
}

// The library's COPY OUT; the bytes read, or -1.
int64_t tovoCopyOut(void* stmt, void* buffer, PeakMemory& memory) {
  tovoCopyFormat const format = textFormat();
  if (!succeeded(tovo_startCopyOutCommandForTable(stmt, &format, kTable, ""))) return -1;
  int64_t bytes = 0;
  int64_t blocks = 0;
  for (;;) {
    unsigned char* data = nullptr;
    int const n = tovo_copyOutData(stmt, buffer, &data);
    if (n < 0) {
      if (n != -1) bytes = -1;
      break;
    }
    benchmark::DoNotOptimize(data[n - 1]);
    bytes += n;
    if (++blocks % 65536 == 0) memory.sample();
  }
  return succeeded(tovo_endResultForCopyOutCommand(stmt)) ? bytes : -1;
}

// ---- Through the loopback sovan and libpq ----------------------------------------------------------------

// Runs copyIn into the emptied table once an iteration; the table must hold the rows after it.
template <class CopyIn>
void measureCopyIn(benchmark::State& state, PGconn* conn, CopyIn&& copyIn) {
  int64_t rows = 0;
  double cpu = 0, peak = 0;
  double const sovanBefore = childCpuSeconds();
  for (auto _ : state) {
    state.PauseTiming();
    if (conn == nullptr || !prepareTable(conn, false)) {
      state.SkipWithError("cannot connect or prepare the table");
      break;
    }
    PeakMemory memory;
    state.ResumeTiming();
    double const before = cpuSeconds();
    bool const ok = copyIn();
    cpu += cpuSeconds() - before;
    memory.sample();
    state.PauseTiming();
    if (!ok || countRows(conn) != kRows) {
      state.SkipWithError("COPY IN failed");
      break;
    }
    rows += kRows;
    peak = std::max(peak, memory.growth());
    state.ResumeTiming();
  }
  report(state, rows, cpu, peak, rows / kRows * static_cast<int64_t>(copyData().size()));
  if (rows > 0) state.counters["sovan_cpu_s_per_Mrow"] = (childCpuSeconds() - sovanBefore) / (double(rows) / 1e6);
}

void BM_LibpqCopyIn(benchmark::State& state) {
  if (!clusterReady(state)) return;
  PGconn* conn = libpqConnection();
  measureCopyIn(state, conn, [conn] { return libpqCopyIn(conn); });
  if (conn != nullptr) bench::libpq().finish(conn);
}
BENCHMARK(BM_LibpqCopyIn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_TovoCopyInThroughSovan(benchmark::State& state) {
  if (!clusterReady(state)) return;
  if (sovan().port() == 0) {
    state.SkipWithError("no testsovan");
    return;
  }
  PGconn* conn = libpqConnection();
  Driver driver(sovan().port(), cluster().database, cluster().user, cluster().password);
  measureCopyIn(state, driver.ok ? conn : nullptr, [&driver] { return tovoCopyIn(driver.stmt); });
  if (conn != nullptr) bench::libpq().finish(conn);
}
BENCHMARK(BM_TovoCopyInThroughSovan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_LibpqCopyOut(benchmark::State& state) {
  if (!clusterReady(state)) return;
  PGconn* conn = libpqConnection();
  if (conn == nullptr || !prepareTable(conn, true)) {
    state.SkipWithError("cannot prepare the table");
    return;
  }
  bench::Libpq const& pq = bench::libpq();
  std::string const sql = std::string("COPY ") + kTable + " TO STDOUT";
  int64_t rows = 0, bytes = 0;
  double cpu = 0, peak = 0;
  for (auto _ : state) {
    PeakMemory memory;
    double const before = cpuSeconds();
    PGresult* r = pq.exec(conn, sql.c_str());
    bool ok = pq.resultStatus(r) == PGRES_COPY_OUT;
    pq.clear(r);
    int64_t got = 0, gotBytes = 0;
    char* row = nullptr;
    int n;
    while (ok && (n = libpqCopy().getCopyData(conn, &row, 0)) > 0) {
      benchmark::DoNotOptimize(row[n - 1]);
      libpqCopy().freemem(row);
      gotBytes += n;
      if (++got % 65536 == 0) memory.sample();
    }
    while (PGresult* done = pq.getResult(conn)) {
      ok = ok && pq.resultStatus(done) == PGRES_COMMAND_OK;
      pq.clear(done);
    }
    cpu += cpuSeconds() - before;
    if (!ok || got != kRows) {
      state.SkipWithError("COPY OUT failed");
      break;
    }
    rows += got;
    bytes += gotBytes;
    peak = std::max(peak, memory.growth());
  }
  pq.finish(conn);
  report(state, rows, cpu, peak, bytes);
}
BENCHMARK(BM_LibpqCopyOut)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_TovoCopyOutThroughSovan(benchmark::State& state) {
  if (!clusterReady(state)) return;
  PGconn* conn = libpqConnection();
  bool const ready = conn != nullptr && prepareTable(conn, true);
  if (conn != nullptr) bench::libpq().finish(conn);
  if (!ready || sovan().port() == 0) {
    state.SkipWithError("cannot prepare the table, or no testsovan");
    return;
  }
  Driver driver(sovan().port(), cluster().database, cluster().user, cluster().password);
  void* buffer = tovo_createCopyBuffer();
  int64_t rows = 0, bytes = 0;
  double cpu = 0, peak = 0;
  double const sovanBefore = childCpuSeconds();
  for (auto _ : state) {
    PeakMemory memory;
    double const before = cpuSeconds();
    int64_t const got = driver.ok ? tovoCopyOut(driver.stmt, buffer, memory) : -1;
    cpu += cpuSeconds() - before;
    if (got != static_cast<int64_t>(copyData().size())) {
      state.SkipWithError("COPY OUT failed or differs in size");
      break;
    }
    rows += kRows;
    bytes += got;
    peak = std::max(peak, memory.growth());
  }
  tovo_freeCopyBuffer(buffer);
  report(state, rows, cpu, peak, bytes);
  if (rows > 0) state.counters["sovan_cpu_s_per_Mrow"] = (childCpuSeconds() - sovanBefore) / (double(rows) / 1e6);
}
BENCHMARK(BM_TovoCopyOutThroughSovan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ---- The replay peer and the raw transfer -----------------------------------------------------------

std::string frame(char type, char const* body, size_t size) {
  return std::string(1, type) + bench::bigEndian32(static_cast<uint32_t>(size + 4)) + std::string(body, size);
}

std::string const kEndFrames = frame('c', "", 0) + frame('C', "", 0);

// The rows as COPY frames of at most 64 KiB each (the COPY IN that the library sends, and the
// COPY OUT of large frames), ending with endFrames.
std::string blockFrames(std::string const& endFrames) {
  std::string const& data = copyData();
  std::string out;
  out.reserve(data.size() + data.size() / kBlockSize * 5 + 64);
  for (size_t at = 0; at < data.size(); at += kBlockSize) {
    out += frame('d', data.data() + at, std::min(kBlockSize, data.size() - at));
  }
  return out + endFrames;
}

// The COPY OUT frames of the rows: one per row as the sovan sends them, or one per 64 KiB.
std::string const& copyOutFrames(bool rowFrames) {
  static std::string const blocks = blockFrames(kEndFrames);
  static std::string const rows = [] {
    std::string const& data = copyData();
    std::string out;
    out.reserve(data.size() + static_cast<size_t>(kRows) * 5 + 64);
    for (size_t at = 0; at < data.size();) {
      size_t const end = data.find('\n', at) + 1;
      out += frame('d', data.data() + at, end - at);
      at = end;
    }
    return out + kEndFrames;
  }();
  return rowFrames ? rows : blocks;
}

// The COPY IN frames the library sends for the rows.
std::string const& copyInFrames() {
  static std::string const frames = blockFrames(frame('c', "", 0));
  return frames;
}

std::string const kCopyStartBody("\0\0\3\0\0\0\0\0\0", 9);

// Serves one client: authentication; a COPY IN statement (FROM STDIN) is answered with 'G', its
// frames are read and dropped up to the end frame and answered with 'C'; a COPY OUT statement
// (TO STDOUT) with 'H' and the replayed frames; a fetch with the COPY's command status.
void copyReplayServe(int listenFd, std::string const* copyOut) {
  using namespace sovan;
  int const fd = ::accept(listenFd, nullptr, nullptr);
  if (fd < 0) return;
  bench::RequestReader reader(fd);
  char opening;
  std::string body;
  bench::ReplayCall call;
  bool ok = reader.read(&opening, 1);
  while (ok && bench::nextCall(reader, body, call)) {
    Ptr<net::RpcRequestHeader> const& header = call.header;
    switch (header->methodTag()) {
      case 2:  // authenticate: both legs
        ok = bench::writeAll(fd, bench::authenticationAnswer(call));
        break;
      case 4: {  // execute
        Ptr<ClientsExecMsg> request = ClientsExecMsg::newInstance();
        request->deSerialize(call.message, call.messageSize, true);
        std::string const statement = request->statement();
        std::string const answer = bench::httpAnswer(header->rpcId(), *ClientsErrorInfo::newInstance(), "");
        if (statement.find("FROM STDIN") != std::string::npos) {
          ok = bench::writeAll(fd, answer + frame('G', kCopyStartBody.data(), kCopyStartBody.size()));
          for (char type = 'd'; ok && type == 'd';) {
            char frameHeader[5];
            ok = reader.read(frameHeader, sizeof frameHeader);
            uint32_t length;
            std::memcpy(&length, frameHeader + 1, 4);
            type = frameHeader[0];
            ok = ok && ntohl(length) >= 4 && reader.read(nullptr, ntohl(length) - 4);
          }
          ok = ok && bench::writeAll(fd, frame('C', "", 0));
        } else if (statement.find("TO STDOUT") != std::string::npos && copyOut != nullptr) {
          ok = bench::writeAll(fd, answer + frame('H', kCopyStartBody.data(), kCopyStartBody.size()), *copyOut);
        } else {
          ok = bench::writeAll(fd, answer);
        }
        break;
      }
      case 5: {  // fetch: the outcome of the COPY
        Ptr<ClientsFetchRet> ret = ClientsFetchRet::newInstance();
        ret->commandStatusIs("COPY 1000000");
        ret->endOfDataIs(true);
        ok = bench::writeAll(fd, bench::httpAnswer(header->rpcId(), *ret, ""));
        break;
      }
      default:
        ok = bench::writeAll(fd, bench::httpAnswer(header->rpcId(), *ClientsErrorInfo::newInstance(), ""));
        break;
    }
  }
  ::close(fd);
}

void BM_TovoCopyInToReplayPeer(benchmark::State& state) {
  copyInFrames();
  int64_t rows = 0;
  double cpu = 0, peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    uint16 port = 0;
    int const listenFd = bench::listenLoopback(port);
    std::thread peer(copyReplayServe, listenFd, nullptr);
    bool ok = false;
    {
      Driver driver(port, "db", "user", "pw");
      PeakMemory memory;
      state.ResumeTiming();
      double const before = cpuSeconds();
      ok = driver.ok && tovoCopyIn(driver.stmt);
      cpu += cpuSeconds() - before;
      memory.sample();
      state.PauseTiming();
      peak = std::max(peak, memory.growth());
    }
    peer.join();
    ::close(listenFd);
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError("COPY IN failed");
      break;
    }
    rows += kRows;
  }
  report(state, rows, cpu, peak, rows / kRows * static_cast<int64_t>(copyInFrames().size()));
}
BENCHMARK(BM_TovoCopyInToReplayPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A loopback connection to a peer thread that runs serve on its end (and closes it); made and
// ended outside the measured time.
class RawLoopback {
 public:
  template <class Serve>
  explicit RawLoopback(Serve serve) {
    uint16 port = 0;
    listenFd_ = bench::listenLoopback(port);
    peer_ = std::thread([this, serve] {
      int const fd = ::accept(listenFd_, nullptr, nullptr);
      serve(fd);
      ::close(fd);
    });
    fd_ = bench::connectLoopback(port);
  }
  ~RawLoopback() {
    ::close(fd_);
    peer_.join();
    ::close(listenFd_);
  }
  RawLoopback(RawLoopback const&) = delete;
  RawLoopback& operator=(RawLoopback const&) = delete;
  int fd() const { return fd_; }

 private:
  int listenFd_ = -1;
  int fd_ = -1;
  std::thread peer_;
};

// The frames the library sends for the rows, written over a loopback socket in the same blocks
// and read and dropped by the peer: the transport's limit for the COPY IN.
void BM_RawLoopbackCopyIn(benchmark::State& state) {
  std::string const& frames = copyInFrames();
  int64_t rows = 0;
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto raw = std::make_unique<RawLoopback>([](int fd) {
      std::vector<char> buffer(1 << 20);
      while (::recv(fd, buffer.data(), buffer.size(), 0) > 0) {
      }
    });
    state.ResumeTiming();
    double const before = cpuSeconds();
    for (size_t at = 0; at < frames.size();) {
      ssize_t const sent =
          ::send(raw->fd(), frames.data() + at, std::min(kBlockSize + 5, frames.size() - at), MSG_NOSIGNAL);
      if (sent <= 0) break;
      at += static_cast<size_t>(sent);
    }
    ::shutdown(raw->fd(), SHUT_WR);
    char end;
    ::recv(raw->fd(), &end, 1, 0);  // the peer has read everything once it closes
    cpu += cpuSeconds() - before;
    state.PauseTiming();
    raw = nullptr;
    state.ResumeTiming();
    rows += kRows;
  }
  report(state, rows, cpu, 0, rows / kRows * static_cast<int64_t>(frames.size()));
}
BENCHMARK(BM_RawLoopbackCopyIn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Arg 1: one frame per row (as the sovan sends); 0: frames of 64 KiB.
void BM_TovoCopyOutFromReplayPeer(benchmark::State& state) {
  std::string const& frames = copyOutFrames(state.range(0) == 1);
  int64_t rows = 0;
  double cpu = 0, peak = 0;
  void* buffer = tovo_createCopyBuffer();
  for (auto _ : state) {
    state.PauseTiming();
    uint16 port = 0;
    int const listenFd = bench::listenLoopback(port);
    std::thread peer(copyReplayServe, listenFd, &frames);
    int64_t got = -1;
    {
      Driver driver(port, "db", "user", "pw");
      PeakMemory memory;
      state.ResumeTiming();
      double const before = cpuSeconds();
      got = driver.ok ? tovoCopyOut(driver.stmt, buffer, memory) : -1;
      cpu += cpuSeconds() - before;
      state.PauseTiming();
      peak = std::max(peak, memory.growth());
    }
    peer.join();
    ::close(listenFd);
    state.ResumeTiming();
    if (got != static_cast<int64_t>(copyData().size())) {
      state.SkipWithError("COPY OUT failed or differs in size");
      break;
    }
    rows += kRows;
  }
  tovo_freeCopyBuffer(buffer);
  report(state, rows, cpu, peak, rows / kRows * static_cast<int64_t>(frames.size()));
}
BENCHMARK(BM_TovoCopyOutFromReplayPeer)->ArgName("rowFrames")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)
    ->UseRealTime()->Iterations(3);

// The same frames over a loopback socket, read in large pieces: the transport's limit.
void BM_RawLoopbackCopyOut(benchmark::State& state) {
  std::string const& frames = copyOutFrames(state.range(0) == 1);
  int64_t rows = 0;
  double cpu = 0;
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    state.PauseTiming();
    auto raw = std::make_unique<RawLoopback>([&frames](int fd) { bench::writeAll(fd, frames); });
    state.ResumeTiming();
    double const before = cpuSeconds();
    size_t received = 0;
    for (;;) {
      ssize_t const n = ::recv(raw->fd(), buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      received += static_cast<size_t>(n);
    }
    cpu += cpuSeconds() - before;
    state.PauseTiming();
    raw = nullptr;
    state.ResumeTiming();
    if (received != frames.size()) {
      state.SkipWithError("short transfer");
      break;
    }
    rows += kRows;
  }
  report(state, rows, cpu, 0, rows / kRows * static_cast<int64_t>(frames.size()));
}
BENCHMARK(BM_RawLoopbackCopyOut)->ArgName("rowFrames")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(3);

// The row of the frame at `at` when the frame lies whole before end: row points at its bytes and
// its size is returned; row stays null otherwise.
inline uint32_t rowAt(char const* at, char const* end, char const*& row) {
  if (end - at < 5) return 0;
  uint32_t length;
  std::memcpy(&length, at + 1, 4);
  length = ntohl(length);
  if (static_cast<size_t>(end - at - 5) < length - 4) return 0;
  row = at + 5;
  return length - 4;
}

// The same by a call of its own: at most, one call per row can do this little.
[[gnu::noinline]] uint32_t rowByCall(char const* at, char const* end, char const*& row) { return rowAt(at, end, row); }

// The floors of a reader of one frame per row: the frames of one row each over a loopback socket,
// received in pieces of 64 KiB and walked frame by frame (Arg 0: each header looked at; 1: each row
// also copied into a block with a zero byte behind it; 2: each row handed out by a call of its
// own), without any COPY machinery around it. Beside BM_RawLoopbackCopyOut/rowFrames:1 they show
// what looking at every frame costs at all.
void BM_RawLoopbackCopyOutRowByRow(benchmark::State& state) {
  std::string const& frames = copyOutFrames(true);
  int64_t const reader = state.range(0);
  int64_t rows = 0;
  double cpu = 0;
  std::vector<char> buffer(kBlockSize);
  std::vector<char> block(1 << 12);
  for (auto _ : state) {
    state.PauseTiming();
    auto raw = std::make_unique<RawLoopback>([&frames](int fd) { bench::writeAll(fd, frames); });
    state.ResumeTiming();
    double const before = cpuSeconds();
    size_t received = 0, start = 0, end = 0;
    int64_t got = 0;
    for (;;) {
      for (;;) {
        char const* row = nullptr;
        char const* const at = buffer.data() + start;
        uint32_t const size = reader == 2 ? rowByCall(at, buffer.data() + end, row) : rowAt(at, buffer.data() + end, row);
        if (row == nullptr) break;
        start = static_cast<size_t>(row - buffer.data()) + size;
        if (reader == 1) {
          std::memcpy(block.data(), row, size);
          block[size] = 0;
          row = block.data();
        }
        if (size > 0) benchmark::DoNotOptimize(row[size - 1]);
        ++got;
      }
      std::memmove(buffer.data(), buffer.data() + start, end - start);
      end -= start;
      start = 0;
      ssize_t const n = ::recv(raw->fd(), buffer.data() + end, buffer.size() - end, 0);
      if (n <= 0) break;
      end += static_cast<size_t>(n);
      received += static_cast<size_t>(n);
    }
    cpu += cpuSeconds() - before;
    state.PauseTiming();
    raw = nullptr;
    state.ResumeTiming();
    // The rows and the end frames ('c' and 'C', walked as two frames of no data).
    if (received != frames.size() || got != kRows + 2) {
      state.SkipWithError("short transfer");
      break;
    }
    rows += kRows;
  }
  report(state, rows, cpu, 0, rows / kRows * static_cast<int64_t>(frames.size()));
}
BENCHMARK(BM_RawLoopbackCopyOutRowByRow)->ArgName("reader")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)
    ->UseRealTime()->Iterations(3);

}  // namespace
