// The catalog exports on a statement whose connection never reached a server.
#include <gtest/gtest.h>

#include <functional>

#include "capi/connection_context.h"
#include "capi/statement_context.h"
#include "tovo/tovo.h"

namespace vorel::tovo {
namespace {

TEST(CatalogExports, WithoutConnectionObjectTheStatementIsResetAndNothingIsSent) {
  char const* const kMsg = "Connection not initialized";
  void* conn = tovo_getConnectionContext();
  void* handle = tovo_getStatementContext(conn);
  auto* stmt = static_cast<StatementContext*>(handle);
  std::function<tovoErrorInfo*()> const catalogCalls[] = {
      [&] { return tovo_catalogs(handle, nullptr); },
      [&] { return tovo_schemas(handle, "", ""); },
      [&] { return tovo_relations(handle, "", "", "", ALL); },
      [&] { return tovo_columns(handle, "", "", "", ""); },
      [&] { return tovo_primaryKeys(handle, "", "", "", ""); },
      [&] { return tovo_indexes(handle, "", "", ""); },
      [&] { return tovo_procedures(handle, "", "", ""); },
      [&] { return tovo_procedureColumns(handle, "", "", "", ""); },
      [&] { return tovo_columnPrivileges(handle, "", "", "", ""); },
      [&] { return tovo_relationPrivileges(handle, nullptr, nullptr, nullptr); },
      [&] { return tovo_tableTypes(handle); },
      [&] { return tovo_dataTypes(handle); },
  };
  for (auto const& call : catalogCalls) {
    stmt->execStateIs(STMT_STATE_FETCHDONE);
    tovoErrorInfo* err = call();
    EXPECT_STREQ(err->sqlStateCode, "08006");
    EXPECT_STREQ(err->errorMsg, kMsg);
    tovo_freeErrorInfo(err);
    EXPECT_EQ(stmt->execState(), STMT_STATE_INIT);  // reset before the connection is looked at
  }
  tovo_deleteStatementContext(handle);
  tovo_disconnect(conn);
}

TEST(CatalogExports, ANullStatementHandleIsAnswered) {
  tovoErrorInfo* err = tovo_dataTypes(nullptr);
  EXPECT_STREQ(err->sqlStateCode, "08006");
  tovo_freeErrorInfo(err);
}

}  // namespace
}  // namespace vorel::tovo
