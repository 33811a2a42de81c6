// PgSession: one PostgreSQL session (a libpq connection) behind one client connection of the
// loopback sovan, and the connection's one current result.
//
// Every statement really runs on PostgreSQL. Its outcome becomes the current result, which the
// fetch calls read in capped batches: the row description and each row in PostgreSQL's wire
// layout (row_encoding.h), the command status as the sovan reports it (conventions.h) and the
// end-of-data mark. Errors carry PostgreSQL's own fields. Plans are kept per session by name;
// COPY is relayed to and from PostgreSQL's COPY; a running statement can be cancelled from
// another thread through the process-wide registry (cancelStatement).
//
// A session is used by one thread at a time (its connection's); only cancelStatement comes from
// other threads.
#ifndef TESTSOVAN_PG_SESSION_H
#define TESTSOVAN_PG_SESSION_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <libpq-fe.h>

namespace testsovan {

// An error in PostgreSQL's manner.
struct PgError {
  std::string sqlState;
  std::string message;
  std::string severity;
  std::string detail;
  std::string hint;
  std::string position;
};

// Where and as whom a session connects. Empty host and port leave them to libpq (PGHOST,
// PGPORT).
struct PgConnectParams {
  std::string host;
  std::string port;
  std::string dbName;
  std::string user;
  std::string password;
};

// How much one fetch answer may carry at most (at least one row when rows remain).
struct FetchLimits {
  uint32_t maxRows = 1000;
  size_t maxBytes = 1024 * 1024;
};

// One fetch answer's worth of the current result.
struct FetchBatch {
  std::optional<PgError> error;
  // Row data: per row a 4-byte big-endian length, then the DataRow body.
  std::string rowData;
  uint32_t rowCount = 0;
  std::optional<std::string> rowDescription;  // the RowDescription body, for row results
  std::string commandStatus;
  bool endOfData = true;
};

// The outcome of a statement sent to the session.
struct ExecOutcome {
  enum Kind { Done, Failed, CopyIn, CopyOut };
  Kind kind = Done;
  PgError error;                      // Failed
  int8_t copyFormat = 0;              // CopyIn, CopyOut: 0 text, 1 binary
  std::vector<int16_t> columnFormats; // CopyIn, CopyOut
};

// One parameter of a prepared plan, as PostgreSQL describes it.
struct ParamInfo {
  uint32_t typeOid = 0;
  int32_t typeSize = 0;  // pg_type.typlen: -1 for variable length
};

struct ParamDescription {
  std::optional<PgError> error;
  std::string queryType;  // the plan's leading keyword
  std::vector<ParamInfo> params;
};

enum class Isolation { ReadUncommitted = 0, ReadCommitted = 1, RepeatableRead = 2, Serializable = 3 };

// The attributes of the connection-attributes call; absent ones are left as they are.
struct SessionAttributes {
  std::optional<bool> autoCommit;
  std::optional<bool> readOnly;
  std::optional<Isolation> isolation;
  std::optional<std::string> currentCatalog;
};

class PgSession {
 public:
  // Connects and authenticates at PostgreSQL. On failure returns null and fills error with
  // PostgreSQL's SQLSTATE and message (28P01 for a wrong password), or 08006 when the server
  // cannot be reached.
  static std::unique_ptr<PgSession> open(PgConnectParams const& params, PgError* error);
  ~PgSession();
  PgSession(PgSession const&) = delete;
  PgSession& operator=(PgSession const&) = delete;

  int backendPid() const { return backendPid_; }
  // The id of the current (last started) statement; 0 before the first.
  int64_t statementId() const { return statementId_.load(); }
  // The id that a cancel of the session's current statement names: the running statement's, or
  // while none runs, the id of the statement the session runs next (a driver takes it before the
  // call that may block).
  int64_t cancellableStatementId() const;
  std::string databaseName() const;
  std::string serverVersion() const;
  bool autoCommit() const { return autoCommit_; }
  // True while PostgreSQL holds an open transaction block for the session.
  bool inTransactionBlock() const;

  // SQL text, run as it stands (several statements allowed).
  ExecOutcome execute(std::string const& sql);
  // A fixed SQL text with bound parameters (the catalog queries).
  ExecOutcome executeBound(std::string const& sql, std::vector<std::string> const& params);
  // Prepares sql under planName (replacing an earlier plan of that name).
  ExecOutcome prepare(std::string const& planName, std::string const& sql);
  // Runs a plan with its parameters given as SQL literals (conventions.h, rule 3).
  ExecOutcome executePlan(std::string const& planName, std::vector<std::string> const& literals);
  // The current result becomes the description of sql or of a plan, without running it.
  ExecOutcome describeSql(std::string const& sql);
  ExecOutcome describePlan(std::string const& planName);
  ParamDescription describeParameters(std::string const& planName);
  bool hasPlan(std::string const& planName) const { return plans_.count(planName) > 0; }
  // The client's socket: when its peer closes it (or shuts its sending side) while a statement
  // runs, the statement is cancelled. -1 (the default): no socket is watched.
  void clientSocketIs(int fd) { clientFd_ = fd; }
  // Called each time something has gone to PostgreSQL (a statement, a preparation, a
  // description, the end of a COPY), before its result is awaited: work that can be done while
  // PostgreSQL runs it (the connection's log lines).
  void statementSentHookIs(std::function<void()> hook) { statementSent_ = std::move(hook); }

