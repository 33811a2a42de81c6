// Answers of the sovan that do not fit (cut, malformed, spoilt row data) met by a driver's whole
// calling order through libtovo.so: every call answers with a record, a spoilt answer surfaces
// as a failure of some call, and rows are either whole and right or a failure says they are not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "tovo/tovo.h"

namespace e2e {
namespace {

// What the calls of one run reported; failures counts every call that did not succeed.
struct CallLog {
  std::string trace;
  int failures = 0;
  void note(char const* call, std::string const& outcome) {
    trace += std::string(call) + "[" + outcome + "] ";
    if (!outcome.empty()) ++failures;
  }
};

std::string errorOf(tovoErrorInfo const* err) {
  if (err == nullptr) return "null record";
  return err->sqlStateCode[0] == '\0' ? "" : std::string(err->sqlStateCode) + " " + err->errorMsg;
}

// Reads a result to its end and checks that what was read is all of expected, unless a failure
// was reported.
void readAll(CallLog& run, void* stmt, int numRows, std::vector<Row> const& expected) {
  Fetched f = fetchAll(stmt, numRows);
  run.note("fetch", f.error);
  if (f.error.empty()) {
    EXPECT_TRUE(f.endOfData) << run.trace;
    EXPECT_EQ(f.rows, expected) << run.trace;
  }
}

void driverRun(SovanProcess& sovan, bool autoCommit, CallLog& run) {
  PgSettings const& pg = pgSettings();
  void* conn = tovo_getConnectionContext();
  run.note("authenticate", outcome(tovo_authenticate(conn, "127.0.0.1", sovan.port(), pg.database.c_str(),
                                                       pg.user.c_str(), pg.password.c_str())));
  tovoConnectionAttrs* attrs = tovo_defaultConnectionAttributes();
  attrs->autoCommit = autoCommit;
  run.note("attributes", outcome(tovo_setConnectionAttributes(conn, attrs)));
  tovo_freeTovoConnectionAttrs(attrs);
  tovoSystemInfo* info = tovo_getSystemInfo(conn);
  ASSERT_NE(info, nullptr);
  run.note("systemInfo", outcome(info->errInfo));
  tovo_freeTovoSystemInfo(info);

  void* stmt = tovo_getStatementContext(conn);
  ASSERT_NE(stmt, nullptr);
  std::string const executed = outcome(tovo_executeDirect(stmt, "SELECT generate_series(1, 2500)"));
  run.note("executeDirect", executed);
  if (executed.empty()) readAll(run, stmt, 1200, numbers(1, 2500));

  tovoFetchRet* plan = tovo_prepare(stmt, "hostile_plan", "SELECT generate_series(1, $1::int) AS n");
  ASSERT_NE(plan, nullptr);
  std::string const prepared = errorOf(plan->errInfo);
  run.note("prepare", prepared);
  if (prepared.empty()) {
    EXPECT_EQ(columnNames(plan->rowHeader), (std::vector<std::string>{"n"})) << run.trace;
  }
  tovo_freeFetchRet(plan);
  tovoParamDescription* desc = tovo_describeParameters(stmt, "hostile_plan");
  ASSERT_NE(desc, nullptr);
  std::string const described = errorOf(desc->errInfo);
  run.note("describeParameters", described);
  if (!described.empty()) {
    EXPECT_EQ(desc->numParams, 0u);
    EXPECT_EQ(desc->params, nullptr);
  }
  tovo_freeTovoParamDescription(desc);
  string_vector* params = string_vector_create(1);
  char seven[] = "7";
  string_vector_push(params, seven);
  std::string const ran = outcome(tovo_execute(stmt, "hostile_plan", params));
  string_vector_free(params);
  run.note("execute", ran);
  if (ran.empty()) readAll(run, stmt, 3, numbers(1, 7));

  std::string const catalogs = outcome(tovo_catalogs(stmt, nullptr));
  run.note("catalogs", catalogs);
  if (catalogs.empty()) {
    Fetched f = fetchAll(stmt, 10);
    run.note("fetch", f.error);
    if (f.error.empty()) {
      ASSERT_EQ(f.rows.size(), 1u) << run.trace;
      EXPECT_EQ(f.rows[0].at(0), Value(pg.database)) << run.trace;
    }
  }
  std::string const types = outcome(tovo_dataTypes(stmt));
  run.note("dataTypes", types);
  if (types.empty()) {
    Fetched f = fetchAll(stmt, 50);
    run.note("fetch", f.error);
    if (f.error.empty()) {
      EXPECT_FALSE(f.rows.empty()) << run.trace;
    }
  }
  if (!autoCommit) outcome(tovo_executeDirect(stmt, "COMMIT"));
  tovo_deleteStatementContext(stmt);
  tovo_disconnect(conn);
}

TEST(HostileAnswers, EverySpoiltAnswerSurfacesAsAFailureAndNoRowIsWrong) {
  std::vector<std::string> switches;
  for (char const* method : {"authenticate", "connectionAttrs", "systemInfo", "execute", "fetch", "prepare",
                             "describeParameters", "catalogs", "dataTypes"}) {
    for (char const* kind : {"message", "response-size", "http"}) {
      switches.push_back(std::string("--malformed=") + method + ":" + kind + ":1");
    }
    switches.push_back(std::string("--drop=") + method + ":60:1");
  }
  for (char const* kind : {"length-past-end", "negative-length", "cut-short"}) {
    switches.push_back(std::string("--bad-rows=") + kind + ":1");
  }
  switches.push_back("--bad-rows=cut-short");
  for (std::string const& option : switches) {
    for (bool const autoCommit : {true, false}) {
      SCOPED_TRACE(option + (autoCommit ? ", autocommit on" : ", autocommit off"));
      SovanProcess sovan({option});
      CallLog run;
      driverRun(sovan, autoCommit, run);
      EXPECT_GT(run.failures, 0) << "a spoilt answer went unnoticed: " << run.trace;
    }
  }
}

// The same calling order against a sovan whose answers all fit: nothing fails.
TEST(HostileAnswers, WithoutFaultsTheSameCallsAllSucceed) {
  for (bool const autoCommit : {true, false}) {
    SCOPED_TRACE(autoCommit ? "autocommit on" : "autocommit off");
    CallLog run;
    driverRun(sharedSovan(), autoCommit, run);
    EXPECT_EQ(run.failures, 0) << run.trace;
  }
}

}  // namespace
}  // namespace e2e
