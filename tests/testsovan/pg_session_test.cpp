// The PostgreSQL layer of the loopback sovan against the run's real cluster: rows in the wire
// layout, errors, capped batches, transactions, plans and cursors.
#include "pg_session.h"

#include <gtest/gtest.h>

#include "pg_env.h"
#include "wire_decode.h"

namespace testsovan {
namespace {

using test::decodeDataRow;
using test::decodeRowDescription;
using test::openTestSession;
using test::splitRowData;

// Runs sql, expecting success, and fetches everything in one batch.
FetchBatch runAll(PgSession& session, std::string const& sql) {
  ExecOutcome const outcome = session.execute(sql);
  // EXPECT_EQ records a failure but does not return, so the fetch below also runs after a failed
  // statement.
  EXPECT_EQ(outcome.kind, ExecOutcome::Done) << sql << ": " << outcome.error.sqlState << " " << outcome.error.message;
  FetchLimits limits;
  // Both caps lie far above what these tests select, so one fetch reaches the end of the data; 1u
  // << 30 is 1073741824 bytes.
  limits.maxRows = 1000000;
  limits.maxBytes = 1u << 30;
  return session.fetch(1000000, limits);
}

// The first column of a one-row result, as text. A NULL gives the same fallback string as a row
// without columns, so callers cannot tell the two apart; any other number of rows also fails the
// test.
std::string singleValue(PgSession& session, std::string const& sql) {
  FetchBatch const batch = runAll(session, sql);
  auto const rows = splitRowData(batch.rowData);
  if (rows.size() != 1) {
    ADD_FAILURE() << sql << " gave " << rows.size() << " rows";
    return "";
  }
  auto const values = decodeDataRow(rows[0]);
  return values.empty() || !values[0] ? "" : *values[0];
}

TEST(PgSession, OpensAsTheTestRole) {
  auto session = openTestSession();
  ASSERT_TRUE(session);
  EXPECT_GT(session->backendPid(), 0);
  EXPECT_EQ(session->databaseName(), test::testRoleParams().dbName);
  // Compares the major version alone, so a minor release of the server does not break the test.
  EXPECT_EQ(session->serverVersion().substr(0, 2), "15");
  EXPECT_EQ(singleValue(*session, "SELECT current_user"), test::testRoleParams().user);
  // The server's own answer must equal the pid the session reports, which shows that statements
  // run on the backend that was opened.
  EXPECT_EQ(singleValue(*session, "SELECT pg_backend_pid()"), std::to_string(session->backendPid()));
}

TEST(PgSession, RefusedLoginsCarryPostgresSqlstates) {
  struct Case {
    char const* what;
    PgConnectParams params;
    char const* sqlState;
  };
  PgConnectParams wrongPassword = test::testRoleParams();
  // Appending to the real password makes it wrong whatever the run's cluster uses.
  wrongPassword.password += "x";
  PgConnectParams noDatabase = test::testRoleParams();
  noDatabase.dbName = "tovo_no_such_database";
  PgConnectParams noRole = test::testRoleParams();
  noRole.user = "tovo_no_such_role";
  PgConnectParams noServer = test::testRoleParams();
  noServer.host = "127.0.0.1";
  // With nothing listening on this port no server answers, so 08006 has to be supplied on the
  // client side instead of being read from a PostgreSQL error.
  noServer.port = "1";
  // Under password authentication PostgreSQL answers a missing role as it does a wrong password,
  // hence 28P01 twice. The missing database is noticed after the login has succeeded, so it gets
  // its own code.
  Case const cases[] = {
      {"wrong password", wrongPassword, "28P01"},
      {"missing database", noDatabase, "3D000"},
      {"missing role", noRole, "28P01"},
      {"no server", noServer, "08006"},
  };
  for (auto const& c : cases) {
    PgError error;
    EXPECT_EQ(PgSession::open(c.params, &error), nullptr) << c.what;
    EXPECT_EQ(error.sqlState, c.sqlState) << c.what << ": " << error.message;
    EXPECT_FALSE(error.message.empty()) << c.what;
  }
}

TEST(PgSession, RowsInPostgresWireLayoutMatchTheCatalog) {
  auto session = openTestSession();
  ASSERT_TRUE(session);
  runAll(*session, "DROP TABLE IF EXISTS sovan_rows_t");
  runAll(*session, "CREATE TABLE sovan_rows_t (a int4, b varchar(10), c numeric(8,2), d text)");
  runAll(*session, "INSERT INTO sovan_rows_t VALUES (7, 'x''y', 12.5, NULL), (-1, '', NULL, 'z')");
  // The OID is assigned when the table is created and differs from run to run, so it is read from
  // the catalog for the comparison below.
  std::string const tableOid = singleValue(*session, "SELECT 'sovan_rows_t'::regclass::oid");

  FetchBatch const batch = runAll(*session, "SELECT a, b, c, d, 1::int8 AS e FROM sovan_rows_t ORDER BY a DESC");
  EXPECT_EQ(batch.commandStatus, "SELECT 2");
  EXPECT_TRUE(batch.endOfData);
  ASSERT_TRUE(batch.rowDescription);
  auto const fields = decodeRowDescription(*batch.rowDescription);
  ASSERT_EQ(fields.size(), 5u);
  // The modifier of a varchar is its length plus 4, so varchar(10) gives 14; numeric(8,2) packs
  // precision and scale as (8 << 16) + 2 + 4 = 524294. A size of -1 means variable length, a
  // modifier of -1 means none. Column e is an expression, so it has column number 0 and, in the
  // loop below, table OID 0.
  struct Expect {
    char const* name;
    int16_t column;
    uint32_t typeOid;
    int16_t typeSize;
    int32_t typeModifier;
  } const expected[] = {
      {"a", 1, 23, 4, -1}, {"b", 2, 1043, -1, 14}, {"c", 3, 1700, -1, (8 << 16) + 2 + 4}, {"d", 4, 25, -1, -1},
      {"e", 0, 20, 8, -1},
  };
  for (size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(fields[i].name, expected[i].name);
    EXPECT_EQ(fields[i].column, expected[i].column) << expected[i].name;
    EXPECT_EQ(fields[i].typeOid, expected[i].typeOid) << expected[i].name;
    EXPECT_EQ(fields[i].typeSize, expected[i].typeSize) << expected[i].name;
    EXPECT_EQ(fields[i].typeModifier, expected[i].typeModifier) << expected[i].name;
    // Format 0 is PostgreSQL's text format, which is why the decoded values further down are
    // compared as strings.
    EXPECT_EQ(fields[i].format, 0) << expected[i].name;
    EXPECT_EQ(std::to_string(fields[i].tableOid), i < 4 ? tableOid : "0") << expected[i].name;
  }
  auto const rows = splitRowData(batch.rowData);
  ASSERT_EQ(rows.size(), 2u);
  using V = std::vector<std::optional<std::string>>;
  // The column's scale of 2 turns the inserted 12.5 into 12.50, and a NULL arrives as nullopt.
  EXPECT_EQ(decodeDataRow(rows[0]), (V{"7", "x'y", "12.50", std::nullopt, "1"}));
  EXPECT_EQ(decodeDataRow(rows[1]), (V{"-1", "", std::nullopt, "z", "1"}));
}

TEST(PgSession, ErrorsCarryPostgresFields) {
  auto session = openTestSession();
  ASSERT_TRUE(session);
  // Positions count characters from 1: "SELECT * FROM " is 14 characters long, so the unknown
  // table stands at 15, and after "SELECT " the unknown column stands at 8.
  struct Case {
    char const* sql;
    char const* sqlState;
    char const* position;
  } const cases[] = {
      {"SELEC 1", "42601", "1"},
      {"SELECT * FROM sovan_no_such_table", "42P01", "15"},
      {"SELECT 1/0", "22012", ""},
      {"SELECT nosuchcolumn FROM pg_class", "42703", "8"},
  };
  for (auto const& c : cases) {
    ExecOutcome const outcome = session->execute(c.sql);
    ASSERT_EQ(outcome.kind, ExecOutcome::Failed) << c.sql;
    EXPECT_EQ(outcome.error.sqlState, c.sqlState) << c.sql;
    EXPECT_EQ(outcome.error.severity, "ERROR") << c.sql;
    EXPECT_EQ(outcome.error.position, c.position) << c.sql;
    EXPECT_FALSE(outcome.error.message.empty()) << c.sql;
    // The error is also the outcome that the next fetch reads, once.
    FetchBatch const first = session->fetch(10, FetchLimits{});
    ASSERT_TRUE(first.error) << c.sql;
    EXPECT_EQ(first.error->sqlState, c.sqlState);
    FetchBatch const second = session->fetch(10, FetchLimits{});
    EXPECT_FALSE(second.error);
    EXPECT_TRUE(second.endOfData);
  }
  // PostgreSQL adds a hint to the error for an unknown function, so this covers a field that the
  // cases above leave out.
  ExecOutcome const hinted = session->execute("SELECT pg_catalog.no_such_function(1)");
  EXPECT_EQ(hinted.error.sqlState, "42883");
  EXPECT_FALSE(hinted.error.hint.empty());
}

TEST(PgSession, TenThousandRowsArriveInOrderAcrossCappedBatches) {
  auto session = openTestSession();
  ASSERT_TRUE(session);
  ASSERT_EQ(session->execute("SELECT g, repeat('r', g % 50) FROM generate_series(1, 10000) g").kind,
            ExecOutcome::Done);
  FetchLimits limits;
  // This cap is lower than the 4000 rows each fetch asks for, so it is the cap that cuts the
  // batches: 10000 / 1000 = 10.
  limits.maxRows = 1000;
  int next = 1;
  int batches = 0;
  for (;;) {
    FetchBatch const batch = session->fetch(4000, limits);
    ASSERT_FALSE(batch.error);
    ++batches;
    ASSERT_LE(batch.rowCount, 1000u);
    auto const rows = splitRowData(batch.rowData);
    ASSERT_EQ(rows.size(), batch.rowCount);
    for (auto const& row : rows) {
      auto const values = decodeDataRow(row);
      ASSERT_EQ(values.size(), 2u);
      ASSERT_EQ(values[0], std::to_string(next));
      // The second column's length runs from 0 to 49 and starts again at every fiftieth row, so a
      // row cut at the wrong place shows up here as well as in the running number.
      ASSERT_EQ(values[1], std::string(static_cast<size_t>(next % 50), 'r'));
      ++next;
    }
    if (batch.endOfData) break;
    // Bounds the loop in case the end of the data is never reported.
    ASSERT_LT(batches, 100);
  }
  EXPECT_EQ(next, 10001);
  // Ten and not eleven: the batch that carries row 10000 must itself report the end, although it
  // is exactly full.
  EXPECT_EQ(batches, 10);
  // After the end every further fetch is an empty last answer.
  FetchBatch const after = session->fetch(10, limits);
  EXPECT_TRUE(after.endOfData);
  EXPECT_EQ(after.rowCount, 0u);
  // The status outlives the last row and counts the whole statement's rows, not those of this
  // batch.
  EXPECT_EQ(after.commandStatus, "SELECT 10000");
}

TEST(PgSession, ByteCapStillCarriesOneRow) {
  auto session = openTestSession();
  ASSERT_TRUE(session);
  ASSERT_EQ(session->execute("SELECT repeat('b', 3000) FROM generate_series(1, 5)").kind, ExecOutcome::Done);
  FetchLimits limits;
  // Each row is 3000 bytes, thirty times the cap. If the cap were applied strictly, no batch could
  // carry a row and the client would never get ahead.
  limits.maxBytes = 100;
  for (int i = 0; i < 5; ++i) {
    FetchBatch const batch = session->fetch(100, limits);
    EXPECT_EQ(batch.rowCount, 1u);
    // The fifth batch has to announce the end along with its row, without a further empty fetch.
    EXPECT_EQ(batch.endOfData, i == 4);
  }
  // A fetch of no rows carries none and tells whether rows remain.
  ASSERT_EQ(session->execute("SELECT 1").kind, ExecOutcome::Done);
  FetchBatch const none = session->fetch(0, limits);
  EXPECT_EQ(none.rowCount, 0u);
  // The row of SELECT 1 is still waiting, so a fetch of zero rows must not be taken for the end.
  EXPECT_FALSE(none.endOfData);
}

TEST(PgSession, TransactionEndsUseSovanCommandStatus) {
  auto session = openTestSession();
  ASSERT_TRUE(session);
  // The cases share one session and depend on their order. COMMIT reports END and ROLLBACK reports
  // ABORT, where PostgreSQL's own tags are COMMIT and ROLLBACK. The bad SELEC fails inside the
  // block that START TRANSACTION opened, so the COMMIT after it rolls back and reports ABORT.
  struct Case {
    char const* sql;
    char const* status;
  } const cases[] = {
      {"BEGIN", "BEGIN"},   {"SELECT 1", "SELECT 1"}, {"COMMIT", "END"}, {"BEGIN", "BEGIN"},
      {"ROLLBACK", "ABORT"}, {"START TRANSACTION", "START TRANSACTION"}, {"SELEC", ""}, {"COMMIT", "ABORT"},
      {"BEGIN", "BEGIN"},   {"END", "END"}, {"BEGIN", "BEGIN"}, {"ABORT", "ABORT"},
  };
  for (auto const& c : cases) {
    ExecOutcome const outcome = session->execute(c.sql);
    FetchBatch const batch = session->fetch(10, FetchLimits{});
    // A failed statement has no command status to compare; its error must reach the fetch instead.
    if (outcome.kind == ExecOutcome::Failed) {
      EXPECT_TRUE(batch.error) << c.sql;
      continue;
    }
    EXPECT_EQ(batch.commandStatus, c.status) << c.sql;
  }
}

TEST(PgSession, AutocommitOffKeepsATransactionBlockForCursors) {
  auto session = openTestSession();
  ASSERT_TRUE(session);
  runAll(*session, "DROP TABLE IF EXISTS sovan_cursor_t");
  runAll(*session, "CREATE TABLE sovan_cursor_t AS SELECT g AS n FROM generate_series(1, 25) g");
  SessionAttributes off;
  off.autoCommit = false;
  // setAttributes hands back an error when it fails, so a false result here means success.
  ASSERT_FALSE(session->setAttributes(off));
  EXPECT_FALSE(session->autoCommit());
  // Turning autocommit off opens no block by itself; the next statement does.
  EXPECT_FALSE(session->inTransactionBlock());

  // A cursor declared without WITH HOLD needs a transaction block and ends with it, so the FETCH
  // statements below work only if the session keeps the block open between statements.
  FetchBatch const declared = runAll(*session, "DECLARE c1 CURSOR FOR SELECT n FROM sovan_cursor_t ORDER BY n");
  EXPECT_EQ(declared.commandStatus, "DECLARE CURSOR");
  EXPECT_TRUE(session->inTransactionBlock());
  std::vector<std::string> seen;
  // The 25 rows come as 10, 10 and 5, and the fourth round gets FETCH 0 and leaves the loop. The
  // limit of ten rounds guards against a cursor that never runs dry.
  for (int round = 0; round < 10; ++round) {
    FetchBatch const batch = runAll(*session, "FETCH 10 FROM c1");
    auto const rows = splitRowData(batch.rowData);
    if (rows.empty()) {
      EXPECT_EQ(batch.commandStatus, "FETCH 0");
      break;
    }
    EXPECT_EQ(batch.commandStatus, "FETCH " + std::to_string(rows.size()));
    for (auto const& row : rows) seen.push_back(*decodeDataRow(row)[0]);
  }
  ASSERT_EQ(seen.size(), 25u);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], std::to_string(i + 1));
  EXPECT_EQ(runAll(*session, "CLOSE c1").commandStatus, "CLOSE CURSOR");
  // Uncommitted work is visible only inside the block; COMMIT ends it as "END".
  runAll(*session, "INSERT INTO sovan_cursor_t VALUES (100)");
  auto other = openTestSession();
  ASSERT_TRUE(other);
  EXPECT_EQ(singleValue(*other, "SELECT count(*) FROM sovan_cursor_t"), "25");
  EXPECT_EQ(runAll(*session, "COMMIT").commandStatus, "END");
  EXPECT_FALSE(session->inTransactionBlock());
  EXPECT_EQ(singleValue(*other, "SELECT count(*) FROM sovan_cursor_t"), "26");
  // The next statement opens the next block.
  runAll(*session, "SELECT 1");
  EXPECT_TRUE(session->inTransactionBlock());
  // Turning autocommit on commits the open block.
  runAll(*session, "INSERT INTO sovan_cursor_t VALUES (101)");
  SessionAttributes on;
  on.autoCommit = true;
  ASSERT_FALSE(session->setAttributes(on));
  EXPECT_FALSE(session->inTransactionBlock());
  // 26 + 1 = 27 as seen from the other session: the open block was committed, not rolled back.
  EXPECT_EQ(singleValue(*other, "SELECT count(*) FROM sovan_cursor_t"), "27");
}

