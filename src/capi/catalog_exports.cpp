// The catalog exports. Each runs one catalog request of the connection object in the place of a
// query on a statement handle; the answer rows are then read with tovo_fetch like a query's.
#include <mutex>

#include "base/vector.h"
#include "capi/export_support.h"
#include "core/tovo_interface.h"

namespace vorel::tovo {

namespace {

using ErrorInfoPtr = Ptr<const sovan::ClientsErrorInfo>;

// The common road of every catalog export: reset the statement as for a new query, send the
// request (nothing without a connection object), and on success leave the statement with its
// result pending, or, with autocommit off, with the whole result cached.
template <class Request>
tovoErrorInfo* runCatalogCall(char const* exportName, void* context, Request&& request) {
  // The lambdas capture by reference and hold no copies of the caller's strings, so the request
  // has to run to its end before the export returns; it cannot be put off or queued as it stands.
  return lockedStatementCall(
      exportName, context,
      [&](StatementContext* stmt) -> tovoErrorInfo* {
        // The reset comes before the connection object is looked up, so a call that fails for want
        // of one has already reset the statement.
        resetForExecute(stmt);
        TovoInterface* iface = tovoInterfaceOf(stmt);
        // The request lambdas call through iface without a test of their own, so this check has to
        // stay ahead of request(iface).
        if (iface == nullptr) return connectionNotInitializedError();
        // The translated result both decides the branch below and is what the lambda returns. When
        // the request fails, neither the execution state is set nor any row fetched here.
        tovoErrorInfo* r = translateTovoErrorInfo(request(iface));
        if (tovo_isSuccess(r)) {
          stmt->execStateIs(STMT_STATE_EXECUTE);
          if (!stmt->connectionContext()->autoCommitMode()) fetchAndCacheData(stmt, Maybe<uint32>());
        }
        return r;
      },
      AsErrorInfo());
}

// A type that is neither TABLES nor VIEWS is not rejected: it gives an empty list, which is passed
// on to the request like any other. TABLES gives a list with the one element
// sovan::ClientsRelationMsg::TABLES.
Ptr<Vector<sovan::ClientsRelationMsg::RelationType>> relationTypes(RelationType const& relationType) {
  auto types = Vector<sovan::ClientsRelationMsg::RelationType>::newInstance();
  int32 const type = rawEnumValue(relationType);
  if (type == TABLES) types->push_back(sovan::ClientsRelationMsg::TABLES);
  if (type == VIEWS) types->push_back(sovan::ClientsRelationMsg::VIEWS);
  return types;
}

}  // namespace

// Node information is built but not part of the exported interface.
tovoErrorInfo* tovo_nodeInfo(void* context) {
  return runCatalogCall("tovo_nodeInfo", context, [](TovoInterface* iface) { return iface->nodeInfo(); });
}

}  // namespace vorel::tovo

using namespace vorel;
using namespace vorel::tovo;

