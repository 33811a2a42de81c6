/*
 * Answers catalog, metadata and session questions with one synchronous RPC each. A method puts its
 * arguments into a request message as given, without checking or quoting them, and hands it to
 * remoteCall, which returns the server's reply or a locally made error in the same result type.
 * Before sending, remoteCall refuses a connection whose COPY stream is out of step or whose socket
 * is gone, and it ends a running prefetch. An application error from the server comes back as an
 * ordinary reply, so callers must look at the error info and not just test for null.
 */
#include "core/tovo_interface.h"

#include "core/tovo_interface_internal.h"

namespace vorel::tovo {

// ---- Catalog and metadata calls ----------------------------------------------------------------------

namespace {

// The requests that several catalog calls share: a relation, and a column of a relation.
Ptr<sovan::ClientsRelationMsg> relationRequest(String const& catalogName, String const& schemaName,
                                               String const& relationName) {
  // The reset comes before the setters here and in the other builders; moved below them it would
  // clear what they had set.
  auto request = sovan::ClientsRelationMsg::newInstance();
  request->reset();
  request->catalogNameIs(catalogName);
  request->schemaNameIs(schemaName);
  request->relationNameIs(relationName);
  // The list of relation types is left alone here: relations adds to it afterwards, while
  // relationPrivileges sends the request as it stands.
  return request;
}

// A separate builder is needed because RpcMethod ties each RPC to one request type, so a relation
// message cannot be sent to the column calls.
Ptr<sovan::ClientsColumnMsg> columnRequest(String const& catalogName, String const& schemaName,
                                           String const& relationName, String const& columnName) {
  auto request = sovan::ClientsColumnMsg::newInstance();
  request->reset();
  request->catalogNameIs(catalogName);
  request->schemaNameIs(schemaName);
  request->relationNameIs(relationName);
  request->columnNameIs(columnName);
  return request;
}

}  // namespace

Ptr<ClientsErrorInfo const> TovoInterface::catalogs(String const& catalogName) {
  auto request = sovan::ClientsCatalogMsg::newInstance();
  request->reset();
  request->catalogNameIs(catalogName);
  // The text names the operation in the log, while the macro's first argument picks the RPC. The
  // two are given separately because they can differ, as in primaryKeys, which calls constraints.
  return remoteCall("catalogs", TOVO_RPC_METHOD(catalogs, ClientsCatalogMsg, ClientsErrorInfo), request);
}

Ptr<ClientsErrorInfo const> TovoInterface::schemas(String const& catalogName, String const& schemaName) {
  auto request = sovan::ClientsSchemaMsg::newInstance();
  request->reset();
  request->catalogNameIs(catalogName);
  request->schemaNameIs(schemaName);
  return remoteCall("schemas", TOVO_RPC_METHOD(schemas, ClientsSchemaMsg, ClientsErrorInfo), request);
}

Ptr<ClientsErrorInfo const> TovoInterface::relations(String const& catalogName, String const& schemaName,
                                                     String const& relationName,
                                                     Ptr<Vector<sovan::ClientsRelationMsg::RelationType> const> types) {
  auto request = relationRequest(catalogName, schemaName, relationName);
  // A null list and an empty one produce the same request: no type is added, and the meaning of
  // that is left to the server.
  if (types) {
    // Types are appended in the caller's order and duplicates are kept, so a list of two equal
    // types sends two entries.
    for (auto type : *types) request->typesMutable()->push_back(type);
  }
  return remoteCall("relations", TOVO_RPC_METHOD(relations, ClientsRelationMsg, ClientsErrorInfo), request);
}

Ptr<ClientsErrorInfo const> TovoInterface::relationPrivileges(String const& catalogName, String const& schemaName,
                                                              String const& relationName) {
  auto request = relationRequest(catalogName, schemaName, relationName);
  return remoteCall("relationPrivileges", TOVO_RPC_METHOD(relationPrivileges, ClientsRelationMsg, ClientsErrorInfo),
                    request);
}

Ptr<ClientsErrorInfo const> TovoInterface::columns(String const& catalogName, String const& schemaName,
                                                   String const& relationName, String const& columnName) {
  // The same four names build the same request as in columnPrivileges; only the RPC chosen below
  // makes it a question about columns and not about their privileges.
  auto request = columnRequest(catalogName, schemaName, relationName, columnName);
  return remoteCall("columns", TOVO_RPC_METHOD(columns, ClientsColumnMsg, ClientsErrorInfo), request);
}

Ptr<ClientsErrorInfo const> TovoInterface::columnPrivileges(String const& catalogName, String const& schemaName,
                                                            String const& relationName, String const& columnName) {
  auto request = columnRequest(catalogName, schemaName, relationName, columnName);
  return remoteCall("columnPrivileges", TOVO_RPC_METHOD(columnPrivileges, ClientsColumnMsg, ClientsErrorInfo),
                    request);
}

// There is no RPC just for primary keys: this one uses the general constraints call and narrows it
// by type. The log therefore shows "TovoInterface primaryKeys - begin" followed by "Calling
// constraints RPC".
Ptr<ClientsErrorInfo const> TovoInterface::primaryKeys(String const& catalogName, String const& schemaName,
                                                       String const& relationName, String const& pkName) {
  auto request = sovan::ClientsConstraintMsg::newInstance();
  request->reset();
  request->catalogNameIs(catalogName);
  request->schemaNameIs(schemaName);
  request->relationNameIs(relationName);
  request->constraintNameIs(pkName);
  // This entry is what limits the answer to primary keys; without it the request would name a
  // relation and a constraint but no kind of constraint.
  request->constraintTypesMutable()->push_back(sovan::ClientsConstraintMsg::PRIMARY_KEYS);
  return remoteCall("primaryKeys", TOVO_RPC_METHOD(constraints, ClientsConstraintMsg, ClientsErrorInfo), request);
}

Ptr<ClientsErrorInfo const> TovoInterface::indexes(String const& catalogName, String const& schemaName,
                                                   String const& relationName) {
  // Holds the same three names as relationRequest, but the indexes RPC takes its own message type,
  // so that helper cannot serve here.
  auto request = sovan::ClientsIndexMsg::newInstance();
  request->reset();
  request->catalogNameIs(catalogName);
  request->schemaNameIs(schemaName);
  request->relationNameIs(relationName);
  return remoteCall("indexes", TOVO_RPC_METHOD(indexes, ClientsIndexMsg, ClientsErrorInfo), request);
}

Ptr<ClientsErrorInfo const> TovoInterface::procedures(String const& catalogName, String const& schemaName,
                                                      String const& procName) {
  auto request = sovan::ClientsProcedureMsg::newInstance();
  request->reset();
  request->catalogNameIs(catalogName);
  request->schemaNameIs(schemaName);
  request->procedureNameIs(procName);
  return remoteCall("procedures", TOVO_RPC_METHOD(procedures, ClientsProcedureMsg, ClientsErrorInfo), request);
}

Ptr<ClientsErrorInfo const> TovoInterface::procedureColumns(String const& catalogName, String const& schemaName,
                                                            String const& procName, String const& procColumnName) {
  auto request = sovan::ClientsProcedureColumnMsg::newInstance();
  request->reset();
  request->catalogNameIs(catalogName);
  request->schemaNameIs(schemaName);
  request->procedureNameIs(procName);
  request->procedureColumnIs(procColumnName);
  return remoteCall("procedureColumns", TOVO_RPC_METHOD(procedureColumns, ClientsProcedureColumnMsg, ClientsErrorInfo),
                    request);
}

// Asks the relationTypes RPC, so a search of the log for the RPC must use that name. The request
// carries no arguments.
Ptr<ClientsErrorInfo const> TovoInterface::tableTypes() {
  auto request = sovan::ClientsVoidMsg::newInstance();
  request->reset();
  return remoteCall("tableTypes", TOVO_RPC_METHOD(relationTypes, ClientsVoidMsg, ClientsErrorInfo), request);
}

Ptr<ClientsErrorInfo const> TovoInterface::dataTypes() {
  // No field is set, yet ClientsVoidMsg would not compile here: the dataTypes RPC is declared with
  // its own request type. The same holds for nodeInfo.
  auto request = sovan::ClientsDataTypeMsg::newInstance();
  request->reset();
  return remoteCall("dataTypes", TOVO_RPC_METHOD(dataTypes, ClientsDataTypeMsg, ClientsErrorInfo), request);
}

Ptr<ClientsErrorInfo const> TovoInterface::nodeInfo() {
  auto request = sovan::ClientsNodeInfoMsg::newInstance();
  request->reset();
  return remoteCall("nodeInfo", TOVO_RPC_METHOD(nodeInfo, ClientsNodeInfoMsg, ClientsErrorInfo), request);
}

// The caller builds this message, and it is sent without a reset, which would drop the attributes
// already filled in.
Ptr<ClientsErrorInfo const> TovoInterface::connectionAttributes(Ptr<sovan::ClientsConnectionAttrMsg> connAttrs) {
  return remoteCall("connectionAttributes",
                    TOVO_RPC_METHOD(connectionAttrs, ClientsConnectionAttrMsg, ClientsErrorInfo), connAttrs);
}

// The result is not a bare error info: when the call fails locally, asResult wraps the error into
// a freshly reset ClientsSystemInfo. Callers must check its errInfo before using the other fields.
// describeParams and currentStatementInfo report failures in the same way.
Ptr<ClientsSystemInfo const> TovoInterface::systemInfo() {
  auto request = sovan::ClientsVoidMsg::newInstance();
  request->reset();
  return remoteCall("systemInfo", TOVO_RPC_METHOD(systemInfo, ClientsVoidMsg, ClientsSystemInfo), request);
}

Ptr<ClientsDescribeParams const> TovoInterface::describeParams(String const& planName) {
  auto request = sovan::ClientsPlanMsg::newInstance();
  request->reset();
  // The plan is identified by name alone.
  request->planNameIs(planName);
  return remoteCall("describeParams", TOVO_RPC_METHOD(describeParameters, ClientsPlanMsg, ClientsDescribeParams),
                    request);
}

Ptr<ClientsSovanStatementInfo const> TovoInterface::currentStatementInfo() {
  auto request = sovan::ClientsVoidMsg::newInstance();
  request->reset();
  return remoteCall("currentStatementInfo",
                    TOVO_RPC_METHOD(statementInfo, ClientsVoidMsg, ClientsSovanStatementInfo), request);
}

// Acts on both sides: remoteCall first stops the prefetch thread and lets go of its fetcher, and
// only then is the server told to discard. In that order no prefetch is talking on the connection
// while this request is sent.
Ptr<ClientsErrorInfo const> TovoInterface::discardFetchResults() {
  auto request = sovan::ClientsVoidMsg::newInstance();
  request->reset();
  return remoteCall("discardFetchResults", TOVO_RPC_METHOD(discardFetchResults, ClientsVoidMsg, ClientsErrorInfo),
                    request);
}

}  // namespace vorel::tovo
