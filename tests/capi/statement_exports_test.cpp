// The statement and catalog exports on statements whose connection never reached a server: what
// is refused before anything is sent, and how a handle without connection object answers.
#include <gtest/gtest.h>

#include <string>

#include "capi/connection_context.h"
#include "capi/statement_context.h"
#include "tovo/tovo.h"

namespace vorel::tovo {
namespace {

// Takes over err and frees it, so a call's result can be passed in directly. On null, ASSERT_NE
// leaves this helper but not the calling test. Without a message only the state code is compared.
void expectError(tovoErrorInfo* err, char const* sqlState, char const* message = nullptr) {
  ASSERT_NE(err, nullptr);
  EXPECT_STREQ(err->sqlStateCode, sqlState);
  if (message != nullptr) {
    EXPECT_STREQ(err->errorMsg, message);
  }
  tovo_freeErrorInfo(err);
}

void expectFetchError(tovoFetchRet* ret, char const* sqlState, char const* message = nullptr) {
  ASSERT_NE(ret, nullptr);
  EXPECT_EQ(ret->results, nullptr);
  expectError(ret->errInfo, sqlState, message);
  // expectError has freed this record; the pointer is cleared so that tovo_freeFetchRet does not
  // free it again.
  ret->errInfo = nullptr;
  tovo_freeFetchRet(ret);
}

// Owns a connection handle and a statement made on it, without connecting. conn_ must stay
// declared before stmt_: members are initialized in that order, and the statement is made from
// conn_. The statement is deleted before its connection is released.
class UnconnectedStatement : public ::testing::Test {
 protected:
  UnconnectedStatement() : conn_(tovo_getConnectionContext()), stmt_(tovo_getStatementContext(conn_)) {}
  ~UnconnectedStatement() override {
    tovo_deleteStatementContext(stmt_);
    tovo_disconnect(conn_);
  }
  StatementContext* statement() const { return static_cast<StatementContext*>(stmt_); }
  void autoCommitIs(bool on) { static_cast<ConnectionContext*>(conn_)->autoCommitModeIs(on); }

