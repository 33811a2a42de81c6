/*
 * Fills a statement that has no connection with known rows and checks how they leave it: through
 * consumeCachedRows into a string vector, or through getCachedFetchRet as records the caller
 * frees. Rows are decoded from their length-prefixed form first, so that the checks compare plain
 * text. The remaining tests follow a statement's state through reset and local cancel.
 */
#include "capi/statement_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "capi/string_vector.h"

namespace vorel::tovo {
namespace {

// A row starts with its length in four bytes, high byte first: 0 0 0 1 'a' gives n = 1 and the
// text "a". The casts to uint8 keep a byte of 0x80 or more from being sign-extended into the
// higher bits.
std::string record(char const* row) {
  uint32 n = (static_cast<uint8>(row[0]) << 24) | (static_cast<uint8>(row[1]) << 16) |
             (static_cast<uint8>(row[2]) << 8) | static_cast<uint8>(row[3]);
  return std::string(row + 4, n);
}

Ptr<const RowBackingBuffer> buffer(std::vector<String> const& rows) { return RowBackingBuffer::newInstance(rows); }

std::vector<std::string> rowsOf(string_vector* v) {
  std::vector<std::string> out;
  for (uint32 i = 0; i < string_vector_size(v); ++i) out.push_back(record(string_vector_get(v, static_cast<int>(i))));
  return out;
}

// A statement of no connection: the cache works on its own.
class RowCacheTest : public ::testing::Test {
 protected:
  RowCacheTest() : stmt_(std::make_unique<StatementContext>(nullptr)) {
    stmt_->addCachedResult(buffer({"a", "b", "c"}));
    stmt_->addCachedResult(buffer({"d", "e"}));
  }
  std::unique_ptr<StatementContext> stmt_;
};

TEST_F(RowCacheTest, HandsOutRowsInPiecesAcrossBuffers) {
  EXPECT_EQ(stmt_->numCachedRows(), 5);
  // The second take of two crosses from the buffer {a, b, c} into {d, e}: c and d lie in different
  // buffers, so both are added to keep. A take of 0 adds none.
  struct Step {
    int64 take;
    std::vector<std::string> rows;
    size_t buffers;
    int64 left;
  } const steps[] = {
      {0, {}, 0, 5}, {2, {"a", "b"}, 1, 3}, {2, {"c", "d"}, 2, 1}, {1, {"e"}, 1, 0},
  };
  for (Step const& s : steps) {
    string_vector* out = string_vector_create(0);
    RowBackingBufferVector keep;
    stmt_->consumeCachedRows(s.take, out, keep);
    EXPECT_EQ(rowsOf(out), s.rows) << s.take;
    EXPECT_EQ(keep.size(), s.buffers);
    EXPECT_EQ(stmt_->numCachedRows(), s.left);
    string_vector_free(out);
  }
}

TEST_F(RowCacheTest, RecordsKeepTheirRowsAfterSiblingsAndTheStatementAreGone) {
  tovoFetchRet* first = getCachedFetchRet(stmt_.get(), 2);
  tovoFetchRet* second = getCachedFetchRet(stmt_.get(), 2);  // shares the first buffer
  EXPECT_EQ(rowsOf(first->results), (std::vector<std::string>{"a", "b"}));
  tovo_freeFetchRet(first);
  // second holds c from the first buffer and d from the other, so it needs its own hold on both
  // once first and the statement are gone.
  stmt_.reset();
  EXPECT_EQ(rowsOf(second->results), (std::vector<std::string>{"c", "d"}));
  tovo_freeFetchRet(second);
}

TEST_F(RowCacheTest, EndOfDataOnlyWithTheLastCachedRow) {
  stmt_->setEndOfDataReached();
  // Four of the five rows leave e behind, so the flag set on the statement is not passed on yet.
  tovoFetchRet* some = getCachedFetchRet(stmt_.get(), 4);
  EXPECT_FALSE(some->endOfData);
  tovoFetchRet* last = getCachedFetchRet(stmt_.get(), 10);  // more than are left
  EXPECT_TRUE(last->endOfData);
  EXPECT_EQ(rowsOf(last->results), (std::vector<std::string>{"e"}));
  tovo_freeFetchRet(some);
  tovo_freeFetchRet(last);
}

TEST_F(RowCacheTest, AFailedFetchEmptiesTheCacheAndIsReturnedUntilTheReset) {
  stmt_->erroredFetchIs(newFetchRetForError("Database connection broken", "08006"));
  EXPECT_EQ(stmt_->numCachedRows(), 0);
  // The caller frees each answer. If the statement handed out its own stored record, the second
  // pass would read freed memory.
  for (int i = 0; i < 2; ++i) {
    tovoFetchRet* ret = getCachedFetchRet(stmt_.get(), 1);
    EXPECT_STREQ(ret->errInfo->sqlStateCode, "08006");
    tovo_freeFetchRet(ret);
  }
  stmt_->resetState();
  EXPECT_FALSE(stmt_->erroredFetch());
  EXPECT_EQ(stmt_->execState(), STMT_STATE_INIT);
}

TEST(StatementContextTest, ResetKeepsTheCursorNameAndThePreparedPlanFlags) {
  StatementContext stmt(nullptr);
  stmt.cursorIs("c1");
  stmt.prepUsingCursorIs(true);
  stmt.prepStatementTypeIs(STMT_TYPE_UPDATABLE_CURSOR);
  stmt.usingCursorIs(true);
  stmt.statementTypeIs(STMT_TYPE_UPDATABLE_CURSOR);
  stmt.execStateIs(STMT_STATE_HASCURSOR);
  stmt.rowDescIs("desc");
  // resetState clears what the last execution left; the prep values have a reset of their own,
  // resetPrepState.
  stmt.resetState();
  EXPECT_EQ(stmt.cursor(), "c1");
  EXPECT_TRUE(stmt.prepUsingCursor());
  EXPECT_EQ(stmt.prepStatementType(), STMT_TYPE_UPDATABLE_CURSOR);
  EXPECT_FALSE(stmt.usingCursor());
  EXPECT_EQ(stmt.statementType(), STMT_TYPE_UNKNOWN);
  EXPECT_EQ(stmt.execState(), STMT_STATE_INIT);
  EXPECT_EQ(stmt.rowDesc(), "");
  stmt.resetPrepState();
  EXPECT_FALSE(stmt.prepUsingCursor());
}

TEST(StatementContextTest, EveryStatementHasItsOwnValidDefaultCursorName) {
  StatementContext a(nullptr), b(nullptr);
  EXPECT_NE(a.cursor(), b.cursor());
  EXPECT_FALSE(a.cursor().empty());
}

TEST(StatementContextTest, LocalCancelOfAStatementNotExecutedSendsNothing) {
  StatementContext stmt(nullptr);
  tovoErrorInfo* r = cancelQuery_internal(&stmt);
  EXPECT_TRUE(tovo_isSuccess(r));
  EXPECT_EQ(stmt.execState(), STMT_STATE_FETCHDONE);
  tovo_freeErrorInfo(r);
}

}  // namespace
}  // namespace vorel::tovo
