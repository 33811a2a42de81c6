// Connections through the exported functions of libtovo.so against the loopback sovan.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "e2e/e2e_support.h"
#include "tovo/tovo.h"

namespace e2e {
namespace {

// Stores a number in an enumeration field as a C driver may, whatever the enumeration holds.
template <class Enum>
void storeRaw(Enum& field, int32_t value) {
  // The copy writes four bytes whatever Enum is, so it suits only enumerations stored in four
  // bytes; a narrower field would have its neighbours overwritten. It also avoids a cast, which is
  // undefined for a value outside the range of an enumeration without a fixed underlying type.
  std::memcpy(&field, &value, sizeof value);
}

// Takes one handle from creation to disconnect in the order a driver would. ASSERT is used where a
// later line could not go on without the result, EXPECT elsewhere.
TEST(Connection, TheWholeCallingOrderOfADriver) {
  PgSettings const& pg = pgSettings();
  LogCapture log;
  void* conn = tovo_getConnectionContext();
  ASSERT_NE(conn, nullptr);
  // The logger is registered before authentication, so the login message counted below is
  // captured. The library is given the address of a local, which therefore has to live until the
  // disconnect at the end.
  tovo_registerLogger(conn, &log, &LogCapture::record);
  tovoConnectionParams params{};
  tovo_setConnectionParameters(conn, &params);
  ASSERT_EQ(outcome(tovo_authenticate(conn, "127.0.0.1", sharedSovan().port(), pg.database.c_str(),
                                      pg.user.c_str(), pg.password.c_str())),
            "");
  EXPECT_EQ(log.count("Successfully authenticated"), 1);

  tovoConnectionAttrs* attrs = tovo_defaultConnectionAttributes();
  EXPECT_EQ(outcome(tovo_setConnectionAttributes(conn, attrs)), "");
  tovo_freeTovoConnectionAttrs(attrs);

  tovoSystemInfo* info = tovo_getSystemInfo(conn);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(outcome(info->errInfo), "");
  ASSERT_NE(info->databaseName, nullptr);
  ASSERT_NE(info->databaseVersion, nullptr);
  EXPECT_NE(std::string(info->databaseVersion), "");
  tovo_freeTovoSystemInfo(info);

  // FS_LAST is no feature at all: never reported as supported.
  EXPECT_NE(tovo_isFeatureSupportedByBothEndpoints(conn, FS_LAST), FEATURE_EXISTS);

  void* stmt = tovo_getStatementContext(conn);
  ASSERT_NE(stmt, nullptr);
  run(stmt, "CREATE TEMP TABLE calling_order (id int PRIMARY KEY, name text)");
  EXPECT_TRUE(fetchAll(stmt, 10).endOfData);

  // Parameter values travel as strings: the cast turns the text "1" into an int, and PostgreSQL
  // takes the type of $2 from the column. Both placeholders count, hence the two parameters
  // expected below.
  tovoFetchRet* prepared = tovo_prepare(stmt, "ins", "INSERT INTO calling_order VALUES ($1::int, $2)");
  EXPECT_TRUE(tovo_isSuccess(prepared->errInfo));
  tovo_freeFetchRet(prepared);
  tovoParamDescription* desc = tovo_describeParameters(stmt, "ins");
  EXPECT_TRUE(tovo_isSuccess(desc->errInfo));
  EXPECT_EQ(desc->numParams, 2u);
  tovo_freeTovoParamDescription(desc);
  string_vector* values = string_vector_create(2);
  char one[] = "1", name[] = "first";
  string_vector_push(values, one);
  string_vector_push(values, name);
  EXPECT_EQ(outcome(tovo_execute(stmt, "ins", values)), "");
  string_vector_free(values);
  EXPECT_TRUE(fetchAll(stmt, 10).endOfData);

  run(stmt, "SELECT id, name FROM calling_order");
  Fetched rows = fetchAll(stmt, 100);
  EXPECT_EQ(rows.error, "");
  EXPECT_EQ(rows.columns, (std::vector<std::string>{"id", "name"}));
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.rows[0], (Row{"1", "first"}));
  // Closing and cancelling come after the rows were fetched, and both still have to report
  // success.
  EXPECT_EQ(outcome(tovo_closeCursor(stmt)), "");
  EXPECT_EQ(outcome(tovo_cancelQuery(stmt)), "");
  // The table types arrive as rows on the same statement and are fetched like those of a query.
  EXPECT_EQ(outcome(tovo_tableTypes(stmt)), "");
  EXPECT_FALSE(fetchAll(stmt, 100).rows.empty());
  tovo_deleteStatementContext(stmt);
  tovo_disconnect(conn);
}

TEST(Connection, AWrongPasswordIsRefusedAndTheHandleStaysUsable) {
  PgSettings const& pg = pgSettings();
  void* conn = tovo_getConnectionContext();
  std::string const refused = outcome(
      tovo_authenticate(conn, "127.0.0.1", sharedSovan().port(), pg.database.c_str(), pg.user.c_str(), "wrong"));
  EXPECT_NE(refused, "");
  // The refusal has to be a proper answer, not the library's catch-all message for internal
  // errors.
  EXPECT_EQ(refused.find("An internal error has occurred."), std::string::npos) << refused;
  // The same handle is used again without creating a new one: a failed login must not spoil it.
  EXPECT_EQ(outcome(tovo_authenticate(conn, "127.0.0.1", sharedSovan().port(), pg.database.c_str(), pg.user.c_str(),
                                      pg.password.c_str())),
            "");
  tovo_disconnect(conn);
}

// The port is taken as its low 16 bits: 65536 above the sovan's port reaches the sovan.
TEST(Connection, ThePortIsTakenAsItsLow16Bits) {
  // With a sovan on port 40000 the call passes 105536, whose low 16 bits are 40000 again.
  PgSettings const& pg = pgSettings();
  void* conn = tovo_getConnectionContext();
  EXPECT_EQ(outcome(tovo_authenticate(conn, "127.0.0.1", sharedSovan().port() + 65536, pg.database.c_str(),
                                      pg.user.c_str(), pg.password.c_str())),
            "");
  tovo_disconnect(conn);
}

// The autocommit mode of the handle follows the attributes sent, also when the sovan refuses
// them: a query then goes through a cursor declaration.
TEST(Connection, RefusedAttributesStillSetTheAutocommitModeOfTheHandle) {
  Session session;
  tovoConnectionAttrs* attrs = tovo_defaultConnectionAttributes();
  attrs->autoCommit = false;
  // A catalog that does not exist makes the sovan refuse the attributes, while autoCommit = false
  // is sent along with it.
  attrs->currentCatalog = strdup("no_such_catalog_e2e");
  EXPECT_NE(outcome(tovo_setConnectionAttributes(session.conn(), attrs)), "");
  tovo_freeTovoConnectionAttrs(attrs);
  void* stmt = session.statement();
  int const declaresBefore = session.log().count("DECLARE");
  // The result of the query is ignored on purpose; only the logged cursor declaration matters
  // here.
  outcome(tovo_executeDirect(stmt, "SELECT 1"));
  EXPECT_EQ(session.log().count("DECLARE"), declaresBefore + 1);
}

TEST(Connection, NoServerAtTheAddressIsAConnectionError) {
  void* conn = tovo_getConnectionContext();
  // Port 1 on the loopback address is expected to have no listener, so the database, user and
  // password play no part. The first five characters of the outcome are the SQLSTATE, and 08006 is
  // a connection failure.
  std::string const failure = outcome(tovo_authenticate(conn, "127.0.0.1", 1, "db", "user", "pw"));
  EXPECT_EQ(failure.substr(0, 5), "08006") << failure;
  tovo_disconnect(conn);
}

TEST(Connection, AttributesOutOfRangeAreRefusedBeforeAnythingIsSent) {
  Session session;
  void* stmt = session.statement();
  int const sentBefore = session.log().count("Calling connectionAttrs RPC");
  tovoConnectionAttrs* attrs = tovo_defaultConnectionAttributes();
  // Autocommit is switched off together with the invalid value. Had the handle taken it over
  // before the range check, the query at the end would be logged with a DECLARE.
  attrs->autoCommit = false;
  storeRaw(attrs->accessMode, 7);
  EXPECT_EQ(outcome(tovo_setConnectionAttributes(session.conn(), attrs)), "22023 Invalid access mode");
  // The access mode is made valid again, so that the isolation level is the only thing left to
  // refuse.
  attrs->accessMode = READ_ONLY;
  storeRaw(attrs->transactionIsolation, -1);
  EXPECT_EQ(outcome(tovo_setConnectionAttributes(session.conn(), attrs)), "22023 Invalid transaction isolation level");
  tovo_freeTovoConnectionAttrs(attrs);
  // An unchanged count of RPC log lines shows that both refusals came from the library itself.
  EXPECT_EQ(session.log().count("Calling connectionAttrs RPC"), sentBefore);
  // Autocommit is still on: a query is not wrapped in a cursor.
  run(stmt, "SELECT 1");
  EXPECT_EQ(session.log().count("DECLARE"), 0);
  EXPECT_EQ(fetchAll(stmt, 10).rows.size(), 1u);
}

TEST(Connection, TheTransactionStateFollowsTheCommandStatus) {
  Session session;
  void* stmt = session.statement();
  EXPECT_FALSE(tovo_inTransaction(stmt));
  run(stmt, "BEGIN");
  EXPECT_EQ(fetchAll(stmt, 1).commandStatus, "BEGIN");
  EXPECT_TRUE(tovo_inTransaction(stmt));
  run(stmt, "COMMIT");
  // The COMMIT result is fetched before the state is checked, because the state follows the
  // command status that comes with it.
  fetchAll(stmt, 1);
  EXPECT_FALSE(tovo_inTransaction(stmt));
}

TEST(Connection, ASecondAuthenticateResetsTheStatementsOfTheOldConnection) {
  PgSettings const& pg = pgSettings();
  Session session;
  void* stmt = session.statement();
  // None of the five rows is fetched, so a result is still pending when the handle authenticates
  // again.
  run(stmt, "SELECT generate_series(1, 5)");
  ASSERT_EQ(outcome(tovo_authenticate(session.conn(), "127.0.0.1", sharedSovan().port(), pg.database.c_str(),
                                      pg.user.c_str(), pg.password.c_str())),
            "");
  // The old result went with the old connection; nothing of it is served.
  Fetched after = fetchOnce(stmt, 10);
  EXPECT_TRUE(after.rows.empty());
  // The statement context itself survives the change of connection and runs on the new one.
  run(stmt, "SELECT 'fresh'");
  Fetched fresh = fetchAll(stmt, 10);
  ASSERT_EQ(fresh.rows.size(), 1u);
  EXPECT_EQ(fresh.rows[0], (Row{"fresh"}));
}

TEST(Connection, StatementsLeftAtDisconnectAnswerInsteadOfTouchingFreedMemory) {
  PgSettings const& pg = pgSettings();
  void* conn = tovo_getConnectionContext();
  ASSERT_EQ(outcome(tovo_authenticate(conn, "127.0.0.1", sharedSovan().port(), pg.database.c_str(), pg.user.c_str(),
                                      pg.password.c_str())),
            "");
  void* stmt = tovo_getStatementContext(conn);
  run(stmt, "SELECT generate_series(1, 3)");
  // Two of the three rows are taken before the disconnect, and the record is held beyond it.
  tovoFetchRet* kept = tovo_fetch(stmt, 2);
  tovo_disconnect(conn);
  EXPECT_EQ(outcome(tovo_executeDirect(stmt, "SELECT 1")), "08006 Connection not initialized");
  Fetched f = fetchOnce(stmt, 1);
  EXPECT_EQ(f.error, "08006 Connection not initialized");
  // A statement left over at disconnect still has to be deleted by its own call.
  tovo_deleteStatementContext(stmt);
  // Rows handed out before stay readable until their record is freed.
  ASSERT_EQ(string_vector_size(kept->results), 2u);
  // Index 1 is the second row, and the series starts at 1, so its value is "2".
  EXPECT_EQ(decodeRow(string_vector_get(kept->results, 1)), (Row{"2"}));
  tovo_freeFetchRet(kept);
}

TEST(Connection, LoggedStatementTextsHaveTheirPasswordsMasked) {
  Session session;
  void* stmt = session.statement();
  // The role does not exist, so the statement fails and changes no password, yet its text is
  // logged.
  std::string const failure = outcome(tovo_executeDirect(stmt, "ALTER USER no_such_role_e2e PASSWORD 'sekrit-e2e'"));
  EXPECT_NE(failure, "");
  tovoFetchRet* prepared = tovo_prepare(stmt, "pw", "ALTER USER no_such_role_e2e PASSWORD 'sekrit-e2e-2'");
  tovo_freeFetchRet(prepared);
  // This shows that the statement was logged at all; without it, finding no password below would
  // prove nothing.
  EXPECT_GE(session.log().count("Executing statement 'ALTER USER no_such_role_e2e PASSWORD"), 1);
  // Both passwords begin with "sekrit", so one search covers the direct and the prepared statement
  // in every captured line.
  EXPECT_EQ(session.log().count("sekrit"), 0);
}

}  // namespace
}  // namespace e2e
