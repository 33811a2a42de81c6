// INSTALL FILE and DOWNLOAD FILE of the loopback sovan: the statement grammar, the decoder of
// INSTALL data cut anywhere, and both statements over the wire against the run's cluster.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "file_store.h"

#ifdef TESTSOVAN_HAS_SERVER
#include "wire_client.h"
#include "wire_decode.h"
#endif

namespace testsovan {
namespace {

// Keywords match in either case, but names keep theirs: F1 is not folded to f1 as PostgreSQL would
// do. A name may be bare, in double quotes, in single quotes or dollar quoted, and doubled quotes
// inside it become one.
TEST(FileStatements, Grammar) {
  // INSTALL takes IN SCHEMA and DOWNLOAD takes FROM SCHEMA; swapped, the error points at the wrong
  // word. The closing semicolon may be missing, but text after it is refused with the error at the
  // semicolon. A bare name is whatever stands there, so ")" passes as one.
  struct Case {
    std::string sql;
    bool parsed;
    FileStatement::Kind kind;
    std::string name;
    std::optional<std::string> schema;
    std::string error;  // the message when not parsed
  } const cases[] = {
      {"INSTALL FILE $$func.zip$$ ;", true, FileStatement::Install, "func.zip", std::nullopt, ""},
      {"INSTALL FILE f1 IN SCHEMA s1 ;", true, FileStatement::Install, "f1", "s1", ""},
      {"install file F1 in schema S1", true, FileStatement::Install, "F1", "S1", ""},
      {"/* hint */ DOWNLOAD FILE $$f.sql$$ ;", true, FileStatement::Download, "f.sql", std::nullopt, ""},
      {"DOWNLOAD FILE f.sql ;", true, FileStatement::Download, "f.sql", std::nullopt, ""},
      {"DOWNLOAD FILE f1 FROM SCHEMA s1 ;", true, FileStatement::Download, "f1", "s1", ""},
      {"DOWNLOAD FILE \"my \"\"f\"\"\" FROM SCHEMA 's '' 1'", true, FileStatement::Download, "my \"f\"", "s ' 1", ""},
      {"INSTALL FILE $t$a $$ b;$t$ ;", true, FileStatement::Install, "a $$ b;", std::nullopt, ""},
      {"INSTALL FILE  ;", false, FileStatement::Install, "", std::nullopt, "syntax error at end of input"},
      {"INSTALL FILE ) ;", true, FileStatement::Install, ")", std::nullopt, ""},
      {"INSTALL f1", false, FileStatement::Install, "", std::nullopt, "syntax error at or near \"f1\""},
      {"INSTALL FILE f1 FROM SCHEMA s1", false, FileStatement::Install, "", std::nullopt,
       "syntax error at or near \"FROM\""},
      {"DOWNLOAD FILE f1 IN SCHEMA s1", false, FileStatement::Download, "", std::nullopt,
       "syntax error at or near \"IN\""},
      {"DOWNLOAD FILE f1 FROM s1", false, FileStatement::Download, "", std::nullopt, "syntax error at or near \"s1\""},
      {"DOWNLOAD FILE f1 ; DROP TABLE t", false, FileStatement::Download, "", std::nullopt,
       "syntax error at or near \";\""},
      {"DOWNLOAD FILE $$f1", false, FileStatement::Download, "", std::nullopt, "syntax error at or near \"$$f1\""},
      {"DOWNLOAD FILE f1 extra", false, FileStatement::Download, "", std::nullopt, "syntax error at or near \"extra\""},
  };
  for (auto const& c : cases) {
    PgError error;
    std::optional<FileStatement> const statement = parseFileStatement(c.sql, &error);
    ASSERT_EQ(statement.has_value(), c.parsed) << c.sql << ": " << error.message;
    if (!c.parsed) {
      EXPECT_EQ(error.sqlState, "42601") << c.sql;
      EXPECT_EQ(error.message, c.error) << c.sql;
      // For a refused statement the kind, name and schema in the table are fillers, and there is
      // no result to compare them with.
      continue;
    }
    EXPECT_EQ(statement->kind, c.kind) << c.sql;
    EXPECT_EQ(statement->name, c.name) << c.sql;
    EXPECT_EQ(statement->schema, c.schema) << c.sql;
  }
  // This test looks at the leading words and does not parse, so a comment before them is skipped
  // and the same words inside a literal do not count.
  EXPECT_TRUE(isFileStatement("/* x */ install file a"));
  EXPECT_FALSE(isFileStatement("SELECT 'INSTALL FILE a'"));
}

// Writes bytes as INSTALL data: an opening quote, a backslash and three octal digits for each
// byte, then the seven closing bytes (quote, line end, backslash, dot, line end). "A" gives '\101
// and then the ending. The buffer of five holds the four characters and the terminator.
std::string octalLiteral(std::string const& bytes) {
  std::string out = "'";
  char escape[5];
  // The loop variable is unsigned so that bytes from 128 up give values up to \377; a negative
  // char would print far more than three digits.
  for (unsigned char b : bytes) {
    std::snprintf(escape, sizeof escape, "\\%.3o", b);
    out += escape;
  }
  return out + "'\r\n\\.\r\n";
}

// Seven is odd, so 256 steps in a row pass through all byte values once. The i / 256 part shifts
// each run by one: byte 0 is 0 and byte 256 is 1. Blocks that were swapped or repeated would
// therefore show up in a comparison.
std::string everyByte(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
  return bytes;
}

// The data is fed in two parts, split at every position from before the first byte to after the
// last. The decoder must therefore keep its state in the middle of an escape and of the closing
// sequence. The 302 bytes make 1 + 302 * 4 + 7 = 1216 characters.
TEST(FileStatements, InstallDataCutAnywhere) {
  std::string const bytes = everyByte(300) + "\\'";
  std::string const data = octalLiteral(bytes);
  for (size_t cut = 0; cut <= data.size(); ++cut) {
    InstallDataDecoder decoder;
    ASSERT_TRUE(decoder.feed(data.data(), cut)) << cut;
    // The data counts as complete at its very last byte and not before, so a prefix that lacks
    // just the final newline is still unfinished.
    EXPECT_EQ(decoder.complete(), cut == data.size()) << cut;
    // When the cut is at the end, this feeds zero bytes to a decoder that is already done, and
    // that must succeed.
    ASSERT_TRUE(decoder.feed(data.data() + cut, data.size() - cut)) << cut;
    ASSERT_TRUE(decoder.complete()) << cut;
    EXPECT_EQ(decoder.bytes(), bytes) << cut;
  }
  // A backslash and a quote may also come as their own escapes.
  InstallDataDecoder other;
  std::string const plain = "'a\\\\b''c'\r\n\\.\r\n";
  ASSERT_TRUE(other.feed(plain.data(), plain.size()));
  EXPECT_TRUE(other.complete());
  EXPECT_EQ(other.bytes(), "a\\b'c");
}

// There are two ways to be wrong. Bad bytes make feed fail at once; data that merely stops early
// feeds well and is caught because complete stays false. In both cases error gives the same code
// and a message, so a caller can report either in one way.
TEST(FileStatements, MalformedInstallData) {
  // Three octal digits may not exceed \377, hence the limit of 3 on the first. The closing
  // sequence needs \r\n: a bare \n is refused, as is a byte after the end.
  struct Case {
    char const* what;
    std::string data;
    bool fedWell;  // feeding succeeds (the data is only incomplete)
  } const cases[] = {
      {"no opening quote", "\\101'\r\n\\.\r\n", false},
      {"first octal digit above 3", "'\\401'\r\n\\.\r\n", false},
      {"not an octal digit", "'\\108'\r\n\\.\r\n", false},
      {"another escape", "'\\n'\r\n\\.\r\n", false},
      {"another closing sequence", "'\\101'\n\\.\n", false},
      {"data after the end", "'\\101'\r\n\\.\r\nx", false},
      {"ended early", "'\\101", true},
      {"nothing at all", "", true},
      {"closing quote only", "'\\101'", true},
  };
  for (auto const& c : cases) {
    InstallDataDecoder decoder;
    EXPECT_EQ(decoder.feed(c.data.data(), c.data.size()), c.fedWell) << c.what;
    EXPECT_FALSE(decoder.complete()) << c.what;
    EXPECT_EQ(decoder.error().sqlState, "22P04") << c.what;
    EXPECT_FALSE(decoder.error().message.empty()) << c.what;
  }
}

#ifdef TESTSOVAN_HAS_SERVER

using namespace vorel::sovan;
using test::decodeDataRow;
using test::decodeRowDescription;
using test::splitRowData;
using test::sqlStateOf;
using test::TestSovan;
using test::WireClient;

// The escape format of byte-string text, as the tests read it.
std::string unescape(std::string const& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
    } else if (i + 1 < text.size() && text[i + 1] == '\\') {
      out.push_back('\\');
      ++i;
    } else {
      EXPECT_LE(i + 3, text.size() - 1) << "a cut escape";
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 3), nullptr, 8)));
      // Skips the three digits; the loop's own step passes the backslash.
      i += 3;
    }
  }
  return out;
}