TEST(PgSession, AttributesReachPostgres) {
  auto session = openTestSession();
  ASSERT_TRUE(session);
  SessionAttributes attributes;
  attributes.isolation = Isolation::RepeatableRead;
  attributes.readOnly = true;
  // Naming the connected database is accepted as the current catalog. A PostgreSQL session cannot
  // move to another database, so the different name further down is refused with 0A000, feature
  // not supported.
  attributes.currentCatalog = session->databaseName();
  ASSERT_FALSE(session->setAttributes(attributes));
  EXPECT_EQ(singleValue(*session, "SHOW default_transaction_isolation"), "repeatable read");
  EXPECT_EQ(singleValue(*session, "SHOW default_transaction_read_only"), "on");
  // The refused write, 25006, shows that the read-only setting takes effect and is not merely
  // reported by SHOW.
  ExecOutcome const write = session->execute("CREATE TABLE sovan_readonly_t (a int)");
  EXPECT_EQ(write.error.sqlState, "25006");
  SessionAttributes elsewhere;
  elsewhere.currentCatalog = "postgres";
  auto const error = session->setAttributes(elsewhere);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->sqlState, "0A000");
}

TEST(PgSession, PlansRunWithLiteralParametersAsTheClientQuotedThem) {
  auto session = openTestSession();
  ASSERT_TRUE(session);
  ASSERT_EQ(session->prepare("p1", "SELECT $1::text || '!', $2::int4 + 1, $3::text IS NULL").kind, ExecOutcome::Done);
  // Parameters arrive as SQL literals. Inside $abc$ quotes the apostrophe, the $x$ and the
  // backslash followed by n are plain characters, so they come back unchanged; $q$41$q$ is cast to
  // int4 and gives 41 + 1 = 42; the bare NULL is the keyword, so IS NULL yields t.
  ASSERT_EQ(session->executePlan("p1", {"$abc$it's $x$ \\n$abc$", "$q$41$q$", "NULL"}).kind, ExecOutcome::Done);
  FetchBatch const batch = session->fetch(10, FetchLimits{});
  auto const rows = splitRowData(batch.rowData);
  ASSERT_EQ(rows.size(), 1u);
  using V = std::vector<std::optional<std::string>>;
  EXPECT_EQ(decodeDataRow(rows[0]), (V{"it's $x$ \\n!", "42", "t"}));

  // Describe: the row description from PostgreSQL, without running the plan.
  ASSERT_EQ(session->describePlan("p1").kind, ExecOutcome::Done);
  FetchBatch const described = session->fetch(1, FetchLimits{});
  ASSERT_TRUE(described.rowDescription);
  auto const fields = decodeRowDescription(*described.rowDescription);
  ASSERT_EQ(fields.size(), 3u);
  // The built-in type OIDs are 25 for text, 23 for int4 and 16 for bool, matching the
  // concatenation, the sum and the IS NULL test.
  EXPECT_EQ(fields[0].typeOid, 25u);
  EXPECT_EQ(fields[1].typeOid, 23u);
  EXPECT_EQ(fields[2].typeOid, 16u);
  EXPECT_EQ(described.rowCount, 0u);
  EXPECT_TRUE(described.endOfData);

  ParamDescription const params = session->describeParameters("p1");
  ASSERT_FALSE(params.error);
  EXPECT_EQ(params.queryType, "SELECT");
  ASSERT_EQ(params.params.size(), 3u);
  // The parameter types follow from the casts in the plan's text, $1::text and $2::int4.
  EXPECT_EQ(params.params[0].typeOid, 25u);
  EXPECT_EQ(params.params[0].typeSize, -1);
  EXPECT_EQ(params.params[1].typeOid, 23u);
  EXPECT_EQ(params.params[1].typeSize, 4);

  ASSERT_EQ(session->describeSql("SELECT 1::int8 AS n, now() AS t").kind, ExecOutcome::Done);
  auto const sqlFields = decodeRowDescription(*session->fetch(1, FetchLimits{}).rowDescription);
  ASSERT_EQ(sqlFields.size(), 2u);
  EXPECT_EQ(sqlFields[0].name, "n");
  // 1184 is timestamptz, the type of now().
  EXPECT_EQ(sqlFields[1].typeOid, 1184u);

  // A plan can be replaced under its name; unknown plans and bad texts are PostgreSQL's errors.
  ASSERT_EQ(session->prepare("p1", "SELECT 5").kind, ExecOutcome::Done);
  ASSERT_EQ(session->executePlan("p1", {}).kind, ExecOutcome::Done);
  EXPECT_EQ(*decodeDataRow(splitRowData(session->fetch(1, FetchLimits{}).rowData)[0])[0], "5");
  EXPECT_EQ(session->executePlan("nosuch", {}).error.sqlState, "26000");
  EXPECT_EQ(session->describeParameters("nosuch").error->sqlState, "26000");
  EXPECT_EQ(session->prepare("p2", "SELEC 1").error.sqlState, "42601");
  ASSERT_EQ(session->prepare("p3", "SELECT $1::int4").kind, ExecOutcome::Done);
  // The plan p3 takes one parameter and gets none; PostgreSQL reports a wrong parameter count as
  // 42601, the same code as a syntax error.
  EXPECT_EQ(session->executePlan("p3", {}).error.sqlState, "42601");
  EXPECT_EQ(session->describeSql("SELECT * FROM sovan_nothing").error.sqlState, "42P01");
}

