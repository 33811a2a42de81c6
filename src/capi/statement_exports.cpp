// The statement exports: statement handles, direct execution, prepared plans with parameters,
// describing a plan's parameters, closing a cursor and the local cancel.
//
// Before anything is sent the statement text is classified: with autocommit off a query runs
// through a server-side cursor declared under the statement's cursor name; a query ending in FOR
// UPDATE is refused with autocommit on; COPY and the client-file statements go to their own
// handlers. An execution the sovan answers with "Server busy" is cancelled locally and run again,
// for as long as the sovan answers so and each cancel succeeds.
#include <cstring>
#include <memory>
#include <optional>

#include "base/vector.h"
#include "capi/client_file_statements.h"
#include "capi/export_support.h"
#include "capi/statement_text.h"
#include "core/tovo_interface.h"

namespace vorel::tovo {

namespace {

constexpr char kServerBusy[] = "Server busy";
constexpr size_t kServerBusyLength = sizeof(kServerBusy) - 1;
constexpr char kForUpdateInAutocommit[] = "Select .. For Update not supported in autocommit ON mode";
constexpr char kParameterMarkersInCopy[] =
    "Parameter markers are not supported                with COPY/INSTALL/DOWNLOAD statements";
constexpr char kInvalidCursorName[] = "Invalid cursor name";
constexpr char kRetryLogLine[] = "Retrying execute query on Server busy after cancelling the query";
// The names of required text arguments in the error of a null one.
constexpr char kStatementArgument[] = "The statement text";
constexpr char kPlanNameArgument[] = "The plan name";

Ptr<TovoLogger> loggerOf(StatementContext* stmt) { return stmt->connectionContext()->tovoLogger(); }

bool isServerBusy(char const* errorMsg) {
  return errorMsg != nullptr && std::strncmp(errorMsg, kServerBusy, kServerBusyLength) == 0;
}

tovoErrorInfo* forUpdateRefused() { return createTovoErrorInfo(kForUpdateInAutocommit, kSqlStateInvalidState, "", ""); }

tovoErrorInfo* invalidCursorName() {
  return createTovoErrorInfo(kInvalidCursorName, kSqlStateInvalidCursorName, "", "");
}

// The statement text as it is logged: password literals masked.
String loggedStatement(char const* statement) {
  return statement != nullptr ? TovoInterface::maskedStatementText(String(statement)) : String("<null>");
}

// The Server-busy rule for a failed execution r: when the sovan was busy and the local cancel
// succeeds, r is released and true returned (run again); otherwise r is left as the answer (the
// cancel's error when the cancel failed).
bool retryAfterServerBusy(StatementContext* stmt, tovoErrorInfo*& r, char const* function) {
  if (!isServerBusy(r->errorMsg)) return false;
  tovoErrorInfo* c = cancelQuery_internal(stmt);
  if (!tovo_isSuccess(c)) {
    tovo_freeErrorInfo(r);
    r = c;
    return false;
  }
  tovo_freeErrorInfo(c);
  tovo_freeErrorInfo(r);
  r = nullptr;
  TOVO_LOG_AS(loggerOf(stmt), function, TOVOLOG_INFO, kRetryLogLine);
  return true;
}

// After a successful execution: a cursor declaration is followed by the read of its completion.
void recordExecuted(StatementContext* stmt, TovoInterface* iface) {
  if (stmt->usingCursor()) {
    stmt->execStateIs(STMT_STATE_HASCURSOR);
    FetchReturn fr = iface->fetch(1);
    if (isFetchErrored(fr.fetchRet_)) stmt->erroredFetchIs(fr.fetchRet_);
  } else {
    stmt->execStateIs(STMT_STATE_EXECUTE);
  }
}

}  // namespace

tovoErrorInfo* execute_internal(StatementContext* context, char const* planName, string_vector* params) {
  ConnectionContext* conn = context->connectionContext();
  Ptr<TovoLogger> logger = conn->tovoLogger();
  String const plan = requiredText(planName, kPlanNameArgument);
  for (;;) {
    TOVO_LOG(logger, TOVOLOG_INFO, "Executing plan name: '%s'", logText(planName));
    TovoInterface* iface = conn->tovoInterface();
    cacheDataBeforeConnectionCall(conn);
    context->clearCachedResults();
    context->erroredFetchIs(Ptr<const sovan::ClientsFetchRet>());
    // A client-file plan runs as what it was prepared as, whatever ran on the handle since.
    if (isClientFilePlan(context, plan)) return handleCopyExecute(context, plan);
    // The plan runs as it was prepared: through a cursor or not. Flags left by a direct
    // execution since then must not make the run of a plan without cursor read that
    // execution's cursor.
    context->usingCursorIs(context->prepUsingCursor());
    context->statementTypeIs(context->prepStatementType());
    if (iface == nullptr) return connectionNotInitializedError();

    Ptr<Vector<String>> list = Vector<String>::newInstance();
    uint32 const count = string_vector_size(params);
    for (uint32 i = 0; i < count; ++i) {
      char const* value = string_vector_get(params, static_cast<int>(i));
      TOVO_LOG(logger, TOVOLOG_DEBUG, "Parameter [%d] : %s", static_cast<int>(i), logText(value));
      list->push_back(quoteParameterValue(value));
    }
    tovoErrorInfo* r = translateTovoErrorInfo(iface->execute(plan, list));
    if (!tovo_isSuccess(r)) {
      if (retryAfterServerBusy(context, r, __func__)) continue;
      // The failed run has no rows, and what the statement held from its run before is gone:
      // later fetches answer end of data at once, instead of an endless run of empty answers
      // (a fully cached result) or a read of the earlier run's cursor.
      context->execStateIs(STMT_STATE_FETCHDONE);
      return r;
    }
    recordExecuted(context, iface);
    return r;
  }
}

tovoErrorInfo* executeDirect_internal(StatementContext* context, char const* statement) {
  ConnectionContext* conn = context->connectionContext();
  Ptr<TovoLogger> logger = conn->tovoLogger();
  String const text = requiredText(statement, kStatementArgument);
  for (;;) {
    resetForExecute(context);
    TOVO_LOG(logger, TOVOLOG_INFO, "Executing statement '%s'", loggedStatement(statement).c_str());
    String const& plain = statementOrEmptyStatement(text);
    if (isCopyLikeStatement(text)) return handleCopyExecuteDirect(context, text);
    bool const forUpdate = isSelectForUpdate(plain);
    // A query with autocommit off is sent as the declaration of the statement's cursor.
    std::optional<String> declaration;
    if (!conn->autoCommitMode()) {
      if (isSelectStatement(plain)) {
        if (!isValidCursorName(context->cursor())) return invalidCursorName();
        if (forUpdate) context->statementTypeIs(STMT_TYPE_UPDATABLE_CURSOR);
        declaration = formatDeclareCursorSqlCommand(context->cursor(), plain);
        context->usingCursorIs(true);
      }
    } else if (forUpdate) {
      return forUpdateRefused();
    }
    TovoInterface* iface = conn->tovoInterface();
    if (iface == nullptr) return connectionNotInitializedError();
    String const& sql = declaration ? *declaration : plain;
    tovoErrorInfo* r = translateTovoErrorInfo(iface->execute(sql, Ptr<const Vector<String>>()));
    if (!tovo_isSuccess(r)) {
      if (retryAfterServerBusy(context, r, __func__)) continue;
      return r;
    }
    recordExecuted(context, iface);
    return r;
  }
}

tovoFetchRet* handleDescribe(StatementContext* context, String const& planName, bool isPlan) {
  TovoInterface* iface = tovoInterfaceOf(context);
  FetchReturn fr = iface->describe(planName, isPlan);
  while (fr.fetchRet_ && fr.fetchRet_->errInfoExists() && isErrorInfoErrored(fr.fetchRet_->errInfo())) {
    Ptr<const sovan::ClientsErrorInfo> errInfo = fr.fetchRet_->errInfo();
    if (!isServerBusy(errInfo->errState()->errorMsg().c_str())) {
      return createTovoFetchRetForError(translateTovoErrorInfo(errInfo));
    }
    tovoErrorInfo* c = cancelQuery_internal(context);
    if (!tovo_isSuccess(c)) return createTovoFetchRetForError(c);
    tovo_freeErrorInfo(c);
    TOVO_LOG(loggerOf(context), TOVOLOG_INFO, kRetryLogLine);
    fr = iface->describe(planName, isPlan);
  }
  return translateTovoFetchRet(fr);
}

tovoFetchRet* prepare_internal(StatementContext* context, char const* planName, char const* statement) {
  ConnectionContext* conn = context->connectionContext();
  String const plan = requiredText(planName, kPlanNameArgument);
  String const text = requiredText(statement, kStatementArgument);
  resetForExecute(context);
  context->resetPrepState();
  String sql = statementOrEmptyStatement(text);
  bool const isSelect = isSelectStatement(sql);
  bool const forUpdate = isSelectForUpdate(sql);
  bool const copyLike = isCopyLikeStatement(sql);
  if (copyLike) return handleCopyPrepare(context, plan, sql);
  TOVO_LOG(conn->tovoLogger(), TOVOLOG_INFO, "Preparing statement '%s'",
           TovoInterface::maskedStatementText(sql).c_str());
  if (conn->autoCommitMode()) {
    if (forUpdate) return createTovoFetchRetForError(forUpdateRefused());
  } else if (isSelect) {
    if (!isValidCursorName(context->cursor())) return createTovoFetchRetForError(invalidCursorName());
    if (forUpdate) context->statementTypeIs(STMT_TYPE_UPDATABLE_CURSOR);
    sql = formatDeclareCursorSqlCommand(context->cursor(), sql);
    context->usingCursorIs(true);
    context->prepUsingCursorIs(true);
    context->prepStatementTypeIs(context->statementType());
  }
  TovoInterface* iface = conn->tovoInterface();
  if (iface == nullptr) return createTovoFetchRetForError(connectionNotInitializedError());

  Ptr<const sovan::ClientsErrorInfo> err = iface->prepare(plan, sql);
  if (isErrorInfoErrored(err)) return createTovoFetchRetForError(translateTovoErrorInfo(err));
  clientFilePlanIsNone(context, plan);
  if (isSelect && context->usingCursor()) {
    // A cursor declaration describes no rows: a second plan of the bare query does.
    String describedPlan = plan;
    describedPlan += context->cursor();
    String const describedText = forUpdate ? trimForUpdate(text) : text;
    Ptr<const sovan::ClientsErrorInfo> described = iface->prepare(describedPlan, describedText);
    if (isErrorInfoErrored(described)) return createTovoFetchRetForError(translateTovoErrorInfo(described));
    clientFilePlanIsNone(context, describedPlan);
    return handleDescribe(context, describedPlan, true);
  }
  if (isSelect) return handleDescribe(context, plan, true);
  return createTovoFetchRet("", "", false, sovan::PG_TEXT, nullptr, err);
}

tovoParamDescription* describeParameters_internal(StatementContext* context, char const* planName) {
  ConnectionContext* conn = context->connectionContext();
  String const plan = requiredText(planName, kPlanNameArgument);
  TOVO_LOG(conn->tovoLogger(), TOVOLOG_INFO, "Describing parameters for plan '%s'", logText(planName));
  TovoInterface* iface = conn->tovoInterface();
  if (iface == nullptr) return createTovoParameterDescForError(connectionNotInitializedError());
  cacheDataBeforeConnectionCall(conn);
  tovoParamDescription* rec = translateTovoParameterDesc(iface->describeParams(plan));
  if (isClientFilePlan(context, plan) && rec->numParams != 0) {
    tovo_freeTovoParamDescription(rec);
    return createTovoParameterDescForError(
        createTovoErrorInfo(kParameterMarkersInCopy, kSqlStateInvalidState, "", ""));
  }
  return rec;
}

}  // namespace vorel::tovo

