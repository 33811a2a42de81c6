// Files on the client machine through libtovo.so against the loopback sovan: COPY from and to a
// local file, INSTALL FILE and DOWNLOAD FILE, directly and as prepared plans, and what each
// failure leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "tovo/tovo.h"

namespace e2e {
namespace {

// A directory of the test's own, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/tovo-client-files-XXXXXX";
    char* made = ::mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    path_ = made != nullptr ? made : "/tmp";
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string file(std::string const& name) const { return path_ + "/" + name; }
  std::string const& path() const { return path_; }

 private:
  std::string path_;
};

void writeFile(std::string const& path, std::string const& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

std::string readFile(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool exists(std::string const& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string quoted(std::string const& path) { return "'" + path + "'"; }

// The single value of a one-row query.
Value valueOf(void* stmt, std::string const& sql) {
  run(stmt, sql);
  Fetched rows = fetchAll(stmt, 10);
  EXPECT_EQ(rows.error, "") << sql;
  if (rows.rows.size() != 1 || rows.rows[0].size() != 1) {
    ADD_FAILURE() << sql << ": " << rows.rows.size() << " rows";
    return std::nullopt;
  }
  return rows.rows[0][0];
}

std::string countOf(void* stmt, std::string const& table) {
  return valueOf(stmt, "SELECT count(*) FROM " + table).value_or("<null>");
}

// The connection still answers a plain query.
void expectUsable(void* stmt) { EXPECT_EQ(valueOf(stmt, "SELECT 'still usable'"), Value("still usable")); }

void recreate(void* stmt, std::string const& table, std::string const& columns) {
  run(stmt, "DROP TABLE IF EXISTS " + table);
  run(stmt, "CREATE TABLE " + table + " (" + columns + ")");
}

std::string textRows(int count) {
  std::string data;
  data.reserve(static_cast<size_t>(count) * 40);
  for (int i = 1; i <= count; ++i) {
    data += std::to_string(i);
    data += "\tname ";
    data += std::to_string(i * 7);
    data += i % 10 == 0 ? "\t\\N\n" : "\ta note\\twith a tab\n";
  }
  return data;
}

TEST(ClientFileCopy, AMillionRowsInAndOutByteForByte) {
  TempDir dir;
  Session session;
  void* stmt = session.statement();
  recreate(stmt, "cf_e2e_million", "id int4, name text, note text");
  std::string const data = textRows(1000000);
  writeFile(dir.file("in.txt"), data);
  EXPECT_EQ(outcome(tovo_executeDirect(stmt, ("COPY cf_e2e_million FROM " + quoted(dir.file("in.txt"))).c_str())), "");
  EXPECT_EQ(countOf(stmt, "cf_e2e_million"), "1000000");
  EXPECT_EQ(outcome(tovo_executeDirect(stmt, ("copy cf_e2e_million to " + quoted(dir.file("out.txt"))).c_str())), "");
  std::string const out = readFile(dir.file("out.txt"));
  EXPECT_EQ(out.size(), data.size());
  EXPECT_TRUE(out == data) << "COPY TO differs from what COPY FROM read";
}

// Binary COPY data: a header, then per row the field count, and per field its length and bytes.
std::string binaryCopy(std::vector<std::pair<int32_t, std::string>> const& rows) {
  std::string out("PGCOPY\n\377\r\n\0", 11);
  auto int32 = [&](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
  };
  auto int16 = [&](uint16_t v) {
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v & 0xff));
  };
  int32(0);
  int32(0);
  for (auto const& [id, bytes] : rows) {
    int16(2);
    int32(4);
    int32(static_cast<uint32_t>(id));
    int32(static_cast<uint32_t>(bytes.size()));
    out += bytes;
  }
  int16(0xffff);
  return out;
}

TEST(ClientFileCopy, NulBytesCrLfAndLongLinesArriveWhole) {
  TempDir dir;
  Session session;
  void* stmt = session.statement();

  // Binary COPY: NUL bytes everywhere, CR LF inside values, a value longer than 64 KiB.
  recreate(stmt, "cf_e2e_binary", "id int4, data bytea");
  std::string longValue(200000, '\0');
  for (size_t i = 0; i < longValue.size(); ++i) longValue[i] = static_cast<char>((i * 31) & 0xff);
  std::string const file =
      binaryCopy({{1, std::string("\0\0a\0", 4)}, {2, "line\r\nend\r\n"}, {3, longValue}, {4, std::string()}});
  writeFile(dir.file("in.bin"), file);
  EXPECT_EQ(outcome(tovo_executeDirect(
                stmt, ("COPY cf_e2e_binary FROM " + quoted(dir.file("in.bin")) + " WITH (FORMAT binary)").c_str())),
            "");
  EXPECT_EQ(valueOf(stmt, "SELECT sum(length(data)) FROM cf_e2e_binary"), Value(std::to_string(4 + 11 + 200000)));
  EXPECT_EQ(
      outcome(tovo_executeDirect(stmt, ("COPY cf_e2e_binary TO " + quoted(dir.file("out.bin")) + " BINARY").c_str())),
      "");
  EXPECT_TRUE(readFile(dir.file("out.bin")) == file) << "binary COPY TO differs from what COPY FROM read";

  // Text with CR LF line ends (sent as they are; the server takes them as line ends) and a line
  // of 100000 characters.
  recreate(stmt, "cf_e2e_crlf", "id int4, note text");
  std::string const longNote(100000, 'x');
  writeFile(dir.file("crlf.txt"), "1\tfirst\r\n2\t" + longNote + "\r\n3\tlast\r\n");
  EXPECT_EQ(outcome(tovo_executeDirect(stmt, ("COPY cf_e2e_crlf FROM " + quoted(dir.file("crlf.txt"))).c_str())), "");
  EXPECT_EQ(valueOf(stmt, "SELECT string_agg(length(note)::text, ',' ORDER BY id) FROM cf_e2e_crlf"),
            Value("5,100000,4"));
  EXPECT_EQ(outcome(tovo_executeDirect(stmt, ("COPY cf_e2e_crlf TO " + quoted(dir.file("lf.txt"))).c_str())), "");
  EXPECT_EQ(readFile(dir.file("lf.txt")), "1\tfirst\n2\t" + longNote + "\n3\tlast\n");
}

TEST(ClientFileCopy, FilesThatCannotBeUsedLeaveTheTableAndTheConnectionAlone) {
  TempDir dir;
  Session session;
  void* stmt = session.statement();
  recreate(stmt, "cf_e2e_fail", "id int4");
  run(stmt, "INSERT INTO cf_e2e_fail SELECT generate_series(1, 3)");
  ::mkdir(dir.file("a-directory").c_str(), 0700);
  std::string const missing = dir.file("missing.txt");
  std::string const directory = dir.file("a-directory");
  struct Case {
    char const* what;
    std::string sql;
    std::string outcome;
  } const cases[] = {
      {"missing input", "COPY cf_e2e_fail FROM " + quoted(missing),
       "58030 Error opening file (" + missing + ") for COPY IN"},
      // A directory opens for reading but cannot be read.
      {"input that fails to read", "COPY cf_e2e_fail FROM " + quoted(directory),
       "58030 Error reading file (" + directory + ") for COPY IN"},
      {"output that cannot be written", "COPY cf_e2e_fail TO " + quoted(directory),
       "58030 Error opening file (" + directory + ") for COPY OUT"},
      {"output in a missing directory", "COPY cf_e2e_fail TO " + quoted(dir.file("no/such/out.txt")),
       "58030 Error opening file (" + dir.file("no/such/out.txt") + ") for COPY OUT"},
      {"INSTALL of a missing file", "INSTALL FILE " + quoted(missing) + " cf_e2e_missing",
       "58030 Error opening file (" + missing + ") for INSTALL"},
      {"INSTALL of a file that fails to read", "INSTALL FILE " + quoted(directory) + " cf_e2e_dir",
       "58030 Error reading file (" + directory + ") for INSTALL"},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(outcome(tovo_executeDirect(stmt, c.sql.c_str())), c.outcome) << c.what;
    EXPECT_EQ(countOf(stmt, "cf_e2e_fail"), "3") << c.what;
    expectUsable(stmt);
  }
  // Nothing was installed by the failed INSTALLs.
  EXPECT_EQ(
      outcome(tovo_executeDirect(stmt, ("DOWNLOAD FILE cf_e2e_dir " + quoted(dir.file("dl"))).c_str())).substr(0, 5),
      "58P01");
}

// PostgreSQL refuses a row while the rest of the file still flows: the transfer stops, the
// server's error is the answer, nothing of the file stays in the table.
TEST(ClientFileCopy, ARowTheServerRefusesEndsTheCopyWithItsError) {
  TempDir dir;
  Session session;
  void* stmt = session.statement();
  recreate(stmt, "cf_e2e_refused", "id int4, name text, note text");
  std::string data = textRows(1000);
  data += "not a number\tx\ty\n";
  data += textRows(300000);
  writeFile(dir.file("bad.txt"), data);
  std::string const result =
      outcome(tovo_executeDirect(stmt, ("COPY cf_e2e_refused FROM " + quoted(dir.file("bad.txt"))).c_str()));
  EXPECT_EQ(result.substr(0, 5), "22P02") << result;
  EXPECT_EQ(countOf(stmt, "cf_e2e_refused"), "0");
  expectUsable(stmt);
}

TEST(ClientFileCopy, RefusedStatementsOpenNoFile) {
  TempDir dir;
  Session session;
  void* stmt = session.statement();
  std::string const out = dir.file("never.txt");
  struct Case {
    std::string sql;
    std::string sqlState;
  } const cases[] = {
      {"COPY cf_e2e_no_such_table TO " + quoted(out), "42P01"},
      {"COPY cf_e2e_no_such_table FROM " + quoted(out), "42P01"},
      {"DOWNLOAD FILE cf_e2e_never_installed " + quoted(out), "58P01"},
      {"COPY t FROM never.txt", "42601"},
      {"INSTALL FILE " + quoted(out) + " a b", "42601"},
  };
  for (auto const& c : cases) {
    int const executes = session.log().count("Calling execute RPC");
    EXPECT_EQ(outcome(tovo_executeDirect(stmt, c.sql.c_str())).substr(0, 5), c.sqlState) << c.sql;
    if (c.sqlState == "42601") {
      EXPECT_EQ(session.log().count("Calling execute RPC"), executes) << c.sql;
    }
    EXPECT_FALSE(exists(out)) << c.sql;
    expectUsable(stmt);
  }
}

TEST(ClientFileCopy, ALeadingCommentGoesInFrontOfTheServerStatement) {
  TempDir dir;
  Session session;
  void* stmt = session.statement();
  recreate(stmt, "cf_e2e_comment", "a text, b text");
  writeFile(dir.file("in.csv"), "x,\"y, z\"\n");
  std::string const sql = "/* load it: */ COPY cf_e2e_comment FROM " + quoted(dir.file("in.csv")) +
                          " -- the file\nWITH (FORMAT csv, DELIMITER E'\\x2c')";
  EXPECT_EQ(outcome(tovo_executeDirect(stmt, sql.c_str())), "");
  EXPECT_EQ(
      session.log().count("/* load it: */ COPY cf_e2e_comment FROM stdin WITH ( FORMAT csv, DELIMITER E'\\x2c' ) ;"),
      1);
  EXPECT_EQ(valueOf(stmt, "SELECT a || '|' || b FROM cf_e2e_comment"), Value("x|y, z"));
}

// PostgreSQL takes a backslash in '..' as an ordinary character: ESCAPE '\' is one literal, and
// the null marker behind it arrives as written.
TEST(ClientFileCopy, OptionsAfterABackslashLiteralKeepTheirValues) {
  TempDir dir;
  Session session;
  void* stmt = session.statement();
  recreate(stmt, "cf_e2e_escape", "id int4, note text");
  writeFile(dir.file("in.csv"), "1,NA\n2,\"a\\\"b\"\n");
  std::string const sql =
      "COPY cf_e2e_escape FROM " + quoted(dir.file("in.csv")) + " WITH (FORMAT csv, ESCAPE '\\', NULL 'NA')";
  EXPECT_EQ(outcome(tovo_executeDirect(stmt, sql.c_str())), "");
  EXPECT_EQ(valueOf(stmt, "SELECT count(*) FROM cf_e2e_escape WHERE note IS NULL"), Value("1"));
  EXPECT_EQ(valueOf(stmt, "SELECT note FROM cf_e2e_escape WHERE id = 2"), Value("a\"b"));
}

TEST(ClientFilePlans, RunWhatTheyWerePreparedAs) {
  TempDir dir;
  Session session;
  void* stmt = session.statement();
  void* other = session.statement();
  recreate(stmt, "cf_e2e_plans", "n int4");
  writeFile(dir.file("in.txt"), "1\n2\n");
  string_vector* none = string_vector_create(0);

  tovoFetchRet* prepared =
      tovo_prepare(stmt, "cf_load", ("COPY cf_e2e_plans FROM " + quoted(dir.file("in.txt"))).c_str());
  EXPECT_TRUE(tovo_isSuccess(prepared->errInfo));
  // No row description, no rows.
  EXPECT_EQ(std::string(prepared->rowHeader, 4), std::string(4, '\0'));
  EXPECT_EQ(prepared->results, nullptr);
  EXPECT_FALSE(prepared->endOfData);
  tovo_freeFetchRet(prepared);
  EXPECT_EQ(outcome(tovo_execute(stmt, "cf_load", none)), "");
  EXPECT_EQ(countOf(stmt, "cf_e2e_plans"), "2");

  // Something else runs on the handle in between: the plan still loads its file.
  run(stmt, "SELECT 1");
  fetchAll(stmt, 10);
  EXPECT_EQ(outcome(tovo_execute(stmt, "cf_load", none)), "");
  EXPECT_EQ(countOf(stmt, "cf_e2e_plans"), "4");
  // And from another handle of the connection.
  EXPECT_EQ(outcome(tovo_execute(other, "cf_load", none)), "");
  EXPECT_EQ(countOf(stmt, "cf_e2e_plans"), "6");

  // After a direct client-file COPY on the handle, a plain plan runs as a plain plan.
  tovoFetchRet* plain = tovo_prepare(other, "cf_plain", "SELECT count(*) FROM cf_e2e_plans");
  EXPECT_TRUE(tovo_isSuccess(plain->errInfo));
  tovo_freeFetchRet(plain);
  EXPECT_EQ(outcome(tovo_executeDirect(stmt, ("COPY cf_e2e_plans TO " + quoted(dir.file("out.txt"))).c_str())), "");
  EXPECT_EQ(outcome(tovo_execute(stmt, "cf_plain", none)), "");
  Fetched counted = fetchAll(stmt, 10);
  EXPECT_EQ(counted.rows, (std::vector<Row>{{Value("6")}}));

  // The name prepared again as a plain statement is no longer a client-file plan.
  plain = tovo_prepare(other, "cf_load", "SELECT 'replaced'");
  EXPECT_TRUE(tovo_isSuccess(plain->errInfo));
  tovo_freeFetchRet(plain);
  EXPECT_EQ(outcome(tovo_execute(stmt, "cf_load", none)), "");
  EXPECT_EQ(fetchAll(stmt, 10).rows, (std::vector<Row>{{Value("replaced")}}));
  EXPECT_EQ(countOf(stmt, "cf_e2e_plans"), "6");
  string_vector_free(none);
}

TEST(ClientFilePlans, AFileGivenAsAParameterIsNeverOpened) {
  Session session;
  void* stmt = session.statement();
  recreate(stmt, "cf_e2e_marker", "n int4");
  string_vector* none = string_vector_create(0);
  char const* const kRefused = "26000 A client file cannot be given as a parameter";
  int executes = session.log().count("Calling execute RPC");
  EXPECT_EQ(outcome(tovo_executeDirect(stmt, "COPY cf_e2e_marker FROM ?")), kRefused);
  EXPECT_EQ(outcome(tovo_executeDirect(stmt, "DOWNLOAD FILE cf_x ?")), kRefused);
  EXPECT_EQ(session.log().count("Calling execute RPC"), executes);

  tovoFetchRet* prepared = tovo_prepare(stmt, "cf_marker", "COPY cf_e2e_marker FROM ?");
  EXPECT_TRUE(tovo_isSuccess(prepared->errInfo));
  tovo_freeFetchRet(prepared);
  executes = session.log().count("Calling execute RPC");
  string_vector* value = string_vector_create(1);
  string_vector_push(value, const_cast<char*>("/etc/passwd"));
  EXPECT_EQ(outcome(tovo_execute(stmt, "cf_marker", value)), kRefused);
  EXPECT_EQ(outcome(tovo_execute(stmt, "cf_marker", none)), kRefused);
  EXPECT_EQ(session.log().count("Calling execute RPC"), executes);
  EXPECT_EQ(countOf(stmt, "cf_e2e_marker"), "0");
  string_vector_free(value);
  string_vector_free(none);
}

// The sovan goes away while the local file is being sent: the transfer answers an error record
// and the connection reports itself broken afterwards, without hanging.
TEST(ClientFileCopy, ATransportFailureInTheMiddleIsAnErrorRecord) {
  TempDir dir;
  auto sovan = std::make_unique<SovanProcess>();
  Session session(*sovan);
  void* stmt = session.statement();
  recreate(stmt, "cf_e2e_broken", "line text");
  std::string const pipe = dir.file("pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::string const rows = std::string(65535, 'r') + "\n";
  std::thread writer([&] {
    // The reader closes the pipe when the transfer fails: later writes fail with EPIPE rather
    // than end the test program.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    int const fd = ::open(pipe.c_str(), O_WRONLY);
    if (fd < 0) return;
    // A whole block, which the reader sends at once; then the sovan ends; then more data.
    EXPECT_EQ(::write(fd, rows.data(), rows.size()), static_cast<ssize_t>(rows.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    sovan.reset();
    for (int i = 0; i < 4; ++i) {
      if (::write(fd, rows.data(), rows.size()) < 0) break;
    }
    ::close(fd);
  });
  std::string const result = outcome(tovo_executeDirect(stmt, ("COPY cf_e2e_broken FROM " + quoted(pipe)).c_str()));
  writer.join();
  EXPECT_EQ(result.substr(0, 5), "08006") << result;
  EXPECT_EQ(outcome(tovo_executeDirect(stmt, "SELECT 1")).substr(0, 5), "08006");
}

std::string everyByte(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i + i / 256) & 0xff);
  return bytes;
}

TEST(ClientFileInstall, InstallAndDownloadRoundTripByteForByte) {
  TempDir dir;
  Session session;
  void* stmt = session.statement();
  run(stmt, "CREATE SCHEMA IF NOT EXISTS cf_e2e_schema");
  struct Case {
    char const* what;
    std::string bytes;
    std::string install;   // the server name part of INSTALL, after the local file
    std::string download;  // the server name part of DOWNLOAD, before the local file
  } const cases[] = {
      {"empty, by alias", "", "", ""},
      {"524288 bytes, by name", everyByte(524288), "cf_e2e_half", "cf_e2e_half"},
      {"1048577 bytes of every value, in a schema", everyByte(1048577), "cf_e2e_schema/cf_e2e_full",
       "cf_e2e_schema/cf_e2e_full"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    std::string const local = dir.file(std::string("cf_e2e_") + std::to_string(c.bytes.size()) + ".bin");
    writeFile(local, c.bytes);
    EXPECT_EQ(outcome(tovo_executeDirect(stmt, ("INSTALL FILE " + quoted(local) + " " + c.install).c_str())), "");
    // By alias, the local file of the DOWNLOAD has the base name of the one installed.
    ::mkdir(dir.file("down").c_str(), 0700);
    std::string const back =
        c.download.empty() ? dir.file("down" + local.substr(local.rfind('/'))) : dir.file("back.bin");
    ::unlink(back.c_str());
    EXPECT_EQ(outcome(tovo_executeDirect(stmt, ("DOWNLOAD FILE " + c.download + " " + quoted(back)).c_str())), "")
        << c.download;
    std::string const got = readFile(back);
    EXPECT_EQ(got.size(), c.bytes.size());
    EXPECT_TRUE(got == c.bytes) << "the downloaded file differs";
  }
  expectUsable(stmt);
}

TEST(ClientFileInstall, UnknownFilesAndPlans) {
  TempDir dir;
  Session session;
  void* stmt = session.statement();
  std::string const back = dir.file("back.bin");
  EXPECT_EQ(outcome(tovo_executeDirect(stmt, ("DOWNLOAD FILE cf_e2e_unknown " + quoted(back)).c_str())).substr(0, 5),
            "58P01");
  // The server refused the statement: the local file was never opened.
  EXPECT_FALSE(exists(back));
  expectUsable(stmt);

  writeFile(dir.file("plan.bin"), "installed by a plan");
  string_vector* none = string_vector_create(0);
  tovoFetchRet* install =
      tovo_prepare(stmt, "cf_install", ("INSTALL FILE " + quoted(dir.file("plan.bin")) + " cf_e2e_by_plan").c_str());
  EXPECT_TRUE(tovo_isSuccess(install->errInfo));
  tovo_freeFetchRet(install);
  tovoFetchRet* download = tovo_prepare(stmt, "cf_download", ("DOWNLOAD FILE cf_e2e_by_plan " + quoted(back)).c_str());
  EXPECT_TRUE(tovo_isSuccess(download->errInfo));
  tovo_freeFetchRet(download);
  EXPECT_EQ(outcome(tovo_execute(stmt, "cf_install", none)), "");
  EXPECT_EQ(outcome(tovo_execute(stmt, "cf_download", none)), "");
  EXPECT_EQ(readFile(back), "installed by a plan");
  string_vector_free(none);
}

// A local file that takes no more bytes (a full disk): the short write is the answer, once, and
// what the server still had to send does not get in the way of the next statements.
TEST(ClientFileCopy, AFullDiskIsAShortWrite) {
  TempDir dir;
  Session session;
  void* stmt = session.statement();
  void* other = session.statement();
  recreate(stmt, "cf_e2e_full", "n int4, pad text");
  run(stmt, "INSERT INTO cf_e2e_full SELECT g, repeat('p', 100) FROM generate_series(1, 20000) g");
  EXPECT_EQ(outcome(tovo_executeDirect(stmt, "COPY cf_e2e_full TO '/dev/full'")),
            "58030 ERROR: Could not write COPY out data");
  expectUsable(stmt);
  expectUsable(other);

  writeFile(dir.file("big.bin"), everyByte(300000));
  EXPECT_EQ(outcome(tovo_executeDirect(stmt, ("INSTALL FILE " + quoted(dir.file("big.bin")) + " cf_e2e_big").c_str())),
            "");
  EXPECT_EQ(outcome(tovo_executeDirect(stmt, "DOWNLOAD FILE cf_e2e_big '/dev/full'")),
            "58030 ERROR: Could not write DOWNLOAD data");
  expectUsable(other);
  expectUsable(stmt);
  EXPECT_EQ(outcome(tovo_executeDirect(stmt, ("DOWNLOAD FILE cf_e2e_big " + quoted(dir.file("back.bin"))).c_str())),
            "");
  EXPECT_TRUE(readFile(dir.file("back.bin")) == everyByte(300000));
}

// A client-file COPY TO of a table whose name holds "stdin", directly and as a plan, writes the
// table's rows to the file: its direction is the statement's kind, not a word of its text.
TEST(ClientFileCopy, ANameHoldingStdinDoesNotTurnACopyToIntoACopyFrom) {
  TempDir dir;
  Session session;
  void* stmt = session.statement();
  recreate(stmt, "stdin_names", "n int4");
  run(stmt, "INSERT INTO stdin_names VALUES (1), (2)");
  EXPECT_EQ(outcome(tovo_executeDirect(stmt, ("COPY stdin_names TO " + quoted(dir.file("direct.txt"))).c_str())), "");
  EXPECT_EQ(readFile(dir.file("direct.txt")), "1\n2\n");

  tovoFetchRet* prepared =
      tovo_prepare(stmt, "cf_stdin_out", ("COPY stdin_names TO " + quoted(dir.file("plan.txt"))).c_str());
  EXPECT_TRUE(tovo_isSuccess(prepared->errInfo));
  tovo_freeFetchRet(prepared);
  string_vector* none = string_vector_create(0);
  EXPECT_EQ(outcome(tovo_execute(stmt, "cf_stdin_out", none)), "");
  string_vector_free(none);
  EXPECT_EQ(readFile(dir.file("plan.txt")), "1\n2\n");
  expectUsable(stmt);
  run(stmt, "DROP TABLE stdin_names");
}

}  // namespace
}  // namespace e2e
