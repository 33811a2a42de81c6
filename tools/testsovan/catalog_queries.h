// The catalog queries of the loopback sovan: one fixed SQL text per catalog method, with the
// request's names as bound parameters ($1, $2, ...; never spliced into the text), giving the
// column layout that a driver expects of the ODBC catalog functions (SQLTables, SQLColumns,
// SQLPrimaryKeys, SQLStatistics, SQLProcedures, SQLProcedureColumns, SQLColumnPrivileges,
// SQLTablePrivileges, SQLGetTypeInfo).
//
// Names are search patterns in the ODBC manner (LIKE: '%' any text, '_' any character); an
// empty name matches everything. The one catalog is the session's database.
#ifndef TESTSOVAN_CATALOG_QUERIES_H
#define TESTSOVAN_CATALOG_QUERIES_H

#include <cstdint>
#include <string>
#include <vector>

namespace testsovan {

struct CatalogQuery {
  std::string sql;
  std::vector<std::string> params;
};

enum class RelationKind { Tables = 0, Views = 1 };
enum class ConstraintKind { PrimaryKeys = 0, ForeignKeys = 1 };

CatalogQuery catalogsQuery(std::string const& catalog);
CatalogQuery schemasQuery(std::string const& catalog, std::string const& schema);
// An empty kinds list means every kind of relation.
CatalogQuery relationsQuery(std::string const& catalog, std::string const& schema, std::string const& relation,
                            std::vector<int32_t> const& kinds);
CatalogQuery columnsQuery(std::string const& catalog, std::string const& schema, std::string const& relation,
                          std::string const& column);
// An empty kinds list means primary keys.
CatalogQuery constraintsQuery(std::string const& catalog, std::string const& schema, std::string const& relation,
                              std::string const& constraint, std::vector<int32_t> const& kinds);
CatalogQuery indexesQuery(std::string const& catalog, std::string const& schema, std::string const& relation,
                          std::string const& index);
CatalogQuery proceduresQuery(std::string const& catalog, std::string const& schema, std::string const& procedure);
CatalogQuery procedureColumnsQuery(std::string const& catalog, std::string const& schema, std::string const& procedure,
                                   std::string const& column);
CatalogQuery columnPrivilegesQuery(std::string const& catalog, std::string const& schema, std::string const& relation,
                                   std::string const& column);
CatalogQuery relationPrivilegesQuery(std::string const& catalog, std::string const& schema, std::string const& relation);
CatalogQuery relationTypesQuery();
// dataType 0 (SQL_ALL_TYPES) lists every type.
CatalogQuery dataTypesQuery(int32_t dataType);
CatalogQuery nodeInfoQuery();

}  // namespace testsovan

#endif  // TESTSOVAN_CATALOG_QUERIES_H
