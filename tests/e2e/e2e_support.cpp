/*
 * Gives the end-to-end tests a running sovan, connected sessions and plain C++ values in place of
 * the library's C records. The cluster settings come from a file named in the environment; they
 * are passed to a child process, which reports its port through a file, and sessions then log in
 * over that port. Fetched records are decoded into rows of optional strings and freed at once, so
 * tests compare values and hold no library memory. Setup problems are recorded as test failures
 * rather than thrown, so a test may go on with empty settings.
 */
#include "e2e/e2e_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

namespace e2e {

// Lines that do not start with "export " or have no equals sign are skipped, and a later duplicate
// wins. For export PGPORT='5432' the name is what lies between the seven characters of "export "
// and the equals sign, and the value loses its quotes to become 5432. A file that cannot be opened
// gives an empty map.
std::map<std::string, std::string> readEnvFile(std::string const& path) {
  std::map<std::string, std::string> values;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // export NAME='value'
    if (line.rfind("export ", 0) != 0) continue;
    size_t const eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
    values[line.substr(7, eq - 7)] = value;
  }
  return values;
}

namespace {

// Reads big-endian: the bytes 00 00 01 02 give 258. Going through unsigned char keeps bytes from
// 0x80 up from being sign-extended.
uint32_t readUint32(char const* p) {
  auto const* u = reinterpret_cast<unsigned char const*>(p);
  return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | uint32_t{u[3]};
}

int16_t readInt16(char const* p) {
  auto const* u = reinterpret_cast<unsigned char const*>(p);
  return static_cast<int16_t>((u[0] << 8) | u[1]);
}

}  // namespace

PgSettings const& pgSettings() {
  // The file is read once, at the first call. A failure is therefore reported only in the test
  // that made that call, and later callers get the same incomplete settings.
  static PgSettings const settings = [] {
    PgSettings s;
    char const* file = std::getenv("TOVO_PG_ENV");
    if (file == nullptr) {
      ADD_FAILURE() << "TOVO_PG_ENV is not set: run the test through ctest";
      return s;
    }
    auto values = readEnvFile(file);
    s.host = values["PGHOST"];
    s.port = values["PGPORT"];
    s.database = values["PGDATABASE"];
    s.user = values["TOVO_TEST_USER"];
    s.password = values["TOVO_TEST_PASSWORD"];
    s.superuser = values["TOVO_PG_SUPERUSER"];
    s.superPassword = values["TOVO_PG_SUPERPASSWORD"];
    s.envFile = file;
    if (s.user.empty()) {
    ADD_FAILURE() << "the cluster settings in " << file << " cannot be read";
  }
    return s;
  }();
  return settings;
}

SovanProcess::SovanProcess(std::vector<std::string> const& extraArgs) {
  char dirTemplate[] = "/tmp/tovo-e2e-sovan.XXXXXX";
  char* dir = mkdtemp(dirTemplate);
  if (dir == nullptr) {
    ADD_FAILURE() << "cannot make a directory for the sovan";
    return;
  }
  dir_ = dir;
  std::vector<std::string> args = {TOVO_TESTSOVAN_PATH, "--port-file=" + dir_ + "/port",
                                   "--pg-env=" + pgSettings().envFile, "--log=" + dir_ + "/log"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  // The pointers refer to the strings in args, which must not change before execv. Everything is
  // built before the fork, and execv needs the closing null.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ == 0) {
    // The sovan ends with this test program, also when the program is killed.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers the child
    // inherited from the test program.
    _exit(127);
  }
  if (pid_ < 0) {
    ADD_FAILURE() << "cannot start the sovan";
    return;
  }
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream portFile(dir_ + "/port");
    int port = 0;
    // The file may not exist yet or still be empty; the read then fails and the loop tries again
    // after 20 ms, for up to 20 seconds.
    if (portFile >> port && port > 0) {
      port_ = port;
      return;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child has been reaped here, so the destructor must not signal a process number the
      // system may reuse.
      pid_ = -1;
      ADD_FAILURE() << "the sovan ended at start: " << logText();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "the sovan did not come up";
}

SovanProcess::~SovanProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    // Waiting for the end comes before removing the directory, as the sovan keeps its log there.
    waitpid(pid_, &status, 0);
  }
  if (!dir_.empty()) {
    std::error_code ignored;
    // The overload with an error code reports failures without a filesystem exception, which must
    // not leave a destructor.
    std::filesystem::remove_all(dir_, ignored);
  }
}

