// COPY between a file on the client machine and a table, through the C interface against psql's
// \copy of the same file on the same PostgreSQL in the same run:
//   - COPY t FROM '<file>' of 1,000,000 text rows (about 36 MB) by tovo_executeDirect through the
//     loopback sovan, against psql -c "\copy t FROM '<file>'";
//   - COPY t TO '<file>' of the same rows, against psql's \copy t TO '<file>'.
// The target is at least 0.9 of psql's rate each way.
//
// Counters: rows/s (wall time) and the client's CPU seconds per million rows: this process's
// user + system time for the C interface, the psql child's for psql (the loopback sovan and
// PostgreSQL are not counted for either).
//
//   TOVO_PG_ENV=.../env TOVO_TESTSOVAN=.../testsovan bench_client_file_copy
// Without both variables the benchmarks are skipped.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "pg_bench_support.h"
#include "tovo/tovo.h"

namespace {

constexpr int kRows = 1000000;
constexpr char kTable[] = "tovo_client_file_copy_bench";

using bench::cpuSeconds;

bench::PgCluster const& cluster() {
  static bench::PgCluster const c = [] {
    bench::PgCluster c = bench::readPgCluster();
    c.ok = c.ok && std::getenv("TOVO_TESTSOVAN") != nullptr;
    return c;
  }();
  return c;
}

// The run's files: the input of 1,000,000 rows and the outputs, in a directory of their own.
struct Files {
  std::string dir;
  std::string input;
  std::string tovoOutput;
  std::string psqlOutput;
  bool ok = false;
};

Files const& files() {
  static Files const f = [] {
    Files f;
    char pattern[] = "/tmp/tovo-client-file-bench.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return f;
    f.dir = pattern;
    f.input = f.dir + "/in.txt";
    f.tovoOutput = f.dir + "/tovo-out.txt";
    f.psqlOutput = f.dir + "/psql-out.txt";
    std::ofstream out(f.input, std::ios::binary);
    std::string line;
    for (int i = 1; i <= kRows; ++i) {
      line = std::to_string(i);
      line += "\tname ";
      line += std::to_string(i * 7);
      line += i % 10 == 0 ? "\t\\N\n" : "\ta note\\twith a tab\n";
      out << line;
    }
    f.ok = out.good();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(files().dir, ignored);
    });
    return f;
  }();
  return f;
}

bench::Libpq const& pq() { return bench::libpq(); }

// Runs sql on PostgreSQL directly (table set-up between the timed runs).
bool pgRun(std::string const& sql) {
  if (!pq().ok) return false;
  bench::PgCluster const& c = cluster();
  char const* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
  char const* values[] = {c.host.c_str(), c.port.c_str(),     c.database.c_str(),
                          c.user.c_str(), c.password.c_str(), nullptr};
  PGconn* conn = pq().connectdbParams(keys, values, 0);
  bool ok = pq().status(conn) == CONNECTION_OK;
  if (ok) {
    PGresult* r = pq().exec(conn, sql.c_str());
    ok = pq().resultStatus(r) == PGRES_COMMAND_OK || pq().resultStatus(r) == PGRES_TUPLES_OK;
    pq().clear(r);
  }
  pq().finish(conn);
  return ok;
}

bool emptyTable() {
  return pgRun(std::string("SET client_min_messages TO warning; DROP TABLE IF EXISTS ") + kTable + "; CREATE TABLE " +
               kTable + " (id int4, name text, note text)");
}

bool filledTable() {
  return emptyTable() && pgRun(std::string("INSERT INTO ") + kTable +
                               " SELECT g, 'name ' || (g * 7), CASE WHEN g % 10 = 0 THEN NULL ELSE"
                               " E'a note\\twith a tab' END FROM generate_series(1, " +
                               std::to_string(kRows) + ") g");
}

bench::TestSovan& sovan() {
  static bench::TestSovan s("/tmp/tovo-client-file-bench-sovan.XXXXXX", cluster().envFile, 1000, 1 << 20);
  return s;
}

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

