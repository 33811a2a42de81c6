// The connection exports on handles that never reach a server: caller mistakes and handles
// without a connection object are answered with records, never with an abort.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capi/connection_context.h"
#include "capi/statement_context.h"
#include "tovo/tovo.h"

namespace vorel::tovo {
namespace {

void expectConnectionNotInitialized(tovoErrorInfo* err) {
  ASSERT_NE(err, nullptr);
  EXPECT_STREQ(err->errorMsg, "Connection not initialized");
  EXPECT_STREQ(err->sqlStateCode, "08006");
  EXPECT_STREQ(err->severity, "");
  EXPECT_STREQ(err->detail, "");
  tovo_freeErrorInfo(err);
}

struct Lines {
  std::vector<std::string> lines;
  static void record(void* handle, TovoLogLevel, char const*, char const*, int, char const* message) {
    static_cast<Lines*>(handle)->lines.push_back(message);
  }
};

TEST(ConnectionExports, NullHandlesGetTheErrorRecordOrANeutralAnswer) {
  expectConnectionNotInitialized(tovo_authenticate(nullptr, "127.0.0.1", 5433, "db", "u", "p"));
  tovoConnectionAttrs* attrs = tovo_defaultConnectionAttributes();
  expectConnectionNotInitialized(tovo_setConnectionAttributes(nullptr, attrs));
  tovo_freeTovoConnectionAttrs(attrs);
  tovoSystemInfo* info = tovo_getSystemInfo(nullptr);
  EXPECT_EQ(info->databaseName, nullptr);
  EXPECT_EQ(info->databaseVersion, nullptr);
  expectConnectionNotInitialized(info->errInfo);
  tovo_freeTovoSystemInfo(info);
  EXPECT_EQ(tovo_isFeatureSupportedByBothEndpoints(nullptr, NODE_INFO), FEATURE_UNKNOWN);
  EXPECT_FALSE(tovo_inTransaction(nullptr));
  EXPECT_EQ(tovo_getStatementContext(nullptr), nullptr);
  tovo_registerLogger(nullptr, nullptr, nullptr);
  tovo_setConnectionParameters(nullptr, nullptr);
  tovo_disconnect(nullptr);
}

TEST(ConnectionExports, AHandleNeverAuthenticatedSendsNothingAndKeepsItsSettings) {
  void* handle = tovo_getConnectionContext();
  auto* conn = static_cast<ConnectionContext*>(handle);
  EXPECT_EQ(conn->tovoInterface(), nullptr);
  EXPECT_TRUE(conn->autoCommitMode());

  tovoConnectionAttrs* attrs = tovo_defaultConnectionAttributes();
  attrs->autoCommit = false;
  expectConnectionNotInitialized(tovo_setConnectionAttributes(handle, attrs));
  EXPECT_TRUE(conn->autoCommitMode());
  tovo_freeTovoConnectionAttrs(attrs);

  tovoSystemInfo* info = tovo_getSystemInfo(handle);
  EXPECT_EQ(info->databaseName, nullptr);
  expectConnectionNotInitialized(info->errInfo);
  tovo_freeTovoSystemInfo(info);
  EXPECT_EQ(tovo_isFeatureSupportedByBothEndpoints(handle, FS_LAST), FEATURE_UNKNOWN);
  tovo_disconnect(handle);
}

TEST(ConnectionExports, AnEmptyUserIsRefusedBeforeAConnectionObjectIsMade) {
  void* handle = tovo_getConnectionContext();
  for (char const* user : {static_cast<char const*>(nullptr), ""}) {
    tovoErrorInfo* err = tovo_authenticate(handle, "127.0.0.1", 1, "db", user, "secret");
    EXPECT_STREQ(err->errorMsg, "Invalid username");
    EXPECT_STREQ(err->sqlStateCode, "08004");
    tovo_freeErrorInfo(err);
    EXPECT_EQ(static_cast<ConnectionContext*>(handle)->tovoInterface(), nullptr);
  }
  tovo_disconnect(handle);
}

TEST(ConnectionExports, WithSingleSignOnAnEmptyUserGoesToTheServer) {
  void* handle = tovo_getConnectionContext();
  tovoConnectionParams params{};
  params.ssoEnabled = true;
  tovo_setConnectionParameters(handle, &params);
  // Port 1 on the loopback address refuses the connection: the error is the connection's.
  tovoErrorInfo* err = tovo_authenticate(handle, "127.0.0.1", 1, "db", "", "");
  EXPECT_STREQ(err->sqlStateCode, "08006");
  EXPECT_NE(static_cast<ConnectionContext*>(handle)->tovoInterface(), nullptr);
  tovo_freeErrorInfo(err);
  tovo_disconnect(handle);
}

TEST(ConnectionExports, ParametersAreLoggedThroughTheRegisteredLogger) {
  Lines log;
  void* handle = tovo_getConnectionContext();
  tovo_registerLogger(handle, &log, &Lines::record);
  char pem[] = "ssl_filetype_pem";
  tovoConnectionParams params{};
  params.sslEnabled = true;
  params.sslCertFileType = pem;
  params.tokenAuthEnabled = true;
  tovo_setConnectionParameters(handle, &params);
  ASSERT_EQ(log.lines.size(), 3u);
  EXPECT_EQ(log.lines[0], "sslEnabled : 1, ssoEnabled : 0");
  EXPECT_EQ(log.lines[1],
            "sslCertFileType: ssl_filetype_pem, sslEncrptyReads: 0 sslAllowSelfSignedPeer: 0, sslPrivateKeyPath: "
            "<null> sslCertificatePath: <null>, sslTrustedCAPathDir: <null> sslTrustedCAFileName: <null>");
  EXPECT_EQ(log.lines[2], "Token based authentication flag: 1");
  EXPECT_TRUE(static_cast<ConnectionContext*>(handle)->isAutoAuthenticateEnabled());
  tovo_disconnect(handle);
}

TEST(ConnectionExports, StatementsLeftAtDisconnectAreDetachedNotDangling) {
  void* handle = tovo_getConnectionContext();
  void* stmt = tovo_getStatementContext(handle);
  void* other = tovo_getStatementContext(handle);
  tovo_deleteStatementContext(other);
  tovo_disconnect(handle);  // stmt is still registered

  EXPECT_EQ(static_cast<StatementContext*>(stmt)->connectionContext(), nullptr);
  expectConnectionNotInitialized(tovo_executeDirect(stmt, "SELECT 1"));
  expectConnectionNotInitialized(tovo_closeCursor(stmt));
  expectConnectionNotInitialized(tovo_cancelQuery(stmt));
  expectConnectionNotInitialized(tovo_catalogs(stmt, nullptr));
  tovoFetchRet* ret = tovo_fetch(stmt, 10);
  expectConnectionNotInitialized(ret->errInfo);
  ret->errInfo = nullptr;
  tovo_freeFetchRet(ret);
  EXPECT_FALSE(tovo_inTransaction(stmt));
  tovo_setCursorName(stmt, "c1");
  tovo_deleteStatementContext(stmt);
}

}  // namespace
}  // namespace vorel::tovo
