// The catalog queries of the loopback sovan on the real cluster: ODBC column layouts, and names
// that would break SQL if they were spliced in, bound as parameters.
#include "catalog_queries.h"

#include <gtest/gtest.h>

#include "pg_env.h"
#include "pg_session.h"
#include "wire_decode.h"

namespace testsovan {
namespace {

using test::decodeDataRow;
using test::decodeRowDescription;
using test::splitRowData;

using Row = std::vector<std::optional<std::string>>;

// The blank and the single quote would end or split a string literal if the name were pasted into
// a query. The setup statements spell this name out by hand, so both places have to change
// together.
constexpr char kSchema[] = "sovan cat's";
// This is the table name as stored, with one double quote. In the setup SQL the same name is a
// quoted identifier, where that quote is doubled; the single quote needs no doubling there.
constexpr char kTable[] = "we\"ird'; DROP TABLE x;--";

// A cell that is SQL NULL is held as an empty optional, which keeps it apart from an empty string.
struct Answer {
  std::vector<std::string> columns;
  std::vector<Row> rows;
};

// Every test gets a new fixture object and so its own session and a freshly built schema. The
// tests share no rows and can run in any order.
class CatalogQueries : public ::testing::Test {
 protected:
  // The schema is dropped first because nothing here removes it after a test, and CASCADE is
  // needed because it still holds the objects of the previous run. The objects are chosen so that
  // each catalog query finds something: a primary key, a second index, a view, a function and a
  // grant.
  void SetUp() override {
    session_ = test::openTestSession();
    ASSERT_TRUE(session_);
    for (char const* sql : {
             "DROP SCHEMA IF EXISTS \"sovan cat's\" CASCADE",
             "CREATE SCHEMA \"sovan cat's\"",
             "CREATE TABLE \"sovan cat's\".\"we\"\"ird'; DROP TABLE x;--\" (id int4 PRIMARY KEY, \"na me\" varchar(20) "
             "NOT NULL DEFAULT 'n', amount numeric(10,3))",
             "CREATE INDEX \"by name\" ON \"sovan cat's\".\"we\"\"ird'; DROP TABLE x;--\" (\"na me\" DESC)",
             "CREATE VIEW \"sovan cat's\".v1 AS SELECT id FROM \"sovan cat's\".\"we\"\"ird'; DROP TABLE x;--\"",
             "CREATE FUNCTION \"sovan cat's\".f1(a int4, OUT b text) LANGUAGE sql AS 'SELECT a::text'",
             "GRANT SELECT ON \"sovan cat's\".v1 TO PUBLIC",
         }) {
      ExecOutcome const outcome = session_->execute(sql);
      // A fatal failure in SetUp keeps the test body from running, so a statement that fails here
      // is reported with its SQL instead of as missing catalog rows later.
      ASSERT_EQ(outcome.kind, ExecOutcome::Done) << sql << ": " << outcome.error.message;
    }
  }

  // Executes the query with its parameters bound, drains the result in one fetch and decodes it
  // into names and cells. The checks are EXPECT and not ASSERT because the ASSERT macros return
  // without a value and cannot be used in a function that returns one.
  Answer run(CatalogQuery const& query) {
    Answer answer;
    ExecOutcome const outcome = session_->executeBound(query.sql, query.params);
    EXPECT_EQ(outcome.kind, ExecOutcome::Done) << outcome.error.message << "\n" << query.sql;
    FetchLimits limits;
    // The limits, 100000 rows and 1u << 30 = 1073741824 bytes, are far above what these queries
    // yield. One fetch is meant to reach the end, and the endOfData check below fails if it does
    // not.
    limits.maxRows = 100000;
    limits.maxBytes = 1u << 30;
    FetchBatch const batch = session_->fetch(100000, limits);
    EXPECT_FALSE(batch.error);
    EXPECT_TRUE(batch.endOfData);
    if (batch.rowDescription) {
      for (auto const& field : decodeRowDescription(*batch.rowDescription)) answer.columns.push_back(field.name);
    }
    for (auto const& row : splitRowData(batch.rowData)) answer.rows.push_back(decodeDataRow(row));
    return answer;
  }

