/*
 * Runs one client's PostgreSQL session over libpq, from connecting to executing, describing,
 * fetching, COPY and cancelling. A client's statement goes out with an asynchronous send,
 * collectResults waits for its outcome, and adoptResult makes that the current result, which fetch
 * hands out in batches. Statement ids link the session's thread to cancel requests from other
 * threads: cancelStatement finds the session in a locked registry and sets a flag, which the
 * waiting loop turns into a cancel. During a COPY IN, putCopyData may meet PostgreSQL's refusal
 * early; it is kept until endCopyIn reports it.
 */
#include "pg_session.h"

#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "conventions.h"
#include "pg_copy_data.h"
#include "row_encoding.h"

namespace testsovan {

namespace {

// Sessions by backend process id, for cancel requests from other connections. A session is in
// the registry from its opening until its destruction begins; the lock keeps it alive while a
// cancel request looks at it.
std::mutex gRegistryMutex;
std::map<int, PgSession*> gRegistry;

constexpr char kConnectionState[] = "08006";
constexpr char kNoSuchPlanState[] = "26000";
constexpr char kNotRunningState[] = "55000";
constexpr char kNotSupportedState[] = "0A000";
// How often a pending cancel request is sent again while the statement still runs.
constexpr auto kCancelRepeat = std::chrono::milliseconds(200);
// Longest single wait for a statement's data, and so about the longest time before a cancel flag
// set by another thread is noticed.
constexpr int kPollMillis = 50;
constexpr int kConnectTimeoutMillis = 15000;

std::string decimal(int64_t value) { return std::to_string(value); }

std::string trimTrailingNewlines(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string field(PGresult const* result, int code) {
  char const* value = PQresultErrorField(result, code);
  return value != nullptr ? value : "";
}

void addRegistry(int pid, PgSession* session) {
  std::lock_guard<std::mutex> lock(gRegistryMutex);
  gRegistry[pid] = session;
}

}  // namespace

// Accepts a null result, which is what is left when a send failed or the connection died. Without
// a SQLSTATE the error did not come from PostgreSQL and is reported as 08006 FATAL, with the
// result's message if it has one, then the connection's, then a fixed text.
PgError errorOf(PGresult const* result, PGconn const* conn) {
  PgError error;
  if (result != nullptr) {
    error.sqlState = field(result, PG_DIAG_SQLSTATE);
    error.message = field(result, PG_DIAG_MESSAGE_PRIMARY);
    error.severity = field(result, PG_DIAG_SEVERITY_NONLOCALIZED);
    if (error.severity.empty()) error.severity = field(result, PG_DIAG_SEVERITY);
    error.detail = field(result, PG_DIAG_MESSAGE_DETAIL);
    error.hint = field(result, PG_DIAG_MESSAGE_HINT);
    error.position = field(result, PG_DIAG_STATEMENT_POSITION);
    if (error.message.empty()) {
      char const* text = PQresultErrorMessage(result);
      error.message = trimTrailingNewlines(text != nullptr ? text : "");
    }
  }
  if (error.sqlState.empty()) {
    error.sqlState = kConnectionState;
    error.severity = "FATAL";
    if (error.message.empty() && conn != nullptr) error.message = trimTrailingNewlines(PQerrorMessage(conn));
    if (error.message.empty()) error.message = "connection to PostgreSQL lost";
  }
  return error;
}

// A refused connection leaves no PGresult, so the fields are cut out of the verbose text. In
// "FATAL:  28P01: password authentication failed" the severity is the marker without its last
// three characters, the code is the next five, and the message starts seven characters after the
// code's start and ends at the line break. A text without such a marker is kept whole under 08006.
PgError connectionErrorOf(std::string const& verboseMessage) {
  PgError error;
  error.sqlState = kConnectionState;
  error.severity = "FATAL";
  error.message = trimTrailingNewlines(verboseMessage);
  for (std::string_view severity : {"FATAL:  ", "ERROR:  ", "PANIC:  "}) {
    size_t const at = verboseMessage.find(severity);
    if (at == std::string::npos) continue;
    size_t const codeAt = at + severity.size();
    if (codeAt + 7 > verboseMessage.size() || verboseMessage.compare(codeAt + 5, 2, ": ") != 0) continue;
    error.severity = std::string(severity.substr(0, severity.size() - 3));
    error.sqlState = verboseMessage.substr(codeAt, 5);
    size_t const textAt = codeAt + 7;
    size_t const lineEnd = verboseMessage.find('\n', textAt);
    error.message = verboseMessage.substr(textAt, lineEnd == std::string::npos ? std::string::npos : lineEnd - textAt);
    for (auto [label, target] : {std::pair<std::string_view, std::string*>{"\nDETAIL:  ", &error.detail},
                                 std::pair<std::string_view, std::string*>{"\nHINT:  ", &error.hint}}) {
      size_t const labelAt = verboseMessage.find(label, textAt);
      if (labelAt == std::string::npos) continue;
      size_t const valueAt = labelAt + label.size();
      size_t const valueEnd = verboseMessage.find('\n', valueAt);
      *target = verboseMessage.substr(valueAt, valueEnd == std::string::npos ? std::string::npos : valueEnd - valueAt);
    }
    break;
  }
  return error;
}

std::unique_ptr<PgSession> PgSession::open(PgConnectParams const& params, PgError* error) {
  std::vector<char const*> keys;
  std::vector<char const*> values;
  // The vectors hold bare pointers into params and applicationName, so those strings must live
  // until PQconnectStartParams has returned; a temporary passed to add would leave a dangling
  // pointer.
  auto add = [&](char const* key, std::string const& value) {
    keys.push_back(key);
    values.push_back(value.c_str());
  };
  // An empty host or port is left out, so that libpq falls back to PGHOST or PGPORT.
  if (!params.host.empty()) add("host", params.host);
  if (!params.port.empty()) add("port", params.port);
  add("dbname", params.dbName);
  add("user", params.user);
  add("password", params.password);
  static std::string const applicationName = "testsovan";
  add("application_name", applicationName);
  keys.push_back(nullptr);
  values.push_back(nullptr);

  // The zero keeps libpq from expanding dbname as a connection string: it is taken as a plain
  // database name.
  PGconn* conn = PQconnectStartParams(keys.data(), values.data(), 0);
  if (conn == nullptr) {
    *error = PgError{kConnectionState, "out of memory", "FATAL", "", "", ""};
    return nullptr;
  }
  // The verbose form of libpq's messages carries the SQLSTATE of a refused connection.
  PQsetErrorVerbosity(conn, PQERRORS_VERBOSE);
  PostgresPollingStatusType state = PQstatus(conn) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMillis);
  while (state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
    if (std::chrono::steady_clock::now() > deadline) {
      state = PGRES_POLLING_FAILED;
      break;
    }
    // One wait lasts at most 200 ms, so the 15 s deadline is looked at even while the server stays
    // silent.
    pollfd pfd{PQsocket(conn), static_cast<short>(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    if (pfd.fd >= 0) ::poll(&pfd, 1, kPollMillis * 4);
    state = PQconnectPoll(conn);
  }
  if (state != PGRES_POLLING_OK || PQstatus(conn) != CONNECTION_OK) {
    *error = connectionErrorOf(PQerrorMessage(conn));
    PQfinish(conn);
    return nullptr;
  }
  PQsetErrorVerbosity(conn, PQERRORS_DEFAULT);
  std::unique_ptr<PgSession> session(new PgSession(conn));
  addRegistry(session->backendPid_, session.get());
  return session;
}

PgSession::PgSession(PGconn* conn) : conn_(conn), cancel_(PQgetCancel(conn)), backendPid_(PQbackendPID(conn)) {
  // Notices (NOTICE, WARNING) are PostgreSQL's talk to an interactive user; the sovan drops them.
  PQsetNoticeProcessor(conn_, [](void*, char const*) {}, nullptr);
}

// Leaving the registry comes first: the lock waits for a cancelStatement still looking at this
// session, and none can find it afterwards. If a newer session has the same process id and took
// over the entry, that entry is left alone.
PgSession::~PgSession() {
  {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    auto it = gRegistry.find(backendPid_);
    if (it != gRegistry.end() && it->second == this) gRegistry.erase(it);
  }
  if (current_.result != nullptr) PQclear(current_.result);
  if (cancel_ != nullptr) PQfreeCancel(cancel_);
  PQfinish(conn_);
}

std::string PgSession::databaseName() const {
  char const* name = PQdb(conn_);
  return name != nullptr ? name : "";
}

std::string PgSession::serverVersion() const {
  char const* version = PQparameterStatus(conn_, "server_version");
  return version != nullptr ? version : "";
}

bool PgSession::inTransactionBlock() const {
  PGTransactionStatusType const status = PQtransactionStatus(conn_);
  return status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
}

// Between statements this is the id that the next beginStatement will give: with statementId_ at 4
// and nothing running, 5.
int64_t PgSession::cancellableStatementId() const {
  int64_t const running = runningStatementId_.load();
  return running != 0 ? running : statementId_.load() + 1;
}

// Has to run before the send, so that the id is in place when collectResults calls statementSent_
// and a cancel request can match it. Ids only grow, hence a late request cannot hit a later
// statement.
void PgSession::beginStatement() {
  int64_t const id = statementId_.fetch_add(1) + 1;
  runningStatementId_ = id;
}

// Waits for what was sent and returns one result that the caller owns, or null when there was
// none. Each turn first sends a cancel that is due, then either waits briefly for input or takes a
// result once libpq says that PQgetResult will not block. Prepares and describes come here with no
// running id, so neither a cancel request nor a departed client ends them.
PGresult* PgSession::collectResults() {
  if (statementSent_) statementSent_();
  PGresult* kept = nullptr;
  int const sock = PQsocket(conn_);
  // The zero time lets the first cancel go out at once; later ones keep kCancelRepeat apart.
  auto lastCancel = std::chrono::steady_clock::time_point{};
  for (;;) {
    int64_t const running = runningStatementId_.load();
    if (running != 0 && cancelRequestedFor_.load() == running && cancel_ != nullptr &&
        std::chrono::steady_clock::now() - lastCancel >= kCancelRepeat) {
      char reason[256];
      PQcancel(cancel_, reason, sizeof reason);
      lastCancel = std::chrono::steady_clock::now();
    }
    if (PQisBusy(conn_)) {
      bool const watchClient = clientFd_ >= 0 && !clientGone_ && running != 0;
      pollfd pfds[2] = {{sock, POLLIN, 0}, {clientFd_, POLLRDHUP, 0}};
      if (sock >= 0) ::poll(pfds, watchClient ? 2 : 1, kPollMillis);
      if (watchClient && (pfds[1].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
        // The client has gone: nobody will read this statement's result, so it is cancelled
        // rather than left running on PostgreSQL.
        clientGone_ = true;
        cancelRequestedFor_ = running;
        lastCancel = std::chrono::steady_clock::time_point{};
        continue;
      }
      if (!PQconsumeInput(conn_)) {
        if (kept != nullptr) PQclear(kept);
        kept = nullptr;
        // The connection is gone; what libpq still holds is its error result.
        PGresult* last = PQgetResult(conn_);
        while (last != nullptr) {
          if (kept == nullptr && PQresultStatus(last) == PGRES_FATAL_ERROR) {
            kept = last;
          } else {
            PQclear(last);
          }
          last = PQstatus(conn_) == CONNECTION_BAD ? nullptr : PQgetResult(conn_);
        }
        break;
      }
      continue;
    }
    PGresult* result = PQgetResult(conn_);
    if (result == nullptr) break;
    ExecStatusType const status = PQresultStatus(result);
    // While a COPY is open PQgetResult returns the same COPY status again and again, so the loop
    // has to end here and leave the stream to the copy calls.
    if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
      if (kept != nullptr) PQclear(kept);
      kept = result;
      break;
    }
    // As PQexec: the last result, but the first error once there is one.
    if (kept != nullptr && PQresultStatus(kept) == PGRES_FATAL_ERROR) {
      PQclear(result);
      continue;
    }
    // For "SELECT 1; SELECT 2" the first result is freed here and the rows of the second remain.
    if (kept != nullptr) PQclear(kept);
    kept = result;
  }
  runningStatementId_ = 0;
  return kept;
}

// Takes ownership of result: it is freed here or becomes the current one. Every branch also
// replaces the current result, so that fetch does not hand out rows of an earlier statement.
ExecOutcome PgSession::adoptResult(PGresult* result) {
  ExecOutcome outcome;
  if (result == nullptr) {
    outcome.kind = ExecOutcome::Failed;
    outcome.error = errorOf(nullptr, conn_);
    setCurrentError(outcome.error);
    return outcome;
  }
  switch (PQresultStatus(result)) {
    case PGRES_COPY_IN:
    case PGRES_COPY_OUT:
    case PGRES_COPY_BOTH:
      outcome.kind = PQresultStatus(result) == PGRES_COPY_IN ? ExecOutcome::CopyIn : ExecOutcome::CopyOut;
      outcome.copyFormat = static_cast<int8_t>(PQbinaryTuples(result));
      for (int i = 0; i < PQnfields(result); ++i) outcome.columnFormats.push_back(static_cast<int16_t>(PQfformat(result, i)));
      // A COPY has no rows to fetch: once its formats are copied out the result can go, and the
      // data moves through putCopyData or getCopyData.
      PQclear(result);
      discardResult();
      return outcome;
    case PGRES_TUPLES_OK:
    case PGRES_COMMAND_OK:
    case PGRES_EMPTY_QUERY:
      setCurrent(result, false);
      return outcome;
    default:
      outcome.kind = ExecOutcome::Failed;
      // The error's texts belong to result, so they are copied before PQclear.
      outcome.error = errorOf(result, conn_);
      PQclear(result);
      setCurrentError(outcome.error);
      return outcome;
  }
}

ExecOutcome PgSession::runSent(bool sent) {
  if (!sent) {
    runningStatementId_ = 0;
    return adoptResult(nullptr);
  }
  // The statement's outcome replaces the current result, whatever it is: the old one is let go
  // of now, while PostgreSQL runs the statement.
  discardResult();
  return adoptResult(collectResults());
}

// With autocommit off, the first statement outside a block opens one, which stays open for those
// that follow. A failed block is not idle either, so no BEGIN is sent and the client has to end
// that block first.
std::optional<PgError> PgSession::openBlockIfNeeded() {
  if (autoCommit_ || PQtransactionStatus(conn_) != PQTRANS_IDLE) return std::nullopt;
  PGresult* result = PQexec(conn_, "BEGIN");
  std::optional<PgError> error;
  if (PQresultStatus(result) != PGRES_COMMAND_OK) error = errorOf(result, conn_);
  PQclear(result);
  return error;
}

// Takes ownership of result and frees the old one. Starting from a fresh CurrentResult also resets
// the row position, the cached parts and any error.
void PgSession::setCurrent(PGresult* result, bool description) {
  if (current_.result != nullptr) PQclear(current_.result);
  current_ = CurrentResult{};
  current_.result = result;
  current_.description = description;
}

// The error comes by value, so that it outlives discardResult wiping current_.
void PgSession::setCurrentError(PgError error) {
  discardResult();
  current_.error = std::move(error);
}

void PgSession::discardResult() { setCurrent(nullptr, false); }

ExecOutcome PgSession::execute(std::string const& sql) {
  if (auto error = openBlockIfNeeded()) {
    setCurrentError(*error);
    return ExecOutcome{ExecOutcome::Failed, *error, 0, {}};
  }
  beginStatement();
  return runSent(PQsendQuery(conn_, sql.c_str()) == 1);
}

// The values travel beside the text, and PostgreSQL infers their types. Unlike execute, this
// protocol takes only one statement per text, and a std::string parameter cannot stand for null.
ExecOutcome PgSession::executeBound(std::string const& sql, std::vector<std::string> const& params) {
  if (auto error = openBlockIfNeeded()) {
    setCurrentError(*error);
    return ExecOutcome{ExecOutcome::Failed, *error, 0, {}};
  }
  std::vector<char const*> values;
  values.reserve(params.size());
  for (auto const& param : params) values.push_back(param.c_str());
  beginStatement();
  return runSent(PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                   nullptr, nullptr, 0) == 1);
}

// Each attempt gets a new internal name, tovo_plan_1, tovo_plan_2 and so on, so an earlier plan
// under the same client name stays in place until the new one has been prepared. Only then is the
// old one deallocated and the entry replaced. A failure is just returned; the current result stays
// as it was.
ExecOutcome PgSession::prepare(std::string const& planName, std::string const& sql) {
  std::string const internalName = "tovo_plan_" + decimal(++planCounter_);
  ExecOutcome outcome;
  PGresult* result = nullptr;
  // A plan that runs as its own text is kept as text only: it needs no description, and a
  // failed preparation would abort an open transaction block.
  bool const asText = runsAsText(sql);
  if (!asText && PQsendPrepare(conn_, internalName.c_str(), sql.c_str(), 0, nullptr) == 1) result = collectResults();
  bool const prepared = result != nullptr && PQresultStatus(result) == PGRES_COMMAND_OK;
  if (!prepared && !asText) {
    outcome.kind = ExecOutcome::Failed;
    outcome.error = errorOf(result, conn_);
    if (result != nullptr) PQclear(result);
    return outcome;
  }
  if (result != nullptr) PQclear(result);
  auto it = plans_.find(planName);
  if (it != plans_.end() && !it->second.internalName.empty()) {
    std::string const deallocate = "DEALLOCATE " + it->second.internalName;
    PQclear(PQexec(conn_, deallocate.c_str()));
  }
  plans_[planName] = Plan{prepared ? internalName : std::string(), sql};
  return outcome;
}

// The literals go into the text as they stand, so each must already be SQL: 7 and 'x' give EXECUTE
// tovo_plan_3(7, 'x'). A plan kept as text has them bound into its own text instead. Both ways end
// in execute, which supplies the BEGIN, the statement id and the current result.
ExecOutcome PgSession::executePlan(std::string const& planName, std::vector<std::string> const& literals) {
  auto it = plans_.find(planName);
  if (it == plans_.end()) {
    PgError error{kNoSuchPlanState, "prepared statement \"" + planName + "\" does not exist", "ERROR", "", "", ""};
    setCurrentError(error);
    return ExecOutcome{ExecOutcome::Failed, error, 0, {}};
  }
  Plan const& plan = it->second;
  if (runsAsText(plan.sql) || plan.internalName.empty()) return execute(bindLiterals(plan.sql, literals));
  std::string text = "EXECUTE " + plan.internalName;
  if (!literals.empty()) {
    text += "(";
    for (size_t i = 0; i < literals.size(); ++i) {
      if (i > 0) text += ", ";
      text += literals[i];
    }
    text += ")";
  }
  return execute(text);
}

// Finds the result columns without running the statement: it is parsed as the unnamed statement,
// then described. A failure of either step becomes the current error.
ExecOutcome PgSession::describeSql(std::string const& sql) {
  ExecOutcome outcome;
  PGresult* result = nullptr;
  if (PQsendPrepare(conn_, "", sql.c_str(), 0, nullptr) == 1) result = collectResults();
  if (result == nullptr || PQresultStatus(result) != PGRES_COMMAND_OK) {
    outcome.kind = ExecOutcome::Failed;
    outcome.error = errorOf(result, conn_);
    if (result != nullptr) PQclear(result);
    setCurrentError(outcome.error);
    return outcome;
  }
  PQclear(result);
  result = nullptr;
  if (PQsendDescribePrepared(conn_, "") == 1) result = collectResults();
  if (result == nullptr || PQresultStatus(result) != PGRES_COMMAND_OK) {
    outcome.kind = ExecOutcome::Failed;
    outcome.error = errorOf(result, conn_);
    if (result != nullptr) PQclear(result);
    setCurrentError(outcome.error);
    return outcome;
  }
  setCurrent(result, true);
  return outcome;
}

ExecOutcome PgSession::describePlan(std::string const& planName) {
  auto it = plans_.find(planName);
  if (it == plans_.end()) {
    PgError error{kNoSuchPlanState, "prepared statement \"" + planName + "\" does not exist", "ERROR", "", "", ""};
    setCurrentError(error);
    return ExecOutcome{ExecOutcome::Failed, error, 0, {}};
  }
  if (it->second.internalName.empty()) {
    // Nothing was prepared under this plan, so there is nothing to ask PostgreSQL; an empty result
    // stands in and describes no columns.
    setCurrent(PQmakeEmptyPGresult(conn_, PGRES_COMMAND_OK), true);
    return ExecOutcome{};
  }
  ExecOutcome outcome;
  PGresult* result = nullptr;
  if (PQsendDescribePrepared(conn_, it->second.internalName.c_str()) == 1) result = collectResults();
  if (result == nullptr || PQresultStatus(result) != PGRES_COMMAND_OK) {
    outcome.kind = ExecOutcome::Failed;
    outcome.error = errorOf(result, conn_);
    if (result != nullptr) PQclear(result);
    setCurrentError(outcome.error);
    return outcome;
  }
  setCurrent(result, true);
  return outcome;
}

ParamDescription PgSession::describeParameters(std::string const& planName) {
  ParamDescription description;
  auto it = plans_.find(planName);
  if (it == plans_.end()) {
    description.error =
        PgError{kNoSuchPlanState, "prepared statement \"" + planName + "\" does not exist", "ERROR", "", "", ""};
    return description;
  }
  description.queryType = leadingKeyword(it->second.sql);
  if (!it->second.internalName.empty()) {
    describePreparedParameters(it->second.internalName, description);
    return description;
  }
  // A plan kept as its text: the query of a cursor declaration is parsed on its own, as the
  // unnamed statement. Inside a transaction block a savepoint keeps a failed parse from aborting
  // the block.
  std::string const query = declaredQuery(it->second.sql);
  if (query.empty()) return description;
  // Only a block in good order gets the savepoint: outside a block a failed parse has nothing to
  // abort, and a failed block would refuse the savepoint.
  bool const inBlock = PQtransactionStatus(conn_) == PQTRANS_INTRANS;
  if (inBlock) PQclear(PQexec(conn_, "SAVEPOINT tovo_describe_parameters"));
  PGresult* parsed = PQprepare(conn_, "", query.c_str(), 0, nullptr);
  bool const ok = PQresultStatus(parsed) == PGRES_COMMAND_OK;
  if (!ok) description.error = errorOf(parsed, conn_);
  PQclear(parsed);
  if (ok) describePreparedParameters("", description);
  if (inBlock) {
    // The rollback has to come first, since an aborted block accepts no RELEASE. It keeps the
    // savepoint itself, which the RELEASE then removes.
    if (!ok) PQclear(PQexec(conn_, "ROLLBACK TO SAVEPOINT tovo_describe_parameters"));
    PQclear(PQexec(conn_, "RELEASE SAVEPOINT tovo_describe_parameters"));
  }
  return description;
}

void PgSession::describePreparedParameters(std::string const& statementName, ParamDescription& description) {
  PGresult* result = PQdescribePrepared(conn_, statementName.c_str());
  if (PQresultStatus(result) != PGRES_COMMAND_OK) {
    description.error = errorOf(result, conn_);
    PQclear(result);
    return;
  }
  for (int i = 0; i < PQnparams(result); ++i) {
    ParamInfo info;
    info.typeOid = PQparamtype(result, i);
    std::string const oid = decimal(info.typeOid);
    char const* values[] = {oid.c_str()};
    // The lookup runs as the unnamed statement and so replaces one that was just described; the
    // types are already in result by then. typlen is 4 for int4 and -1 for a type of variable
    // length, and -1 also stands in when the lookup finds nothing.
    PGresult* size =
        PQexecParams(conn_, "SELECT typlen FROM pg_catalog.pg_type WHERE oid = $1::oid", 1, nullptr, values, nullptr, nullptr, 0);
    if (PQresultStatus(size) == PGRES_TUPLES_OK && PQntuples(size) == 1) {
      info.typeSize = static_cast<int32_t>(std::strtol(PQgetvalue(size, 0, 0), nullptr, 10));
    } else {
      info.typeSize = -1;
    }
    PQclear(size);
    description.params.push_back(info);
  }
  PQclear(result);
}

// Hands out the next rows of the current result and moves nextRow past them, so each row is
// delivered once. The count is the smallest of the request, maxRows and, when set, rowsPerFetch:
// 5000 asked with a limit of 1000 gives at most 1000. A request for 0 rows still brings the
// description and status.
FetchBatch PgSession::fetch(uint32_t rows, FetchLimits const& limits) {
  FetchBatch batch;
  if (current_.error) {
    // An error is delivered once. Moving out of an optional leaves it engaged, so without the
    // reset the next fetch would report an error again.
    batch.error = std::move(current_.error);
    current_.error.reset();
    return batch;
  }
  PGresult* result = current_.result;
  if (result == nullptr) return batch;
  prepareFetch();
  batch.rowDescription = current_.rowDescription;
  batch.commandStatus = current_.commandStatus;
  if (current_.description || PQresultStatus(result) != PGRES_TUPLES_OK) return batch;
  int const total = PQntuples(result);
  uint32_t wanted = rows < limits.maxRows ? rows : limits.maxRows;
  if (current_.rowsPerFetch != 0 && current_.rowsPerFetch < wanted) wanted = current_.rowsPerFetch;
  while (batch.rowCount < wanted && current_.nextRow < total) {
    // The length is known only after the body has been appended. Its place is kept as an offset
    // because a pointer would go stale when rowData grows.
    size_t const lengthAt = batch.rowData.size();
    appendInt32(batch.rowData, 0);
    size_t const length = appendDataRowBody(batch.rowData, result, current_.nextRow);
    writeInt32(batch.rowData.data() + lengthAt, static_cast<int32_t>(length));  // the length in its place
    ++batch.rowCount;
    ++current_.nextRow;
    // Tested after a row is added, so a row larger than maxBytes still goes out and the fetch
    // makes progress. With a limit of 1048576 and rows of 700000 bytes the batch ends after the
    // second.
    if (batch.rowData.size() >= limits.maxBytes) break;
  }
  batch.endOfData = current_.nextRow >= total;
  return batch;
}

// Builds the description and status once per result; later batches reuse them until setCurrent
// clears the parts flag.
void PgSession::prepareFetch() {
  PGresult* result = current_.result;
  if (current_.parts || result == nullptr) return;
  current_.parts = true;
  if (current_.description) {
    current_.rowDescription = rowDescriptionBody(result);
    return;
  }
  char const* tag = PQcmdStatus(result);
  current_.commandStatus = sovanCommandStatus(tag != nullptr ? tag : "");
  if (PQresultStatus(result) == PGRES_TUPLES_OK) current_.rowDescription = rowDescriptionBody(result);
}

// The catalog check comes before anything is changed. The settings are then applied one by one,
// and a failure leaves the earlier ones in force.
std::optional<PgError> PgSession::setAttributes(SessionAttributes const& attributes) {
  auto run = [&](char const* sql) -> std::optional<PgError> {
    PGresult* result = PQexec(conn_, sql);
    std::optional<PgError> error;
    if (PQresultStatus(result) != PGRES_COMMAND_OK) error = errorOf(result, conn_);
    PQclear(result);
    return error;
  };
  if (attributes.currentCatalog && !attributes.currentCatalog->empty() &&
      *attributes.currentCatalog != databaseName()) {
    return PgError{kNotSupportedState, "cannot change the current catalog of a session to \"" + *attributes.currentCatalog + "\"",
                   "ERROR", "A session stays in the database it was opened on.", "", ""};
  }
  if (attributes.isolation) {
    static char const* const kIsolationSql[] = {
        "SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL READ UNCOMMITTED",
        "SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL READ COMMITTED",
        "SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL REPEATABLE READ",
        "SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL SERIALIZABLE",
    };
    // The enum value is the index into the table, so the texts must keep the enum's order; a value
    // outside 0 to 3 is refused before the lookup.
    int const level = static_cast<int>(*attributes.isolation);
    if (level < 0 || level > 3) {
      return PgError{"22023", "invalid transaction isolation " + decimal(level), "ERROR", "", "", ""};
    }
    if (auto error = run(kIsolationSql[level])) return error;
  }
  if (attributes.readOnly) {
    if (auto error = run(*attributes.readOnly ? "SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"
                                              : "SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE")) {
      return error;
    }
  }
  if (attributes.autoCommit) {
    // Turning autocommit on commits the open transaction block, as drivers expect.
    if (*attributes.autoCommit && !autoCommit_ && inTransactionBlock()) {
      // If the COMMIT fails, autoCommit_ stays off.
      if (auto error = run("COMMIT")) return error;
    }
    autoCommit_ = *attributes.autoCommit;
  }
  return std::nullopt;
}

bool PgSession::putCopyData(char const* data, size_t length, PgError* error) {
  if (copyInRefused_) {
    *error = *copyInRefused_;
    return false;
  }
  while (length > 0) {
    // Pieces of at most 1 GiB keep the length within the int that libpq takes: 2.5 GiB goes out as
    // 1, 1 and 0.5. A cut may fall inside a row, as COPY does not tie rows to messages.
    size_t const piece = length > (1u << 30) ? (1u << 30) : length;
    switch (putCopyDataWatched(conn_, data, piece)) {
      case CopyDataOutcome::Sent:
        break;
      case CopyDataOutcome::Answered: {
        // PostgreSQL refused a row and ignores the rest of the COPY: it is ended here, and its
        // error becomes the outcome that the end of the client's COPY reports.
        std::optional<PgError> refused = finishCopyIn(true);
        // Once this is set, further putCopyData calls stop at the top and endCopyIn does not end
        // the COPY a second time.
        copyInRefused_ = refused ? *refused : errorOf(nullptr, conn_);
        *error = *copyInRefused_;
        return false;
      }
      case CopyDataOutcome::Failed:
        *error = errorOf(nullptr, conn_);
        return false;
    }
    data += piece;
    length -= piece;
  }
  return true;
}

std::optional<PgError> PgSession::endCopyIn(bool success) {
  if (copyInRefused_) {
    std::optional<PgError> refused = std::move(copyInRefused_);
    // The moved-from optional still counts as set; without the reset the data of the next COPY
    // would be refused.
    copyInRefused_.reset();
    return refused;
  }
  return finishCopyIn(success);
}

// A non-null text makes PostgreSQL fail the COPY, so with success false an error is the normal
// return. Either way the result has to be collected before the connection can take another
// statement.
std::optional<PgError> PgSession::finishCopyIn(bool success) {
  if (PQputCopyEnd(conn_, success ? nullptr : "COPY abandoned by the client") != 1) {
    PgError error = errorOf(nullptr, conn_);
    setCurrentError(error);
    return error;
  }
  ExecOutcome const outcome = adoptResult(collectResults());
  if (outcome.kind == ExecOutcome::Failed) return outcome.error;
  return std::nullopt;
}

// Returns 1 with a piece of data in out, 0 at the end and -1 on failure. The end of the data does
// not yet mean success: only the result behind it tells whether the COPY went through. libpq's own
// failure, -2, gives -1 whatever that result says.
int PgSession::getCopyData(std::string& out) {
  char* buffer = nullptr;
  int const length = PQgetCopyData(conn_, &buffer, 0);
  if (length > 0) {
    out.assign(buffer, static_cast<size_t>(length));
    PQfreemem(buffer);
    return 1;
  }
  if (buffer != nullptr) PQfreemem(buffer);
  ExecOutcome const outcome = adoptResult(collectResults());
  return outcome.kind == ExecOutcome::Failed || length == -2 ? -1 : 0;
}

// The pointer leads into plans_, so preparing the same name again changes the text behind it.
std::string const* PgSession::planText(std::string const& planName) const {
  auto it = plans_.find(planName);
  return it != plans_.end() ? &it->second.sql : nullptr;
}

// A side query: it takes no statement id, opens no block and leaves the current result alone.
// value ends up empty for an SQL null, for no rows and for a command without rows, which keeps
// these apart from an empty string; on an error it is not touched.
std::optional<PgError> PgSession::queryValue(std::string const& sql, std::vector<std::string> const& params,
                                             std::optional<std::string>* value) {
  std::vector<char const*> values;
  for (auto const& param : params) values.push_back(param.c_str());
  PGresult* result = params.empty() ? PQexec(conn_, sql.c_str())
                                    : PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                                   values.data(), nullptr, nullptr, 0);
  ExecStatusType const status = PQresultStatus(result);
  std::optional<PgError> error;
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    error = errorOf(result, conn_);
  } else if (value != nullptr) {
    value->reset();
    if (status == PGRES_TUPLES_OK && PQntuples(result) > 0 && PQnfields(result) > 0 && !PQgetisnull(result, 0, 0)) {
      *value = std::string(PQgetvalue(result, 0, 0), static_cast<size_t>(PQgetlength(result, 0, 0)));
    }
  }
  PQclear(result);
  return error;
}

