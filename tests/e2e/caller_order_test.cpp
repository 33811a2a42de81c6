// Calls in an order a careless driver may use, and numbers at their extremes, through libtovo.so
// against the loopback sovan: nothing crashes, no row goes to the wrong statement or is lost,
// and no failure is reported as success.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "tovo/tovo.h"

namespace e2e {
namespace {

std::string fetchError(tovoFetchRet* ret) {
  std::string const text =
      tovo_isSuccess(ret->errInfo) ? "" : std::string(ret->errInfo->sqlStateCode) + " " + ret->errInfo->errorMsg;
  tovo_freeFetchRet(ret);
  return text;
}

// With autocommit off a statement that is not a query runs without a cursor, and its rows stay
// pending on the connection. Whatever another statement of the connection does next, they must
// still reach their own statement, whole.
TEST(AutocommitOff, RowsOfAStatementThatIsNotAQueryStayWithTheirStatement) {
  struct Case {
    char const* name;
    std::function<void(void* other)> call;
  } const cases[] = {
      {"tovo_fetch on a statement never executed",
       [](void* other) {
         Fetched stray = fetchOnce(other, 10);
         EXPECT_TRUE(stray.rows.empty());
       }},
      {"a query through a cursor",
       [](void* other) {
         run(other, "SELECT generate_series(5, 6)");
         EXPECT_EQ(fetchAll(other, 10).rows, numbers(5, 6));
       }},
      {"a statement that is not a query", [](void* other) { run(other, "VALUES (7)"); }},
      {"a prepare and a plan run",
       [](void* other) {
         EXPECT_EQ(fetchError(tovo_prepare(other, "order_plan", "SELECT $1::int AS n")), "");
         string_vector* params = string_vector_create(1);
         char eight[] = "8";
         string_vector_push(params, eight);
         EXPECT_EQ(outcome(tovo_execute(other, "order_plan", params)), "");
         string_vector_free(params);
         EXPECT_EQ(fetchAll(other, 10).rows, numbers(8, 8));
       }},
      {"parameters described",
       [](void* other) {
         EXPECT_EQ(fetchError(tovo_prepare(other, "order_desc", "INSERT INTO order_t VALUES ($1::int)")), "");
         tovoParamDescription* desc = tovo_describeParameters(other, "order_desc");
         EXPECT_TRUE(tovo_isSuccess(desc->errInfo));
         tovo_freeTovoParamDescription(desc);
       }},
      {"a catalog call",
       [](void* other) {
         EXPECT_EQ(outcome(tovo_tableTypes(other)), "");
         EXPECT_FALSE(fetchAll(other, 10).rows.empty());
       }},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Session session(sharedSovan(), false);
    void* pending = session.statement();
    void* other = session.statement();
    run(other, "CREATE TEMP TABLE order_t (n int)");
    run(pending, "VALUES (1), (2), (3)");
    c.call(other);
    Fetched mine = fetchAll(pending, 2);
    EXPECT_EQ(mine.error, "");
    EXPECT_EQ(mine.rows, numbers(1, 3));
    EXPECT_EQ(mine.commandStatus, "SELECT 3");
    run(pending, "ROLLBACK");
  }
}

// The same when the other statement's cursor is read or closed: the FETCH and CLOSE texts are
// requests of their own.
TEST(AutocommitOff, RowsPendingSurviveAnotherStatementsCursorCalls) {
  for (bool const close : {false, true}) {
    SCOPED_TRACE(close ? "CLOSE" : "FETCH");
    Session session(sharedSovan(), false);
    void* cursor = session.statement();
    void* pending = session.statement();
    run(cursor, "SELECT generate_series(1, 10)");
    run(pending, "VALUES (1), (2), (3)");
    if (close) {
      EXPECT_EQ(outcome(tovo_closeCursor(cursor)), "");
    } else {
      EXPECT_EQ(fetchOnce(cursor, 4).rows, numbers(1, 4));
    }
    Fetched mine = fetchAll(pending, 2);
    EXPECT_EQ(mine.error, "");
    EXPECT_EQ(mine.rows, numbers(1, 3));
    run(pending, "ROLLBACK");
  }
}

// An unquoted cursor name ALL would make the CLOSE text close every cursor of the session.
TEST(AutocommitOff, ACursorNamedAllClosesNoCursorOfAnotherStatement) {
  Session session(sharedSovan(), false);
  void* reader = session.statement();
  void* renamed = session.statement();
  run(reader, "SELECT generate_series(1, 10)");
  EXPECT_EQ(fetchOnce(reader, 2).rows, numbers(1, 2));
  run(renamed, "SELECT generate_series(1, 10)");
  for (char const* name : {"ALL", "all", "All"}) {
    tovo_setCursorName(renamed, name);
    EXPECT_EQ(outcome(tovo_closeCursor(renamed)), "34000 Invalid cursor name") << name;
    EXPECT_EQ(fetchOnce(renamed, 1).error, "34000 Invalid cursor name") << name;
  }
  Fetched rest = fetchAll(reader, 3);
  EXPECT_EQ(rest.error, "");
  EXPECT_EQ(rest.rows, numbers(3, 10));
  // Quoted, it is an ordinary name.
  void* quoted = session.statement();
  tovo_setCursorName(quoted, "\"ALL\"");
  run(quoted, "SELECT 'q'");
  EXPECT_EQ(fetchAll(quoted, 5).rows, (std::vector<Row>{Row{"q"}}));
  run(reader, "COMMIT");
}

TEST(CallerOrder, ClosingACursorTwiceIsNotASecondSuccess) {
  Session session(sharedSovan(), false);
  void* stmt = session.statement();
  run(stmt, "SELECT generate_series(1, 5)");
  EXPECT_EQ(outcome(tovo_closeCursor(stmt)), "");
  EXPECT_EQ(outcome(tovo_closeCursor(stmt)).substr(0, 5), "34000");
  run(stmt, "ROLLBACK");
  // A cursor read to its end was closed by the library: closing it again sends nothing.
  run(stmt, "SELECT generate_series(1, 2)");
  EXPECT_EQ(fetchAll(stmt, 10).rows, numbers(1, 2));
  int const executesBefore = session.log().count("Calling execute RPC");
  EXPECT_EQ(outcome(tovo_closeCursor(stmt)), "");
  EXPECT_EQ(session.log().count("Calling execute RPC"), executesBefore);
  run(stmt, "COMMIT");
}

TEST(CallerOrder, PreparingTheSamePlanNameTwiceRunsTheSecondText) {
  for (bool const autoCommit : {true, false}) {
    SCOPED_TRACE(autoCommit ? "autocommit on" : "autocommit off");
    Session session(sharedSovan(), autoCommit);
    void* stmt = session.statement();
    EXPECT_EQ(fetchError(tovo_prepare(stmt, "twice", "SELECT 1 AS first")), "");
    EXPECT_EQ(fetchError(tovo_prepare(stmt, "twice", "SELECT generate_series(2, 3) AS second")), "");
    string_vector* none = string_vector_create(0);
    EXPECT_EQ(outcome(tovo_execute(stmt, "twice", none)), "");
    string_vector_free(none);
    Fetched f = fetchAll(stmt, 10);
    EXPECT_EQ(f.error, "");
    EXPECT_EQ(f.rows, numbers(2, 3));
    if (!autoCommit) run(stmt, "COMMIT");
  }
}

// Disconnecting, or authenticating anew, while the background prefetch is still streaming a
// result in: the prefetch ends, the statement answers, and the rows handed out stay readable.
TEST(CallerOrder, DisconnectAndReauthenticateWhileAResultStreamsIn) {
  PgSettings const& pg = pgSettings();
  for (bool const reauthenticate : {false, true}) {
    SCOPED_TRACE(reauthenticate ? "authenticate again" : "disconnect");
    void* conn = tovo_getConnectionContext();
    ASSERT_EQ(outcome(tovo_authenticate(conn, "127.0.0.1", sharedSovan().port(), pg.database.c_str(),
                                        pg.user.c_str(), pg.password.c_str())),
              "");
    void* stmt = tovo_getStatementContext(conn);
    run(stmt, "SELECT generate_series(1, 200000)");
    tovoFetchRet* kept = tovo_fetch(stmt, 1500);
    ASSERT_TRUE(tovo_isSuccess(kept->errInfo));
    if (reauthenticate) {
      ASSERT_EQ(outcome(tovo_authenticate(conn, "127.0.0.1", sharedSovan().port(), pg.database.c_str(),
                                          pg.user.c_str(), pg.password.c_str())),
                "");
      EXPECT_TRUE(fetchOnce(stmt, 1500).rows.empty());
      run(stmt, "SELECT 1");
      EXPECT_EQ(fetchAll(stmt, 10).rows, numbers(1, 1));
      tovo_deleteStatementContext(stmt);
      tovo_disconnect(conn);
    } else {
      tovo_disconnect(conn);
      EXPECT_EQ(fetchOnce(stmt, 10).error, "08006 Connection not initialized");
      tovo_deleteStatementContext(stmt);
    }
    ASSERT_EQ(string_vector_size(kept->results), 1500u);
    EXPECT_EQ(decodeRow(string_vector_get(kept->results, 1499)), (Row{"1500"}));
    tovo_freeFetchRet(kept);
  }
}

// A logger replaced, or taken away, while the prefetch logs from its thread.
TEST(CallerOrder, ALoggerReplacedWhileAResultStreamsInLosesNoRows) {
  Session session;
  LogCapture second;
  void* stmt = session.statement();
  run(stmt, "SELECT generate_series(1, 30000)");
  Fetched first = fetchOnce(stmt, 2000);
  tovo_registerLogger(session.conn(), &second, &LogCapture::record);
  Fetched middle = fetchOnce(stmt, 2000);
  tovo_registerLogger(session.conn(), nullptr, nullptr);
  Fetched rest = fetchAll(stmt, 2000);
  EXPECT_EQ(rest.error, "");
  std::vector<Row> all = first.rows;
  all.insert(all.end(), middle.rows.begin(), middle.rows.end());
  all.insert(all.end(), rest.rows.begin(), rest.rows.end());
  EXPECT_EQ(all, numbers(1, 30000));
  EXPECT_GT(second.count("Fetched"), 0);
}

TEST(Extremes, RowCountsAtTheEndsOfInt) {
  for (bool const autoCommit : {true, false}) {
    SCOPED_TRACE(autoCommit ? "autocommit on" : "autocommit off");
    Session session(sharedSovan(), autoCommit);
    void* stmt = session.statement();
    run(stmt, "SELECT generate_series(1, 5)");
    EXPECT_EQ(fetchOnce(stmt, INT_MIN).error.substr(0, 5), "22023");
    Fetched all = fetchOnce(stmt, INT_MAX);
    EXPECT_EQ(all.error, "");
    EXPECT_EQ(all.rows, numbers(1, 5));
    EXPECT_TRUE(fetchAll(stmt, INT_MAX).endOfData);
    if (!autoCommit) run(stmt, "COMMIT");
  }
}

TEST(Extremes, APortIsTakenAsItsLow16BitsAtEitherEndOfInt) {
  PgSettings const& pg = pgSettings();
  for (int const port : {INT_MIN, -1, INT_MAX}) {
    void* conn = tovo_getConnectionContext();
    // INT_MIN gives port 0, -1 and INT_MAX port 65535: nothing listens there.
    std::string const failure =
        outcome(tovo_authenticate(conn, "127.0.0.1", port, pg.database.c_str(), pg.user.c_str(), pg.password.c_str()));
    EXPECT_EQ(failure.substr(0, 5), "08006") << port << ": " << failure;
    tovo_disconnect(conn);
  }
}

// With autocommit off, a plan prepared without a cursor runs without one, also after the same
// statement ran a query directly through a cursor: its rows are the plan's own, not what is left
// in that cursor.
TEST(AutocommitOff, APlanRunAfterADirectQueryReadsItsOwnResult) {
  for (char const* query : {"SELECT n FROM plan_after ORDER BY n", "SELECT n FROM plan_after ORDER BY n FOR UPDATE"}) {
    SCOPED_TRACE(query);
    Session session(sharedSovan(), false);
    void* stmt = session.statement();
    run(stmt, "CREATE TEMP TABLE plan_after (n int)");
    run(stmt, "INSERT INTO plan_after SELECT generate_series(1, 5)");
    EXPECT_EQ(fetchError(tovo_prepare(stmt, "add", "INSERT INTO plan_after VALUES ($1::int) RETURNING n")), "");
    run(stmt, query);
    EXPECT_EQ(fetchOnce(stmt, 1).rows, numbers(1, 1));
    string_vector* params = string_vector_create(1);
    char value[] = "42";
    string_vector_push(params, value);
    EXPECT_EQ(outcome(tovo_execute(stmt, "add", params)), "");
    string_vector_free(params);
    Fetched f = fetchAll(stmt, 10);
    EXPECT_EQ(f.error, "");
    EXPECT_EQ(f.rows, numbers(42, 42));
    EXPECT_EQ(f.commandStatus, "INSERT 0 1");
    run(stmt, "ROLLBACK");
  }
}

}  // namespace
}  // namespace e2e