TEST(PgSession, CursorAndCopyPlansRunAsText) {
  auto session = openTestSession();
  ASSERT_TRUE(session);
  SessionAttributes off;
  off.autoCommit = false;
  ASSERT_FALSE(session->setAttributes(off));
  // PostgreSQL's PREPARE takes neither DECLARE CURSOR nor COPY, so such plans cannot be
  // server-side prepared statements, and the parameter has to find its way into the statement's
  // text when the plan runs.
  ASSERT_EQ(session->prepare("pc", "DECLARE c2 CURSOR FOR SELECT g FROM generate_series(1, $1::int4) g").kind,
            ExecOutcome::Done);
  ASSERT_EQ(session->executePlan("pc", {"$t$3$t$"}).kind, ExecOutcome::Done);
  EXPECT_EQ(session->fetch(1, FetchLimits{}).commandStatus, "DECLARE CURSOR");
  ASSERT_EQ(session->execute("FETCH 10 FROM c2").kind, ExecOutcome::Done);
  // Three rows, although ten were asked for: the literal $t$3$t$ took the place of $1 as the upper
  // bound of generate_series.
  EXPECT_EQ(session->fetch(10, FetchLimits{}).rowCount, 3u);
  ParamDescription const params = session->describeParameters("pc");
  // The query type is the leading keyword alone, unlike the command status DECLARE CURSOR above.
  EXPECT_EQ(params.queryType, "DECLARE");

  ASSERT_EQ(session->prepare("pcopy", "COPY (SELECT 1) TO STDOUT").kind, ExecOutcome::Done);
  ExecOutcome const copy = session->executePlan("pcopy", {});
  // A COPY TO STDOUT ends in its own outcome kind, which tells the caller to read the data with
  // getCopyData and not as rows.
  ASSERT_EQ(copy.kind, ExecOutcome::CopyOut);
  std::string data;
  // 1 means that a piece of data was delivered, here the single line with its newline, and 0 that
  // the copy has ended.
  EXPECT_EQ(session->getCopyData(data), 1);
  EXPECT_EQ(data, "1\n");
  EXPECT_EQ(session->getCopyData(data), 0);
  // The status is read after the data has been drained; a fetch of zero rows is enough to get it.
  EXPECT_EQ(session->fetch(0, FetchLimits{}).commandStatus, "COPY 1");
}

}  // namespace
}  // namespace testsovan
