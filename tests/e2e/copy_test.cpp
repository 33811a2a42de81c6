// COPY through libtovo.so's COPY exports against the loopback sovan and PostgreSQL: data loaded
// from memory in blocks that cut rows anywhere and read back byte for byte, the format options,
// abandoning a COPY, a row PostgreSQL refuses in the middle of a COPY, and the driver texts that
// are refused before anything is sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "tovo/tovo.h"

namespace e2e {
namespace {

tovoCopyFormat format(TovoCopyMode mode, char const* delimiter = nullptr, char const* nullString = nullptr,
                      char const* quote = nullptr, char const* escape = nullptr) {
  tovoCopyFormat f{};
  f.copyMode = mode;
  f.delimiterChar = const_cast<char*>(delimiter);
  f.nullString = const_cast<char*>(nullString);
  f.quoteChar = const_cast<char*>(quote);
  f.escapeChar = const_cast<char*>(escape);
  return f;
}

// A connection without logger: the COPY OUT of a large table would log a line per row.
class QuietConnection {
 public:
  QuietConnection() : conn_(tovo_getConnectionContext()) {
    PgSettings const& pg = pgSettings();
    EXPECT_EQ(outcome(tovo_authenticate(conn_, "127.0.0.1", sharedSovan().port(), pg.database.c_str(),
                                        pg.user.c_str(), pg.password.c_str())),
              "");
    stmt_ = tovo_getStatementContext(conn_);
  }
  ~QuietConnection() {
    tovo_deleteStatementContext(stmt_);
    tovo_disconnect(conn_);
  }
  void* stmt() const { return stmt_; }

