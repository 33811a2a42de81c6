// Shared by the fetch benchmarks that run against a throwaway PostgreSQL: this process's CPU
// seconds and resident memory, the cluster named by TOVO_PG_ENV, the loopback testsovan as a
// child process, libpq bound at run time, and the rows/CPU/memory counters.
#pragma once

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include <postgresql/libpq-fe.h>

namespace bench {

// ---- Measurements --------------------------------------------------------------------------------

// User + system CPU seconds of this process so far.
inline double cpuSeconds() {
  rusage usage;
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline double residentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Resident memory sampled while a fetch loop runs.
class PeakMemory {
 public:
  PeakMemory() : start_(residentMegabytes()), peak_(start_) {}
  void sample() {
    double const now = residentMegabytes();
    if (now > peak_) peak_ = now;
  }
  double growth() const { return peak_ - start_; }

 private:
  double start_;
  double peak_;
};

// The fetch counters: rows per second (under the name rowsCounter), CPU seconds per million rows
// and the growth of resident memory.
inline void report(benchmark::State& state, char const* rowsCounter, int64_t rows, double cpu, double peakGrowth) {
  state.counters[rowsCounter] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
  state.counters["cpu_s_per_Mrow"] = rows > 0 ? cpu / (static_cast<double>(rows) / 1e6) : 0;
  state.counters["peak_MB"] = peakGrowth;
}

// ---- The cluster and the loopback testsovan ---------------------------------------------------------

struct PgCluster {
  bool ok = false;
  std::string envFile, host, port, database, user, password;
};

// The cluster described by the shell env file TOVO_PG_ENV names; ok when it names a test role.
inline PgCluster readPgCluster() {
  PgCluster c;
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
  c.ok = !c.user.empty();
  return c;
}

// TOVO_TESTSOVAN, else the testsovan of the build tree this benchmark belongs to.
inline std::string testsovanPath() {
  if (char const* path = std::getenv("TOVO_TESTSOVAN")) return path;
  std::error_code ignored;
  std::filesystem::path const self = std::filesystem::read_symlink("/proc/self/exe", ignored);
  return (self.parent_path().parent_path() / "tools/testsovan/testsovan").string();
}

// The loopback testsovan on the cluster, a child process for the object's lifetime; port() is 0
// when it did not start. dirTemplate is a mkdtemp template for its port file and log.
class TestSovan {
 public:
  TestSovan(char const* dirTemplate, std::string const& pgEnvFile, int fetchMaxRows, int fetchMaxBytes) {
    std::string dir = dirTemplate;
    if (::mkdtemp(dir.data()) == nullptr) return;
    dir_ = dir;
    std::string const portFile = dir_ + "/port";
    std::vector<std::string> args = {testsovanPath(), "--pg-env=" + pgEnvFile, "--port-file=" + portFile,
                                     "--log=" + dir_ + "/log", "--fetch-max-rows=" + std::to_string(fetchMaxRows),
                                     "--fetch-max-bytes=" + std::to_string(fetchMaxBytes)};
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
      unsigned port = 0;
      if (in >> port) port_ = static_cast<uint16_t>(port);
      if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~TestSovan() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  TestSovan(TestSovan const&) = delete;
  TestSovan& operator=(TestSovan const&) = delete;
  uint16_t port() const { return port_; }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// ---- libpq ------------------------------------------------------------------------------------------

// libpq, bound at run time (the benchmarks link nothing but the library's own parts).
struct Libpq {
  decltype(&PQconnectdb) connectdb = nullptr;
  decltype(&PQconnectdbParams) connectdbParams = nullptr;
  decltype(&PQstatus) status = nullptr;
  decltype(&PQfinish) finish = nullptr;
  decltype(&PQexec) exec = nullptr;
  decltype(&PQsendQuery) sendQuery = nullptr;
  decltype(&PQsetSingleRowMode) setSingleRowMode = nullptr;
  decltype(&PQgetResult) getResult = nullptr;
  decltype(&PQresultStatus) resultStatus = nullptr;
  decltype(&PQntuples) ntuples = nullptr;
  decltype(&PQgetvalue) getvalue = nullptr;
  decltype(&PQclear) clear = nullptr;
  bool ok = false;
};

inline Libpq const& libpq() {
  static Libpq const lib = [] {
    Libpq l;
    void* handle = ::dlopen("libpq.so.5", RTLD_NOW);
    if (handle == nullptr) return l;
    auto bind = [handle](auto& fn, char const* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(handle, name));
      return fn != nullptr;
    };
    l.ok = bind(l.connectdb, "PQconnectdb") && bind(l.connectdbParams, "PQconnectdbParams") &&
           bind(l.status, "PQstatus") && bind(l.finish, "PQfinish") && bind(l.exec, "PQexec") &&
           bind(l.sendQuery, "PQsendQuery") && bind(l.setSingleRowMode, "PQsetSingleRowMode") &&
           bind(l.getResult, "PQgetResult") && bind(l.resultStatus, "PQresultStatus") &&
           bind(l.ntuples, "PQntuples") && bind(l.getvalue, "PQgetvalue") && bind(l.clear, "PQclear");
    return l;
  }();
  return lib;
}

}  // namespace bench