  std::unique_ptr<PgSession> session_;
};

// Applications read ODBC catalog results by column position as well as by name, so the comparison
// covers the names and their order. Each query must also return a row, since a layout alone would
// not show that the query finds the objects of the setup.
TEST_F(CatalogQueries, ColumnLayoutsAreThoseOfOdbc) {
  using Columns = std::vector<std::string>;
  // Four queries share this layout because in ODBC the lists of catalogs, schemas and table types
  // are special forms of the table listing.
  Columns const tables = {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE", "REMARKS"};
  Columns const columns = {"TABLE_CAT",      "TABLE_SCHEM",     "TABLE_NAME",        "COLUMN_NAME",     "DATA_TYPE",
                           "TYPE_NAME",      "COLUMN_SIZE",     "BUFFER_LENGTH",     "DECIMAL_DIGITS",  "NUM_PREC_RADIX",
                           "NULLABLE",       "REMARKS",         "COLUMN_DEF",        "SQL_DATA_TYPE",   "SQL_DATETIME_SUB",
                           "CHAR_OCTET_LENGTH", "ORDINAL_POSITION", "IS_NULLABLE"};
  // This is not the column layout with other names: COLUMN_TYPE is inserted before DATA_TYPE,
  // which moves the positions behind it by one and makes 19 columns instead of 18.
  Columns const procedureColumns = {"PROCEDURE_CAT", "PROCEDURE_SCHEM", "PROCEDURE_NAME", "COLUMN_NAME", "COLUMN_TYPE",
                                    "DATA_TYPE", "TYPE_NAME", "COLUMN_SIZE", "BUFFER_LENGTH", "DECIMAL_DIGITS",
                                    "NUM_PREC_RADIX", "NULLABLE", "REMARKS", "COLUMN_DEF", "SQL_DATA_TYPE",
                                    "SQL_DATETIME_SUB", "CHAR_OCTET_LENGTH", "ORDINAL_POSITION", "IS_NULLABLE"};
  struct Case {
    char const* what;
    CatalogQuery query;
    Columns columns;
  };
  // An empty name places no restriction on its part, and an empty list of relation kinds admits
  // all kinds. That is why rows are expected even where nothing is named.
  Case const cases[] = {
      {"catalogs", catalogsQuery(""), tables},
      {"schemas", schemasQuery("", ""), tables},
      {"relations", relationsQuery("", "", "", {}), tables},
      {"relation types", relationTypesQuery(), tables},
      {"columns", columnsQuery("", kSchema, "", ""), columns},
      {"primary keys", constraintsQuery("", kSchema, kTable, "", {0}),
       {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "KEY_SEQ", "PK_NAME"}},
      {"indexes", indexesQuery("", kSchema, kTable, ""),
       {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "NON_UNIQUE", "INDEX_QUALIFIER", "INDEX_NAME", "TYPE",
        "ORDINAL_POSITION", "COLUMN_NAME", "ASC_OR_DESC", "CARDINALITY", "PAGES", "FILTER_CONDITION"}},
      {"procedures", proceduresQuery("", kSchema, ""),
       {"PROCEDURE_CAT", "PROCEDURE_SCHEM", "PROCEDURE_NAME", "NUM_INPUT_PARAMS", "NUM_OUTPUT_PARAMS",
        "NUM_RESULT_SETS", "REMARKS", "PROCEDURE_TYPE"}},
      {"procedure columns", procedureColumnsQuery("", kSchema, "f1", ""), procedureColumns},
      {"column privileges", columnPrivilegesQuery("", kSchema, "v1", ""),
       {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "GRANTOR", "GRANTEE", "PRIVILEGE", "IS_GRANTABLE"}},
      {"relation privileges", relationPrivilegesQuery("", kSchema, "v1"),
       {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "GRANTOR", "GRANTEE", "PRIVILEGE", "IS_GRANTABLE"}},
      {"data types", dataTypesQuery(0),
       {"TYPE_NAME", "DATA_TYPE", "COLUMN_SIZE", "LITERAL_PREFIX", "LITERAL_SUFFIX", "CREATE_PARAMS", "NULLABLE",
        "CASE_SENSITIVE", "SEARCHABLE", "UNSIGNED_ATTRIBUTE", "FIXED_PREC_SCALE", "AUTO_UNIQUE_VALUE",
        "LOCAL_TYPE_NAME", "MINIMUM_SCALE", "MAXIMUM_SCALE", "SQL_DATA_TYPE", "SQL_DATETIME_SUB", "NUM_PREC_RADIX",
        "INTERVAL_PRECISION"}},
  };
  for (auto const& c : cases) {
    Answer const answer = run(c.query);
    EXPECT_EQ(answer.columns, c.columns) << c.what;
    EXPECT_FALSE(answer.rows.empty()) << c.what;
  }
}

TEST_F(CatalogQueries, HostileNamesAreBoundNotSpliced) {
  std::string const db = session_->databaseName();
  Answer const relations = run(relationsQuery(db, kSchema, kTable, {0}));
  ASSERT_EQ(relations.rows.size(), 1u);
  // The whole row is compared, so the last cell also shows that missing remarks arrive as NULL and
  // not as empty text.
  EXPECT_EQ(relations.rows[0], (Row{db, kSchema, kTable, "TABLE", std::nullopt}));

  // The schema holds a table and a view; kind 1 leaves only the view, as kind 0 selected the table
  // above.
  Answer const views = run(relationsQuery("", kSchema, "", {1}));
  ASSERT_EQ(views.rows.size(), 1u);
  EXPECT_EQ(views.rows[0][2], "v1");
  EXPECT_EQ(views.rows[0][3], "VIEW");

  Answer const columns = run(columnsQuery("", kSchema, kTable, ""));
  ASSERT_EQ(columns.rows.size(), 3u);
  // id int4 not null; "na me" varchar(20) not null default; amount numeric(10,3).
  EXPECT_EQ(columns.rows[0][3], "id");
  // The cell numbers follow the column layout of the previous test: 4 is DATA_TYPE, 6 COLUMN_SIZE,
  // 8 DECIMAL_DIGITS, 10 NULLABLE, 12 COLUMN_DEF, 16 ORDINAL_POSITION and 17 IS_NULLABLE. The type
  // codes are those of ODBC: 4 is integer, 12 varchar and 2 numeric.
  EXPECT_EQ(columns.rows[0][4], "4");
  // The table declares id only as PRIMARY KEY; PostgreSQL makes such a column NOT NULL, so
  // NULLABLE is 0.
  EXPECT_EQ(columns.rows[0][10], "0");
  EXPECT_EQ(columns.rows[1][3], "na me");
  EXPECT_EQ(columns.rows[1][4], "12");
  EXPECT_EQ(columns.rows[1][6], "20");
  // PostgreSQL prints the stored default with an explicit cast, so the text differs from the 'n'
  // in the CREATE TABLE.
  EXPECT_EQ(columns.rows[1][12], "'n'::character varying");
  EXPECT_EQ(columns.rows[2][4], "2");
  EXPECT_EQ(columns.rows[2][6], "10");
  EXPECT_EQ(columns.rows[2][8], "3");
  EXPECT_EQ(columns.rows[2][16], "3");
  EXPECT_EQ(columns.rows[2][17], "YES");

  Answer const keys = run(constraintsQuery("", kSchema, kTable, "", {0}));
  ASSERT_EQ(keys.rows.size(), 1u);
  EXPECT_EQ(keys.rows[0][3], "id");
  EXPECT_EQ(keys.rows[0][4], "1");

  Answer const indexes = run(indexesQuery("", kSchema, kTable, ""));
  // One index was created by name, the other comes from the primary key, for which PostgreSQL
  // forms the name from the table name and "_pkey".
  ASSERT_EQ(indexes.rows.size(), 2u);
  // ODBC order: unique indexes first.
  EXPECT_EQ(indexes.rows[0][5], std::string(kTable) + "_pkey");
  // The column is NON_UNIQUE, so 0 stands for a unique index and 1 for one that allows duplicates.
  EXPECT_EQ(indexes.rows[0][3], "0");
  EXPECT_EQ(indexes.rows[1][5], "by name");
  EXPECT_EQ(indexes.rows[1][3], "1");
  EXPECT_EQ(indexes.rows[1][8], "na me");
  // D means descending and comes from the DESC in the CREATE INDEX statement.
  EXPECT_EQ(indexes.rows[1][9], "D");

  Answer const procColumns = run(procedureColumnsQuery("", kSchema, "f1", ""));
  ASSERT_EQ(procColumns.rows.size(), 2u);
  EXPECT_EQ(procColumns.rows[0][3], "a");
  // COLUMN_TYPE uses the ODBC parameter codes: 1 is an input and 4 an output parameter, matching
  // "a int4, OUT b text".
  EXPECT_EQ(procColumns.rows[0][4], "1");
  EXPECT_EQ(procColumns.rows[1][3], "b");
  EXPECT_EQ(procColumns.rows[1][4], "4");

  // Names that are SQL fragments find nothing and harm nothing.
  for (std::string const& hostile : {std::string("x' OR '1'='1"), std::string("'); DROP SCHEMA \"sovan cat's\"; --"),
                                     std::string("$1")}) {
    // run also expects the query to succeed, so a name that broke the statement would fail here
    // and not pass as an empty result.
    EXPECT_TRUE(run(relationsQuery("", hostile, "", {})).rows.empty()) << hostile;
    EXPECT_TRUE(run(columnsQuery("", kSchema, hostile, "")).rows.empty()) << hostile;
  }
  // Finding the table again proves that none of the DROP fragments above was executed.
  EXPECT_EQ(run(relationsQuery("", kSchema, kTable, {})).rows.size(), 1u);
  // A pattern that LIKE refuses reaches PostgreSQL as a value and comes back as its error.
  CatalogQuery const badPattern = relationsQuery("", "\\", "", {});
  // The pattern is a single backslash, LIKE's escape character with nothing behind it, which
  // PostgreSQL reports as SQLSTATE 22025. The session is called directly because run expects
  // success.
  EXPECT_EQ(session_->executeBound(badPattern.sql, badPattern.params).error.sqlState, "22025");
  // Patterns in the ODBC manner.
  EXPECT_EQ(run(relationsQuery("", "sovan cat%", "%", {0, 1})).rows.size(), 2u);
  // An unknown catalog gives an empty result and not an error.
  EXPECT_TRUE(run(catalogsQuery("no such catalog")).rows.empty());
  EXPECT_EQ(run(catalogsQuery(db)).rows.size(), 1u);
}

// The argument is an ODBC type code: 4 is integer and yields int4 alone, while 0 is the ODBC code
// for all types and leaves the list unfiltered.
TEST_F(CatalogQueries, DataTypesFilterByOdbcCode) {
  Answer const integers = run(dataTypesQuery(4));
  ASSERT_EQ(integers.rows.size(), 1u);
  EXPECT_EQ(integers.rows[0][0], "int4");
  EXPECT_GT(run(dataTypesQuery(0)).rows.size(), 10u);
}

}  // namespace
}  // namespace testsovan