  // The next batch of the current result: up to `rows` rows within the limits.
  FetchBatch fetch(uint32_t rows, FetchLimits const& limits);
  // Makes what every fetch answer of the current result carries (its row description and
  // command status) once, so that its fetches only copy them; a fetch makes them itself when
  // they are not made yet. Called once the answer of the statement is out.
  void prepareFetch();
  // Drops the current result.
  void discardResult();

  std::optional<PgError> setAttributes(SessionAttributes const& attributes);

  // COPY IN, after an outcome CopyIn: relays one block of data; false (with error) when
  // PostgreSQL's connection failed, or when PostgreSQL has refused the COPY (a bad row): the COPY
  // is then over at PostgreSQL with that error as the current result, and endCopyIn returns it.
  bool putCopyData(char const* data, size_t length, PgError* error);
  // Ends the COPY IN (success: the data is complete; else abandoned). The outcome ("COPY n" or
  // the error) becomes the current result; returns the error, if any.
  std::optional<PgError> endCopyIn(bool success);
  // COPY OUT, after an outcome CopyOut: the next row of data into out. Returns 1 with data, 0 at
  // the end, -1 when the COPY failed. At 0 and -1 the outcome becomes the current result.
  int getCopyData(std::string& out);

  // For the statements the sovan serves itself (INSTALL, DOWNLOAD):
  // The SQL text of a plan, or null when there is no plan of that name.
  std::string const* planText(std::string const& planName) const;
  // Runs sql (with params bound, or as several statements without) beside the current result,
  // which stays; value receives the first column of the first row, if any (nothing for NULL).
  std::optional<PgError> queryValue(std::string const& sql, std::vector<std::string> const& params,
                                    std::optional<std::string>* value);
  // The current result becomes error: the next fetch answers it.
  void currentErrorIs(PgError error) { setCurrentError(std::move(error)); }
  // Each fetch answer of the current result carries at most rows rows (until the next result).
  void currentRowsPerFetchIs(uint32_t rows) { current_.rowsPerFetch = rows; }

  // Cancels the statement statementId if it is running on the session of backend processId.
  // Returns an error when no such statement runs.
  static std::optional<PgError> cancelStatement(int64_t statementId, uint64_t processId);

 private:
  // Ends the COPY IN at PostgreSQL; its outcome becomes the current result.
  std::optional<PgError> finishCopyIn(bool success);
  // Appends the parameters of the prepared statement statementName to description (or sets its
  // error).
  void describePreparedParameters(std::string const& statementName, ParamDescription& description);

  struct Plan {
    std::string internalName;  // the prepared statement's name at PostgreSQL ("" when none)
    std::string sql;
  };
  struct CurrentResult {
    PGresult* result = nullptr;  // owned
    int nextRow = 0;
    bool description = false;    // a statement description: no rows, no command status
    uint32_t rowsPerFetch = 0;   // 0: the fetch limits alone cap an answer
    std::optional<PgError> error;
    // Made by prepareFetch (parts true): the row description (rows or a description) and the
    // command status (not of a description) of every fetch answer.
    bool parts = false;
    std::optional<std::string> rowDescription;
    std::string commandStatus;
  };

  explicit PgSession(PGconn* conn);

  // Sends nothing: waits for the results of what was sent, keeping the one that PQexec would
  // return, and re-sends a cancel request while one is pending.
  PGresult* collectResults();
  ExecOutcome runSent(bool sent);
  ExecOutcome adoptResult(PGresult* result);
  // Autocommit off: opens a transaction block when the session is idle.
  std::optional<PgError> openBlockIfNeeded();
  void beginStatement();
  void setCurrent(PGresult* result, bool description);
  void setCurrentError(PgError error);

  PGconn* conn_;
  PGcancel* cancel_;
  int backendPid_;
  bool autoCommit_ = true;
  std::atomic<int64_t> statementId_{0};
  std::atomic<int64_t> runningStatementId_{0};
  // The statement that a cancel request was accepted for (0: none). Statement ids are never
  // reused, so a request that arrives as its statement ends can never cancel the next one.
  std::atomic<int64_t> cancelRequestedFor_{0};
  int clientFd_ = -1;
  std::function<void()> statementSent_;
  bool clientGone_ = false;
  int64_t planCounter_ = 0;
  std::map<std::string, Plan> plans_;
  CurrentResult current_;
  // PostgreSQL's refusal of the COPY IN under way, seen while its data was sent; the COPY is
  // ended at PostgreSQL already.
  std::optional<PgError> copyInRefused_;
};

// PostgreSQL's error fields of a failed result; 08006 and the connection's message when the
// result is missing.
PgError errorOf(PGresult const* result, PGconn const* conn);
// The SQLSTATE and message of a failed connection attempt, read from libpq's verbose message
// ("FATAL:  28P01: password authentication failed ..."); 08006 when it names none.
PgError connectionErrorOf(std::string const& verboseMessage);

}  // namespace testsovan

#endif  // TESTSOVAN_PG_SESSION_H
