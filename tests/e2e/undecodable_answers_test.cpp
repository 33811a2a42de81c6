// An answer that arrives whole but cannot be decoded (its header length points past the body,
// its responseSize disagrees with the body, or an Ok answer carries no message bytes) is a broken
// connection for every kind of call through the C interface: "Database connection broken" with
// "08006", the class by which a driver knows to connect again, and the RPC client's reason in
// the log at TOVOLOG_ERROR.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "e2e/e2e_support.h"
#include "tovo/tovo.h"

namespace e2e {
namespace {

std::string errorOf(tovoErrorInfo* err) {
  if (err == nullptr) return "null record";
  return tovo_isSuccess(err) ? "" : std::string(err->sqlStateCode) + " " + err->errorMsg;
}

// tovo_prepare of a plan with one parameter (a prepare call, then an execute call that describes
// it): the outcome of its record.
std::string preparePlan(void* stmt) {
  tovoFetchRet* plan = tovo_prepare(stmt, "undecodable", "SELECT $1::int");
  std::string const error = errorOf(plan->errInfo);
  tovo_freeFetchRet(plan);
  return error;
}

// One call whose answer is spoilt, after the calls that lead up to it (which must succeed).
struct Call {
  char const* method;  // the sovan's name of the RPC method whose first answer is spoilt
  char const* name;
  std::function<std::string(void* conn, void* stmt)> run;
};

Call const kCalls[] = {
    {"authenticate", "tovo_authenticate", nullptr},
    {"execute", "tovo_executeDirect", [](void*, void* stmt) { return outcome(tovo_executeDirect(stmt, "SELECT 1")); }},
    {"fetch", "tovo_fetch",
     [](void*, void* stmt) {
       EXPECT_EQ(outcome(tovo_executeDirect(stmt, "SELECT 1")), "");
       return fetchOnce(stmt, 10).error;
     }},
    {"prepare", "tovo_prepare", [](void*, void* stmt) { return preparePlan(stmt); }},
    // The description of a fresh plan is an execute call that only describes.
    {"execute", "tovo_prepare (its description)", [](void*, void* stmt) { return preparePlan(stmt); }},
    {"describeParameters", "tovo_describeParameters",
     [](void*, void* stmt) {
       EXPECT_EQ(preparePlan(stmt), "");
       tovoParamDescription* description = tovo_describeParameters(stmt, "undecodable");
       std::string const error = errorOf(description->errInfo);
       tovo_freeTovoParamDescription(description);
       return error;
     }},
    {"catalogs", "tovo_catalogs", [](void*, void* stmt) { return outcome(tovo_catalogs(stmt, nullptr)); }},
    {"systemInfo", "tovo_getSystemInfo",
     [](void* conn, void*) {
       tovoSystemInfo* info = tovo_getSystemInfo(conn);
       std::string const error = outcome(info->errInfo);  // the record is released on its own
       tovo_freeTovoSystemInfo(info);
       return error;
     }},
};

TEST(UndecodableAnswers, EachIsABrokenConnectionWithTheReasonInTheLog) {
  struct Kind {
    char const* fault;
    char const* reason;  // the start of the RPC client's reason
  };
  Kind const kinds[] = {
      {"header-length", "Incompatible header and rpc buffer sizes - headerSize: "},
      {"response-size", "Incompatible response size in header - responseSize: "},
      {"empty-message", "Unable to deSerialize the response protomsg"},
  };
  PgSettings const& pg = pgSettings();
  for (Kind const& kind : kinds) {
    for (Call const& call : kCalls) {
      SCOPED_TRACE(std::string(kind.fault) + " answer to " + call.name);
      SovanProcess sovan({std::string("--malformed=") + call.method + ":" + kind.fault + ":1"});
      LogCapture log;
      void* conn = tovo_getConnectionContext();
      tovo_registerLogger(conn, &log, &LogCapture::record);
      std::string const authenticated = outcome(
          tovo_authenticate(conn, "127.0.0.1", sovan.port(), pg.database.c_str(), pg.user.c_str(), pg.password.c_str()));
      std::string result = authenticated;
      if (call.run != nullptr) {
        ASSERT_EQ(authenticated, "");
        void* stmt = tovo_getStatementContext(conn);
        result = call.run(conn, stmt);
        tovo_deleteStatementContext(stmt);
      }
      EXPECT_EQ(result, "08006 Database connection broken");
      EXPECT_TRUE(log.has(TOVOLOG_ERROR, std::string(call.method) + " RPC returned Transport/Timeout error"));
      EXPECT_TRUE(log.has(TOVOLOG_ERROR, std::string(call.method) + " RPC failed: " + kind.reason));
      tovo_disconnect(conn);
    }
  }
}

}  // namespace
}  // namespace e2e