// INSTALL as the library sends it: the statement, 'G', the opening quote, the data in blocks,
// the closing sequence, 'c'; returns the closing frame's type.
char install(WireClient& client, std::string const& sql, std::string const& bytes, size_t block = 524288) {
  auto const executed = client.execute(sql);
  EXPECT_EQ(sqlStateOf(executed.response), "") << sql;
  if (sqlStateOf(executed.response) != "") return 0;
  char type = 0;
  std::string body;
  EXPECT_TRUE(client.readFrame(&type, &body));
  EXPECT_EQ(type, 'G');
  // Read in the layout of PostgreSQL's CopyInResponse, the body says text format, one column, and
  // text for that column. The length is spelled out because the body is full of zero bytes.
  EXPECT_EQ(body, std::string("\0\0\1\0\0", 5));
  std::string const data = octalLiteral(bytes);
  client.writeFrame('d', "'");
  // Starts after the opening quote and stops before the seven closing bytes, which travel in
  // frames of their own. The block size counts file bytes, and each takes four characters, hence
  // the factor of 4. An empty file has eight characters in all, so the loop sends nothing.
  for (size_t at = 1; at < data.size() - 7; at += block * 4) {
    client.writeFrame('d', data.substr(at, std::min(block * 4, data.size() - 7 - at)));
  }
  client.writeFrame('d', data.substr(data.size() - 7));
  client.writeFrame('c', "");
  int32_t length = 0;
  EXPECT_TRUE(client.readFrameHeader(&type, &length));
  // The length counts its own four bytes, so 4 means an empty body and leaves nothing more to read
  // from this frame.
  EXPECT_EQ(length, 4);
  return type;
}

