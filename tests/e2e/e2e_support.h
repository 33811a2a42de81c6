// What the end-to-end tests share: the loopback sovan as a child process on a free loopback port
// over the run's throwaway PostgreSQL, connections made through the exported functions of the
// real libtovo.so, the library's log lines, and the rows decoded from PostgreSQL's wire layout.
#ifndef TESTS_E2E_E2E_SUPPORT_H
#define TESTS_E2E_E2E_SUPPORT_H

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tovo/tovo.h"

namespace e2e {

// The variables of an env file of the test scripts (lines "export NAME='value'").
std::map<std::string, std::string> readEnvFile(std::string const& path);

// The run's cluster (the file named by TOVO_PG_ENV).
struct PgSettings {
  std::string host;
  std::string port;
  std::string database;
  std::string user;
  std::string password;
  std::string envFile;
  // The cluster's superuser, for tests that make roles of their own.
  std::string superuser;
  std::string superPassword;
};
PgSettings const& pgSettings();

// A testsovan process with the given extra options, started at construction (the test fails
// when it does not come up) and ended at destruction.
class SovanProcess {
 public:
  explicit SovanProcess(std::vector<std::string> const& extraArgs = {});
  ~SovanProcess();
  SovanProcess(SovanProcess const&) = delete;
  SovanProcess& operator=(SovanProcess const&) = delete;

  int port() const { return port_; }
  // The sovan's own log, one line per event.
  std::string logText() const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string dir_;
};

// The sovan of this test program, started on first use.
SovanProcess& sharedSovan();

// The library's log lines, collected from the driver's callback (from any thread).
class LogCapture {
 public:
  static void record(void* handle, TovoLogLevel level, char const* file, char const* function, int line,
                     char const* message);
  std::vector<std::string> lines() const;
  // Lines that contain text.
  int count(std::string const& text) const;
  // Whether a line at level contains text.
  bool has(TovoLogLevel level, std::string const& text) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<TovoLogLevel> levels_;  // of each line
};

using Value = std::optional<std::string>;  // empty for SQL NULL
using Row = std::vector<Value>;

// One row record (4-byte big-endian length, then a DataRow body) as its column values.
Row decodeRow(char const* row);
// The column names of a row header (4-byte length, then a RowDescription body).
std::vector<std::string> columnNames(char const* rowHeader);

// "SQLSTATE message" of a record, or "" for success; the record is freed.
std::string outcome(tovoErrorInfo* err);

// The one-column rows from, from + 1, ..., to.
std::vector<Row> numbers(int from, int to);

// Rows read with tovo_fetch; every record is released.
struct Fetched {
  std::vector<Row> rows;
  std::vector<std::string> columns;
  bool endOfData = false;
  std::string commandStatus;
  std::string error;  // outcome of the last record
  int records = 0;
};
// One tovo_fetch.
Fetched fetchOnce(void* stmt, int numRows);
// tovo_fetch until end of data or an error.
Fetched fetchAll(void* stmt, int numRows);

// A connection handle authenticated as the test role, with its log captured; disconnected at
// destruction.
class Session {
 public:
  explicit Session(SovanProcess& sovan = sharedSovan(), bool autoCommit = true);
  ~Session();
  Session(Session const&) = delete;
  Session& operator=(Session const&) = delete;

  void* conn() const { return conn_; }
  LogCapture& log() { return log_; }
  // tovo_setConnectionAttributes with the defaults and this autocommit mode; its outcome.
  std::string autoCommitIs(bool on);
  // A new statement handle, deleted with the session unless released first.
  void* statement();
  void release(void* stmt);

 private:
  void* conn_ = nullptr;
  LogCapture log_;
  std::vector<void*> statements_;
};

// Runs sql on stmt and expects success.
void run(void* stmt, std::string const& sql);

}  // namespace e2e

#endif  // TESTS_E2E_E2E_SUPPORT_H