bool ready(benchmark::State& state) {
  if (!cluster().ok) {
    state.SkipWithError("TOVO_PG_ENV and TOVO_TESTSOVAN are not both set");
    return false;
  }
  if (!files().ok) {
    state.SkipWithError("the input file cannot be written");
    return false;
  }
  if (sovan().port() == 0) {
    state.SkipWithError("the loopback sovan did not start");
    return false;
  }
  return true;
}

// The CPU seconds of the children that have ended so far.
double childCpuSeconds() {
  rusage usage;
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs copy once per iteration, the table prepared by setUp untimed; copy answers an error text,
// empty on success. The client's CPU is read by clientCpu before and after each run.
template <class Copy>
void timedRuns(benchmark::State& state, bool (*setUp)(), double (*clientCpu)(), Copy&& copy) {
  double seconds = 0, cpu = 0;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bool const prepared = setUp();
    state.ResumeTiming();
    if (!prepared) {
      state.SkipWithError("the table cannot be prepared");
      break;
    }
    auto const start = std::chrono::steady_clock::now();
    double const startCpu = clientCpu();
    std::string const failure = copy();
    cpu += clientCpu() - startCpu;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
    ++runs;
  }
  double const rows = static_cast<double>(kRows) * runs;
  state.counters["rows/s"] = seconds > 0 ? rows / seconds : 0;
  state.counters["client_cpu_s_per_Mrow"] = rows > 0 ? cpu / (rows / 1e6) : 0;
}

// One tovo_executeDirect of sql per iteration.
void tovoCopy(benchmark::State& state, bool (*setUp)(), std::string const& sql) {
  if (!ready(state)) return;
  void* conn = tovoConnection();
  if (conn == nullptr) {
    state.SkipWithError("tovo_authenticate failed");
    return;
  }
  void* stmt = tovo_getStatementContext(conn);
  timedRuns(state, setUp, cpuSeconds, [&] {
    tovoErrorInfo* err = tovo_executeDirect(stmt, sql.c_str());
    std::string const failure = tovo_isSuccess(err) ? "" : std::string(err->sqlStateCode) + " " + err->errorMsg;
    tovo_freeErrorInfo(err);
    return failure;
  });
  tovo_deleteStatementContext(stmt);
  tovo_disconnect(conn);
}

// psql -c "<meta>" against the cluster; true when it succeeded.
bool runPsql(std::string const& meta) {
  bench::PgCluster const& c = cluster();
  pid_t const pid = ::fork();
  if (pid == 0) {
    ::setenv("PGPASSWORD", c.password.c_str(), 1);
    ::execlp("psql", "psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", c.host.c_str(), "-p", c.port.c_str(), "-U",
             c.user.c_str(), "-d", c.database.c_str(), "-c", meta.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void psqlCopy(benchmark::State& state, bool (*setUp)(), std::string const& meta) {
  if (!ready(state)) return;
  timedRuns(state, setUp, childCpuSeconds, [&] { return runPsql(meta) ? std::string() : std::string("psql failed"); });
}

// The COPY TO runs read the same filled table, made once.
bool filledOnce() {
  static bool const filled = filledTable();
  return filled;
}

void BM_TovoCopyFromClientFile(benchmark::State& state) {
  tovoCopy(state, emptyTable, std::string("COPY ") + kTable + " FROM '" + files().input + "'");
}

void BM_PsqlCopyFromClientFile(benchmark::State& state) {
  psqlCopy(state, emptyTable, std::string("\\copy ") + kTable + " FROM '" + files().input + "'");
}

void BM_TovoCopyToClientFile(benchmark::State& state) {
  tovoCopy(state, filledOnce, std::string("COPY ") + kTable + " TO '" + files().tovoOutput + "'");
}

void BM_PsqlCopyToClientFile(benchmark::State& state) {
  psqlCopy(state, filledOnce, std::string("\\copy ") + kTable + " TO '" + files().psqlOutput + "'");
}

}  // namespace

BENCHMARK(BM_TovoCopyFromClientFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PsqlCopyFromClientFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TovoCopyToClientFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PsqlCopyToClientFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
