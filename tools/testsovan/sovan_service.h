// SovanService: the loopback sovan's implementation of the ClientsRpcService methods, one
// instance per client connection, over that connection's PostgreSQL session.
//
// Authentication: leg 1 (user and database) answers the credential the client is to send next
// (CRED_TOKEN when the client announced a token, CRED_PASSWD otherwise) with the protocol version
// of the options (1.1 by default), the release numbers, the feature words and the server type; leg 2 opens the PostgreSQL
// session as that user with the password (PostgreSQL checks it) or with the role that the token
// table names for the token. With --keytab, leg 1 expects single sign-on (CRED_GSS, passwords
// still accepted: gssMixedMode) and the CRED_GSS legs run the Kerberos acceptor (gss_acceptor.h);
// the proven principal's first component is the role of the session, logged in without a
// password. Without a keytab CRED_GSS is refused. Every other method needs an authenticated
// connection.
//
// A server error travels as the reply's error info under the status AppError; a reply without
// an error state has the status Ok.
#ifndef TESTSOVAN_SOVAN_SERVICE_H
#define TESTSOVAN_SOVAN_SERVICE_H

#include <memory>
#include <string>

#include "catalog_queries.h"
#include "gss_acceptor.h"
#include "pg_session.h"
#include "protocol/clients_rpc_service.h"

namespace testsovan {

class SovanConnection;

class SovanService : public vorel::sovan::ClientsRpcService {
 public:
  explicit SovanService(SovanConnection* connection);

#define TESTSOVAN_OVERRIDE(tag, method, Request, Response) \
  void method(vorel::net::Rpc<vorel::sovan::Request, vorel::sovan::Response>::Ptr rpc) override;
  TESTSOVAN_OVERRIDE(2, authenticate, ClientsAuthMsg, ClientsAuthRet)
  TESTSOVAN_OVERRIDE(3, prepare, ClientsPrepareMsg, ClientsErrorInfo)
  TESTSOVAN_OVERRIDE(4, execute, ClientsExecMsg, ClientsErrorInfo)
  TESTSOVAN_OVERRIDE(5, fetch, ClientsFetchMsg, ClientsFetchRet)
  TESTSOVAN_OVERRIDE(6, discardFetchResults, ClientsVoidMsg, ClientsErrorInfo)
  TESTSOVAN_OVERRIDE(7, dataTypes, ClientsDataTypeMsg, ClientsErrorInfo)
  TESTSOVAN_OVERRIDE(8, constraints, ClientsConstraintMsg, ClientsErrorInfo)
  TESTSOVAN_OVERRIDE(9, schemas, ClientsSchemaMsg, ClientsErrorInfo)
  TESTSOVAN_OVERRIDE(10, columns, ClientsColumnMsg, ClientsErrorInfo)
  TESTSOVAN_OVERRIDE(11, relationTypes, ClientsVoidMsg, ClientsErrorInfo)
  TESTSOVAN_OVERRIDE(12, catalogs, ClientsCatalogMsg, ClientsErrorInfo)
  TESTSOVAN_OVERRIDE(13, relations, ClientsRelationMsg, ClientsErrorInfo)
  TESTSOVAN_OVERRIDE(14, indexes, ClientsIndexMsg, ClientsErrorInfo)
  TESTSOVAN_OVERRIDE(15, connectionAttrs, ClientsConnectionAttrMsg, ClientsErrorInfo)
  TESTSOVAN_OVERRIDE(16, columnPrivileges, ClientsColumnMsg, ClientsErrorInfo)
  TESTSOVAN_OVERRIDE(17, procedures, ClientsProcedureMsg, ClientsErrorInfo)
  TESTSOVAN_OVERRIDE(18, procedureColumns, ClientsProcedureColumnMsg, ClientsErrorInfo)
  TESTSOVAN_OVERRIDE(19, relationPrivileges, ClientsRelationMsg, ClientsErrorInfo)
  TESTSOVAN_OVERRIDE(20, describeParameters, ClientsPlanMsg, ClientsDescribeParams)
  TESTSOVAN_OVERRIDE(21, systemInfo, ClientsVoidMsg, ClientsSystemInfo)
  TESTSOVAN_OVERRIDE(22, nodeInfo, ClientsNodeInfoMsg, ClientsErrorInfo)
  TESTSOVAN_OVERRIDE(23, cancelQuery, CancelQueryMsg, ClientsErrorInfo)
  TESTSOVAN_OVERRIDE(24, statementInfo, ClientsVoidMsg, ClientsSovanStatementInfo)
#undef TESTSOVAN_OVERRIDE

  // The method name of a tag ("execute" for 4), for the log and the fault switches.
  static std::string methodName(int32_t tag);

 private:
  ~SovanService() override;

  // The session, or the error for a connection that has not authenticated.
  PgSession* sessionOrError(vorel::Ptr<vorel::sovan::ClientsErrorInfo> errorInfo);
  // Answers a catalog method: runs its query; the rows are fetched next.
  template <class Request>
  void answerQuery(typename vorel::net::Rpc<Request, vorel::sovan::ClientsErrorInfo>::Ptr rpc,
                   CatalogQuery const& query);
  // After an accepted COPY statement: the COPY frames once the answer is out.
  void relayCopyIn(ExecOutcome const& start);
  void relayCopyOut(ExecOutcome const& start);

  SovanConnection* const connection_;
  std::string user_;
  std::string database_;
  bool userInfoSeen_ = false;
  std::unique_ptr<PgSession> session_;
  // The single-sign-on exchange under way on this connection (with --keytab).
  std::unique_ptr<GssAcceptor> gssAcceptor_;
};

}  // namespace testsovan

#endif  // TESTSOVAN_SOVAN_SERVICE_H
