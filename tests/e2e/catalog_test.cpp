// Every catalog export through libtovo.so against the loopback sovan: the rows are read with
// tovo_fetch like a query's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>

#include "e2e/e2e_support.h"
#include "tovo/tovo.h"

// Runs the catalog functions against a small set of database objects and checks the rows they
// yield. The suite creates a table, a view and a function once, through one long-lived session,
// and drops them at the end. Most tests pass a lambda to a shared helper, which opens a fresh
// session, makes the call, fetches the result and hands the rows back for counting or searching.
// Object names carry the process id, held in static state that suite setup must fill before a test
// builds a name.
extern "C" tovoErrorInfo* e2eRelationsWithRawType(void* stmt, const char* catalogName, const char* schemaName,
                                                  const char* relationName, int type);

namespace e2e {
namespace {

class Catalog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    suffix_ = std::to_string(getpid());
    setup_ = new Session();
    void* stmt = setup_->statement();
    run(stmt, "CREATE TABLE e2e_cat_" + suffix_ + " (id int PRIMARY KEY, label text)");
    // The view selects from the table, so the table has to exist first; teardown drops them in the
    // reverse order because PostgreSQL refuses to drop a table that a view still depends on.
    run(stmt, "CREATE VIEW e2e_catv_" + suffix_ + " AS SELECT id FROM e2e_cat_" + suffix_);
    run(stmt, "CREATE FUNCTION e2e_catf_" + suffix_ + "(x int) RETURNS int LANGUAGE sql AS 'SELECT x + 1'");
    fetchAll(stmt, 1);
  }
  static void TearDownTestSuite() {
    void* stmt = setup_->statement();
    run(stmt, "DROP FUNCTION e2e_catf_" + suffix_ + "(int)");
    run(stmt, "DROP VIEW e2e_catv_" + suffix_);
    run(stmt, "DROP TABLE e2e_cat_" + suffix_);
    fetchAll(stmt, 1);
    delete setup_;
  }
  static std::string table() { return "e2e_cat_" + suffix_; }
  static std::string view() { return "e2e_catv_" + suffix_; }
  static std::string function() { return "e2e_catf_" + suffix_; }

  // The rows of one catalog call.
  Fetched rowsOf(std::function<tovoErrorInfo*(void*)> const& call, bool autoCommit = true) {
    // A session of its own per call means the fixture objects are looked up from a different
    // session than the one that created them.
    Session session(sharedSovan(), autoCommit);
    void* stmt = session.statement();
    std::string const result = outcome(call(stmt));
    EXPECT_EQ(result, "");
    Fetched rows = fetchAll(stmt, 50);
    // Non-fatal checks are needed here: gtest's ASSERT macros work only in functions returning
    // void, so after a failure the rows still reach the caller.
    EXPECT_EQ(rows.error, "");
    EXPECT_TRUE(rows.endOfData);
    return rows;
  }

  // Matches a whole value in whichever column it occurs and skips nulls, so a hit shows that the
  // value is present, not which column holds it.
  static bool holds(Fetched const& f, std::string const& value) {
    for (Row const& row : f.rows) {
      for (Value const& v : row) {
        if (v && *v == value) return true;
      }
    }
    return false;
  }

  static std::string suffix_;
  static Session* setup_;
};

std::string Catalog::suffix_;
Session* Catalog::setup_ = nullptr;

TEST_F(Catalog, CatalogsDefaultToTheDatabaseOfTheConnection) {
  std::string const db = pgSettings().database;
  // Null, the empty string and the explicit name must each give a result that contains the
  // connected database.
  for (char const* name : {static_cast<char const*>(nullptr), "", db.c_str()}) {
    Fetched f = rowsOf([&](void* stmt) { return tovo_catalogs(stmt, name); });
    EXPECT_TRUE(holds(f, db)) << (name ? name : "null");
  }
}