 private:
  void* conn_;
  void* stmt_;
};

// The one value of a one-row query.
std::string valueOf(void* stmt, std::string const& sql) {
  run(stmt, sql);
  Fetched f = fetchAll(stmt, 10);
  EXPECT_EQ(f.error, "") << sql;
  if (f.rows.size() != 1 || f.rows[0].empty() || !f.rows[0][0]) return "<none>";
  return *f.rows[0][0];
}

// Sends data in blocks whose sizes cycle through sizes; the result of the first block that
// failed (0 when all went out) and how many bytes went out before it.
struct Sent {
  int failure = 0;
  size_t bytes = 0;
};
Sent copyIn(void* stmt, std::string const& data, std::vector<size_t> const& sizes) {
  Sent sent;
  size_t next = 0;
  while (sent.bytes < data.size()) {
    size_t const size = std::min(sizes[next++ % sizes.size()], data.size() - sent.bytes);
    unsigned char* block = reinterpret_cast<unsigned char*>(const_cast<char*>(data.data() + sent.bytes));
    int const result = tovo_copyInData(stmt, block, static_cast<int>(size));
    if (result != static_cast<int>(size)) {
      sent.failure = result;
      return sent;
    }
    sent.bytes += size;
  }
  return sent;
}

// Reads a COPY OUT to its end; the data, or "<failed>" when the COPY OUT failed.
std::string copyOut(void* stmt) {
  void* buffer = tovo_createCopyBuffer();
  std::string data;
  for (;;) {
    unsigned char* block = nullptr;
    int const n = tovo_copyOutData(stmt, buffer, &block);
    if (n == -1) break;
    if (n <= 0) {
      data = "<failed>";
      break;
    }
    // Each block ends with a zero byte that is not counted.
    EXPECT_EQ(block[n], 0);
    data.append(reinterpret_cast<char*>(block), static_cast<size_t>(n));
  }
  tovo_freeCopyBuffer(buffer);
  return data;
}

// Loads data into table with the format (in blocks of the given sizes) and reads the table back
// with the same format; what came back. Every call is to succeed.
std::string loadAndReadBack(void* stmt, tovoCopyFormat const& format, char const* table, char const* columns,
                            std::string const& data, std::vector<size_t> const& blocks) {
  EXPECT_EQ(outcome(tovo_startCopyInCommandForTable(stmt, &format, nullptr, false, table, columns)), "");
  EXPECT_EQ(copyIn(stmt, data, blocks).failure, 0);
  EXPECT_EQ(outcome(tovo_endResultForCopyInCommand(stmt, false)), "");
  EXPECT_EQ(outcome(tovo_startCopyOutCommandForTable(stmt, &format, table, columns)), "");
  std::string back = copyOut(stmt);
  EXPECT_EQ(outcome(tovo_endResultForCopyOutCommand(stmt)), "");
  return back;
}

std::vector<size_t> const kRowCuttingBlocks = {65521, 1, 8191, 100003, 3, 20000};

TEST(Copy, AMillionRowsGoInAndComeBackByteForByte) {
  QuietConnection connection;
  void* stmt = connection.stmt();
  run(stmt, "DROP TABLE IF EXISTS copy_million");
  run(stmt, "CREATE TABLE copy_million (id int, v text, note text)");
  std::string data;
  data.reserve(60 << 20);
  for (int i = 1; i <= 1000000; ++i) {
    data += std::to_string(i);
    data += "\tvalue ";
    data += std::to_string((int64_t{i} * 7919) % 1000003);
    data += i % 97 == 0 ? "\t\\N\n" : "\twith \\\\ backslash and \\t tab\n";
  }
  std::string const back = loadAndReadBack(stmt, format(TovoCopyText), "copy_million", "", data, kRowCuttingBlocks);
  EXPECT_EQ(back.size(), data.size());
  EXPECT_TRUE(back == data) << "COPY OUT differs from what went in";
  EXPECT_EQ(valueOf(stmt, "SELECT count(*) FROM copy_million"), "1000000");
  run(stmt, "DROP TABLE copy_million");
}

// Text in the client encoding LATIN1 has every byte value but zero, so every byte from 0x01 to
// 0xFF travels through the frames, in PostgreSQL's own escaping of the text format.
TEST(Copy, EveryByteValueComesBackAsItWent) {
  Session session;
  void* stmt = session.statement();
  run(stmt, "DROP TABLE IF EXISTS copy_bytes");
  run(stmt, "CREATE TABLE copy_bytes (b int, v text)");
  run(stmt, "SET client_encoding TO 'LATIN1'");
  auto escaped = [](unsigned char c) -> std::string {
    switch (c) {
      case '\b': return "\\b";
      case '\t': return "\\t";
      case '\n': return "\\n";
      case '\v': return "\\v";
      case '\f': return "\\f";
      case '\r': return "\\r";
      case '\\': return "\\\\";
      default: return std::string(1, static_cast<char>(c));
    }
  };
  std::string data;
  std::string all;
  for (int b = 1; b <= 255; ++b) {
    std::string const one = escaped(static_cast<unsigned char>(b));
    data += std::to_string(b) + "\t" + one + "x" + one + one + "\n";
    all += one;
  }
  data += "0\t" + all + "\n";
  std::string const back = loadAndReadBack(stmt, format(TovoCopyText), "copy_bytes", "b, v", data, {7});
  EXPECT_TRUE(back == data) << back;
  run(stmt, "RESET client_encoding");
  EXPECT_EQ(valueOf(stmt, "SELECT length(v) FROM copy_bytes WHERE b = 0"), "255");
  run(stmt, "DROP TABLE copy_bytes");
}

// Each case loads its data with a format and reads it back with the same format: the data is in
// PostgreSQL's own form for that format, so it comes back unchanged.
TEST(Copy, FormatOptionsColumnsAndAQuotedQualifiedTable) {
  Session session;
  void* stmt = session.statement();
  run(stmt, "DROP SCHEMA IF EXISTS \"Copy Schema\" CASCADE");
  run(stmt, "CREATE SCHEMA \"Copy Schema\"");
  run(stmt, "CREATE TABLE \"Copy Schema\".\"Mixed \"\"Q\"\" Table\" (\"Id\" int, a text, \"B c\" text)");
  char const* const table = "\"Copy Schema\".\"Mixed \"\"Q\"\" Table\"";
  struct Case {
    char const* name;
    tovoCopyFormat format;
    char const* columns;
    std::string data;
  } const cases[] = {
      {"text, defaults", format(TovoCopyText), "", "1\tx\t\\N\n2\t\\\\\ty\\tz\n"},
      {"text, delimiter and null string", format(TovoCopyText, "|", ""), "\"Id\", a, \"B c\"", "1|a|\n2||b\n"},
      {"text, tab given as backslash-t", format(TovoCopyText, "\\t", "NULL"), "\"Id\",a ,\"B c\"",
       "1\tfirst\tNULL\n2\twith\\ttab\tlast\n"},
      {"text, columns in another order", format(TovoCopyText, ","), "\"B c\", \"Id\"", "z,1\n\\N,2\n"},
      {"csv, defaults", format(TovoCopyCsv), "", "1,plain,\"has,comma\"\n2,,\"\"\n3,\"say \"\"hi\"\"\",x\n"},
      {"csv, every text", format(TovoCopyCsv, ";", "NIL", "''", "\\\\"), "", "1;plain;'has;semi'\n2;NIL;\n3;'it\\'s';a\\b\n"},
      {"csv, the quote as escape", format(TovoCopyCsv, "\\t", nullptr, "\\'", "\\'"), "", "1\t'a\tb'\t'it''s'\n"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    run(stmt, std::string("TRUNCATE ") + table);
    EXPECT_EQ(loadAndReadBack(stmt, c.format, table, c.columns, c.data, {5}), c.data);
  }
  // The last case's quote doubles as its escape.
  EXPECT_EQ(valueOf(stmt, std::string("SELECT \"B c\" FROM ") + table + " WHERE \"Id\" = 1"), "it's");
  run(stmt, "DROP SCHEMA \"Copy Schema\" CASCADE");
}

// AUTOPARTITION and LOG ERRORS, which the library writes and PostgreSQL does not know, are
// dropped by the sovan (and logged); the rest of the statement runs.
TEST(Copy, ClausesPostgresqlDoesNotKnowAreDroppedByTheSovan) {
  Session session;
  void* stmt = session.statement();
  run(stmt, "DROP TABLE IF EXISTS copy_clauses");
  run(stmt, "CREATE TABLE copy_clauses (id int, v text)");
  tovoCopyFormat const bar = format(TovoCopyText, "|", "");
  tovoErrorLoggingInfo logging{};
  logging.elSchema = const_cast<char*>("s");
  logging.elTable = const_cast<char*>("errs");
  logging.elLabel = const_cast<char*>("run 1");
  logging.elLimit = 5;
  ASSERT_EQ(outcome(tovo_startCopyInCommandForTable(stmt, &bar, &logging, true, "copy_clauses", "id, v")), "");
  EXPECT_EQ(copyIn(stmt, "1|a\n2|\n3|c\n", {4}).failure, 0);
  EXPECT_EQ(outcome(tovo_endResultForCopyInCommand(stmt, false)), "");
  EXPECT_EQ(valueOf(stmt, "SELECT count(v) FROM copy_clauses"), "2");
  EXPECT_NE(sharedSovan().logText().find("dropped from the COPY statement: AUTOPARTITION LOG ERRORS INTO s.errs WITH "
                                         "LABEL 'run 1' ERRORLIMIT 5"),
            std::string::npos);
  run(stmt, "DROP TABLE copy_clauses");
}

TEST(Copy, AbandonedCopyLeavesTheTableAsItWas) {
  Session session;
  void* stmt = session.statement();
  run(stmt, "DROP TABLE IF EXISTS copy_abandoned");
  run(stmt, "CREATE TABLE copy_abandoned (id int)");
  run(stmt, "INSERT INTO copy_abandoned VALUES (1), (2)");
  tovoCopyFormat const text = format(TovoCopyText);
  ASSERT_EQ(outcome(tovo_startCopyInCommandForTable(stmt, &text, nullptr, false, "copy_abandoned", "")), "");
  std::string data;
  for (int i = 10; i < 5000; ++i) data += std::to_string(i) + "\n";
  EXPECT_EQ(copyIn(stmt, data, {1000}).failure, 0);
  // The statement failed, as the driver asked: PostgreSQL's error says so.
  EXPECT_EQ(outcome(tovo_endResultForCopyInCommand(stmt, true)).substr(0, 5), "57014");
  EXPECT_EQ(valueOf(stmt, "SELECT count(*) FROM copy_abandoned"), "2");
  // An empty COPY IN is a COPY of no rows.
  ASSERT_EQ(outcome(tovo_startCopyInCommandForTable(stmt, &text, nullptr, false, "copy_abandoned", "")), "");
  EXPECT_EQ(outcome(tovo_endResultForCopyInCommand(stmt, false)), "");
  EXPECT_EQ(valueOf(stmt, "SELECT count(*) FROM copy_abandoned"), "2");
  run(stmt, "DROP TABLE copy_abandoned");
}

// The sovan passes PostgreSQL's refusal on while the driver is still sending: the driver's next
// block fails, and the end reports PostgreSQL's SQLSTATE and message.
TEST(Copy, RowRefusedInTheMiddleEndsTheCopyWithPostgresqlsError) {
  QuietConnection connection;
  void* stmt = connection.stmt();
  run(stmt, "DROP TABLE IF EXISTS copy_refused");
  run(stmt, "CREATE TABLE copy_refused (id int, v text)");
  run(stmt, "INSERT INTO copy_refused VALUES (0, 'before')");
  std::string data;
  for (int i = 1; i <= 1000000; ++i) {
    data += i == 1000 ? std::string("not a number") : std::to_string(i);
    data += "\tsome value to make the rows longer\n";
  }
  tovoCopyFormat const text = format(TovoCopyText);
  for (bool abort : {false, true}) {
    SCOPED_TRACE(abort ? "ended with abort" : "ended as done");
    ASSERT_EQ(outcome(tovo_startCopyInCommandForTable(stmt, &text, nullptr, false, "copy_refused", "")), "");
    Sent const sent = copyIn(stmt, data, {65536});
    EXPECT_EQ(sent.failure, -2);
    EXPECT_LT(sent.bytes, data.size() / 2) << "the driver was not stopped";
    std::string const end = outcome(tovo_endResultForCopyInCommand(stmt, abort));
    EXPECT_EQ(end, "22P02 invalid input syntax for type integer: \"not a number\"");
    EXPECT_EQ(valueOf(stmt, "SELECT count(*) FROM copy_refused"), "1");
  }
  run(stmt, "DROP TABLE copy_refused");
}

TEST(Copy, StatementPostgresqlRefusesIsAnsweredWithItsError) {
  Session session;
  void* stmt = session.statement();
  tovoCopyFormat const text = format(TovoCopyText);
  EXPECT_EQ(outcome(tovo_startCopyInCommandForTable(stmt, &text, nullptr, false, "copy_no_such_table", "")),
            "42P01 relation \"copy_no_such_table\" does not exist");
  EXPECT_EQ(outcome(tovo_startCopyOutCommandForTable(stmt, &text, "copy_no_such_table", "")),
            "42P01 relation \"copy_no_such_table\" does not exist");
  EXPECT_EQ(valueOf(stmt, "SELECT 41 + 1"), "42");
}

// Driver texts that would change what the statement does are refused with an error each, and
// nothing reaches the sovan.
TEST(Copy, RefusedTextsSendNothing) {
  Session session;
  void* stmt = session.statement();
  run(stmt, "DROP TABLE IF EXISTS copy_target");
  run(stmt, "CREATE TABLE copy_target (a int)");
  tovoCopyFormat const text = format(TovoCopyText);
  tovoCopyFormat const binary = format(TovoCopyBinary);
  tovoCopyFormat const badDelimiter = format(TovoCopyText, "'; DROP TABLE copy_target; --");
  tovoCopyFormat const badNull = format(TovoCopyText, ",", "\\");
  tovoCopyFormat const badQuote = format(TovoCopyCsv, nullptr, nullptr, "x'");
  tovoErrorLoggingInfo badTarget{};
  badTarget.elTable = const_cast<char*>("e; DROP TABLE copy_target");
  tovoErrorLoggingInfo badLabel{};
  badLabel.elLabel = const_cast<char*>("x'");
  struct Case {
    char const* name;
    tovoCopyFormat const* format;
    tovoErrorLoggingInfo const* logging;
    char const* table;
    char const* columns;
    char const* state;
  } const cases[] = {
      {"binary", &binary, nullptr, "copy_target", "", "0A000"},
      {"null format", nullptr, nullptr, "copy_target", "", "XX000"},
      {"empty table", &text, nullptr, "", "", "42602"},
      {"null table", &text, nullptr, nullptr, "", "XX000"},
      {"statement in the table", &text, nullptr, "copy_target; DROP TABLE copy_target", "", "42602"},
      {"null columns", &text, nullptr, "copy_target", nullptr, "XX000"},
      {"statement in the columns", &text, nullptr, "copy_target", "a) FROM STDIN; DROP TABLE copy_target; --",
       "42602"},
      {"quote in the delimiter", &badDelimiter, nullptr, "copy_target", "", "22023"},
      {"backslash ending the null string", &badNull, nullptr, "copy_target", "", "22023"},
      {"quote in the CSV quote", &badQuote, nullptr, "copy_target", "", "22023"},
      {"statement in the error table", &text, &badTarget, "copy_target", "", "42602"},
      {"quote in the label", &text, &badLabel, "copy_target", "", "22023"},
  };
  auto executes = [] {
    std::string const log = sharedSovan().logText();
    int count = 0;
    for (size_t at = log.find("execute "); at != std::string::npos; at = log.find("execute ", at + 1)) ++count;
    return count;
  };
  int const executesBefore = executes();
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(tovo_startCopyInCommandForTable(stmt, c.format, c.logging, false, c.table, c.columns)).substr(0, 5),
              c.state);
    if (c.logging == nullptr) {
      EXPECT_EQ(outcome(tovo_startCopyOutCommandForTable(stmt, c.format, c.table, c.columns)).substr(0, 5), c.state);
    }
  }
  EXPECT_EQ(executes(), executesBefore);
  EXPECT_EQ(valueOf(stmt, "SELECT count(*) FROM copy_target"), "0");
  run(stmt, "DROP TABLE copy_target");
}

// In the client encoding SJIS the bytes 0x95 0x5C are one character: a text that looks to the
// library like an escaped quote ends the literal for PostgreSQL, and the rest of the text would
// run as statements of its own. Such a text is refused, and the table it names stays.
TEST(Copy, AMultibyteCharacterEndingInABackslashCannotEndTheLiteral) {
  Session session;
  void* stmt = session.statement();
  run(stmt, "DROP TABLE IF EXISTS copy_victim");
  run(stmt, "CREATE TABLE copy_victim (a int)");
  run(stmt, "SET client_encoding TO 'SJIS'");
  tovoCopyFormat const injecting = format(TovoCopyText, nullptr, "\x95\\' ; DROP TABLE copy_victim; --");
  EXPECT_EQ(outcome(tovo_startCopyInCommandForTable(stmt, &injecting, nullptr, false, "copy_victim", "")).substr(0, 5),
            "22023");
  EXPECT_EQ(outcome(tovo_startCopyOutCommandForTable(stmt, &injecting, "copy_victim", "")).substr(0, 5), "22023");
  run(stmt, "RESET client_encoding");
  EXPECT_EQ(valueOf(stmt, "SELECT count(*) FROM pg_class WHERE relname = 'copy_victim'"), "1");
  run(stmt, "DROP TABLE copy_victim");
}

// The direction of a COPY is the export's, whatever words the table or column names hold: a
// COPY OUT of a table named after "stdin" once read the server's answer as a COPY IN's, refused
// it and left the connection broken.
TEST(Copy, TableAndColumnNamesThatHoldStdinOrStdoutKeepTheirDirection) {
  Session session;
  void* stmt = session.statement();
  run(stmt, "DROP TABLE IF EXISTS stdin_log");
  run(stmt, "CREATE TABLE stdin_log (stdout_n int, stdin_v text)");
  tovoCopyFormat const text = format(TovoCopyText);
  for (char const* columns : {"", "stdout_n, stdin_v"}) {
    SCOPED_TRACE(columns);
    run(stmt, "TRUNCATE stdin_log");
    EXPECT_EQ(loadAndReadBack(stmt, text, "stdin_log", columns, "1\tstdin\n2\tstdout\n", {5}),
              "1\tstdin\n2\tstdout\n");
  }
  EXPECT_EQ(valueOf(stmt, "SELECT count(*) FROM stdin_log"), "2");
  run(stmt, "DROP TABLE stdin_log");
}

}  // namespace
}  // namespace e2e