std::string SovanProcess::logText() const {
  std::ifstream in(dir_ + "/log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

SovanProcess& sharedSovan() {
  static SovanProcess* sovan = new SovanProcess();
  // The sovan starts at the first call and serves all later ones. The static Stopper deletes it at
  // normal program exit, which ends the process and removes its directory.
  static struct Stopper {
    ~Stopper() { delete sovan; }
  } stopper;
  return *sovan;
}

void LogCapture::record(void* handle, TovoLogLevel level, char const*, char const*, int, char const* message) {
  auto* self = static_cast<LogCapture*>(handle);
  // Text and level are added under one lock, so readers find both vectors equally long, with the
  // same index for the same message.
  std::lock_guard<std::mutex> lock(self->mutex_);
  self->lines_.emplace_back(message);
  self->levels_.push_back(level);
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

int LogCapture::count(std::string const& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  // Counts lines, not occurrences: a line holding the text twice adds one.
  for (std::string const& line : lines_) n += line.find(text) != std::string::npos ? 1 : 0;
  return n;
}

bool LogCapture::has(TovoLogLevel level, std::string const& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (levels_[i] == level && lines_[i].find(text) != std::string::npos) return true;
  }
  return false;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
  levels_.clear();
}

// A row is a four-byte length that does not count itself, a two-byte column count, then a
// four-byte length and the bytes for each value. A single column "1" has length 2 + 4 + 1 = 7.
Row decodeRow(char const* row) {
  Row values;
  uint32_t const len = readUint32(row);
  char const* p = row + 4;
  char const* end = p + len;
  if (len < 2) {
    ADD_FAILURE() << "a row shorter than its column count";
    return values;
  }
  int const columns = readInt16(p);
  p += 2;
  for (int c = 0; c < columns; ++c) {
    if (end - p < 4) {
      ADD_FAILURE() << "a row cut inside a value length";
      return values;
    }
    int32_t const n = static_cast<int32_t>(readUint32(p));
    p += 4;
    // A negative length marks NULL and has no bytes after it; length 0 is an empty string, which
    // stays distinct from NULL.
    if (n < 0) {
      values.emplace_back(std::nullopt);
      continue;
    }
    if (end - p < n) {
      ADD_FAILURE() << "a row cut inside a value";
      return values;
    }
    values.emplace_back(std::string(p, static_cast<size_t>(n)));
    p += n;
  }
  EXPECT_EQ(p, end) << "bytes left after the last value";
  return values;
}

// Each name ends with a zero byte, and the 18 bytes after it are skipped to reach the next. A
// header that is cut short yields the names read so far, without a test failure.
std::vector<std::string> columnNames(char const* rowHeader) {
  std::vector<std::string> names;
  uint32_t const len = readUint32(rowHeader);
  if (len < 2) return names;
  char const* p = rowHeader + 4;
  char const* end = p + len;
  int const fields = readInt16(p);
  p += 2;
  for (int f = 0; f < fields && p < end; ++f) {
    auto const* nul = static_cast<char const*>(std::memchr(p, '\0', static_cast<size_t>(end - p)));
    if (nul == nullptr) break;
    names.emplace_back(p, nul);
    p = nul + 1 + 18;
  }
  return names;
}

std::vector<Row> numbers(int from, int to) {
  std::vector<Row> rows;
  for (int i = from; i <= to; ++i) rows.push_back(Row{std::to_string(i)});
  return rows;
}

// Takes ownership: the text is copied out first, then the record is freed, so the caller must not
// use err again. Success is the empty string, a failure the SQLSTATE, a space and the message.
std::string outcome(tovoErrorInfo* err) {
  if (err == nullptr) return "null record";
  std::string text = tovo_isSuccess(err) ? "" : std::string(err->sqlStateCode) + " " + err->errorMsg;
  tovo_freeErrorInfo(err);
  return text;
}

Fetched fetchOnce(void* stmt, int numRows) {
  Fetched f;
  tovoFetchRet* ret = tovo_fetch(stmt, numRows);
  if (ret == nullptr) {
    f.error = "null record";
    return f;
  }
  f.records = 1;
  f.error = tovo_isSuccess(ret->errInfo) ? "" : std::string(ret->errInfo->sqlStateCode) + " " + ret->errInfo->errorMsg;
  f.endOfData = ret->endOfData;
  if (ret->commandStatus != nullptr) f.commandStatus = ret->commandStatus;
  if (ret->rowHeader != nullptr) f.columns = columnNames(ret->rowHeader);
  if (ret->results != nullptr) {
    for (uint32_t i = 0; i < string_vector_size(ret->results); ++i) {
      f.rows.push_back(decodeRow(string_vector_get(ret->results, static_cast<int>(i))));
    }
  }
  // Frees the record only after everything needed has been copied into f.
  tovo_freeFetchRet(ret);
  return f;
}

Fetched fetchAll(void* stmt, int numRows) {
  Fetched all;
  // The bound ends the loop if neither an end of data nor an error ever comes; endOfData is then
  // still false.
  for (int guard = 0; guard < 100000; ++guard) {
    Fetched f = fetchOnce(stmt, numRows);
    all.records += f.records;
    all.rows.insert(all.rows.end(), f.rows.begin(), f.rows.end());
    // Columns and status keep the last non-empty value, since a later record may come without
    // them, while error and endOfData are those of the last fetch.
    if (!f.columns.empty()) all.columns = f.columns;
    if (!f.commandStatus.empty()) all.commandStatus = f.commandStatus;
    all.error = f.error;
    all.endOfData = f.endOfData;
    if (f.endOfData || !f.error.empty()) break;
  }
  return all;
}

Session::Session(SovanProcess& sovan, bool autoCommit) : conn_(tovo_getConnectionContext()) {
  // Registered before the login so that its messages are captured too. The library keeps using
  // log_, which outlives the disconnect because members are destroyed after the destructor's body.
  tovo_registerLogger(conn_, &log_, &LogCapture::record);
  PgSettings const& pg = pgSettings();
  std::string const failure = outcome(
      tovo_authenticate(conn_, "127.0.0.1", sovan.port(), pg.database.c_str(), pg.user.c_str(), pg.password.c_str()));
  EXPECT_EQ(failure, "") << "authentication";
  if (!autoCommit) {
    EXPECT_EQ(autoCommitIs(false), "");
  }
}

Session::~Session() {
  for (void* stmt : statements_) tovo_deleteStatementContext(stmt);
  tovo_disconnect(conn_);
}

std::string Session::autoCommitIs(bool on) {
  // Starts from the defaults, so each call sends default values for the other attributes as well.
  tovoConnectionAttrs* attrs = tovo_defaultConnectionAttributes();
  attrs->autoCommit = on;
  std::string const result = outcome(tovo_setConnectionAttributes(conn_, attrs));
  tovo_freeTovoConnectionAttrs(attrs);
  return result;
}

void* Session::statement() {
  void* stmt = tovo_getStatementContext(conn_);
  statements_.push_back(stmt);
  return stmt;
}

void Session::release(void* stmt) {
  for (auto i = statements_.begin(); i != statements_.end(); ++i) {
    if (*i == stmt) {
      // Forgetting the statement here keeps the destructor from deleting it a second time.
      statements_.erase(i);
      break;
    }
  }
  tovo_deleteStatementContext(stmt);
}

// Only starts the statement; its rows and command status still have to be fetched. A failure is
// recorded with the SQL text, and the test goes on.
void run(void* stmt, std::string const& sql) { EXPECT_EQ(outcome(tovo_executeDirect(stmt, sql.c_str())), "") << sql; }

}  // namespace e2e