  void* conn_;
  void* stmt_;
};

TEST_F(UnconnectedStatement, EveryStatementCallAnswersConnectionNotInitialized) {
  char const* const kMsg = "Connection not initialized";
  expectError(tovo_executeDirect(stmt_, "SELECT 1"), "08006", kMsg);
  // The parameter list stays the caller's and is freed here after the refused call.
  string_vector* params = string_vector_create(0);
  expectError(tovo_execute(stmt_, "p1", params), "08006", kMsg);
  string_vector_free(params);
  expectFetchError(tovo_prepare(stmt_, "p1", "SELECT 1"), "08006", kMsg);
  // Even a failure yields a record, with a count of 0 and a null array beside the error.
  tovoParamDescription* desc = tovo_describeParameters(stmt_, "p1");
  EXPECT_EQ(desc->numParams, 0u);
  EXPECT_EQ(desc->params, nullptr);
  EXPECT_STREQ(desc->errInfo->sqlStateCode, "08006");
  tovo_freeTovoParamDescription(desc);
  expectFetchError(tovo_fetch(stmt_, 5), "08006", kMsg);
  // None of the five refused calls may move the statement out of its initial state.
  EXPECT_EQ(statement()->execState(), STMT_STATE_INIT);

}

TEST_F(UnconnectedStatement, NullStatementHandlesAreAnsweredNotDereferenced) {
  expectError(tovo_executeDirect(nullptr, "SELECT 1"), "08006");
  expectError(tovo_execute(nullptr, "p", nullptr), "08006");
  expectFetchError(tovo_prepare(nullptr, "p", "SELECT 1"), "08006");
  expectFetchError(tovo_fetch(nullptr, 1), "08006");
  expectError(tovo_closeCursor(nullptr), "08006");
  expectError(tovo_cancelQuery(nullptr), "08006");
  expectError(tovo_tableTypes(nullptr), "08006");
  tovoParamDescription* desc = tovo_describeParameters(nullptr, "p");
  EXPECT_STREQ(desc->errInfo->sqlStateCode, "08006");
  tovo_freeTovoParamDescription(desc);
  // These two return nothing to compare; coming back from a null handle is the whole check.
  tovo_setCursorName(nullptr, "c");
  tovo_deleteStatementContext(nullptr);
}

TEST_F(UnconnectedStatement, ForUpdateWithAutocommitOnIsRefusedFirst) {
  char const* const kMsg = "Select .. For Update not supported in autocommit ON mode";
  // Autocommit is on without being set here. The answer is 26000 although the missing connection
  // would give 08006, so the text is checked first. Blanks, a line break and trailing semicolons
  // do not hide the clause.
  expectError(tovo_executeDirect(stmt_, "  select * from t\n FOR UPDATE ;; "), "26000", kMsg);
  expectFetchError(tovo_prepare(stmt_, "p1", "SELECT a FROM t FOR UPDATE"), "26000", kMsg);
}

TEST_F(UnconnectedStatement, ACursorNameThatIsNotAnIdentifierIsRefusedWithAutocommitOff) {
  autoCommitIs(false);
  // Setting the name reports nothing; the refusal comes when a query is executed or prepared. The
  // names fail in different ways: text after the identifier, no character at all, a quote left
  // open, a leading digit.
  for (char const* name : {"c; DROP TABLE t", "", "\"unterminated", "1abc"}) {
    tovo_setCursorName(stmt_, name);
    expectError(tovo_executeDirect(stmt_, "SELECT 1"), "34000", "Invalid cursor name");
    expectFetchError(tovo_prepare(stmt_, "p", "SELECT 1"), "34000", "Invalid cursor name");
  }
  // A statement that is not a query declares no cursor: its name does not matter.
  expectError(tovo_executeDirect(stmt_, "INSERT INTO t VALUES (1)"), "08006");
}

// A client-file statement without a connection object is refused before it is even parsed; no
// local file is looked at.
TEST_F(UnconnectedStatement, ClientFileStatementsNeedTheConnectionFirst) {
  // Upper or lower case, parentheses and a question mark as the source all lead to the same
  // answer.
  for (char const* sql : {"COPY t FROM STDIN", "copy t to '/tmp/x'", "INSTALL x FILE '/tmp/f'",
                          "(download y file '/tmp/g')", "COPY t FROM ?"}) {
    expectError(tovo_executeDirect(stmt_, sql), "08006", "Connection not initialized");
    expectFetchError(tovo_prepare(stmt_, "p", sql), "08006", "Connection not initialized");
  }
}

TEST_F(UnconnectedStatement, ANullStatementTextIsAnErrorRecord) {
  tovoErrorInfo* err = tovo_executeDirect(stmt_, nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_STREQ(err->sqlStateCode, "XX000");
  tovo_freeErrorInfo(err);
}

// A null statement text or plan name is refused before anything else happens: the statement's
// state stays as it was (here: ended by a cancel), even before the connection is looked at.
TEST_F(UnconnectedStatement, NullTextsAndPlanNamesAreRefusedFirst) {
  char const* const kStatement = "The statement text is a null pointer";
  char const* const kPlan = "The plan name is a null pointer";
  tovo_freeErrorInfo(tovo_cancelQuery(stmt_));
  // FETCHDONE differs from the initial state, so a refused call that reset the statement would
  // show in the last check.
  ASSERT_EQ(statement()->execState(), STMT_STATE_FETCHDONE);
  expectError(tovo_executeDirect(stmt_, nullptr), "XX000", kStatement);
  expectError(tovo_execute(stmt_, nullptr, nullptr), "XX000", kPlan);
  expectFetchError(tovo_prepare(stmt_, nullptr, "SELECT 1"), "XX000", kPlan);
  expectFetchError(tovo_prepare(stmt_, "p", nullptr), "XX000", kStatement);
  tovoParamDescription* desc = tovo_describeParameters(stmt_, nullptr);
  EXPECT_STREQ(desc->errInfo->sqlStateCode, "XX000");
  EXPECT_STREQ(desc->errInfo->errorMsg, kPlan);
  tovo_freeTovoParamDescription(desc);
  EXPECT_EQ(statement()->execState(), STMT_STATE_FETCHDONE);
}

TEST_F(UnconnectedStatement, CancelOfAStatementNotExecutedSucceedsAndEndsIt) {
  tovoErrorInfo* err = tovo_cancelQuery(stmt_);
  EXPECT_TRUE(tovo_isSuccess(err));
  tovo_freeErrorInfo(err);
  EXPECT_EQ(statement()->execState(), STMT_STATE_FETCHDONE);
  // Closing succeeds with neither an open cursor nor a connection, whereas a null handle is
  // answered with 08006.
  tovoErrorInfo* closed = tovo_closeCursor(stmt_);
  EXPECT_TRUE(tovo_isSuccess(closed));
  tovo_freeErrorInfo(closed);
}

}  // namespace
}  // namespace vorel::tovo
