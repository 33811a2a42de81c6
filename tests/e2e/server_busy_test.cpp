// A sovan that answers "Server busy": the execution is cancelled locally and run again until it
// is accepted.
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e_support.h"
#include "tovo/tovo.h"

namespace e2e {
namespace {

constexpr char kRetryLine[] = "Retrying execute query on Server busy after cancelling the query";

TEST(ServerBusy, DirectExecutionIsRetriedUntilAccepted) {
  SovanProcess busy({"--busy-executes=2"});
  Session session(busy);
  void* stmt = session.statement();
  int const executesBefore = session.log().count("Calling execute RPC");
  EXPECT_EQ(outcome(tovo_executeDirect(stmt, "SELECT 42 AS answer")), "");
  EXPECT_EQ(session.log().count(kRetryLine), 2);
  EXPECT_EQ(session.log().count("Calling execute RPC") - executesBefore, 3);
  Fetched rows = fetchAll(stmt, 10);
  EXPECT_EQ(rows.error, "");
  EXPECT_EQ(rows.rows, (std::vector<Row>{Row{"42"}}));
}

TEST(ServerBusy, PlanExecutionIsRetried) {
  SovanProcess busy({"--busy-executes=2"});
  Session session(busy);
  void* stmt = session.statement();
  // Not a query: prepared without a description, so nothing is busy yet.
  tovoFetchRet* values = tovo_prepare(stmt, "twice", "VALUES ($1::int * 2)");
  ASSERT_TRUE(tovo_isSuccess(values->errInfo)) << values->errInfo->errorMsg;
  tovo_freeFetchRet(values);
  EXPECT_EQ(session.log().count(kRetryLine), 0);
  // The plan's execution: busy twice.
  string_vector* params = string_vector_create(1);
  char value[] = "21";
  string_vector_push(params, value);
  EXPECT_EQ(outcome(tovo_execute(stmt, "twice", params)), "");
  string_vector_free(params);
  EXPECT_EQ(session.log().count(kRetryLine), 2);
  EXPECT_EQ(fetchAll(stmt, 10).rows, (std::vector<Row>{Row{"42"}}));
}

TEST(ServerBusy, PlanDescriptionIsRetried) {
  SovanProcess busy({"--busy-executes=2"});
  Session session(busy);
  void* stmt = session.statement();
  // A query's description is a metadata-only execution.
  tovoFetchRet* plan = tovo_prepare(stmt, "doubled", "SELECT $1::int * 2 AS doubled");
  ASSERT_TRUE(tovo_isSuccess(plan->errInfo)) << plan->errInfo->errorMsg;
  EXPECT_EQ(columnNames(plan->rowHeader), (std::vector<std::string>{"doubled"}));
  tovo_freeFetchRet(plan);
  EXPECT_EQ(session.log().count(kRetryLine), 2);
}

}  // namespace
}  // namespace e2e
