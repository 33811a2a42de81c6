// StatementContext: what stands behind a statement handle of the C interface: where the
// statement's last execution left it on the connection, and the rows already received from the
// sovan but not yet handed to the driver (its row cache).
//
// A fetch request names no statement: it reads the connection's one current result. So a result
// still pending on the connection is pulled completely into its statement's cache before another
// request goes out (cacheDataInOpenStatements); with autocommit off, queries run through
// server-side cursors and each tovo_fetch sends one FETCH text, so what is pending there is only
// the result of a statement that is not a query.
//
// The cache holds whole received row buffers, oldest first, and hands rows out by advancing a
// counter in the oldest one. Rows are never copied: every fetch record gets its own references
// to the buffers its rows lie in, so its row pointers stay valid after the cache has moved on or
// the statement is gone, until the record is freed.
//
// Everything here runs under the mutex of the statement's connection, taken by the export that
// leads here.
#ifndef VOREL_CAPI_STATEMENT_CONTEXT_H
#define VOREL_CAPI_STATEMENT_CONTEXT_H

#include <deque>

#include "base/maybe.h"
#include "base/ptr.h"
#include "base/string.h"
#include "base/types.h"
#include "capi/result_records.h"
#include "core/row_backing_buffer.h"
#include "protocol/clients.h"
#include "tovo/tovo.h"

namespace vorel::tovo {

class ConnectionContext;
class TovoInterface;

enum StatementExecState {
  STMT_STATE_INIT = 1,
  STMT_STATE_EXECUTE = 2,         // a result is pending on the connection
  STMT_STATE_RESULTS_CACHED = 3,  // the whole result is in the cache
  STMT_STATE_FETCHDONE = 4,       // the driver has had the end of data
  STMT_STATE_HASCURSOR = 5,       // the query runs through a declared cursor
};

// The kind of a statement; 2 to 5 are the client-file kinds.
enum StatementType {
  STMT_TYPE_UNKNOWN = 0,
  STMT_TYPE_UPDATABLE_CURSOR = 1,
  STMT_TYPE_COPY_IN = 2,
  STMT_TYPE_COPY_OUT = 3,
  STMT_TYPE_INSTALL = 4,
  STMT_TYPE_DOWNLOAD = 5,
};

inline bool isClientFileStatementType(StatementType type) {
  return type >= STMT_TYPE_COPY_IN && type <= STMT_TYPE_DOWNLOAD;
}

class StatementContext {
 public:
  // One received row buffer and how many of its rows have been handed out.
  struct BackingBufferEntry {
    explicit BackingBufferEntry(Ptr<const RowBackingBuffer> backingBuffer)
        : rowsConsumed_(0), backingBuffer_(std::move(backingBuffer)) {}
    int64 rowsConsumed_;
    Ptr<const RowBackingBuffer> backingBuffer_;
  };

  // A new statement of ctx, with a cursor name of its own that no other statement has.
  explicit StatementContext(ConnectionContext* ctx);
  StatementContext(StatementContext const&) = delete;
  StatementContext& operator=(StatementContext const&) = delete;

  // Null once the connection has been disconnected.
  ConnectionContext* connectionContext() const { return connCtxt_; }
  void connectionContextIsNone() { connCtxt_ = nullptr; }
  uint64 key() const { return reinterpret_cast<uint64>(this); }

  String const& cursor() const { return cursorName_; }
  void cursorIs(String const& cursorName) { cursorName_ = cursorName; }
  bool usingCursor() const { return usingCursor_; }
  void usingCursorIs(bool usingCursor) { usingCursor_ = usingCursor; }
  StatementType statementType() const { return stmtType_; }
  void statementTypeIs(StatementType type) { stmtType_ = type; }
  bool prepUsingCursor() const { return prepUsingCursor_; }
  void prepUsingCursorIs(bool prepUsingCursor) { prepUsingCursor_ = prepUsingCursor; }
  StatementType prepStatementType() const { return prepStmtType_; }
  void prepStatementTypeIs(StatementType type) { prepStmtType_ = type; }
  StatementExecState execState() const { return execState_; }
  void execStateIs(StatementExecState state) { execState_ = state; }
  String const& rowDesc() const { return rowDesc_; }
  void rowDescIs(String const& rowDesc) { rowDesc_ = rowDesc; }
  String const& commandStatus() const { return commandStatus_; }
  void commandStatusIs(String const& commandStatus) { commandStatus_ = commandStatus; }
  sovan::ResultEncodingType encType() const { return encType_; }
  void encTypeIs(sovan::ResultEncodingType encType) { encType_ = encType; }
  String const& copyFileName() const { return copyFileName_; }
  void copyFileNameIs(String const& name) { copyFileName_ = name; }

