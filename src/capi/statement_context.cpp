#include "capi/statement_context.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

#include "base/assert.h"
#include "base/exception.h"
#include "capi/connection_context.h"
#include "capi/export_support.h"
#include "capi/statement_text.h"
#include "capi/string_vector.h"
#include "core/tovo_interface.h"

namespace vorel::tovo {

namespace {

constexpr char kDefaultCursorPrefix[] = "tovo_cursor_";
constexpr char kInvalidNumRows[] = "The number of rows to fetch must not be negative";
constexpr char kInvalidCursorName[] = "Invalid cursor name";
constexpr char kNoFetchAnswer[] = "The fetch call returned no answer";
constexpr char kRowsTwice[] =
    "protocol mismatch: the fetch answer carries rows both in its message and behind it";

// Every statement gets a cursor name no other statement of the process has, so that queries
// work through cursors without tovo_setCursorName.
std::atomic<uint64> nextDefaultCursorNumber{1};

String newDefaultCursorName() {
  String name(kDefaultCursorPrefix);
  name += toString(nextDefaultCursorNumber.fetch_add(1, std::memory_order_relaxed));
  return name;
}

Ptr<TovoLogger> loggerOf(StatementContext* stmt) {
  ConnectionContext* conn = stmt->connectionContext();
  return conn != nullptr ? conn->tovoLogger() : Ptr<TovoLogger>();
}

Ptr<const sovan::ClientsErrorInfo> errInfoOf(Ptr<const sovan::ClientsFetchRet> const& fetch) {
  if (!fetch || !fetch->errInfoExists()) return Ptr<const sovan::ClientsErrorInfo>();
  return fetch->errInfo();
}

// The row buffer of one fetch answer, or null when it brought no rows; the buffer takes the
// answer's row data over. A missing answer, rows both behind and inside the message, and invalid
// row data come back as a failed answer.
Ptr<const RowBackingBuffer> rowsOf(FetchReturn& fr, Ptr<const sovan::ClientsFetchRet>& failure) {
  if (!fr.fetchRet_) {
    failure = newFetchRetForError(kNoFetchAnswer, kSqlStateInternal);
    return nullptr;
  }
  Ptr<const Vector<String>> rows = fr.fetchRet_->rows();
  bool const rowsInMessage = rows && !rows->empty();
  if (fr.rowData_ && rowsInMessage) {
    failure = newFetchRetForError(kRowsTwice, kSqlStateInternal);
    return nullptr;
  }
  try {
    if (fr.rowData_) return RowBackingBuffer::newInstance(std::move(fr.rowData_));
    if (rowsInMessage) return RowBackingBuffer::newInstance(*rows);
  } catch (Exception const& e) {
    failure = newFetchRetForError(e.message(), kSqlStateInternal);
  }
  return nullptr;
}

}  // namespace

// ---- StatementContext ----------------------------------------------------------------------------

StatementContext::StatementContext(ConnectionContext* ctx)
    : connCtxt_(ctx),
      cachedRows_(0),
      endOfDataReached_(false),
      execState_(STMT_STATE_INIT),
      encType_(sovan::PG_TEXT),
      cursorName_(newDefaultCursorName()),
      usingCursor_(false),
      stmtType_(STMT_TYPE_UNKNOWN),
      prepUsingCursor_(false),
      prepStmtType_(STMT_TYPE_UNKNOWN) {}

void StatementContext::erroredFetchIs(Ptr<const sovan::ClientsFetchRet> const& fetch) {
  clearCachedResults();
  erroredFetch_ = fetch;
}

void StatementContext::setEndOfDataReached() {
  VOREL_ASSERT(!endOfDataReached_);
  endOfDataReached_ = true;
}

int64 StatementContext::numCachedRows() const { return cachedRows_; }

void StatementContext::consumeCachedRows(int64 numRows, string_vector* outRows, RowBackingBufferVector& outBuffers) {
  VOREL_ASSERT(numRows >= 0);
  outBuffers.clear();
  int64 const requested = numRows;
  while (numRows > 0) {
    VOREL_ASSERT(!cachedResults_.empty());
    BackingBufferEntry& entry = cachedResults_.front();
    auto const& rows = entry.backingBuffer_->rowOffsets();
    int64 const consumed = entry.rowsConsumed_;
    int64 const rowsInCurrentBuffer = static_cast<int64>(rows.size()) - consumed;
    VOREL_ASSERT(rowsInCurrentBuffer >= 0);
    if (rowsInCurrentBuffer > numRows) {
      outBuffers.push_back(entry.backingBuffer_);
      for (int64 i = consumed; i < consumed + numRows; ++i) {
        string_vector_push(outRows, const_cast<char*>(rows[static_cast<size_t>(i)].rowWithHeader_));
      }
      entry.rowsConsumed_ += numRows;
      numRows = 0;
      break;
    }
    for (int64 i = consumed; i < static_cast<int64>(rows.size()); ++i) {
      string_vector_push(outRows, const_cast<char*>(rows[static_cast<size_t>(i)].rowWithHeader_));
    }
    // The cache lets go of a buffer it has handed out whole: its reference moves to the record.
    outBuffers.push_back(std::move(entry.backingBuffer_));
    numRows -= rowsInCurrentBuffer;
    cachedResults_.pop_front();
    if (cachedResults_.empty()) {
      VOREL_ASSERT(numRows == 0);
      break;
    }
  }
  cachedRows_ -= requested - numRows;
  VOREL_ASSERT(cachedRows_ >= 0);
}

void StatementContext::addCachedResult(Ptr<const RowBackingBuffer> buffer) {
  cachedRows_ += static_cast<int64>(buffer->numRows());
  cachedResults_.emplace_back(std::move(buffer));
}

void StatementContext::clearCachedResults() {
  // Most executions find the cache empty already; a deque's clear does work even then.
  if (!cachedResults_.empty()) cachedResults_.clear();
  cachedRows_ = 0;
  endOfDataReached_ = false;
  rowDesc_.clear();
  commandStatus_.clear();
  encType_ = sovan::PG_TEXT;
}

void StatementContext::resetState() {
  clearCachedResults();
  erroredFetch_ = nullptr;
  execState_ = STMT_STATE_INIT;
  usingCursor_ = false;
  stmtType_ = STMT_TYPE_UNKNOWN;
  copyFileName_.clear();
}

void StatementContext::resetPrepState() {
  prepUsingCursor_ = false;
  prepStmtType_ = STMT_TYPE_UNKNOWN;
}

// ---- Row cache and fetch -------------------------------------------------------------------------

TovoInterface* tovoInterfaceOf(StatementContext* stmt) {
  ConnectionContext* conn = stmt->connectionContext();
  return conn != nullptr ? conn->tovoInterface() : nullptr;
}

void fetchAndCacheData(StatementContext* context, Maybe<uint32> numRows) {
  if (context->erroredFetch()) return;
  bool const limited = numRows.hasValue();
  // The end of this result was seen already: nothing more may be asked of the connection (a
  // fetch would read whatever result comes next). The rows that remain are handed out as they
  // are; a fill without limit finds the whole result cached.
  if (context->endOfDataReached()) {
    if (!limited && context->execState() != STMT_STATE_HASCURSOR) context->execStateIs(STMT_STATE_RESULTS_CACHED);
    return;
  }
  if (limited && context->numCachedRows() > static_cast<int64>(numRows.value())) return;

  TovoInterface* iface = tovoInterfaceOf(context);
  if (iface == nullptr) {
    context->erroredFetchIs(newFetchRetForError(kConnectionNotInitialized, kSqlStateConnection));
    return;
  }
  Ptr<TovoLogger> logger = loggerOf(context);
  uint32 const rowsToFetch = limited ? numRows.value() : static_cast<uint32>(std::numeric_limits<int32>::max());
  uint32 totalFetched = 0;
  for (;;) {
    if (limited && context->numCachedRows() >= static_cast<int64>(numRows.value())) return;
    FetchReturn fr = context->statementType() == STMT_TYPE_UPDATABLE_CURSOR ? iface->fetch(rowsToFetch)
                                                                             : iface->threadedFetch(rowsToFetch);
    if (isFetchErrored(fr.fetchRet_)) {
      context->erroredFetchIs(fr.fetchRet_);
      return;
    }
    Ptr<const sovan::ClientsFetchRet> failure;
    Ptr<const RowBackingBuffer> buffer = rowsOf(fr, failure);
    if (failure) {
      context->erroredFetchIs(failure);
      return;
    }
    if (!fr.fetchRet_->rowDesc().empty()) context->rowDescIs(fr.fetchRet_->rowDesc());
    if (!fr.fetchRet_->commandStatus().empty()) context->commandStatusIs(fr.fetchRet_->commandStatus());
    // A payload is cached even when it holds no row; an answer without rows adds nothing.
    if (buffer) {
      totalFetched += static_cast<uint32>(buffer->numRows());
      context->addCachedResult(std::move(buffer));
    }
    TOVO_LOG(logger, TOVOLOG_DEBUG, "Fetched %d rows", static_cast<int>(totalFetched));
    if (fr.fetchRet_->endOfData()) break;
  }

  if (context->execState() == STMT_STATE_HASCURSOR) {
    if (totalFetched == 0) {
      // The cursor is exhausted; a failure to close it does not keep the rows from the driver.
      tovo_freeErrorInfo(closeCursor_internal(context));
      context->setEndOfDataReached();
      context->execStateIs(STMT_STATE_RESULTS_CACHED);
      TOVO_LOG(logger, TOVOLOG_INFO, "Received all data for the cursorized query");
    }
    TOVO_LOG(logger, TOVOLOG_INFO, "Received all data for the cursor");
  } else {
    if (!limited) context->execStateIs(STMT_STATE_RESULTS_CACHED);
    context->setEndOfDataReached();
  }
}

tovoFetchRet* getCachedFetchRet(StatementContext* stmtContext, int numrows) {
  if (stmtContext->erroredFetch()) {
    TOVO_LOG(loggerOf(stmtContext), TOVOLOG_INFO, "returning cached error");
    return translateTovoFetchRet(FetchReturn(stmtContext->erroredFetch(), Ptr<const IOBuffer>()));
  }
  int64 const count = std::min<int64>(stmtContext->numCachedRows(), numrows);
  string_vector* results = string_vector_create(static_cast<int>(count));
  VOREL_ASSERT(results != NULL);
  tovoFetchRet* record = nullptr;
  try {
    record = createTovoFetchRet(stmtContext->rowDesc(), stmtContext->commandStatus(), false, stmtContext->encType(),
                                results, Ptr<const sovan::ClientsErrorInfo>());
  } catch (...) {
    string_vector_free(results);
    throw;
  }
  // The record's own list receives the references to the buffers its rows lie in.
  std::unique_ptr<tovoFetchRet, void (*)(tovoFetchRet*)> owned(record, tovo_freeFetchRet);
  stmtContext->consumeCachedRows(count, results, backingBuffersOf(record));
  record->endOfData = stmtContext->endOfDataReached() && stmtContext->numCachedRows() == 0;
  return owned.release();
}

tovoFetchRet* fetch_internal(StatementContext* context, int numRows) {
  TovoInterface* iface = tovoInterfaceOf(context);
  if (iface == nullptr) return createTovoFetchRetForError(connectionNotInitializedError());
  // A negative count has no meaning (on a cursor it would even fetch backwards).
  if (numRows < 0) {
    return createTovoFetchRetForError(createTovoErrorInfo(kInvalidNumRows, kSqlStateInvalidParameter, "", ""));
  }

  tovoFetchRet* ret = nullptr;
  switch (context->execState()) {
    case STMT_STATE_FETCHDONE:
      ret = createTovoFetchRet("", "", true, sovan::PG_TEXT, nullptr, Ptr<const sovan::ClientsErrorInfo>());
      break;
    case STMT_STATE_HASCURSOR:
      if (context->erroredFetch()) {
        ret = translateTovoFetchRet(FetchReturn(context->erroredFetch(), Ptr<const IOBuffer>()));
      } else if (numRows == 0) {
        // FETCH 0 would re-read the cursor's current row: nothing is sent for no rows.
        ret = getCachedFetchRet(context, 0);
      } else if (!isValidCursorName(context->cursor())) {
        ret = createTovoFetchRetForError(createTovoErrorInfo(kInvalidCursorName, kSqlStateInvalidCursorName, "", ""));
      } else {
        // The FETCH text is a request of its own: a result another statement has pending must
        // be in that statement's cache first, or the rows it is streaming in are lost.
        cacheDataBeforeConnectionCall(context->connectionContext());
        String const sql = formatFetchSqlCommand(context->statementType() == STMT_TYPE_UPDATABLE_CURSOR, numRows,
                                                 context->cursor());
        Ptr<const sovan::ClientsErrorInfo> reply = iface->execute(sql, Ptr<const Vector<String>>());
        if (isErrorInfoErrored(reply)) {
          ret = createTovoFetchRetForError(translateTovoErrorInfo(reply));
        } else {
          fetchAndCacheData(context, Maybe<uint32>());
          ret = getCachedFetchRet(context, numRows);
        }
      }
      break;
    case STMT_STATE_RESULTS_CACHED:
      ret = getCachedFetchRet(context, numRows);
      break;
    case STMT_STATE_INIT:
    case STMT_STATE_EXECUTE:
    default:
      // A statement that has run nothing has no result of its own on the connection: what is
      // pending there belongs to another statement and goes to that one's cache first.
      if (context->execState() != STMT_STATE_EXECUTE) cacheDataBeforeConnectionCall(context->connectionContext());
      fetchAndCacheData(context, Maybe<uint32>(static_cast<uint32>(numRows)));
      if (context->erroredFetch()) {
        ret = translateTovoFetchRet(FetchReturn(context->erroredFetch(), Ptr<const IOBuffer>()));
      } else {
        ret = getCachedFetchRet(context, numRows);
      }
      break;
  }
  if (ret->endOfData) context->execStateIs(STMT_STATE_FETCHDONE);
  return ret;
}

void cacheDataInOpenStatements(ConnectionContext* connCtxt) {
  for (auto const& entry : connCtxt->statementContexts()) {
    StatementContext* stmt = entry.second;
    if (stmt->execState() == STMT_STATE_EXECUTE) fetchAndCacheData(stmt, Maybe<uint32>());
  }
}

// Whatever the autocommit mode: with autocommit off, queries run through cursors and are never
// pending, but a statement that is not a query may still have rows pending (INSERT ... RETURNING,
// VALUES, SHOW, EXPLAIN). The next request on the connection would take them from it: into its
// statement's cache they go first.
void cacheDataBeforeConnectionCall(ConnectionContext* connCtxt) {
  if (connCtxt->tovoInterface() != nullptr) cacheDataInOpenStatements(connCtxt);
}

void resetForExecute(StatementContext* stmtCtxt) {
  stmtCtxt->resetState();
  ConnectionContext* conn = stmtCtxt->connectionContext();
  if (conn != nullptr) cacheDataBeforeConnectionCall(conn);
}

tovoErrorInfo* closeCursor_internal(StatementContext* context) {
  if (!context->usingCursor() || context->execState() != STMT_STATE_HASCURSOR) return createSuccessErrorInfo();
  TovoInterface* iface = tovoInterfaceOf(context);
  if (iface == nullptr) return connectionNotInitializedError();
  if (!isValidCursorName(context->cursor())) {
    return createTovoErrorInfo(kInvalidCursorName, kSqlStateInvalidCursorName, "", "");
  }
  TOVO_LOG(loggerOf(context), TOVOLOG_INFO, "Closing cursor %s", context->cursor().c_str());
  // The CLOSE text is a request of its own: results other statements have pending go to their
  // caches first.
  cacheDataBeforeConnectionCall(context->connectionContext());
  Ptr<const sovan::ClientsErrorInfo> reply =
      iface->execute(formatCloseCursorSqlCommand(context->cursor()), Ptr<const Vector<String>>());
  if (isErrorInfoErrored(reply)) return translateTovoErrorInfo(reply);
  FetchReturn fr = iface->fetch(1);
  if (isFetchErrored(fr.fetchRet_)) return translateTovoErrorInfo(errInfoOf(fr.fetchRet_));
  return createSuccessErrorInfo();
}

tovoErrorInfo* cancelQuery_internal(StatementContext* stmtContext) {
  if (stmtContext->execState() == STMT_STATE_EXECUTE) {
    TovoInterface* iface = tovoInterfaceOf(stmtContext);
    if (iface == nullptr) return connectionNotInitializedError();
    iface->cancelQuery();
    FetchReturn fr = iface->fetch(1);
    if (isFetchErrored(fr.fetchRet_)) return translateTovoErrorInfo(errInfoOf(fr.fetchRet_));
  }
  stmtContext->execStateIs(STMT_STATE_FETCHDONE);
  return createSuccessErrorInfo();
}

}  // namespace vorel::tovo

// ---- Export ----------------------------------------------------------------------------------------

extern "C" TOVO_API tovoFetchRet* tovo_fetch(void* context, int numRows) {
  using namespace vorel::tovo;
  return lockedStatementCall(
      "tovo_fetch", context, [&](StatementContext* stmt) { return fetch_internal(stmt, numRows); }, AsFetchRet());
}
