// Queries and the row cache through libtovo.so against the loopback sovan: autocommit on (the
// result pending on the connection, drained when another statement runs) and off (server-side
// cursors read in batches).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "tovo/tovo.h"

namespace e2e {
namespace {

std::vector<size_t> batchSizes(void* stmt, int numRows) {
  std::vector<size_t> sizes;
  for (int i = 0; i < 100; ++i) {
    Fetched f = fetchOnce(stmt, numRows);
    EXPECT_EQ(f.error, "");
    sizes.push_back(f.rows.size());
    if (f.endOfData || !f.error.empty()) break;
  }
  return sizes;
}

TEST(AutocommitOn, ASmallResultIsHandedOutInPiecesAndThenEndsForGood) {
  Session session;
  void* stmt = session.statement();
  run(stmt, "SELECT generate_series(1, 5) AS n");
  Fetched all = fetchAll(stmt, 2);
  EXPECT_EQ(all.error, "");
  EXPECT_EQ(all.rows, numbers(1, 5));
  EXPECT_EQ(all.columns, (std::vector<std::string>{"n"}));
  EXPECT_TRUE(all.endOfData);
  EXPECT_EQ(session.log().count("DECLARE"), 0);

  // After the end of data nothing is asked any more.
  int const fetchesBefore = session.log().count("Calling fetch RPC");
  tovoFetchRet* done = tovo_fetch(stmt, 2);
  EXPECT_TRUE(done->endOfData);
  EXPECT_EQ(done->results, nullptr);
  EXPECT_TRUE(tovo_isSuccess(done->errInfo));
  tovo_freeFetchRet(done);
  EXPECT_EQ(session.log().count("Calling fetch RPC"), fetchesBefore);
}

TEST(AutocommitOn, ErrorsEmptyStatementsAndCounts) {
  Session session;
  void* stmt = session.statement();
  EXPECT_EQ(outcome(tovo_executeDirect(stmt, "SELECT * FROM no_such_table_e2e")).substr(0, 5), "42P01");
  EXPECT_EQ(outcome(tovo_executeDirect(stmt, "")), "");  // sent as ";"
  fetchAll(stmt, 1);

  // A negative count is refused and sends nothing; zero rows send nothing either.
  run(stmt, "SELECT 1");
  int const fetchesBefore = session.log().count("Calling fetch RPC");
  EXPECT_EQ(fetchOnce(stmt, -3).error, "22023 The number of rows to fetch must not be negative");
  EXPECT_EQ(session.log().count("Calling fetch RPC"), fetchesBefore);
  Fetched rows = fetchAll(stmt, 5);
  EXPECT_EQ(rows.rows, numbers(1, 1));
}

TEST(AutocommitOn, APendingResultIsDrainedIntoItsOwnCacheWhenAnotherStatementRuns) {
  Session session;
  void* first = session.statement();
  void* second = session.statement();
  run(first, "SELECT generate_series(1, 50)");
  run(second, "SELECT 'other' AS x");
  Fetched other = fetchAll(second, 10);
  EXPECT_EQ(other.rows, (std::vector<Row>{Row{"other"}}));
  int const fetchesBefore = session.log().count("Calling fetch RPC");
  Fetched drained = fetchAll(first, 7);
  EXPECT_EQ(drained.error, "");
  EXPECT_EQ(drained.rows, numbers(1, 50));
  EXPECT_EQ(session.log().count("Calling fetch RPC"), fetchesBefore);  // all from its cache
}

TEST(AutocommitOn, RowPointersOutliveTheirSiblingRecordAndTheStatement) {
  Session session;
  void* first = session.statement();
  void* second = session.statement();
  run(first, "SELECT generate_series(1, 10)");
  run(second, "SELECT 1");  // drains the first result into one cached buffer
  tovoFetchRet* a = tovo_fetch(first, 3);
  tovoFetchRet* b = tovo_fetch(first, 3);  // shares a's buffer
  ASSERT_TRUE(tovo_isSuccess(b->errInfo));
  tovo_freeFetchRet(a);
  session.release(first);
  ASSERT_EQ(string_vector_size(b->results), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(decodeRow(string_vector_get(b->results, i)), (Row{std::to_string(i + 4)}));
  }
  tovo_freeFetchRet(b);
}

TEST(AutocommitOn, ALargeResultStreamsThroughThePrefetchInOrder) {
  Session session;
  void* stmt = session.statement();
  run(stmt, "SELECT generate_series(1, 20000)");
  Fetched all = fetchAll(stmt, 3000);
  EXPECT_EQ(all.error, "");
  ASSERT_EQ(all.rows.size(), 20000u);
  EXPECT_EQ(all.rows, numbers(1, 20000));
}

TEST(AutocommitOn, ForUpdateIsRefusedAndNothingIsSent) {
  Session session;
  void* stmt = session.statement();
  int const executesBefore = session.log().count("Calling execute RPC");
  EXPECT_EQ(outcome(tovo_executeDirect(stmt, "select 1 for update")),
            "26000 Select .. For Update not supported in autocommit ON mode");
  EXPECT_EQ(session.log().count("Calling execute RPC"), executesBefore);
}

TEST(AutocommitOn, ACancelledResultEndsWithoutRows) {
  Session session;
  void* stmt = session.statement();
  run(stmt, "SELECT generate_series(1, 100)");
  EXPECT_EQ(outcome(tovo_cancelQuery(stmt)), "");
  Fetched after = fetchOnce(stmt, 10);
  EXPECT_TRUE(after.endOfData);
  EXPECT_TRUE(after.rows.empty());
  run(stmt, "SELECT 7");
  EXPECT_EQ(fetchAll(stmt, 10).rows, numbers(7, 7));
}

TEST(AutocommitOff, AQueryRunsThroughACursorReadInBatches) {
  Session session(sharedSovan(), false);
  void* stmt = session.statement();
  tovo_setCursorName(stmt, "batch_cursor");
  run(stmt, "SELECT generate_series(1, 10) AS n");
  EXPECT_EQ(session.log().count("DECLARE batch_cursor CURSOR FOR SELECT generate_series(1, 10) AS n"), 1);
  EXPECT_EQ(batchSizes(stmt, 3), (std::vector<size_t>{3, 3, 3, 1, 0}));
  EXPECT_EQ(session.log().count("FETCH 3 FROM batch_cursor"), 5);
  EXPECT_EQ(session.log().count("CLOSE batch_cursor"), 1);
  EXPECT_EQ(session.log().count("Received all data for the cursorized query"), 1);
  run(stmt, "COMMIT");
}

TEST(AutocommitOff, EveryStatementHasADefaultCursorName) {
  Session session(sharedSovan(), false);
  void* a = session.statement();
  void* b = session.statement();
  run(a, "SELECT generate_series(1, 4)");
  run(b, "SELECT generate_series(5, 8)");  // a cursor of its own: a's stays open
  EXPECT_EQ(fetchAll(b, 3).rows, numbers(5, 8));
  EXPECT_EQ(fetchAll(a, 3).rows, numbers(1, 4));
  run(a, "COMMIT");
}

TEST(AutocommitOff, ZeroRowsAndNegativeCountsSendNothingOnACursor) {
  Session session(sharedSovan(), false);
  void* stmt = session.statement();
  run(stmt, "SELECT generate_series(1, 3)");
  int const executesBefore = session.log().count("Calling execute RPC");
  Fetched none = fetchOnce(stmt, 0);
  EXPECT_EQ(none.error, "");
  EXPECT_TRUE(none.rows.empty());
  EXPECT_FALSE(none.endOfData);
  EXPECT_EQ(fetchOnce(stmt, -1).error.substr(0, 5), "22023");
  EXPECT_EQ(session.log().count("Calling execute RPC"), executesBefore);
  EXPECT_EQ(fetchAll(stmt, 2).rows, numbers(1, 3));  // nothing was skipped or re-read
  run(stmt, "COMMIT");
}

TEST(AutocommitOff, ACursorNameThatIsNotAnIdentifierIsRefusedBeforeSending) {
  Session session(sharedSovan(), false);
  void* stmt = session.statement();
  int const executesBefore = session.log().count("Calling execute RPC");
  tovo_setCursorName(stmt, "c; DROP TABLE x; --");
  EXPECT_EQ(outcome(tovo_executeDirect(stmt, "SELECT 1")), "34000 Invalid cursor name");
  EXPECT_EQ(session.log().count("Calling execute RPC"), executesBefore);
  tovo_setCursorName(stmt, "\"Quoted \"\"name\"\"\"");
  run(stmt, "SELECT 'q'");
  EXPECT_EQ(fetchAll(stmt, 5).rows, (std::vector<Row>{Row{"q"}}));
  run(stmt, "COMMIT");
}

TEST(AutocommitOff, ForUpdateFetchesOneRowPerFetch) {
  Session session(sharedSovan(), false);
  void* stmt = session.statement();
  run(stmt, "CREATE TEMP TABLE locked (a int)");
  run(stmt, "INSERT INTO locked VALUES (1), (2), (3)");
  tovo_setCursorName(stmt, "upd");
  run(stmt, "SELECT a FROM locked ORDER BY a FOR UPDATE");
  EXPECT_EQ(session.log().count("DECLARE upd CURSOR FOR SELECT a FROM locked ORDER BY a FOR UPDATE"), 1);
  EXPECT_EQ(batchSizes(stmt, 10), (std::vector<size_t>{1, 1, 1, 0}));
  EXPECT_EQ(session.log().count("FETCH NEXT FROM upd"), 4);
  run(stmt, "ROLLBACK");
}

TEST(AutocommitOff, ALargeCursorResultArrivesWhole) {
  Session session(sharedSovan(), false);
  void* stmt = session.statement();
  run(stmt, "SELECT generate_series(1, 12000)");
  Fetched all = fetchAll(stmt, 5000);
  EXPECT_EQ(all.error, "");
  EXPECT_EQ(all.rows, numbers(1, 12000));
  run(stmt, "COMMIT");
}

TEST(AutocommitOff, FetchingAClosedCursorReturnsTheServersError) {
  Session session(sharedSovan(), false);
  void* stmt = session.statement();
  tovo_setCursorName(stmt, "closed_early");
  run(stmt, "SELECT generate_series(1, 5)");
  EXPECT_EQ(outcome(tovo_closeCursor(stmt)), "");
  EXPECT_EQ(session.log().count("CLOSE closed_early"), 1);
  Fetched f = fetchOnce(stmt, 2);
  EXPECT_EQ(f.error.substr(0, 5), "34000") << f.error;
  run(stmt, "ROLLBACK");
}

TEST(AutocommitOff, CatalogRowsAreCachedWhenTheCallReturns) {
  Session session(sharedSovan(), false);
  void* stmt = session.statement();
  EXPECT_EQ(outcome(tovo_tableTypes(stmt)), "");
  int const fetchesBefore = session.log().count("Calling fetch RPC");
  Fetched types = fetchAll(stmt, 2);
  EXPECT_EQ(types.error, "");
  EXPECT_FALSE(types.rows.empty());
  EXPECT_EQ(session.log().count("Calling fetch RPC"), fetchesBefore);
  run(stmt, "COMMIT");
}

// Calls that talk to the sovan without running a statement stop the background prefetch of a
// result that is streaming in; the rows it had fetched ahead must not be lost.
TEST(AutocommitOn, AStreamingResultLosesNoRowsToOtherCallsOnTheConnection) {
  Session session;
  void* stmt = session.statement();
  void* other = session.statement();
  tovoFetchRet* plan = tovo_prepare(other, "probe", "SELECT $1::int");
  tovo_freeFetchRet(plan);
  run(stmt, "SELECT generate_series(1, 30000)");
  Fetched first = fetchOnce(stmt, 2000);
  ASSERT_EQ(first.rows.size(), 2000u);
  tovoParamDescription* desc = tovo_describeParameters(other, "probe");
  EXPECT_TRUE(tovo_isSuccess(desc->errInfo));
  tovo_freeTovoParamDescription(desc);
  Fetched second = fetchOnce(stmt, 2000);
  tovoSystemInfo* info = tovo_getSystemInfo(session.conn());
  tovo_freeErrorInfo(info->errInfo);
  tovo_freeTovoSystemInfo(info);
  EXPECT_EQ(session.autoCommitIs(true), "");
  Fetched rest = fetchAll(stmt, 2000);
  EXPECT_EQ(rest.error, "");
  std::vector<Row> all = first.rows;
  all.insert(all.end(), second.rows.begin(), second.rows.end());
  all.insert(all.end(), rest.rows.begin(), rest.rows.end());
  EXPECT_EQ(all, numbers(1, 30000));
}

// A fetch on a statement that has not run anything must not take the rows of the result that
// another statement has pending on the connection.
TEST(AutocommitOn, AFetchOnAStatementNeverExecutedTakesNoRowsOfAnother) {
  Session session;
  void* stmt = session.statement();
  void* fresh = session.statement();
  run(stmt, "SELECT generate_series(1, 5) AS n");
  Fetched stray = fetchOnce(fresh, 10);
  EXPECT_TRUE(stray.rows.empty());
  Fetched all = fetchAll(stmt, 2);
  EXPECT_EQ(all.error, "");
  EXPECT_EQ(all.rows, numbers(1, 5));
}

// A cursor declared with autocommit off is still fetched and closed after autocommit was
// switched on; those requests must not cost a streaming result its rows.
TEST(AutocommitOn, CursorCallsLoseNoRowsOfAStreamingResult) {
  Session session(sharedSovan(), false);
  void* cursor = session.statement();
  run(cursor, "SELECT generate_series(1, 3)");
  EXPECT_EQ(session.autoCommitIs(true), "");
  void* stmt = session.statement();
  run(stmt, "SELECT generate_series(1, 30000)");
  Fetched first = fetchOnce(stmt, 2000);
  ASSERT_EQ(first.rows.size(), 2000u);
  fetchOnce(cursor, 1);  // a FETCH on the cursor: its answer does not matter here
  Fetched second = fetchOnce(stmt, 2000);
  outcome(tovo_closeCursor(cursor));  // a CLOSE
  Fetched rest = fetchAll(stmt, 2000);
  EXPECT_EQ(rest.error, "");
  std::vector<Row> all = first.rows;
  all.insert(all.end(), second.rows.begin(), second.rows.end());
  all.insert(all.end(), rest.rows.begin(), rest.rows.end());
  EXPECT_EQ(all, numbers(1, 30000));
}

// A failed fetch answer is kept: every later tovo_fetch returns the same failure and sends
// nothing, with and without a cursor, until the statement runs anew.
TEST(FailedFetch, IsReturnedByEveryLaterFetchWithoutAnotherRequest) {
  for (bool const autoCommit : {true, false}) {
    SCOPED_TRACE(autoCommit ? "autocommit on" : "autocommit off");
    SovanProcess spoilt({"--malformed=fetch:message:1"});
    Session session(spoilt, autoCommit);
    void* stmt = session.statement();
    run(stmt, "SELECT generate_series(1, 5)");
    Fetched failed = fetchOnce(stmt, 2);
    EXPECT_NE(failed.error, "");
    EXPECT_TRUE(failed.rows.empty());
    int const fetchesBefore = session.log().count("Calling fetch RPC");
    int const executesBefore = session.log().count("Calling execute RPC");
    for (int i = 0; i < 2; ++i) {
      Fetched again = fetchOnce(stmt, 2);
      EXPECT_EQ(again.error, failed.error);
      EXPECT_TRUE(again.rows.empty());
    }
    EXPECT_EQ(session.log().count("Calling fetch RPC"), fetchesBefore);
    EXPECT_EQ(session.log().count("Calling execute RPC"), executesBefore);
    // A new execution starts afresh (an open cursor is closed by the driver first).
    EXPECT_EQ(outcome(tovo_closeCursor(stmt)), "");
    run(stmt, "SELECT 7");
    Fetched fresh = fetchAll(stmt, 2);
    EXPECT_EQ(fresh.error, "");
    EXPECT_EQ(fresh.rows, numbers(7, 7));
  }
}

// A fill with a limit asks again while fewer rows are cached than asked for, and never asks once
// the end of the result has arrived: the rows that remain are handed out with the end of data.
TEST(AutocommitOn, AFillWithALimitAsksUntilEnoughRowsAreCachedAndNeverAfterTheEnd) {
  SovanProcess capped({"--fetch-max-rows=7"});
  struct Case {
    int total;
    int numRows;
    std::vector<size_t> sizes;     // rows of each record
    std::vector<int> fetchRpcs;    // fetch requests sent so far, after each record
  } const cases[] = {
      // Each request asks for the limit; the sovan answers at most 7 rows.
      {30, 10, {10, 10, 10}, {2, 3, 5}},
      {13, 4, {4, 4, 4, 1}, {1, 2, 3, 4}},
      // The end arrives with 14 rows cached: the 4 left over come without another request.
      {14, 10, {10, 4}, {2, 2}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::to_string(c.total) + " rows in records of " + std::to_string(c.numRows));
    Session session(capped);
    void* stmt = session.statement();
    run(stmt, "SELECT generate_series(1, " + std::to_string(c.total) + ")");
    int const fetchesBefore = session.log().count("Calling fetch RPC");
    std::vector<Row> rows;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      Fetched f = fetchOnce(stmt, c.numRows);
      EXPECT_EQ(f.error, "");
      EXPECT_EQ(f.rows.size(), c.sizes[i]) << "record " << i;
      EXPECT_EQ(f.endOfData, i + 1 == c.sizes.size()) << "record " << i;
      EXPECT_EQ(session.log().count("Calling fetch RPC") - fetchesBefore, c.fetchRpcs[i]) << "record " << i;
      rows.insert(rows.end(), f.rows.begin(), f.rows.end());
    }
    EXPECT_EQ(rows, numbers(1, c.total));
    Fetched after = fetchOnce(stmt, c.numRows);
    EXPECT_TRUE(after.endOfData);
    EXPECT_TRUE(after.rows.empty());
    EXPECT_EQ(session.log().count("Calling fetch RPC") - fetchesBefore, c.fetchRpcs.back());
  }
}

}  // namespace
}  // namespace e2e