extern "C" {

// Unlike the other exports, which pass their names through textOrEmpty, this one puts a default in
// the place of a null or empty name. With "sales" the request asks for sales; with "" or null it
// asks for the connection's database().
TOVO_API tovoErrorInfo* tovo_catalogs(void* context, const char* catalogName) {
  return runCatalogCall("tovo_catalogs", context, [&](TovoInterface* iface) {
    // No name asks for the catalogs of the database named at authentication.
    auto* stmt = static_cast<StatementContext*>(context);
    // The null test has to come first, since catalogName[0] reads through the pointer. The
    // connection is consulted only when the caller gave no name.
    String const name = catalogName != nullptr && catalogName[0] != '\0' ? String(catalogName)
                                                                         : stmt->connectionContext()->database();
    return iface->catalogs(name);
  });
}

TOVO_API tovoErrorInfo* tovo_schemas(void* context, const char* catalogName, const char* schemaName) {
  return runCatalogCall("tovo_schemas", context, [&](TovoInterface* iface) {
    // Neither name falls back to the connection's database here, as the name does in
    // tovo_catalogs.
    return iface->schemas(textOrEmpty(catalogName), textOrEmpty(schemaName));
  });
}

TOVO_API tovoErrorInfo* tovo_relations(void* context, const char* catalogName, const char* schemaName,
                                       const char* relationName, RelationType type) {
  return runCatalogCall("tovo_relations", context, [&](TovoInterface* iface) {
    // The type list is built inside the request, so nothing is allocated for it when there is no
    // connection object.
    return iface->relations(textOrEmpty(catalogName), textOrEmpty(schemaName), textOrEmpty(relationName),
                            relationTypes(type));
  });
}

TOVO_API tovoErrorInfo* tovo_columns(void* context, const char* catalogName, const char* schemaName,
                                     const char* relationName, const char* columnName) {
  return runCatalogCall("tovo_columns", context, [&](TovoInterface* iface) {
    // All four arguments have the same type, so the compiler would not notice two of them swapped.
    // The order is from the widest scope to the narrowest: catalog, schema, relation, column.
    return iface->columns(textOrEmpty(catalogName), textOrEmpty(schemaName), textOrEmpty(relationName),
                          textOrEmpty(columnName));
  });
}

TOVO_API tovoErrorInfo* tovo_primaryKeys(void* context, const char* catalogName, const char* schemaName,
                                         const char* relationName, const char* pkName) {
  return runCatalogCall("tovo_primaryKeys", context, [&](TovoInterface* iface) {
    return iface->primaryKeys(textOrEmpty(catalogName), textOrEmpty(schemaName), textOrEmpty(relationName),
                              textOrEmpty(pkName));
  });
}

TOVO_API tovoErrorInfo* tovo_indexes(void* context, const char* catalogName, const char* schemaName,
                                     const char* relationName) {
  return runCatalogCall("tovo_indexes", context, [&](TovoInterface* iface) {
    // The request takes no index name, so a caller looking for one index has to pick it out of the
    // fetched rows.
    return iface->indexes(textOrEmpty(catalogName), textOrEmpty(schemaName), textOrEmpty(relationName));
  });
}

TOVO_API tovoErrorInfo* tovo_procedures(void* context, const char* catalogName, const char* schemaName,
                                        const char* procName) {
  return runCatalogCall("tovo_procedures", context, [&](TovoInterface* iface) {
    return iface->procedures(textOrEmpty(catalogName), textOrEmpty(schemaName), textOrEmpty(procName));
  });
}

TOVO_API tovoErrorInfo* tovo_procedureColumns(void* context, const char* catalogName, const char* schemaName,
                                              const char* procName, const char* procColumnName) {
  return runCatalogCall("tovo_procedureColumns", context, [&](TovoInterface* iface) {
    // The first three names are those tovo_procedures passes, in the same order; the column name
    // is added as the fourth.
    return iface->procedureColumns(textOrEmpty(catalogName), textOrEmpty(schemaName), textOrEmpty(procName),
                                   textOrEmpty(procColumnName));
  });
}

TOVO_API tovoErrorInfo* tovo_columnPrivileges(void* context, const char* catalogName, const char* schemaName,
                                              const char* relationName, const char* columnName) {
  return runCatalogCall("tovo_columnPrivileges", context, [&](TovoInterface* iface) {
    return iface->columnPrivileges(textOrEmpty(catalogName), textOrEmpty(schemaName), textOrEmpty(relationName),
                                   textOrEmpty(columnName));
  });
}

TOVO_API tovoErrorInfo* tovo_relationPrivileges(void* context, const char* catalogName, const char* schemaName,
                                                const char* relationName) {
  return runCatalogCall("tovo_relationPrivileges", context, [&](TovoInterface* iface) {
    // The relation is the narrowest scope here; tovo_columnPrivileges is the variant that also
    // takes a column name.
    return iface->relationPrivileges(textOrEmpty(catalogName), textOrEmpty(schemaName), textOrEmpty(relationName));
  });
}

TOVO_API tovoErrorInfo* tovo_tableTypes(void* context) {
  // There is nothing to filter by, but the call still takes the common road, so it resets the
  // statement and replaces what an earlier query left pending there.
  return runCatalogCall("tovo_tableTypes", context, [](TovoInterface* iface) { return iface->tableTypes(); });
}

TOVO_API tovoErrorInfo* tovo_dataTypes(void* context) {
  return runCatalogCall("tovo_dataTypes", context, [](TovoInterface* iface) { return iface->dataTypes(); });
}

}  // extern "C"
