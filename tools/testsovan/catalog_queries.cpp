#include "catalog_queries.h"

namespace testsovan {

namespace {

// The ODBC SQL type code of pg_type row t.
#define ODBC_TYPE                                                                                           \
  "(CASE t.typname WHEN 'bool' THEN -7 WHEN 'int2' THEN 5 WHEN 'int4' THEN 4 WHEN 'int8' THEN -5 "        \
  "WHEN 'float4' THEN 7 WHEN 'float8' THEN 8 WHEN 'numeric' THEN 2 WHEN 'bpchar' THEN 1 WHEN 'char' THEN 1 " \
  "WHEN 'varchar' THEN 12 WHEN 'name' THEN 12 WHEN 'text' THEN -1 WHEN 'date' THEN 91 WHEN 'time' THEN 92 "  \
  "WHEN 'timetz' THEN 92 WHEN 'timestamp' THEN 93 WHEN 'timestamptz' THEN 93 WHEN 'bytea' THEN -3 "        \
  "WHEN 'uuid' THEN -11 ELSE 12 END)"

// The column size of a value of type t with modifier MOD.
#define COLUMN_SIZE(MOD)                                                                                 \
  "(CASE WHEN t.typname IN ('varchar', 'bpchar') AND " MOD " > 4 THEN " MOD " - 4 "                      \
  "WHEN t.typname = 'numeric' AND " MOD " > 4 THEN ((" MOD " - 4) >> 16) & 65535 "                      \
  "WHEN t.typname = 'numeric' THEN 1000 WHEN t.typname = 'int2' THEN 5 WHEN t.typname = 'int4' THEN 10 " \
  "WHEN t.typname = 'int8' THEN 19 WHEN t.typname = 'float4' THEN 7 WHEN t.typname = 'float8' THEN 15 "  \
  "WHEN t.typname = 'bool' THEN 1 WHEN t.typname = 'date' THEN 10 "                                     \
  "WHEN t.typname IN ('time', 'timetz') THEN 15 WHEN t.typname IN ('timestamp', 'timestamptz') THEN 26 " \
  "WHEN t.typname = 'uuid' THEN 36 END)"

#define CATALOG_MATCHES(P) "(" P " = '' OR pg_catalog.current_database() LIKE " P ")"
#define NAME_MATCHES(P, COLUMN) "(" P " = '' OR " COLUMN " LIKE " P ")"

constexpr char kCatalogsSql[] =
    "SELECT d.datname::text AS \"TABLE_CAT\", NULL::text AS \"TABLE_SCHEM\", NULL::text AS \"TABLE_NAME\", "
    "NULL::text AS \"TABLE_TYPE\", NULL::text AS \"REMARKS\" "
    "FROM pg_catalog.pg_database d WHERE NOT d.datistemplate AND d.datallowconn AND " NAME_MATCHES("$1", "d.datname")
    " ORDER BY 1";

constexpr char kSchemasSql[] =
    "SELECT pg_catalog.current_database()::text AS \"TABLE_CAT\", n.nspname::text AS \"TABLE_SCHEM\", "
    "NULL::text AS \"TABLE_NAME\", NULL::text AS \"TABLE_TYPE\", NULL::text AS \"REMARKS\" "
    "FROM pg_catalog.pg_namespace n WHERE n.nspname NOT LIKE 'pg\\_toast%' AND n.nspname NOT LIKE 'pg\\_temp\\_%' AND "
    CATALOG_MATCHES("$1") " AND " NAME_MATCHES("$2", "n.nspname") " ORDER BY 2";

constexpr char kRelationsSql[] =
    "SELECT pg_catalog.current_database()::text AS \"TABLE_CAT\", n.nspname::text AS \"TABLE_SCHEM\", "
    "c.relname::text AS \"TABLE_NAME\", "
    "(CASE WHEN n.nspname IN ('pg_catalog', 'information_schema') THEN 'SYSTEM ' ELSE '' END || "
    "CASE c.relkind WHEN 'v' THEN 'VIEW' WHEN 'm' THEN 'MATERIALIZED VIEW' WHEN 'f' THEN 'FOREIGN TABLE' "
    "ELSE 'TABLE' END) AS \"TABLE_TYPE\", pg_catalog.obj_description(c.oid, 'pg_class') AS \"REMARKS\" "
    "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
    "WHERE pg_catalog.strpos($4, c.relkind::text) > 0 AND n.nspname NOT LIKE 'pg\\_toast%' AND "
    CATALOG_MATCHES("$1") " AND " NAME_MATCHES("$2", "n.nspname") " AND " NAME_MATCHES("$3", "c.relname")
    " ORDER BY 4, 2, 3";

constexpr char kColumnsSql[] =
    "SELECT pg_catalog.current_database()::text AS \"TABLE_CAT\", n.nspname::text AS \"TABLE_SCHEM\", "
    "c.relname::text AS \"TABLE_NAME\", a.attname::text AS \"COLUMN_NAME\", " ODBC_TYPE "::int2 AS \"DATA_TYPE\", "
    "pg_catalog.format_type(a.atttypid, a.atttypmod) AS \"TYPE_NAME\", " COLUMN_SIZE("a.atttypmod")
    "::int4 AS \"COLUMN_SIZE\", (CASE WHEN t.typlen > 0 THEN t.typlen ELSE " COLUMN_SIZE("a.atttypmod")
    " END)::int4 AS \"BUFFER_LENGTH\", "
    "(CASE WHEN t.typname = 'numeric' AND a.atttypmod > 4 THEN (a.atttypmod - 4) & 65535 "
    "WHEN t.typname IN ('int2', 'int4', 'int8') THEN 0 END)::int2 AS \"DECIMAL_DIGITS\", "
    "(CASE WHEN t.typcategory = 'N' THEN 10 END)::int2 AS \"NUM_PREC_RADIX\", "
    "(CASE WHEN a.attnotnull THEN 0 ELSE 1 END)::int2 AS \"NULLABLE\", "
    "pg_catalog.col_description(c.oid, a.attnum) AS \"REMARKS\", "
    "pg_catalog.pg_get_expr(d.adbin, d.adrelid) AS \"COLUMN_DEF\", " ODBC_TYPE "::int2 AS \"SQL_DATA_TYPE\", "
    "NULL::int2 AS \"SQL_DATETIME_SUB\", (CASE WHEN t.typcategory = 'S' THEN " COLUMN_SIZE("a.atttypmod")
    " END)::int4 AS \"CHAR_OCTET_LENGTH\", a.attnum::int4 AS \"ORDINAL_POSITION\", "
    "(CASE WHEN a.attnotnull THEN 'NO' ELSE 'YES' END)::text AS \"IS_NULLABLE\" "
    "FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c ON c.oid = a.attrelid "
    "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace JOIN pg_catalog.pg_type t ON t.oid = a.atttypid "
    "LEFT JOIN pg_catalog.pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum "
    "WHERE a.attnum > 0 AND NOT a.attisdropped AND c.relkind IN ('r', 'p', 'v', 'm', 'f') AND "
    CATALOG_MATCHES("$1") " AND " NAME_MATCHES("$2", "n.nspname") " AND " NAME_MATCHES("$3", "c.relname")
    " AND " NAME_MATCHES("$4", "a.attname") " ORDER BY 2, 3, a.attnum";

constexpr char kConstraintsSql[] =
    "SELECT pg_catalog.current_database()::text AS \"TABLE_CAT\", n.nspname::text AS \"TABLE_SCHEM\", "
    "c.relname::text AS \"TABLE_NAME\", a.attname::text AS \"COLUMN_NAME\", k.ord::int2 AS \"KEY_SEQ\", "
    "con.conname::text AS \"PK_NAME\" "
    "FROM pg_catalog.pg_constraint con JOIN pg_catalog.pg_class c ON c.oid = con.conrelid "
    "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
    "CROSS JOIN LATERAL pg_catalog.unnest(con.conkey) WITH ORDINALITY AS k(attnum, ord) "
    "JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum = k.attnum "
    "WHERE pg_catalog.strpos($5, con.contype::text) > 0 AND " CATALOG_MATCHES("$1") " AND "
    NAME_MATCHES("$2", "n.nspname") " AND " NAME_MATCHES("$3", "c.relname") " AND " NAME_MATCHES("$4", "con.conname")
    " ORDER BY 2, 3, 6, 5";

constexpr char kIndexesSql[] =
    "SELECT pg_catalog.current_database()::text AS \"TABLE_CAT\", n.nspname::text AS \"TABLE_SCHEM\", "
    "c.relname::text AS \"TABLE_NAME\", (CASE WHEN i.indisunique THEN 0 ELSE 1 END)::int2 AS \"NON_UNIQUE\", "
    "n.nspname::text AS \"INDEX_QUALIFIER\", ic.relname::text AS \"INDEX_NAME\", 3::int2 AS \"TYPE\", "
    "k.ord::int2 AS \"ORDINAL_POSITION\", a.attname::text AS \"COLUMN_NAME\", "
    "(CASE WHEN (i.indoption[k.ord - 1] & 1) = 1 THEN 'D' ELSE 'A' END)::text AS \"ASC_OR_DESC\", "
    "ic.reltuples::int4 AS \"CARDINALITY\", ic.relpages::int4 AS \"PAGES\", "
    "pg_catalog.pg_get_expr(i.indpred, i.indrelid) AS \"FILTER_CONDITION\" "
    "FROM pg_catalog.pg_index i JOIN pg_catalog.pg_class c ON c.oid = i.indrelid "
    "JOIN pg_catalog.pg_class ic ON ic.oid = i.indexrelid JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
    "CROSS JOIN LATERAL pg_catalog.unnest(i.indkey::int2[]) WITH ORDINALITY AS k(attnum, ord) "
    "LEFT JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum = k.attnum "
    "WHERE " CATALOG_MATCHES("$1") " AND " NAME_MATCHES("$2", "n.nspname") " AND " NAME_MATCHES("$3", "c.relname")
    " AND " NAME_MATCHES("$4", "ic.relname") " ORDER BY 4, 6, 8";

constexpr char kProceduresSql[] =
    "SELECT pg_catalog.current_database()::text AS \"PROCEDURE_CAT\", n.nspname::text AS \"PROCEDURE_SCHEM\", "
    "p.proname::text AS \"PROCEDURE_NAME\", NULL::int4 AS \"NUM_INPUT_PARAMS\", NULL::int4 AS \"NUM_OUTPUT_PARAMS\", "
    "NULL::int4 AS \"NUM_RESULT_SETS\", pg_catalog.obj_description(p.oid, 'pg_proc') AS \"REMARKS\", "
    "(CASE WHEN p.prokind = 'p' OR p.prorettype = 'pg_catalog.void'::pg_catalog.regtype THEN 1 ELSE 2 END)::int2 "
    "AS \"PROCEDURE_TYPE\" "
    "FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace "
    "WHERE p.prokind IN ('f', 'p') AND " CATALOG_MATCHES("$1") " AND " NAME_MATCHES("$2", "n.nspname") " AND "
    NAME_MATCHES("$3", "p.proname") " ORDER BY 2, 3";

constexpr char kProcedureColumnsSql[] =
    "SELECT pg_catalog.current_database()::text AS \"PROCEDURE_CAT\", n.nspname::text AS \"PROCEDURE_SCHEM\", "
    "p.proname::text AS \"PROCEDURE_NAME\", COALESCE(args.name, '')::text AS \"COLUMN_NAME\", "
    "(CASE args.mode WHEN 'i' THEN 1 WHEN 'v' THEN 1 WHEN 'b' THEN 2 WHEN 't' THEN 3 WHEN 'o' THEN 4 ELSE 0 END)::int2 "
    "AS \"COLUMN_TYPE\", " ODBC_TYPE "::int2 AS \"DATA_TYPE\", pg_catalog.format_type(args.typ, NULL) AS \"TYPE_NAME\", "
    COLUMN_SIZE("-1") "::int4 AS \"COLUMN_SIZE\", (CASE WHEN t.typlen > 0 THEN t.typlen END)::int4 AS \"BUFFER_LENGTH\", "
    "NULL::int2 AS \"DECIMAL_DIGITS\", (CASE WHEN t.typcategory = 'N' THEN 10 END)::int2 AS \"NUM_PREC_RADIX\", "
    "2::int2 AS \"NULLABLE\", NULL::text AS \"REMARKS\", NULL::text AS \"COLUMN_DEF\", " ODBC_TYPE
    "::int2 AS \"SQL_DATA_TYPE\", NULL::int2 AS \"SQL_DATETIME_SUB\", NULL::int4 AS \"CHAR_OCTET_LENGTH\", "
    "args.ord::int4 AS \"ORDINAL_POSITION\", ''::text AS \"IS_NULLABLE\" "
    "FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace "
    "CROSS JOIN LATERAL (SELECT u.typ, u.ord, p.proargnames[u.ord] AS name, "
    "COALESCE(p.proargmodes[u.ord], 'i') AS mode "
    "FROM pg_catalog.unnest(COALESCE(p.proallargtypes, p.proargtypes::pg_catalog.oid[])) WITH ORDINALITY AS u(typ, ord)) "
    "AS args JOIN pg_catalog.pg_type t ON t.oid = args.typ "
    "WHERE p.prokind IN ('f', 'p') AND " CATALOG_MATCHES("$1") " AND " NAME_MATCHES("$2", "n.nspname") " AND "
    NAME_MATCHES("$3", "p.proname") " AND " NAME_MATCHES("$4", "COALESCE(args.name, '')") " ORDER BY 2, 3, args.ord";

constexpr char kColumnPrivilegesSql[] =
    "SELECT pg_catalog.current_database()::text AS \"TABLE_CAT\", n.nspname::text AS \"TABLE_SCHEM\", "
    "c.relname::text AS \"TABLE_NAME\", a.attname::text AS \"COLUMN_NAME\", "
    "pg_catalog.pg_get_userbyid(acl.grantor)::text AS \"GRANTOR\", "
    "(CASE WHEN acl.grantee = 0 THEN 'PUBLIC' ELSE pg_catalog.pg_get_userbyid(acl.grantee)::text END) AS \"GRANTEE\", "
    "acl.privilege_type::text AS \"PRIVILEGE\", (CASE WHEN acl.is_grantable THEN 'YES' ELSE 'NO' END)::text "
    "AS \"IS_GRANTABLE\" "
    "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
    "JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped "
    "CROSS JOIN LATERAL pg_catalog.aclexplode(COALESCE(c.relacl, pg_catalog.acldefault('r', c.relowner)) || "
    "COALESCE(a.attacl, '{}'::pg_catalog.aclitem[])) AS acl "
    "WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f') AND acl.privilege_type IN ('SELECT', 'INSERT', 'UPDATE', 'REFERENCES') "
    "AND " CATALOG_MATCHES("$1") " AND " NAME_MATCHES("$2", "n.nspname") " AND " NAME_MATCHES("$3", "c.relname")
    " AND " NAME_MATCHES("$4", "a.attname") " ORDER BY 2, 3, 4, 7, 6";

constexpr char kRelationPrivilegesSql[] =
    "SELECT pg_catalog.current_database()::text AS \"TABLE_CAT\", n.nspname::text AS \"TABLE_SCHEM\", "
    "c.relname::text AS \"TABLE_NAME\", pg_catalog.pg_get_userbyid(acl.grantor)::text AS \"GRANTOR\", "
    "(CASE WHEN acl.grantee = 0 THEN 'PUBLIC' ELSE pg_catalog.pg_get_userbyid(acl.grantee)::text END) AS \"GRANTEE\", "
    "acl.privilege_type::text AS \"PRIVILEGE\", (CASE WHEN acl.is_grantable THEN 'YES' ELSE 'NO' END)::text "
    "AS \"IS_GRANTABLE\" "
    "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
    "CROSS JOIN LATERAL pg_catalog.aclexplode(COALESCE(c.relacl, pg_catalog.acldefault('r', c.relowner))) AS acl "
    "WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f') AND " CATALOG_MATCHES("$1") " AND " NAME_MATCHES("$2", "n.nspname")
    " AND " NAME_MATCHES("$3", "c.relname") " ORDER BY 2, 3, 6, 5";

// The relation types that the relations query reports.
constexpr char kRelationTypesSql[] =
    "SELECT NULL::text AS \"TABLE_CAT\", NULL::text AS \"TABLE_SCHEM\", NULL::text AS \"TABLE_NAME\", "
    "v.kind AS \"TABLE_TYPE\", NULL::text AS \"REMARKS\" FROM (VALUES ('TABLE'), ('VIEW'), ('MATERIALIZED VIEW'), "
    "('FOREIGN TABLE'), ('SYSTEM TABLE'), ('SYSTEM VIEW')) AS v(kind) ORDER BY 4";

constexpr char kDataTypesSql[] =
    "SELECT t.typname::text AS \"TYPE_NAME\", " ODBC_TYPE "::int2 AS \"DATA_TYPE\", " COLUMN_SIZE("-1")
    "::int4 AS \"COLUMN_SIZE\", (CASE WHEN t.typcategory IN ('S', 'D', 'U') THEN '''' END)::text AS \"LITERAL_PREFIX\", "
    "(CASE WHEN t.typcategory IN ('S', 'D', 'U') THEN '''' END)::text AS \"LITERAL_SUFFIX\", "
    "(CASE t.typname WHEN 'varchar' THEN 'max length' WHEN 'bpchar' THEN 'length' "
    "WHEN 'numeric' THEN 'precision, scale' END)::text AS \"CREATE_PARAMS\", 1::int2 AS \"NULLABLE\", "
    "(CASE WHEN t.typcategory = 'S' THEN 1 ELSE 0 END)::int2 AS \"CASE_SENSITIVE\", 3::int2 AS \"SEARCHABLE\", "
    "(CASE WHEN t.typcategory = 'N' THEN 0 END)::int2 AS \"UNSIGNED_ATTRIBUTE\", 0::int2 AS \"FIXED_PREC_SCALE\", "
    "0::int2 AS \"AUTO_UNIQUE_VALUE\", t.typname::text AS \"LOCAL_TYPE_NAME\", "
    "(CASE WHEN t.typname = 'numeric' THEN 0 END)::int2 AS \"MINIMUM_SCALE\", "
    "(CASE WHEN t.typname = 'numeric' THEN 1000 END)::int2 AS \"MAXIMUM_SCALE\", " ODBC_TYPE
    "::int2 AS \"SQL_DATA_TYPE\", NULL::int2 AS \"SQL_DATETIME_SUB\", "
    "(CASE WHEN t.typcategory = 'N' THEN 10 END)::int4 AS \"NUM_PREC_RADIX\", NULL::int2 AS \"INTERVAL_PRECISION\" "
    "FROM pg_catalog.pg_type t WHERE t.typnamespace = 'pg_catalog'::pg_catalog.regnamespace AND t.typname IN "
    "('bool', 'int2', 'int4', 'int8', 'float4', 'float8', 'numeric', 'bpchar', 'varchar', 'text', 'date', 'time', "
    "'timetz', 'timestamp', 'timestamptz', 'bytea', 'uuid') AND ($1::int4 = 0 OR " ODBC_TYPE " = $1::int4) "
    "ORDER BY 2, 1";

constexpr char kNodeInfoSql[] =
    "SELECT 'testsovan'::text AS \"NODE_NAME\", pg_catalog.inet_server_port() AS \"NODE_PORT\", "
    "pg_catalog.pg_backend_pid() AS \"NODE_PROCESS\", pg_catalog.version() AS \"NODE_VERSION\"";

}  // namespace

CatalogQuery catalogsQuery(std::string const& catalog) { return {kCatalogsSql, {catalog}}; }

CatalogQuery schemasQuery(std::string const& catalog, std::string const& schema) {
  return {kSchemasSql, {catalog, schema}};
}

CatalogQuery relationsQuery(std::string const& catalog, std::string const& schema, std::string const& relation,
                            std::vector<int32_t> const& kinds) {
  // The relkind letters of the kinds asked for.
  std::string relkinds;
  for (int32_t kind : kinds) {
    if (kind == static_cast<int32_t>(RelationKind::Tables)) relkinds += "rpf";
    if (kind == static_cast<int32_t>(RelationKind::Views)) relkinds += "vm";
  }
  if (kinds.empty()) relkinds = "rpvmf";
  return {kRelationsSql, {catalog, schema, relation, relkinds}};
}

CatalogQuery columnsQuery(std::string const& catalog, std::string const& schema, std::string const& relation,
                          std::string const& column) {
  return {kColumnsSql, {catalog, schema, relation, column}};
}

CatalogQuery constraintsQuery(std::string const& catalog, std::string const& schema, std::string const& relation,
                              std::string const& constraint, std::vector<int32_t> const& kinds) {
  std::string contypes;
  for (int32_t kind : kinds) {
    if (kind == static_cast<int32_t>(ConstraintKind::PrimaryKeys)) contypes += "p";
    if (kind == static_cast<int32_t>(ConstraintKind::ForeignKeys)) contypes += "f";
  }
  if (kinds.empty()) contypes = "p";
  return {kConstraintsSql, {catalog, schema, relation, constraint, contypes}};
}

CatalogQuery indexesQuery(std::string const& catalog, std::string const& schema, std::string const& relation,
                          std::string const& index) {
  return {kIndexesSql, {catalog, schema, relation, index}};
}

CatalogQuery proceduresQuery(std::string const& catalog, std::string const& schema, std::string const& procedure) {
  return {kProceduresSql, {catalog, schema, procedure}};
}

CatalogQuery procedureColumnsQuery(std::string const& catalog, std::string const& schema, std::string const& procedure,
                                   std::string const& column) {
  return {kProcedureColumnsSql, {catalog, schema, procedure, column}};
}

CatalogQuery columnPrivilegesQuery(std::string const& catalog, std::string const& schema, std::string const& relation,
                                   std::string const& column) {
  return {kColumnPrivilegesSql, {catalog, schema, relation, column}};
}

CatalogQuery relationPrivilegesQuery(std::string const& catalog, std::string const& schema,
                                     std::string const& relation) {
  return {kRelationPrivilegesSql, {catalog, schema, relation}};
}

CatalogQuery relationTypesQuery() { return {kRelationTypesSql, {}}; }

CatalogQuery dataTypesQuery(int32_t dataType) { return {kDataTypesSql, {std::to_string(dataType)}}; }

CatalogQuery nodeInfoQuery() { return {kNodeInfoSql, {}}; }

}  // namespace testsovan