  Ptr<const sovan::ClientsFetchRet> const& erroredFetch() const { return erroredFetch_; }
  // Empties the cache, then keeps fetch (an empty handle clears it).
  void erroredFetchIs(Ptr<const sovan::ClientsFetchRet> const& fetch);

  bool endOfDataReached() const { return endOfDataReached_; }
  void setEndOfDataReached();

  // Rows cached and not yet handed out.
  int64 numCachedRows() const;
  // Appends the next numRows cached rows (at most numCachedRows) to outRows and replaces
  // outBuffers by references to the buffers they lie in.
  void consumeCachedRows(int64 numRows, string_vector* outRows, RowBackingBufferVector& outBuffers);
  void addCachedResult(Ptr<const RowBackingBuffer> buffer);
  // Empties the cache and the description of the current result; state and failed fetch stay.
  void clearCachedResults();
  // Back to a fresh execution: cache, failed fetch, state, cursor use, kind and file name.
  // The cursor name and the prepared-plan flags stay.
  void resetState();
  void resetPrepState();

 private:
  ConnectionContext* connCtxt_;
  std::deque<BackingBufferEntry> cachedResults_;
  // The rows of cachedResults_ not yet handed out.
  int64 cachedRows_;
  bool endOfDataReached_;
  StatementExecState execState_;
  Ptr<const sovan::ClientsFetchRet> erroredFetch_;
  String rowDesc_;
  String commandStatus_;
  sovan::ResultEncodingType encType_;
  String cursorName_;
  bool usingCursor_;
  StatementType stmtType_;
  String copyFileName_;
  bool prepUsingCursor_;
  StatementType prepStmtType_;
};

// The text of the error every statement call answers when its connection has no connection
// object (never authenticated, or disconnected).
inline constexpr char kConnectionNotInitialized[] = "Connection not initialized";

// The connection object behind a statement, or null.
TovoInterface* tovoInterfaceOf(StatementContext* stmt);

// Pulls rows from the connection into the cache: until numRows are cached, or, without a limit,
// until the result ends. Sends nothing once a failed fetch is kept or the end of data was seen.
void fetchAndCacheData(StatementContext* context, Maybe<uint32> numRows);
// Hands out up to numrows cached rows as a fetch record, or the kept failed fetch.
tovoFetchRet* getCachedFetchRet(StatementContext* stmtContext, int numrows);
// The fetch state machine behind tovo_fetch.
tovoFetchRet* fetch_internal(StatementContext* context, int numRows);
// Pulls every pending result of the connection's statements into their caches.
void cacheDataInOpenStatements(ConnectionContext* connCtxt);
// Drains every pending result of the connection before a request that is not a fetch of that
// result: the request would take the result's place (and stops the background prefetch, whose
// rows fetched ahead would be lost to their statement). Does nothing without connection object.
void cacheDataBeforeConnectionCall(ConnectionContext* connCtxt);
// Resets the statement for a new execution and drains the other statements.
void resetForExecute(StatementContext* stmtCtxt);
// Closes the statement's open cursor ("CLOSE <cursor>"); changes no state.
tovoErrorInfo* closeCursor_internal(StatementContext* context);
// Ends the statement's pending result locally (stops the prefetch, reads one answer) and marks
// the statement done.
tovoErrorInfo* cancelQuery_internal(StatementContext* stmtContext);

}  // namespace vorel::tovo

#endif  // VOREL_CAPI_STATEMENT_CONTEXT_H
