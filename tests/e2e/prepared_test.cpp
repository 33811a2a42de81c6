// Prepared plans, their parameters and their descriptions through libtovo.so against the
// loopback sovan.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "tovo/tovo.h"

namespace e2e {
namespace {

// Executes plan with the given values (null entries stay null).
std::string execute(void* stmt, char const* plan, std::vector<char const*> const& values) {
  string_vector* params = string_vector_create(static_cast<int>(values.size()));
  // The push takes a char*, hence the cast. A null entry is pushed as it is and stands for SQL
  // NULL, so it stays distinct from "".
  for (char const* v : values) string_vector_push(params, const_cast<char*>(v));
  // The outcome is copied into a string and its record freed here, so params can be released
  // before the result is returned.
  std::string const result = outcome(tovo_execute(stmt, plan, params));
  string_vector_free(params);
  return result;
}

TEST(Prepared, HostileParameterValuesArriveExactly) {
  Session session;
  void* stmt = session.statement();
  tovoFetchRet* plan =
      tovo_prepare(stmt, "echo", "SELECT $1::text AS a, $2::text AS b, $3::text AS c, $4::text AS d, $5::text AS e");
  ASSERT_TRUE(tovo_isSuccess(plan->errInfo));
  EXPECT_EQ(columnNames(plan->rowHeader), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  tovo_freeFetchRet(plan);

  // Each value strains a different part of quoting: single quotes with a backslash, dollar signs
  // that look like quote tags, NULL, the empty string, and text that would end a literal and start
  // a new statement.
  std::vector<char const*> const values = {
      "it's a \\ backslash; and a quote ' and \"double\"",
      "$$ dollar $abc$ tags $a$b$c$ end$",
      nullptr,
      "",
      "'); DROP TABLE pg_class; --",
  };
  ASSERT_EQ(execute(stmt, "echo", values), "");
  Fetched rows = fetchAll(stmt, 10);
  EXPECT_EQ(rows.error, "");
  ASSERT_EQ(rows.rows.size(), 1u);
  // NULL and the empty string must come back as different values: nullopt in column c, an empty
  // string in column d.
  EXPECT_EQ(rows.rows[0], (Row{values[0], values[1], std::nullopt, std::string(), values[4]}));

  // Many values with dollar signs: each arrives as it was, whatever tag it was quoted with.
  for (int i = 0; i < 30; ++i) {
    // The letter runs from a to y and then starts again, while the number keeps each value
    // distinct: i = 0 gives $a$x$0$ and i = 25 gives $a$x$25$.
    std::string const v = "$" + std::string(1, static_cast<char>('a' + i % 25)) + "$x$" + std::to_string(i) + "$";
    ASSERT_EQ(execute(stmt, "echo", {v.c_str(), "$", "$$", "\\", ";"}), "");
    Fetched one = fetchAll(stmt, 1);
    ASSERT_EQ(one.rows.size(), 1u);
    EXPECT_EQ(one.rows[0], (Row{v, "$", "$$", "\\", ";"}));
  }
}

// A run of a plan that fails leaves nothing to fetch, whatever the statement held from the run
// before: its result fully cached (drained by the second execution itself) or its cursor.
TEST(Prepared, AFailedRunEndsAtOnceAndAsksNothing) {
  for (bool const autoCommit : {true, false}) {
    SCOPED_TRACE(autoCommit ? "autocommit on" : "autocommit off");
    Session session(sharedSovan(), autoCommit);
    void* stmt = session.statement();
    tovoFetchRet* plan = tovo_prepare(stmt, "num", "SELECT $1::int AS n");
    ASSERT_TRUE(tovo_isSuccess(plan->errInfo));
    tovo_freeFetchRet(plan);
    // The row of this run is deliberately left unfetched, so the statement still holds a result
    // when the failing run starts.
    ASSERT_EQ(execute(stmt, "num", {"1"}), "");
    // outcome() puts the five-character SQLSTATE first; 22P02 is PostgreSQL's code for text that
    // is not valid for the type, here int.
    EXPECT_EQ(execute(stmt, "num", {"not a number"}).substr(0, 5), "22P02");
    // Counted after the failed run, so that only requests made by the fetches below could change
    // the numbers.
    int const fetchesBefore = session.log().count("Calling fetch RPC");
    int const executesBefore = session.log().count("Calling execute RPC");
    for (int i = 0; i < 2; ++i) {
      Fetched after = fetchOnce(stmt, 10);
      EXPECT_EQ(after.error, "");
      EXPECT_TRUE(after.rows.empty());
      EXPECT_TRUE(after.endOfData);
    }
    EXPECT_EQ(session.log().count("Calling fetch RPC"), fetchesBefore);
    EXPECT_EQ(session.log().count("Calling execute RPC"), executesBefore);
    // The error has aborted the open transaction block, and PostgreSQL refuses further queries in
    // it until it is rolled back. The plan outlasts the rollback, as the next execution shows.
    if (!autoCommit) run(stmt, "ROLLBACK");
    ASSERT_EQ(execute(stmt, "num", {"2"}), "");
    Fetched again = fetchAll(stmt, 10);
    ASSERT_EQ(again.rows.size(), 1u);
    // Only the new row may appear; a leftover "1" from the first run would make two rows.
    EXPECT_EQ(again.rows[0], (Row{"2"}));
  }
}

TEST(Prepared, AStatementThatIsNotAQueryDescribesNoRows) {
  Session session;
  void* stmt = session.statement();
  run(stmt, "CREATE TEMP TABLE notes (body text)");
  tovoFetchRet* plan = tovo_prepare(stmt, "add_note", "INSERT INTO notes VALUES ($1)");
  ASSERT_TRUE(tovo_isSuccess(plan->errInfo));
  EXPECT_FALSE(plan->endOfData);
  // Preparing yields a description only: no rows, and no end of data either.
  EXPECT_EQ(plan->results, nullptr);
  EXPECT_EQ(columnNames(plan->rowHeader), std::vector<std::string>{});
  tovo_freeFetchRet(plan);
  ASSERT_EQ(execute(stmt, "add_note", {"line 1\nline 2\ttab"}), "");
  // Reads the INSERT to its end before the same handle runs the SELECT.
  fetchAll(stmt, 1);
  run(stmt, "SELECT body FROM notes");
  EXPECT_EQ(fetchAll(stmt, 10).rows, (std::vector<Row>{Row{"line 1\nline 2\ttab"}}));
}

// With autocommit off the plan of a query is a cursor declaration: its parameters are those of
// the query all the same, and describing them leaves the transaction block usable.
TEST(Prepared, DescribeParametersGivesTheirCountAndTypes) {
  for (bool const autoCommit : {true, false}) {
    SCOPED_TRACE(autoCommit ? "autocommit on" : "autocommit off");
    Session session(sharedSovan(), autoCommit);
    void* stmt = session.statement();
    tovoFetchRet* plan = tovo_prepare(stmt, "sum", "SELECT $1::int4 + $2::int4 AS total, $3::text AS label");
    ASSERT_TRUE(tovo_isSuccess(plan->errInfo));
    tovo_freeFetchRet(plan);
    tovoParamDescription* desc = tovo_describeParameters(stmt, "sum");
    ASSERT_TRUE(tovo_isSuccess(desc->errInfo));
    // Must stop the test on a mismatch, because the lines below index params up to 2.
    ASSERT_EQ(desc->numParams, 3u);
    EXPECT_EQ(desc->params[0].paramType, 23u);  // int4
    EXPECT_EQ(desc->params[1].paramType, 23u);
    EXPECT_EQ(desc->params[2].paramType, 25u);  // text
    tovo_freeTovoParamDescription(desc);
    // Parameters travel as text and the server converts them: "2" and "3" add up to "5".
    ASSERT_EQ(execute(stmt, "sum", {"2", "3", "five"}), "");
    Fetched rows = fetchAll(stmt, 10);
    EXPECT_EQ(rows.error, "");
    EXPECT_EQ(rows.rows, (std::vector<Row>{Row{"5", "five"}}));

    // An unknown plan still yields a record, which carries the error and a count of zero and has
    // to be freed like any other.
    tovoParamDescription* missing = tovo_describeParameters(stmt, "no_such_plan");
    EXPECT_FALSE(tovo_isSuccess(missing->errInfo));
    EXPECT_EQ(missing->numParams, 0u);
    tovo_freeTovoParamDescription(missing);
  }
}

TEST(Prepared, WithAutocommitOffThePlanIsACursorAndTheRecordDescribesTheQuery) {
  Session session(sharedSovan(), false);
  void* stmt = session.statement();
  // The name is set before preparing because the plan itself declares the cursor under it.
  tovo_setCursorName(stmt, "pc");
  tovoFetchRet* plan = tovo_prepare(stmt, "series", "SELECT generate_series(1, $1::int) AS n");
  ASSERT_TRUE(tovo_isSuccess(plan->errInfo)) << plan->errInfo->errorMsg;
  EXPECT_EQ(columnNames(plan->rowHeader), (std::vector<std::string>{"n"}));
  tovo_freeFetchRet(plan);
  // The quote directly before SELECT makes this match only the caller's own query text, not a
  // cursor declaration wrapped around it.
  EXPECT_EQ(session.log().count("Preparing statement 'SELECT generate_series(1, $1::int) AS n'"), 1);

  ASSERT_EQ(execute(stmt, "series", {"5"}), "");
  Fetched rows = fetchAll(stmt, 2);
  EXPECT_EQ(rows.error, "");
  EXPECT_EQ(rows.rows, (std::vector<Row>{Row{"1"}, Row{"2"}, Row{"3"}, Row{"4"}, Row{"5"}}));
  // Five rows in batches of two take four requests, returning 2, 2, 1 and 0 rows: a short batch is
  // not taken for the end, only an empty one is.
  EXPECT_EQ(session.log().count("FETCH 2 FROM pc"), 4);
  run(stmt, "COMMIT");
}

// The refusal comes from tovo_prepare, before any execution, with the same SQLSTATE that
// tovo_executeDirect gives for such a query.
TEST(Prepared, ForUpdateWithAutocommitOnIsRefused) {
  Session session;
  void* stmt = session.statement();
  tovoFetchRet* plan = tovo_prepare(stmt, "lock", "SELECT 1 FOR UPDATE");
  EXPECT_STREQ(plan->errInfo->sqlStateCode, "26000");
  tovo_freeFetchRet(plan);
}

}  // namespace
}  // namespace e2e