// The lock is held to the end, and the destructor needs it too, so the session cannot vanish
// meanwhile. Returning no error means that the request was noted, not that the statement has
// ended.
std::optional<PgError> PgSession::cancelStatement(int64_t statementId, uint64_t processId) {
  std::lock_guard<std::mutex> lock(gRegistryMutex);
  // The range is tested before the cast: 4294967297 would otherwise be narrowed to process 1.
  auto it = processId <= static_cast<uint64_t>(INT32_MAX) ? gRegistry.find(static_cast<int>(processId)) : gRegistry.end();
  if (it == gRegistry.end()) {
    return PgError{kNotRunningState, "no session of sovan process " + std::to_string(processId), "ERROR", "", "", ""};
  }
  PgSession* session = it->second;
  // A running id of 0 means that nothing runs, so a request for statement 0 must not match an idle
  // session.
  if (statementId == 0 || session->runningStatementId_.load() != statementId) {
    return PgError{kNotRunningState,
                   "statement " + decimal(statementId) + " is not running on sovan process " + std::to_string(processId),
                   "ERROR", "", "", ""};
  }
  // The session's own thread sends the cancel through libpq while it waits for the statement,
  // and repeats it until the statement ends.
  session->cancelRequestedFor_ = statementId;
  return std::nullopt;
}

}  // namespace testsovan
