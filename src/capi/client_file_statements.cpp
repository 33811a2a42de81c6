#include "capi/client_file_statements.h"

#include "base/exception.h"
#include "base/vector.h"
#include "capi/client_file_parser.h"
#include "capi/client_file_transfers.h"
#include "capi/connection_context.h"
#include "capi/export_support.h"
#include "capi/result_records.h"
#include "capi/statement_context.h"
#include "core/tovo_interface.h"

namespace vorel::tovo {

namespace {

constexpr char kInvalidStatementType[] = "Invalid Statement Type for COPY";
constexpr char kFileAsParameter[] = "A client file cannot be given as a parameter";
// The rows of the completion fetch.
constexpr uint32 kCompletionRows = 1;

tovoErrorInfo* fileAsParameterRefused() { return createTovoErrorInfo(kFileAsParameter, kSqlStateInvalidState, "", ""); }

tovoErrorInfo* syntaxError(ClientFileStatement const& parsed) {
  return createTovoErrorInfo(parsed.errorMessage, kSqlStateSyntaxError, "", "");
}

// Replaces err by the fetch answer's error when that one failed.
void takeFetchError(tovoErrorInfo*& err, FetchReturn const& fetched) {
  if (!isFetchErrored(fetched.fetchRet_)) return;
  tovo_freeErrorInfo(err);
  err = translateTovoErrorInfo(fetched.fetchRet_->errInfo());
}

// The COPY stream a client-file kind opens: the statement was rewritten by its kind, so the
// direction is known and never guessed from words in the text.
TovoInterface::CopyMode copyModeOf(int kind) {
  switch (kind) {
    case STMT_TYPE_COPY_IN:
    case STMT_TYPE_INSTALL:
      return TovoInterface::COPY_IN;
    case STMT_TYPE_COPY_OUT:
      return TovoInterface::COPY_OUT;
    default:
      return TovoInterface::COPY_NONE;
  }
}

// The common sequence: execute, transfer, completion fetch. params empty: SQL text.
tovoErrorInfo* handleCopyExecuteInternal(StatementContext* stmtContext, String const& planNameOrStmt,
                                         Ptr<Vector<String>> params) {
  TovoInterface* iface = tovoInterfaceOf(stmtContext);
  if (iface == nullptr) return connectionNotInitializedError();
  // A plan's COPY kind was recorded by its prepare.
  Ptr<const sovan::ClientsErrorInfo> executed =
      params ? iface->execute(planNameOrStmt, params)
             : iface->execute(planNameOrStmt, params, copyModeOf(stmtContext->statementType()));
  tovoErrorInfo* errInfo = translateTovoErrorInfo(executed);
  if (!tovo_isSuccess(errInfo)) {
    takeFetchError(errInfo, iface->fetch(kCompletionRows));
    return errInfo;
  }
  tovo_freeErrorInfo(errInfo);
  stmtContext->execStateIs(STMT_STATE_EXECUTE);

  tovoErrorInfo* (*transfer)(TovoInterface*, String const&) = nullptr;
  switch (stmtContext->statementType()) {
    case STMT_TYPE_COPY_IN:
      transfer = handleCopyIn;
      break;
    case STMT_TYPE_COPY_OUT:
      transfer = handleCopyOut;
      break;
    case STMT_TYPE_INSTALL:
      transfer = handleInstall;
      break;
    case STMT_TYPE_DOWNLOAD:
      transfer = handleDownload;
      break;
    default:
      return createTovoErrorInfo(kInvalidStatementType, kSqlStateInvalidState, "", "");
  }
  try {
    errInfo = transfer(iface, stmtContext->copyFileName());
  } catch (Exception const& e) {
    // A transport failure in the middle of the data: where the stream stands is unknown, so no
    // further request goes out on it here.
    TOVO_LOG(stmtContext->connectionContext()->tovoLogger(), TOVOLOG_ERROR, "Client-file transfer failed: %s",
             e.message().c_str());
    return createTovoErrorInfo(e.message(), kSqlStateConnection, "", "");
  }
  FetchReturn const done = iface->fetch(kCompletionRows);
  // A failure of the transfer itself wins over the server's.
  if (tovo_isSuccess(errInfo)) takeFetchError(errInfo, done);
  return errInfo;
}

ClientFileStatement parseInto(StatementContext* stmtContext, String const& statement) {
  ClientFileStatement parsed = parseClientFileStatement(statement);
  if (parsed.parsed) {
    stmtContext->statementTypeIs(static_cast<StatementType>(parsed.kind));
    stmtContext->copyFileNameIs(parsed.localFile);
  }
  return parsed;
}

}  // namespace

tovoErrorInfo* handleCopyExecuteDirect(StatementContext* stmtContext, String const& statement) {
  if (tovoInterfaceOf(stmtContext) == nullptr) return connectionNotInitializedError();
  ClientFileStatement const parsed = parseInto(stmtContext, statement);
  if (!parsed.parsed) return syntaxError(parsed);
  if (parsed.fileIsParameterMarker) return fileAsParameterRefused();
  return handleCopyExecuteInternal(stmtContext, parsed.serverCommand, Ptr<Vector<String>>());
}

tovoFetchRet* handleCopyPrepare(StatementContext* stmtContext, String const& planName, String const& statement) {
  TovoInterface* iface = tovoInterfaceOf(stmtContext);
  if (iface == nullptr) return createTovoFetchRetForError(connectionNotInitializedError());
  ClientFileStatement const parsed = parseInto(stmtContext, statement);
  if (!parsed.parsed) return createTovoFetchRetForError(syntaxError(parsed));
  Ptr<const sovan::ClientsErrorInfo> prepareRet = iface->prepare(planName, parsed.serverCommand, copyModeOf(parsed.kind));
  if (isErrorInfoErrored(prepareRet)) return createTovoFetchRetForError(translateTovoErrorInfo(prepareRet));
  stmtContext->connectionContext()->clientFilePlans().planIs(
      planName, ClientFilePlans::Plan{parsed.kind, parsed.localFile, parsed.fileIsParameterMarker});
  return createTovoFetchRet("", "", false, sovan::PG_TEXT, nullptr, prepareRet);
}

tovoErrorInfo* handleCopyExecute(StatementContext* stmtContext, String const& planName) {
  ClientFilePlans::Plan const* plan = stmtContext->connectionContext()->clientFilePlans().plan(planName);
  if (plan == nullptr) return createTovoErrorInfo(kInvalidStatementType, kSqlStateInvalidState, "", "");
  // The handle shows the statement that runs.
  stmtContext->statementTypeIs(static_cast<StatementType>(plan->kind));
  stmtContext->copyFileNameIs(plan->localFile);
  if (plan->fileIsParameterMarker) return fileAsParameterRefused();
  return handleCopyExecuteInternal(stmtContext, planName, Vector<String>::newInstance());
}

bool isClientFilePlan(StatementContext* stmtContext, String const& planName) {
  return stmtContext->connectionContext()->clientFilePlans().plan(planName) != nullptr;
}

void clientFilePlanIsNone(StatementContext* stmtContext, String const& planName) {
  stmtContext->connectionContext()->clientFilePlans().planIsNone(planName);
}

}  // namespace vorel::tovo
