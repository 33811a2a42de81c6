// The C interface against libpq on the same PostgreSQL in the same run:
//   - tovo_fetch of 1,000,000 rows of about 100 bytes through the loopback sovan, against libpq
//     reading the same rows in single-row mode and in one result;
//   - a trivial round trip (tovo_executeDirect of SELECT 1 and its fetch) against libpq's
//     PQexec of SELECT 1.
//
// Counters: rows/s, client CPU seconds per million rows (user + system of this process while it
// fetches), and the growth of this process's resident memory during the fetch (peak_MB).
// tovo_fetch copies no row bytes: the records point into the buffers the rows arrived in.
//
//   TOVO_PG_ENV=.../env TOVO_TESTSOVAN=.../testsovan bench_capi_fetch
// Without both variables the benchmarks are skipped.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <postgresql/libpq-fe.h>

#include "tovo/tovo.h"

namespace {

constexpr int kRows = 1000000;
constexpr int kBatchRows = 10000;
constexpr char kTable[] = "tovo_capi_fetch_bench";

double cpuSeconds() {
  rusage usage;
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double residentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct Cluster {
  std::string envFile, host, port, database, user, password;
  bool ok = false;
};

Cluster const& cluster() {
  static Cluster const c = [] {
    Cluster c;
    char const* env = std::getenv("TOVO_PG_ENV");
    if (env == nullptr) return c;
    c.envFile = env;
    std::ifstream in(env);
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("export ", 0) == 0) line = line.substr(7);
      size_t const eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string value = line.substr(eq + 1);
      if (value.size() >= 2 && value.front() == '\'') value = value.substr(1, value.size() - 2);
      values[line.substr(0, eq)] = value;
    }
    c.host = values["PGHOST"];
    c.port = values["PGPORT"];
    c.database = values["PGDATABASE"];
    c.user = values["TOVO_TEST_USER"];
    c.password = values["TOVO_TEST_PASSWORD"];
    c.ok = !c.user.empty() && std::getenv("TOVO_TESTSOVAN") != nullptr;
    return c;
  }();
  return c;
}

// libpq, bound at run time (the bench links nothing but the library's own parts).
struct Libpq {
  decltype(&PQconnectdbParams) connectdbParams = nullptr;
  decltype(&PQstatus) status = nullptr;
  decltype(&PQfinish) finish = nullptr;
  decltype(&PQexec) exec = nullptr;
  decltype(&PQresultStatus) resultStatus = nullptr;
  decltype(&PQclear) clear = nullptr;
  decltype(&PQsendQuery) sendQuery = nullptr;
  decltype(&PQsetSingleRowMode) setSingleRowMode = nullptr;
  decltype(&PQgetResult) getResult = nullptr;
  decltype(&PQntuples) ntuples = nullptr;
  decltype(&PQgetvalue) getvalue = nullptr;
  bool ok = false;
};

Libpq const& pq() {
  static Libpq const lib = [] {
    Libpq l;
    void* handle = ::dlopen("libpq.so.5", RTLD_NOW);
    if (handle == nullptr) return l;
    bool all = true;
    auto bind = [&](auto& fn, char const* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(handle, name));
      all = all && fn != nullptr;
    };
    bind(l.connectdbParams, "PQconnectdbParams");
    bind(l.status, "PQstatus");
    bind(l.finish, "PQfinish");
    bind(l.exec, "PQexec");
    bind(l.resultStatus, "PQresultStatus");
    bind(l.clear, "PQclear");
    bind(l.sendQuery, "PQsendQuery");
    bind(l.setSingleRowMode, "PQsetSingleRowMode");
    bind(l.getResult, "PQgetResult");
    bind(l.ntuples, "PQntuples");
    bind(l.getvalue, "PQgetvalue");
    l.ok = all;
    return l;
  }();
  return lib;
}

PGconn* libpqConnection() {
  if (!pq().ok) return nullptr;
  Cluster const& c = cluster();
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
class Sovan {
 public:
  Sovan() {
    char dirTemplate[] = "/tmp/tovo-capi-bench.XXXXXX";
    if (::mkdtemp(dirTemplate) == nullptr) return;
    dir_ = dirTemplate;
    std::string const portFile = dir_ + "/port";
    std::vector<std::string> args = {std::getenv("TOVO_TESTSOVAN"), "--pg-env=" + cluster().envFile,
                                     "--port-file=" + portFile, "--log=" + dir_ + "/log",
                                     "--fetch-max-rows=" + std::to_string(kBatchRows),
                                     "--fetch-max-bytes=" + std::to_string(4 << 20)};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    for (int i = 0; i < 200 && port_ == 0; ++i) {
      std::ifstream in(portFile);
      int port = 0;
      if (in >> port) port_ = port;
      if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Sovan() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string dir_;
};

Sovan& sovan() {
  static Sovan s;
  return s;
}

// A connection handle of the C interface, authenticated as the test role.
void* tovoConnection() {
  Cluster const& c = cluster();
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
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
  state.counters["cpu_s_per_Mrow"] = rows > 0 ? cpu / (static_cast<double>(rows) / 1e6) : 0;
  state.counters["peak_MB"] = peakGrowth;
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
    double const startMb = residentMegabytes();
    double topMb = startMb;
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
      topMb = std::max(topMb, residentMegabytes());
      if (done) break;
    }
    if (!ok) {
      state.SkipWithError("the fetch failed");
      break;
    }
    cpu += cpuSeconds() - startCpu;
    peak = std::max(peak, topMb - startMb);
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
    double const startMb = residentMegabytes();
    double topMb = startMb;
    double const startCpu = cpuSeconds();
    pq().sendQuery(conn, sql.c_str());
    if (singleRow) pq().setSingleRowMode(conn);
    while (PGresult* r = pq().getResult(conn)) {
      int const n = pq().ntuples(r);
      if (n > 0) benchmark::DoNotOptimize(pq().getvalue(r, n - 1, 1)[0]);
      rows += n;
      if (!singleRow) topMb = std::max(topMb, residentMegabytes());
      pq().clear(r);
    }
    topMb = std::max(topMb, residentMegabytes());
    cpu += cpuSeconds() - startCpu;
    peak = std::max(peak, topMb - startMb);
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

BENCHMARK(BM_TovoFetchMillionRows)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LibpqFetchMillionRowsSingleRowMode)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LibpqFetchMillionRowsOneResult)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TovoSelectOneRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LibpqSelectOne)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