// The state is empty if the download succeeded; after a failure, bytes holds what came before it.
// The number of answers shows how the file was cut into pieces.
struct Download {
  std::string sqlState;
  std::string bytes;
  int answers = 0;
};

// DOWNLOAD as the library reads it: one row per answer until the answer flagged end of data.
Download download(WireClient& client, std::string const& sql) {
  Download out;
  auto const executed = client.execute(sql);
  out.sqlState = sqlStateOf(executed.response);
  if (!out.sqlState.empty()) return out;
  // The bound turns a server that does not flag the end of data into a test failure instead of a
  // hang.
  for (int guard = 0; guard < 1000; ++guard) {
    // Asks for as many rows as a 32-bit count allows, yet expects a single row back: the size of
    // an answer is set by the piece of the file, not by the request.
    auto const fetched = client.fetch(2147483647);
    ++out.answers;
    out.sqlState = sqlStateOf(fetched.response->errInfo());
    if (!out.sqlState.empty()) return out;
    // The row description is checked on the first answer only.
    if (out.answers == 1) {
      auto const fields = decodeRowDescription(fetched.response->rowDesc());
      EXPECT_EQ(fields.size(), 1u);
    }
    auto const rows = splitRowData(fetched.payload);
    EXPECT_EQ(rows.size(), 1u) << "answer " << out.answers;
    for (auto const& row : rows) {
      auto const values = decodeDataRow(row);
      EXPECT_EQ(values.size(), 1u);
      if (!values.empty() && values[0]) out.bytes += unescape(*values[0]);
    }
    if (fetched.response->endOfData()) return out;
  }
  ADD_FAILURE() << "no end of data";
  return out;
}

// The stored file, read straight from the store (schema empty: the current schema).
std::string storedHex(WireClient& client, std::string const& schema, std::string const& name) {
  std::string const inSchema = schema.empty() ? "current_schema()" : "'" + schema + "'";
  auto const executed =
      client.execute("SELECT encode(data, 'hex') FROM testsovan.installed_files WHERE schema_name = " + inSchema +
                     " AND file_name = '" + name + "'");
  EXPECT_EQ(sqlStateOf(executed.response), "");
  auto const rows = splitRowData(client.fetch(10).payload);
  if (rows.size() != 1) return "<" + std::to_string(rows.size()) + " rows>";
  auto const values = decodeDataRow(rows[0]);
  return values.size() == 1 && values[0] ? *values[0] : "<null>";
}