using namespace vorel;
using namespace vorel::tovo;

extern "C" {

TOVO_API void* tovo_getStatementContext(void* connectionCtxt) {
  auto* conn = static_cast<ConnectionContext*>(connectionCtxt);
  if (conn == nullptr) return nullptr;
  return guardedCall(
      "tovo_getStatementContext", conn->tovoLogger(),
      [&]() -> void* {
        auto stmt = std::make_unique<StatementContext>(conn);
        conn->addStatementContext(stmt.get());
        return stmt.release();
      },
      [](tovoErrorInfo* err) -> void* {
        tovo_freeErrorInfo(err);
        return nullptr;
      });
}

TOVO_API void tovo_setCursorName(void* context, const char* cursorName) {
  auto* stmt = static_cast<StatementContext*>(context);
  if (stmt == nullptr || cursorName == nullptr) return;
  ConnectionContext* conn = stmt->connectionContext();
  guardedVoidCall("tovo_setCursorName", conn != nullptr ? conn->tovoLogger() : Ptr<TovoLogger>(),
                  [&] { stmt->cursorIs(String(cursorName)); });
}

TOVO_API void tovo_deleteStatementContext(void* statementCtxt) {
  auto* stmt = static_cast<StatementContext*>(statementCtxt);
  if (stmt == nullptr) return;
  ConnectionContext* conn = stmt->connectionContext();
  guardedVoidCall("tovo_deleteStatementContext", conn != nullptr ? conn->tovoLogger() : Ptr<TovoLogger>(), [&] {
    if (conn != nullptr) {
      tovo_freeErrorInfo(tovo_cancelQuery(stmt));
      conn->deleteStatementContext(stmt);
    }
  });
  delete stmt;
}

TOVO_API tovoErrorInfo* tovo_execute(void* context, const char* planName, string_vector* params) {
  return lockedStatementCall(
      "tovo_execute", context, [&](StatementContext* stmt) { return execute_internal(stmt, planName, params); },
      AsErrorInfo());
}

TOVO_API tovoErrorInfo* tovo_executeDirect(void* context, const char* statement) {
  return lockedStatementCall(
      "tovo_executeDirect", context, [&](StatementContext* stmt) { return executeDirect_internal(stmt, statement); },
      AsErrorInfo());
}

TOVO_API tovoFetchRet* tovo_prepare(void* context, const char* planName, const char* statement) {
  return lockedStatementCall(
      "tovo_prepare", context,
      [&](StatementContext* stmt) { return prepare_internal(stmt, planName, statement); }, AsFetchRet());
}

TOVO_API tovoParamDescription* tovo_describeParameters(void* context, const char* planName) {
  return lockedStatementCall(
      "tovo_describeParameters", context,
      [&](StatementContext* stmt) { return describeParameters_internal(stmt, planName); }, AsParamDescription());
}

TOVO_API tovoErrorInfo* tovo_closeCursor(void* context) {
  return lockedStatementCall(
      "tovo_closeCursor", context, [](StatementContext* stmt) { return closeCursor_internal(stmt); },
      AsErrorInfo());
}

TOVO_API tovoErrorInfo* tovo_cancelQuery(void* stmtContext) {
  return lockedStatementCall(
      "tovo_cancelQuery", stmtContext, [](StatementContext* stmt) { return cancelQuery_internal(stmt); },
      AsErrorInfo());
}

}  // extern "C"
