/*
 * Answers the RPC calls of one client connection by running them on that connection's PostgreSQL
 * session. authenticate opens the session over one or more calls; the calls that need it ask
 * sessionOrError first and answer with an error state when there is none. Statements and catalog
 * queries answer only with success or an error, and their rows are collected afterwards through
 * fetch. The catalog calls differ just in the SQL they build and share answerQuery. A COPY begins
 * with an ordinary execute answer, after which one of the two relay methods takes over the socket
 * until the COPY has ended.
 */
#include "sovan_service.h"

#include <chrono>
#include <thread>

#include "conventions.h"
#include "copy_clauses.h"
#include "file_statement_service.h"
#include "file_store.h"
#include "log_mask.h"
#include "row_encoding.h"
#include "sovan_connection.h"

namespace testsovan {

namespace {

using namespace vorel::sovan;
using vorel::Ptr;
using vorel::String;
using RpcStatus = vorel::net::RpcResponseHeader::RpcStatus;

// What the sovan tells about itself in the first authentication answer (the protocol version
// comes from the options: 1.1 unless --protocol-version says otherwise).
constexpr vorel::uint64 kReleaseMajor = 7;
constexpr vorel::uint64 kReleaseMinor = 0;
constexpr vorel::uint64 kReleaseSubMinor = 0;
constexpr vorel::uint64 kReleaseRevision = 1;
constexpr char kServerType[] = "Vorel Database";
// Features served: TEST_FEATURE (bit 0), NODE_INFO (bit 2), QUERY_CANCELLATION (bit 5).
constexpr vorel::uint32 kFeatureWord = (1u << 0) | (1u << 2) | (1u << 5);

// The states below are SQLSTATE codes for errors raised here, so that a client can treat them like
// PostgreSQL's own.
constexpr char kBusyText[] = "Server busy";
constexpr char kBusyState[] = "53000";
constexpr char kNotAuthenticatedState[] = "28000";
constexpr char kNotSupportedState[] = "0A000";
constexpr char kTokenRefusedState[] = "28P01";

// Message, state and severity are set every time; detail, hint and position only when they hold
// text, so an absent one stays unset instead of becoming an empty string.
void fillError(Ptr<ClientsErrorInfo> const& info, PgError const& error) {
  Ptr<ClientsErrorState> state = info->errStateMutable();
  state->errorMsgIs(error.message);
  state->sqlStateCodeIs(error.sqlState);
  state->severityIs(error.severity);
  if (!error.detail.empty()) state->detailIs(error.detail);
  if (!error.hint.empty()) state->hintIs(error.hint);
  if (!error.position.empty()) state->positionIs(error.position);
}

// For errors that arise here and not in PostgreSQL: the severity is ERROR, and the last three
// fields are empty, so fillError leaves them out.
PgError simpleError(std::string state, std::string message) {
  return PgError{std::move(state), std::move(message), "ERROR", "", "", ""};
}

// Answers the call: AppError when the reply carries an error state, Ok otherwise.
template <class Request, class Response>
void answer(typename vorel::net::Rpc<Request, Response>::Ptr const& rpc, Ptr<Response> const& response, bool failed) {
  // The response and its status must be in place before sendResponse. Each path through a call
  // comes here once, so a method has to return after answering.
  rpc->responseIs(response);
  rpc->responseStatusIs(failed ? RpcStatus::AppError : RpcStatus::Ok);
  rpc->sendResponse();
}

// Answers with info (a new error info without an error state) and the error, if any.
template <class Request>
void answerInfo(typename vorel::net::Rpc<Request, ClientsErrorInfo>::Ptr const& rpc, Ptr<ClientsErrorInfo> const& info,
                std::optional<PgError> const& error) {
  // No error means success: info then goes out untouched with status Ok.
  if (error) fillError(info, *error);
  answer<Request, ClientsErrorInfo>(rpc, info, error.has_value());
}

// A null vector gives an empty list, so a plan executed without parameters needs no special case.
std::vector<std::string> toStrings(Ptr<vorel::Vector<String> const> const& values) {
  std::vector<std::string> out;
  if (values) {
    for (auto const& value : *values) out.push_back(value);
  }
  return out;
}

}  // namespace

// The connection is handed in as a plain pointer and used by the calls for logging, options and
// raw socket access, so it must outlive the service.
SovanService::SovanService(SovanConnection* connection)
    : ClientsRpcService(String(ClientsRpcService::kServiceName)), connection_(connection) {}

SovanService::~SovanService() {}

std::string SovanService::methodName(int32_t tag) {
  // The names come from the same macro list as the methods, and the macro's tag argument is
  // ignored here. The list must therefore run in tag order from 1 without gaps, or names and tags
  // drift apart.
  static char const* const kNames[] = {
#define TESTSOVAN_NAME(tag, method, Request, Response) #method,
      VOREL_CLIENTS_RPC_METHODS(TESTSOVAN_NAME)
#undef TESTSOVAN_NAME
  };
  // Tags come from the client and may be out of range: 0 gives "tag 0", while 1 gives the first
  // name in the table.
  if (tag < 1 || tag > kMethodCount) return "tag " + std::to_string(tag);
  return kNames[tag - 1];
}

// The pointer returned still belongs to session_ and is good until authenticate replaces the
// session. On null the error is already filled in, so the caller only has to send its reply as
// failed.
PgSession* SovanService::sessionOrError(Ptr<ClientsErrorInfo> errorInfo) {
  if (session_) return session_.get();
  fillError(errorInfo, simpleError(kNotAuthenticatedState, "the connection has not authenticated"));
  return nullptr;
}

// Which leg a call is depends on whether it carries user info, not on its credential type. user_,
// database_, userInfoSeen_ and gssAcceptor_ carry the state from one call to the next; session_ is
// set only at the very end.
void SovanService::authenticate(vorel::net::Rpc<ClientsAuthMsg, ClientsAuthRet>::Ptr rpc) {
  Ptr<ClientsAuthMsg> request = rpc->request();
  Ptr<ClientsAuthRet> reply = ClientsAuthRet::newInstance();
  Ptr<ClientsAuthData const> data = request->authData();
  // A request without a type counts as CRED_USERINFO. If it carries no user info either, it gets
  // past leg 1 and ends in the default case of the switch, refused.
  AuthMsgType const type = request->authMsgTypeExists() ? request->authMsgType() : CRED_USERINFO;

  // Leg 1: who and where; the answer says which credential comes next.
  if (data && data->userInfoExists()) {
    user_ = data->userInfo()->userName();
    database_ = data->userInfo()->dbName();
    userInfoSeen_ = true;
    // A client that announces a token is asked for the token, any other for a password, and a
    // keytab turns the latter into GSS. So CRED_USERINFO gives CRED_GSS in mixed mode with a
    // keytab and CRED_PASSWD without one, while CRED_TOKEN stays CRED_TOKEN either way.
    reply->expectedAuthTypeIs(type == CRED_TOKEN ? CRED_TOKEN : CRED_PASSWD);
    // With a keytab, single sign-on is expected and a password still accepted (mixed mode).
    bool const gss = !connection_->context().options.keytab.empty() && type != CRED_TOKEN;
    if (gss) reply->expectedAuthTypeIs(CRED_GSS);
    // A new leg 1 starts the GSS exchange afresh; tokens for a half-finished earlier exchange must
    // not reach the new one.
    gssAcceptor_.reset();
    ProtocolVersion const& version = connection_->context().options.protocolVersion;
    reply->tovoProtocolVersionIs(String(version.text()));
    reply->tovoProtocolVersionMajorIs(version.major);
    // The minor version is optional in the options and stays unset in the reply when it is not
    // given.
    if (version.minor) reply->tovoProtocolVersionMinorIs(*version.minor);
    reply->tovoReleaseNumberMajorIs(kReleaseMajor);
    reply->tovoReleaseNumberMinorIs(kReleaseMinor);
    reply->tovoReleaseNumberSubMinorIs(kReleaseSubMinor);
    reply->tovoReleaseRevNumberIs(kReleaseRevision);
    // The vector gets a single word: bits 0, 2 and 5 make 1 + 4 + 32 = 37.
    reply->tovoFeatureVectorMutable()->push_back(kFeatureWord);
    reply->serverTypeIs(String(kServerType));
    reply->gssMixedModeIs(gss);
    // PostgreSQL has not been contacted yet, so a user or database it does not know shows up only
    // when the credential arrives.
    reply->authStatusIs(ClientsAuthRet::AUTH_INPROGRESS);
    connection_->log("authenticate leg 1: user " + user_ + ", database " + database_);
    answer<ClientsAuthMsg, ClientsAuthRet>(rpc, reply, false);
    return;
  }

  // Sends the answer itself, so each use must be followed by a return. What leg 1 stored is left
  // as it was.
  auto refuse = [&](PgError const& error) {
    fillError(reply->errInfoMutable(), error);
    reply->authStatusIs(ClientsAuthRet::AUTH_FAIL);
    connection_->log("authenticate refused: " + error.sqlState + " " + error.message);
    answer<ClientsAuthMsg, ClientsAuthRet>(rpc, reply, true);
  };
  // Without leg 1 there is no user or database to open a session for.
  if (!userInfoSeen_) {
    refuse(simpleError(kNotAuthenticatedState, "the credential came before the user and database"));
    return;
  }
  // One field carries the password, the token or the GSS token, depending on type; it is empty
  // when the request has no authentication data.
  std::string const credential = data ? std::string(data->auxAuthInfo()) : std::string();
  Options const& options = connection_->context().options;
  // The credential is entered as the password, which is right as it stands for CRED_PASSWD; the
  // token and GSS cases below replace it.
  PgConnectParams params{options.pgHost, options.pgPort, database_, user_, credential};
  switch (type) {
    case CRED_PASSWD:
      break;
    case CRED_TOKEN: {
      auto it = options.tokens.find(credential);
      // A token counts only for the user named in leg 1. An unknown token and another user's token
      // get the same message, so the answer does not tell them apart.
      if (it == options.tokens.end() || it->second.user != user_) {
        refuse(simpleError(kTokenRefusedState, "token authentication failed for user \"" + user_ + "\""));
        return;
      }
      // PostgreSQL is given the password configured for the token, not the token itself.
      params.password = it->second.password;
      break;
    }
    case CRED_GSS: {
      // Single sign-on: each token is answered with the acceptor's; once the client is proven,
      // the session opens for the role its principal names, by a trusted local login (no
      // password), so that the role's own rights hold.
      if (options.keytab.empty()) {
        refuse(simpleError(kNotSupportedState, "single sign-on is not served by this sovan"));
        return;
      }
      // Made at the first token and kept in the service, because the exchange can take several
      // calls, each of them one step of the same acceptor.
      if (!gssAcceptor_) gssAcceptor_ = std::make_unique<GssAcceptor>(options.keytab, options.gssFault);
      GssAcceptor::Step const step = gssAcceptor_->accept(credential);
      if (!step.error.empty()) {
        refuse(simpleError(kNotAuthenticatedState, "single sign-on failed: " + step.error));
        return;
      }
      // Set before completion is looked at, so that a token produced by the last step still
      // travels, in the final answer.
      if (!step.token.empty()) reply->auxAuthInfoIs(String(step.token));
      // The client has to call again with its next token; no session is opened until the exchange
      // is complete.
      if (!step.complete) {
        reply->authStatusIs(ClientsAuthRet::AUTH_INPROGRESS);
        answer<ClientsAuthMsg, ClientsAuthRet>(rpc, reply, false);
        return;
      }
      connection_->log("single sign-on: principal " + step.principal + " as role " + step.role);
      // From here on the role of the principal takes the place of the name given in leg 1, both
      // for the login and in the log.
      user_ = step.role;
      params.user = step.role;
      // The password field still holds the GSS token at this point and must not go out as a
      // password.
      params.password.clear();
      break;
    }
    default:
      refuse(simpleError(kNotAuthenticatedState, "unknown credential type " + std::to_string(type)));
      return;
  }
  PgError error;
  // Opened into a local first: if this fails, session_ keeps whatever it held before.
  std::unique_ptr<PgSession> session = PgSession::open(params, &error);
  if (!session) {
    refuse(error);
    return;
  }
  session_ = std::move(session);
  session_->clientSocketIs(connection_->socket());
  // Run by the session once a statement has been sent, which lets the line held back by execute
  // reach the log while PostgreSQL is still working. It is set on the session object, so each
  // newly opened session needs it again.
  session_->statementSentHookIs([connection = connection_] { connection->flushLog(); });
  reply->authStatusIs(ClientsAuthRet::AUTH_SUCCESS);
  connection_->log("authenticated as " + user_ + " on sovan process " + std::to_string(session_->backendPid()));
  answer<ClientsAuthMsg, ClientsAuthRet>(rpc, reply, false);
}

void SovanService::prepare(vorel::net::Rpc<ClientsPrepareMsg, ClientsErrorInfo>::Ptr rpc) {
  Ptr<ClientsErrorInfo> info = ClientsErrorInfo::newInstance();
  PgSession* session = sessionOrError(info);
  if (session == nullptr) return answer<ClientsPrepareMsg, ClientsErrorInfo>(rpc, info, true);
  Ptr<ClientsPrepareMsg> request = rpc->request();
  // Plan name and text both pass through maskedStatement, as log lines must not hold a password.
  connection_->log("prepare " + maskedStatement(request->planName()) + ": " + maskedStatement(request->statement()));
  // A malformed file statement is refused now instead of at its execution. A well-formed one goes
  // on to session->prepare like any other, and execute later finds its text by plan name.
  if (isFileStatement(request->statement())) {
    PgError error;
    if (!parseFileStatement(request->statement(), &error)) return answerInfo<ClientsPrepareMsg>(rpc, info, error);
  }
  ExecOutcome const outcome = session->prepare(request->planName(), request->statement());
  answerInfo<ClientsPrepareMsg>(rpc, info, outcome.kind == ExecOutcome::Failed ? std::optional(outcome.error) : std::nullopt);
}

// Runs SQL text or a prepared plan, or only describes it. The answer says whether that worked;
// rows come with fetch, and COPY data follows the answer on the same socket.
void SovanService::execute(vorel::net::Rpc<ClientsExecMsg, ClientsErrorInfo>::Ptr rpc) {
  Ptr<ClientsErrorInfo> info = ClientsErrorInfo::newInstance();
  PgSession* session = sessionOrError(info);
  if (session == nullptr) return answer<ClientsExecMsg, ClientsErrorInfo>(rpc, info, true);
  Ptr<ClientsExecMsg> request = rpc->request();
  // Asked before the statement is logged or run, so a busy answer leaves the PostgreSQL session as
  // it was.
  if (connection_->context().faults.takeBusyExecute()) {
    connection_->log("execute answered \"Server busy\" (fault switch)");
    return answerInfo<ClientsExecMsg>(rpc, info, simpleError(kBusyState, kBusyText));
  }
  bool const plan = request->typeExists() && request->type() == ClientsExecMsg::PlanName;
  // Holds the plan's name when plan is true and the SQL text otherwise; a request without a type
  // is taken as SQL text.
  std::string const& statement = request->statement();
  bool const metadataOnly = request->execModeExists() && request->execMode() == ClientsExecMsg::MetadataOnly;
  // The line goes out while PostgreSQL works on the statement (or with the call's own line).
  connection_->holdStatementLine(metadataOnly ? "describe" : "execute", statement,
                                 plan ? static_cast<int>(request->params()->size()) : -1);
  // Describing returns here, ahead of the file statement and COPY handling, so neither is set off
  // by it.
  if (metadataOnly) {
    ExecOutcome const outcome = plan ? session->describePlan(statement) : session->describeSql(statement);
    return answerInfo<ClientsExecMsg>(rpc, info, outcome.kind == ExecOutcome::Failed ? std::optional(outcome.error) : std::nullopt);
  }
  // INSTALL FILE and DOWNLOAD FILE, as SQL text or as a plan, are the sovan's own statements.
  std::string const* text = plan ? session->planText(statement) : &statement;
  // When planText gives null the check is skipped, and executePlan decides what becomes of the
  // name.
  if (text != nullptr && isFileStatement(*text)) {
    return answerInfo<ClientsExecMsg>(rpc, info, executeFileStatement(*connection_, *session, *text));
  }
  // The clauses of the library's COPY IN statements that PostgreSQL does not know are dropped.
  CopyClauses const copy = plan ? CopyClauses{statement, ""} : dropLibraryCopyClauses(statement);
  if (!copy.dropped.empty()) connection_->holdLog("dropped from the COPY statement: " + maskedStatement(copy.dropped));
  // A plan runs by its name with its parameters as strings; only SQL text can have had clauses
  // dropped, which is why copy.statement is used for that branch alone.
  ExecOutcome const outcome = plan ? session->executePlan(statement, toStrings(request->params())) : session->execute(copy.statement);
  switch (outcome.kind) {
    case ExecOutcome::Failed:
      return answerInfo<ClientsExecMsg>(rpc, info, outcome.error);
    case ExecOutcome::CopyIn:
      // The COPY frames share the socket with the answer, so the relay may start only once the
      // answer has gone out. The outcome is captured by value because this call's local is gone by
      // then.
      connection_->afterAnswerIs([this, outcome] { relayCopyIn(outcome); });
      break;
    case ExecOutcome::CopyOut:
      connection_->afterAnswerIs([this, outcome] { relayCopyOut(outcome); });
      break;
    case ExecOutcome::Done:
      // What the fetches of the result carry is made while the answer travels to the client.
      connection_->afterAnswerIs([session] { session->prepareFetch(); });
      break;
  }
  // Reached for a finished statement and for a COPY that has merely begun; a COPY that fails later
  // reports it in its frames and in the next fetch.
  answerInfo<ClientsExecMsg>(rpc, info, std::nullopt);
}

// Takes the next batch of the session's current result. The reply message holds the status and the
// row description, while the row bytes travel beside it as the connection's answer payload.
void SovanService::fetch(vorel::net::Rpc<ClientsFetchMsg, ClientsFetchRet>::Ptr rpc) {
  Ptr<ClientsFetchRet> reply = ClientsFetchRet::newInstance();
  PgSession* session = sessionOrError(reply->errInfoMutable());
  if (session == nullptr) return answer<ClientsFetchMsg, ClientsFetchRet>(rpc, reply, true);
  // Only this connection's thread sleeps, since each connection has its own.
  if (int const delay = connection_->context().faults.fetchDelayMillis(); delay > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  }
  Ptr<ClientsFetchMsg> request = rpc->request();
  // The batch is bounded twice: by the rows the client asks for and by the server's own fetch
  // limits.
  FetchBatch batch = session->fetch(request->rows(), connection_->context().options.fetchLimits);
  if (batch.error) {
    fillError(reply->errInfoMutable(), *batch.error);
  } else {
    // The error info was created above for sessionOrError to fill; it is taken out again so that a
    // good reply carries none.
    reply->errInfoReset();
  }
  reply->endOfDataIs(batch.endOfData);
  if (batch.rowDescription) reply->rowDescIs(String(std::move(*batch.rowDescription)));
  reply->commandStatusIs(String(std::move(batch.commandStatus)));
  reply->encTypeIs(PG_TEXT);
  if (!batch.rowData.empty()) {
    // Asked only for a batch that has row bytes, so an empty one does not use up the fault.
    if (std::optional<BadRowsKind> const spoil = connection_->context().faults.takeBadRows()) {
      spoilRowData(batch.rowData, *spoil);
      connection_->log("fetch row data spoilt (fault switch)");
    }
    // Swapped to spare a copy of what may be a large batch, and done before answer, which sends
    // the reply.
    connection_->answerPayload().swap(batch.rowData);
  }
  answer<ClientsFetchMsg, ClientsFetchRet>(rpc, reply, batch.error.has_value());
}

void SovanService::discardFetchResults(vorel::net::Rpc<ClientsVoidMsg, ClientsErrorInfo>::Ptr rpc) {
  Ptr<ClientsErrorInfo> info = ClientsErrorInfo::newInstance();
  PgSession* session = sessionOrError(info);
  if (session == nullptr) return answer<ClientsVoidMsg, ClientsErrorInfo>(rpc, info, true);
  session->discardResult();
  answerInfo<ClientsVoidMsg>(rpc, info, std::nullopt);
}

// The common path of the catalog calls: the query runs on the session with its parameters bound
// separately from the SQL, and its rows wait there for fetch, as after an execute.
template <class Request>
void SovanService::answerQuery(typename vorel::net::Rpc<Request, ClientsErrorInfo>::Ptr rpc, CatalogQuery const& query) {
  Ptr<ClientsErrorInfo> info = ClientsErrorInfo::newInstance();
  PgSession* session = sessionOrError(info);
  if (session == nullptr) return answer<Request, ClientsErrorInfo>(rpc, info, true);
  ExecOutcome const outcome = session->executeBound(query.sql, query.params);
  answerInfo<Request>(rpc, info, outcome.kind == ExecOutcome::Failed ? std::optional(outcome.error) : std::nullopt);
}

void SovanService::dataTypes(vorel::net::Rpc<ClientsDataTypeMsg, ClientsErrorInfo>::Ptr rpc) {
  Ptr<ClientsDataTypeMsg> r = rpc->request();
  // A request without a type reaches dataTypesQuery as 0, just like one that names 0.
  answerQuery<ClientsDataTypeMsg>(rpc, dataTypesQuery(r->dataTypeExists() ? r->dataType() : 0));
}

void SovanService::constraints(vorel::net::Rpc<ClientsConstraintMsg, ClientsErrorInfo>::Ptr rpc) {
  Ptr<ClientsConstraintMsg> r = rpc->request();
  std::vector<int32_t> kinds;
  // The enum values are passed on as plain numbers, in the order of the request.
  for (auto kind : *r->constraintTypes()) kinds.push_back(static_cast<int32_t>(kind));
  answerQuery<ClientsConstraintMsg>(
      rpc, constraintsQuery(r->catalogName(), r->schemaName(), r->relationName(), r->constraintName(), kinds));
}

void SovanService::schemas(vorel::net::Rpc<ClientsSchemaMsg, ClientsErrorInfo>::Ptr rpc) {
  Ptr<ClientsSchemaMsg> r = rpc->request();
  answerQuery<ClientsSchemaMsg>(rpc, schemasQuery(r->catalogName(), r->schemaName()));
}

void SovanService::columns(vorel::net::Rpc<ClientsColumnMsg, ClientsErrorInfo>::Ptr rpc) {
  Ptr<ClientsColumnMsg> r = rpc->request();
  answerQuery<ClientsColumnMsg>(rpc, columnsQuery(r->catalogName(), r->schemaName(), r->relationName(), r->columnName()));
}

void SovanService::relationTypes(vorel::net::Rpc<ClientsVoidMsg, ClientsErrorInfo>::Ptr rpc) {
  answerQuery<ClientsVoidMsg>(rpc, relationTypesQuery());
}

void SovanService::catalogs(vorel::net::Rpc<ClientsCatalogMsg, ClientsErrorInfo>::Ptr rpc) {
  answerQuery<ClientsCatalogMsg>(rpc, catalogsQuery(rpc->request()->catalogName()));
}

void SovanService::relations(vorel::net::Rpc<ClientsRelationMsg, ClientsErrorInfo>::Ptr rpc) {
  Ptr<ClientsRelationMsg> r = rpc->request();
  std::vector<int32_t> kinds;
  for (auto kind : *r->types()) kinds.push_back(static_cast<int32_t>(kind));
  answerQuery<ClientsRelationMsg>(rpc, relationsQuery(r->catalogName(), r->schemaName(), r->relationName(), kinds));
}

void SovanService::indexes(vorel::net::Rpc<ClientsIndexMsg, ClientsErrorInfo>::Ptr rpc) {
  Ptr<ClientsIndexMsg> r = rpc->request();
  answerQuery<ClientsIndexMsg>(rpc, indexesQuery(r->catalogName(), r->schemaName(), r->relationName(), r->indexName()));
}

void SovanService::connectionAttrs(vorel::net::Rpc<ClientsConnectionAttrMsg, ClientsErrorInfo>::Ptr rpc) {
  Ptr<ClientsErrorInfo> info = ClientsErrorInfo::newInstance();
  PgSession* session = sessionOrError(info);
  if (session == nullptr) return answer<ClientsConnectionAttrMsg, ClientsErrorInfo>(rpc, info, true);
  Ptr<ClientsConnectionAttrMsg> r = rpc->request();
  // Only the attributes present in the request are filled in, so setAttributes can tell one to be
  // changed from one not mentioned.
  SessionAttributes attributes;
  if (r->autoCommitExists()) attributes.autoCommit = r->autoCommit();
  // READ_ONLY gives true; every other access mode that is present gives false.
  if (r->accessModeExists()) attributes.readOnly = r->accessMode() == ClientsConnectionAttrMsg::READ_ONLY;
  // The cast keeps the number, so Isolation and the message's enum must give the same values to
  // the same levels.
  if (r->transactionIsolationExists()) attributes.isolation = static_cast<Isolation>(r->transactionIsolation());
  if (r->currentCatalogExists()) attributes.currentCatalog = std::string(r->currentCatalog());
  answerInfo<ClientsConnectionAttrMsg>(rpc, info, session->setAttributes(attributes));
}

void SovanService::columnPrivileges(vorel::net::Rpc<ClientsColumnMsg, ClientsErrorInfo>::Ptr rpc) {
  Ptr<ClientsColumnMsg> r = rpc->request();
  answerQuery<ClientsColumnMsg>(
      rpc, columnPrivilegesQuery(r->catalogName(), r->schemaName(), r->relationName(), r->columnName()));
}

void SovanService::procedures(vorel::net::Rpc<ClientsProcedureMsg, ClientsErrorInfo>::Ptr rpc) {
  Ptr<ClientsProcedureMsg> r = rpc->request();
  answerQuery<ClientsProcedureMsg>(rpc, proceduresQuery(r->catalogName(), r->schemaName(), r->procedureName()));
}

void SovanService::procedureColumns(vorel::net::Rpc<ClientsProcedureColumnMsg, ClientsErrorInfo>::Ptr rpc) {
  Ptr<ClientsProcedureColumnMsg> r = rpc->request();
  answerQuery<ClientsProcedureColumnMsg>(
      rpc, procedureColumnsQuery(r->catalogName(), r->schemaName(), r->procedureName(), r->procedureColumn()));
}

void SovanService::relationPrivileges(vorel::net::Rpc<ClientsRelationMsg, ClientsErrorInfo>::Ptr rpc) {
  Ptr<ClientsRelationMsg> r = rpc->request();
  // Takes the same message as relations, but only the three names are passed on; its types play no
  // part.
  answerQuery<ClientsRelationMsg>(rpc, relationPrivilegesQuery(r->catalogName(), r->schemaName(), r->relationName()));
}

void SovanService::describeParameters(vorel::net::Rpc<ClientsPlanMsg, ClientsDescribeParams>::Ptr rpc) {
  Ptr<ClientsDescribeParams> reply = ClientsDescribeParams::newInstance();
  PgSession* session = sessionOrError(reply->errInfoMutable());
  if (session == nullptr) return answer<ClientsPlanMsg, ClientsDescribeParams>(rpc, reply, true);
  // The error info made for sessionOrError is removed first and created again only if describing
  // the plan fails.
  reply->errInfoReset();
  ParamDescription const description = session->describeParameters(rpc->request()->planName());
  if (description.error) {
    fillError(reply->errInfoMutable(), *description.error);
    return answer<ClientsPlanMsg, ClientsDescribeParams>(rpc, reply, true);
  }
  reply->numParametersIs(static_cast<vorel::uint32>(description.params.size()));
  reply->queryTypeIs(String(description.queryType));
  for (size_t i = 0; i < description.params.size(); ++i) {
    Ptr<ClientsParameter> param = ClientsParameter::newInstance();
    param->paramModeIs(ClientsParameter::PARAMETER_MODE_INPUT);
    param->paramTypeIs(description.params[i].typeOid);
    param->paramSizeIs(description.params[i].typeSize);
    param->paramNullableIs(true);
    // Positions count from 1, as PostgreSQL's $1 does: with two parameters, i = 0 and 1 become
    // positions 1 and 2.
    param->paramPositionIs(static_cast<vorel::uint32>(i + 1));
    reply->paramsMutable()->push_back(param);
  }
  answer<ClientsPlanMsg, ClientsDescribeParams>(rpc, reply, false);
}

void SovanService::systemInfo(vorel::net::Rpc<ClientsVoidMsg, ClientsSystemInfo>::Ptr rpc) {
  Ptr<ClientsSystemInfo> reply = ClientsSystemInfo::newInstance();
  // Both names start out as empty strings so that the answer to an unauthenticated client carries
  // the fields as well.
  reply->databaseNameIs(String());
  reply->databaseVersionIs(String());
  PgSession* session = sessionOrError(reply->errInfoMutable());
  if (session == nullptr) return answer<ClientsVoidMsg, ClientsSystemInfo>(rpc, reply, true);
  reply->errInfoReset();
  reply->databaseNameIs(String(session->databaseName()));
  reply->databaseVersionIs(String(session->serverVersion()));
  answer<ClientsVoidMsg, ClientsSystemInfo>(rpc, reply, false);
}

void SovanService::nodeInfo(vorel::net::Rpc<ClientsNodeInfoMsg, ClientsErrorInfo>::Ptr rpc) {
  answerQuery<ClientsNodeInfoMsg>(rpc, nodeInfoQuery());
}

void SovanService::cancelQuery(vorel::net::Rpc<CancelQueryMsg, ClientsErrorInfo>::Ptr rpc) {
  Ptr<ClientsErrorInfo> info = ClientsErrorInfo::newInstance();
  // The session only shows that this client has logged in. The cancel itself goes by the two ids
  // in the request, because the connection whose statement is to stop is busy waiting for it.
  if (sessionOrError(info) == nullptr) return answer<CancelQueryMsg, ClientsErrorInfo>(rpc, info, true);
  Ptr<CancelQueryMsg> r = rpc->request();
  connection_->log("cancel of statement " + std::to_string(r->curStatementId()) + " on sovan process " +
                   std::to_string(r->sovanProcessId()));
  answerInfo<CancelQueryMsg>(rpc, info, PgSession::cancelStatement(r->curStatementId(), r->sovanProcessId()));
}

// Hands out the pair of ids that cancelQuery takes, so a client has to ask for them before it can
// cancel from another connection.
void SovanService::statementInfo(vorel::net::Rpc<ClientsVoidMsg, ClientsSovanStatementInfo>::Ptr rpc) {
  Ptr<ClientsSovanStatementInfo> reply = ClientsSovanStatementInfo::newInstance();
  PgSession* session = sessionOrError(reply->errInfoMutable());
  if (session == nullptr) return answer<ClientsVoidMsg, ClientsSovanStatementInfo>(rpc, reply, true);
  reply->errInfoReset();
  reply->statementIdIs(session->cancellableStatementId());
  reply->sovanProcessIdIs(static_cast<vorel::uint64>(session->backendPid()));
  answer<ClientsVoidMsg, ClientsSovanStatementInfo>(rpc, reply, false);
}

// COPY IN: 'G' with the formats, then the client's 'd' frames go to PostgreSQL until 'c'
// (done) or 'f' (abandoned); 'C' or 'E' (header only) closes. When relaying to PostgreSQL
// fails in the middle, an 'E' frame with the message goes out at once, and the rest of the
// client's data is read and dropped. The outcome is the answer of the next fetch.
void SovanService::relayCopyIn(ExecOutcome const& start) {
  // The payload is one byte for the overall format, a 16-bit column count and 16 bits for each
  // column: two columns make 1 + 2 + 4 = 7 bytes.
  std::string response;
  response.push_back(static_cast<char>(start.copyFormat));
  appendInt16(response, static_cast<int16_t>(start.columnFormats.size()));
  for (int16_t format : start.columnFormats) appendInt16(response, format);
  // Flushed right after this, because the next step reads from the client: a frame still in the
  // buffer would leave both sides waiting.
  connection_->writeFrame('G', response);
  if (!connection_->flushFrames()) return;
  bool relayFailed = false;
  std::string chunk;
  for (;;) {
    char header[5];
    if (!connection_->rawReadExact(header, sizeof header)) {
      // The client went away between frames. Passing false abandons the COPY, so a partly received
      // load is not completed as if it were whole.
      session_->endCopyIn(false);
      return;
    }
    // The length counts its own four bytes but not the type byte: a 'd' frame of length 14 carries
    // 10 bytes of data.
    int32_t const length = readInt32(header + 1);
    char const type = header[0];
    // Anything but 'd' must be a bare header, so an 'f' with a reason attached, say length 9, is
    // refused. The lower bound also keeps length - 4 from going negative before it becomes a
    // size_t below.
    if (length < 4 || (type != 'd' && length != 4)) {
      session_->endCopyIn(false);
      connection_->writeFrame('E', std::string("invalid COPY frame from the client") + '\0');
      connection_->flushFrames();
      connection_->log("COPY IN ended: invalid frame; closing");
      // After a bad header there is no telling where the next frame or request starts, so the
      // connection cannot be used for another call.
      connection_->endAfterCall();
      return;
    }
    if (type == 'd') {
      size_t left = static_cast<size_t>(length - 4);
      while (left > 0) {
        // Large frames pass through in pieces, so memory stays bounded whatever length the client
        // announces: 150000 bytes go as 65536, 65536 and 18928.
        size_t const piece = left < 65536 ? left : 65536;
        chunk.resize(piece);
        if (!connection_->rawReadExact(chunk.data(), piece)) {
          session_->endCopyIn(false);
          return;
        }
        PgError error;
        if (!relayFailed && !session_->putCopyData(chunk.data(), piece, &error)) {
          relayFailed = true;
          connection_->writeFrame('E', error.message + '\0');
          connection_->flushFrames();
        }
        left -= piece;
      }
      continue;
    }
    if (type == 'c' || type == 'f') {
      // The COPY is completed only on 'c' with all data relayed; 'f' or an earlier failure
      // abandons it.
      std::optional<PgError> const error = session_->endCopyIn(type == 'c' && !relayFailed);
      // After a relay failure the client already has its 'E' frame and must not get a second
      // closing frame.
      if (!relayFailed) {
        connection_->writeFrame(error ? 'E' : 'C', std::string());
        connection_->flushFrames();
      }
      connection_->log(std::string("COPY IN ended: ") + (error ? error->sqlState + " " + error->message : "done"));
      return;
    }
    // Reached by a header of valid length whose type is none of 'd', 'c' and 'f'.
    session_->endCopyIn(false);
    connection_->writeFrame('E', std::string("unexpected COPY frame from the client") + '\0');
    connection_->flushFrames();
    connection_->log("COPY IN ended: unexpected frame; closing");
    connection_->endAfterCall();
    return;
  }
}

// COPY OUT: 'H' with the formats, one 'd' frame per row of PostgreSQL's COPY, then 'c' and
// 'C', or 'f' and 'E' when the COPY failed (all header only). The outcome is the answer of the
// next fetch. A client that goes away ends the relay at once.
void SovanService::relayCopyOut(ExecOutcome const& start) {
  // The same layout as the opening payload of COPY IN; only the frame type differs.
  std::string response;
  response.push_back(static_cast<char>(start.copyFormat));
  appendInt16(response, static_cast<int16_t>(start.columnFormats.size()));
  for (int16_t format : start.columnFormats) appendInt16(response, format);
  connection_->writeFrame('H', response);
  std::string row;
  int64_t rows = 0;
  for (;;) {
    // 1 means a row was read, 0 the regular end of the data; any other value is treated as a
    // failed COPY.
    int const state = session_->getCopyData(row);
    if (state == 1) {
      connection_->writeFrame('d', row);
      ++rows;
      if (!connection_->isOpen()) {
        // The client has gone: the rest of the data has no reader. The connection ends, and
        // with it the PostgreSQL session and its COPY.
        connection_->log("COPY OUT ended after " + std::to_string(rows) + " rows: the client has gone");
        return;
      }
      continue;
    }
    connection_->writeFrame(state == 0 ? 'c' : 'f', std::string());
    connection_->writeFrame(state == 0 ? 'C' : 'E', std::string());
    connection_->flushFrames();
    connection_->log("COPY OUT ended after " + std::to_string(rows) + " rows" + (state == 0 ? "" : " (failed)"));
    return;
  }
}

}  // namespace testsovan