// Lower-case digits, high half first, as PostgreSQL's encode writes them, so the two texts can be
// compared directly.
std::string hex(std::string const& bytes) {
  static char const digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

TEST(FileStatementsWire, InstallThenDownloadRoundTrips) {
  TestSovan sovan;
  WireClient client(sovan.port());
  client.loginAsTestRole();
  // 1048577 bytes are 16 pieces of 65536 and one byte more, hence 17 answers. The extra byte
  // checks that a short last piece is neither lost nor padded.
  struct Case {
    char const* name;
    std::string bytes;
    int answers;  // DOWNLOAD answers: one per 64 KiB piece (one for an empty file)
  } const cases[] = {
      {"wire_empty", "", 1},
      {"wire_small", "A\0\xff\\'\r\n", 1},
      {"wire_every_byte", everyByte(1048577), 17},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string const name = std::string("$$") + c.name + "$$";
    EXPECT_EQ(install(client, "INSTALL FILE " + name + " ;", c.bytes), 'C');
    // Collects the result of the INSTALL; a 'C' frame alone does not show that the statement
    // succeeded.
    auto const done = client.fetch(1);
    EXPECT_EQ(sqlStateOf(done.response->errInfo()), "");
    EXPECT_EQ(storedHex(client, "", c.name), hex(c.bytes));
    Download const got = download(client, "DOWNLOAD FILE " + name + " ;");
    EXPECT_EQ(got.sqlState, "");
    EXPECT_EQ(got.answers, c.answers);
    // Reports the sizes on a mismatch instead of printing a megabyte of bytes.
    EXPECT_TRUE(got.bytes == c.bytes) << got.bytes.size() << " bytes came back of " << c.bytes.size();
  }
  // A second INSTALL of a name replaces the file.
  EXPECT_EQ(install(client, "INSTALL FILE wire_small ;", "new"), 'C');
  // The result has to be fetched before the next statement here as well.
  client.fetch(1);
  EXPECT_EQ(download(client, "DOWNLOAD FILE wire_small ;").bytes, "new");
}

TEST(FileStatementsWire, SchemasUnknownFilesAndPlans) {
  TestSovan sovan;
  WireClient client(sovan.port());
  client.loginAsTestRole();
  ASSERT_EQ(sqlStateOf(client.execute("CREATE SCHEMA IF NOT EXISTS wire_files_s1").response), "");
  EXPECT_EQ(install(client, "INSTALL FILE wire_f1 IN SCHEMA wire_files_s1 ;", "in a schema"), 'C');
  client.fetch(1);
  EXPECT_EQ(storedHex(client, "wire_files_s1", "wire_f1"), hex("in a schema"));
  EXPECT_EQ(download(client, "DOWNLOAD FILE wire_f1 FROM SCHEMA wire_files_s1 ;").bytes, "in a schema");

  // wire_f1 was installed in wire_files_s1, so asking for it without a schema must fail: the
  // lookup uses the current schema and does not search others. A missing file (58P01) and a
  // missing schema (3F000) are told apart.
  struct Refusal {
    std::string sql;
    std::string sqlState;
  } const refusals[] = {
      {"DOWNLOAD FILE wire_f1 ;", "58P01"},
      {"DOWNLOAD FILE wire_never_installed FROM SCHEMA wire_files_s1 ;", "58P01"},
      {"DOWNLOAD FILE wire_f1 FROM SCHEMA wire_no_such_schema ;", "3F000"},
      {"INSTALL FILE wire_f1 IN SCHEMA wire_no_such_schema ;", "3F000"},
      {"INSTALL FILE  ;", "42601"},
  };
  for (auto const& r : refusals) {
    auto const executed = client.execute(r.sql);
    EXPECT_EQ(sqlStateOf(executed.response), r.sqlState) << r.sql;
    // The refusal is also the answer of the fetch that follows; nothing else is waiting.
    EXPECT_EQ(sqlStateOf(client.fetch(1).response->errInfo()), r.sqlState) << r.sql;
  }

  // As plans: prepared as text, run without parameters.
  EXPECT_EQ(sqlStateOf(client.prepare("wire_install_plan", "INSTALL FILE wire_f2 IN SCHEMA wire_files_s1 ;").response),
            "");
  EXPECT_EQ(
      sqlStateOf(client.prepare("wire_download_plan", "DOWNLOAD FILE wire_f2 FROM SCHEMA wire_files_s1 ;").response),
      "");
  // The statement is parsed when it is prepared, so a grammar error appears here and not on the
  // first run.
  EXPECT_EQ(sqlStateOf(client.prepare("wire_bad_plan", "INSTALL FILE ;").response), "42601");
  auto const executed = client.executePlan("wire_install_plan", {});
  ASSERT_EQ(sqlStateOf(executed.response), "");
  char type = 0;
  std::string body;
  ASSERT_TRUE(client.readFrame(&type, &body));
  EXPECT_EQ(type, 'G');
  std::string const data = octalLiteral("by plan");
  // The whole literal goes in one frame this time, unlike in install, because frame borders carry
  // no meaning for the decoder.
  client.writeFrame('d', data);
  client.writeFrame('c', "");
  int32_t length = 0;
  ASSERT_TRUE(client.readFrameHeader(&type, &length));
  EXPECT_EQ(type, 'C');
  client.fetch(1);
  ASSERT_EQ(sqlStateOf(client.executePlan("wire_download_plan", {}).response), "");
  auto const fetched = client.fetch(2147483647);
  // The file fits in one piece, so the first answer already carries the end flag.
  EXPECT_TRUE(fetched.response->endOfData());
  auto const rows = splitRowData(fetched.payload);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(decodeDataRow(rows[0]).at(0), std::optional<std::string>("by plan"));
}

// Each case tries to overwrite a file that already exists. The old content must survive, which
// shows that the failed data replaced nothing, not even in part.
TEST(FileStatementsWire, AbandonedAndMalformedInstallsStoreNothing) {
  TestSovan sovan;
  WireClient client(sovan.port());
  client.loginAsTestRole();
  EXPECT_EQ(install(client, "INSTALL FILE wire_kept ;", "kept"), 'C');
  client.fetch(1);
  // The end byte is how the client closes the data: 'f' gives up and 'c' claims success. With 'c'
  // the server has to find out for itself that the data is bad or too short.
  struct Case {
    char const* what;
    std::string data;
    char end;
    std::string sqlState;
  } const cases[] = {
      {"abandoned by the client", "'\\101", 'f', "57014"},
      {"malformed data", "'\\999'\r\n\\.\r\n", 'c', "22P04"},
      {"data ended early", "'\\101", 'c', "22P04"},
  };
  for (auto const& c : cases) {
    ASSERT_EQ(sqlStateOf(client.execute("INSTALL FILE wire_kept ;").response), "") << c.what;
    char type = 0;
    std::string body;
    ASSERT_TRUE(client.readFrame(&type, &body)) << c.what;
    client.writeFrame('d', c.data);
    client.writeFrame(c.end, "");
    int32_t length = 0;
    ASSERT_TRUE(client.readFrameHeader(&type, &length)) << c.what;
    // The frame says that the INSTALL failed but has no body. The reason comes with the next
    // fetch, after which the same connection must still work.
    EXPECT_EQ(type, 'E') << c.what;
    EXPECT_EQ(length, 4) << c.what;
    EXPECT_EQ(sqlStateOf(client.fetch(1).response->errInfo()), c.sqlState) << c.what;
    EXPECT_EQ(download(client, "DOWNLOAD FILE wire_kept ;").bytes, "kept") << c.what;
  }
}

// Needs two connections: the one that installs may see its own uncommitted file, so only the other
// can show that the file is not there yet.
TEST(FileStatementsWire, InstallUnderAutocommitOffWaitsForCommit) {
  TestSovan sovan;
  WireClient client(sovan.port());
  client.loginAsTestRole();
  WireClient other(sovan.port());
  other.loginAsTestRole();
  // A name of this run only: the file must not exist before.
  std::string const name = "$$wire_uncommitted_" + std::to_string(::getpid()) + "_" +
                           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "$$";
  ASSERT_EQ(sqlStateOf(client.autoCommit(false).response), "");
  EXPECT_EQ(install(client, "INSTALL FILE " + name + " ;", "later"), 'C');
  EXPECT_EQ(sqlStateOf(client.fetch(1).response->errInfo()), "");
  // Once the file has been committed by this test, the same statement on the same connection must
  // find it, so the two answers differ because of the COMMIT alone.
  EXPECT_EQ(download(other, "DOWNLOAD FILE " + name + " ;").sqlState, "58P01");
  ASSERT_EQ(sqlStateOf(client.execute("COMMIT").response), "");
  client.fetch(1);
  EXPECT_EQ(download(other, "DOWNLOAD FILE " + name + " ;").bytes, "later");
}

#endif  // TESTSOVAN_HAS_SERVER

}  // namespace
}  // namespace testsovan