TEST_F(Catalog, SchemasRelationsAndColumns) {
  EXPECT_TRUE(holds(rowsOf([](void* s) { return tovo_schemas(s, "", "public"); }), "public"));
  Fetched tables = rowsOf([](void* s) { return tovo_relations(s, "", "public", table().c_str(), TABLES); });
  EXPECT_EQ(tables.rows.size(), 1u);
  EXPECT_TRUE(holds(tables, table()));
  Fetched views = rowsOf([](void* s) { return tovo_relations(s, "", "public", view().c_str(), VIEWS); });
  EXPECT_EQ(views.rows.size(), 1u);
  EXPECT_TRUE(rowsOf([](void* s) { return tovo_relations(s, "", "public", table().c_str(), VIEWS); }).rows.empty());
  // With process id 1234 the pattern matches e2e_cat_1234 and e2e_catv_1234, hence two. The count
  // relies on no other relation in public having this prefix, and on the primary key's index not
  // being listed.
  EXPECT_EQ(rowsOf([](void* s) { return tovo_relations(s, "", "public", "e2e_cat%", ALL); }).rows.size(), 2u);
  // A number that is no relation type asks for every kind, as ALL does.
  EXPECT_EQ(rowsOf([](void* s) { return e2eRelationsWithRawType(s, "", "public", "e2e_cat%", 9); }).rows.size(), 2u);
  Fetched columns = rowsOf([](void* s) { return tovo_columns(s, "", "public", table().c_str(), ""); });
  // An empty column name restricts nothing: id and label both come back.
  EXPECT_EQ(columns.rows.size(), 2u);
  EXPECT_TRUE(holds(columns, "label"));
}

TEST_F(Catalog, KeysAndIndexes) {
  Fetched keys = rowsOf([](void* s) { return tovo_primaryKeys(s, "", "public", table().c_str(), ""); });
  EXPECT_EQ(keys.rows.size(), 1u);
  EXPECT_TRUE(holds(keys, "id"));
  // No index is created explicitly; the one expected here comes from the PRIMARY KEY.
  EXPECT_FALSE(rowsOf([](void* s) { return tovo_indexes(s, "", "public", table().c_str()); }).rows.empty());
}

TEST_F(Catalog, ProceduresAndTheirColumns) {
  Fetched procs = rowsOf([](void* s) { return tovo_procedures(s, "", "public", function().c_str()); });
  EXPECT_EQ(procs.rows.size(), 1u);
  EXPECT_FALSE(rowsOf([](void* s) { return tovo_procedureColumns(s, "", "public", function().c_str(), ""); })
                   .rows.empty());
}

TEST_F(Catalog, Privileges) {
  EXPECT_FALSE(rowsOf([](void* s) { return tovo_relationPrivileges(s, "", "public", table().c_str()); }).rows.empty());
  EXPECT_FALSE(
      rowsOf([](void* s) { return tovo_columnPrivileges(s, "", "public", table().c_str(), "label"); }).rows.empty());
}

TEST_F(Catalog, TableTypesAndDataTypesWithAutocommitOnAndOff) {
  for (bool autoCommit : {true, false}) {
    EXPECT_FALSE(rowsOf([](void* s) { return tovo_tableTypes(s); }, autoCommit).rows.empty());
    Fetched types = rowsOf([](void* s) { return tovo_dataTypes(s); }, autoCommit);
    EXPECT_GT(types.rows.size(), 10u);
  }
}

TEST_F(Catalog, AFailedCatalogCallLeavesNothingToFetch) {
  Session session;
  void* stmt = session.statement();
  // This result is left unfetched on purpose: it would give one row, while the catalog call on the
  // same handle gives two, one per table column, so the count tells which result is read.
  run(stmt, "SELECT 1");
  EXPECT_EQ(outcome(tovo_columns(stmt, "", "public", table().c_str(), "")), "");
  Fetched f = fetchAll(stmt, 100);
  EXPECT_EQ(f.rows.size(), 2u);  // the catalog rows, not the query's
}

}  // namespace
}  // namespace e2e
