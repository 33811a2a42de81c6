// The clauses of the client library's COPY IN statements that PostgreSQL does not know: dropped
// from exactly the library's form, and nothing else touched; what is left runs on PostgreSQL.
#include "copy_clauses.h"

#include <gtest/gtest.h>

#include <string>

#include "pg_env.h"
#include "pg_session.h"
#include "wire_decode.h"

namespace testsovan {
namespace {

// The clauses are cut out as one run at the end of the options, and the words before it keep their
// bytes. What was cut is returned as well, without the space that followed it.
TEST(CopyClauses, DroppedFromTheLibrarysForm) {
  // WITH stays even when nothing is left after it, because PostgreSQL accepts it bare. Quoted text
  // is stepped over as a unit: the word in NULL AS E'AUTOPARTITION' is data and stays, and neither
  // the doubled quote nor the semicolon in 'it''s; here' ends the label. The last row shows that
  // lower case is recognised and that no space is needed before the semicolon.
  struct Case {
    char const* statement;
    char const* runs;
    char const* dropped;
  } const cases[] = {
      {"COPY sales (a, b) FROM STDIN WITH DELIMITER AS E'|' NULL AS E'' AUTOPARTITION LOG ERRORS INTO s.errs "
       "WITH LABEL 'run1' ERRORLIMIT 5 ;",
       "COPY sales (a, b) FROM STDIN WITH DELIMITER AS E'|' NULL AS E'' ;",
       "AUTOPARTITION LOG ERRORS INTO s.errs WITH LABEL 'run1' ERRORLIMIT 5"},
      {"COPY t FROM STDIN WITH AUTOPARTITION ;", "COPY t FROM STDIN WITH ;", "AUTOPARTITION"},
      {"COPY t FROM STDIN WITH CSV QUOTE AS E'\\'' ESCAPE AS E'\\\\' AUTOPARTITION ;",
       "COPY t FROM STDIN WITH CSV QUOTE AS E'\\'' ESCAPE AS E'\\\\' ;", "AUTOPARTITION"},
      {"COPY t FROM STDIN WITH LOG ERRORS NOWHERE ;", "COPY t FROM STDIN WITH ;", "LOG ERRORS NOWHERE"},
      {"COPY t FROM STDIN WITH LOG ERRORS ;", "COPY t FROM STDIN WITH ;", "LOG ERRORS"},
      {"COPY t FROM STDIN WITH LOG ERRORS WITH LABEL 'it''s; here' ERRORLIMIT -1 ;", "COPY t FROM STDIN WITH ;",
       "LOG ERRORS WITH LABEL 'it''s; here' ERRORLIMIT -1"},
      {"COPY \"S c\".\"T \"\"x\"\"\" (\"a)\", b) FROM STDIN WITH NULL AS E'AUTOPARTITION' LOG ERRORS INTO "
       "\"e\".\"f\" ;",
       "COPY \"S c\".\"T \"\"x\"\"\" (\"a)\", b) FROM STDIN WITH NULL AS E'AUTOPARTITION' ;",
       "LOG ERRORS INTO \"e\".\"f\""},
      {"copy t from stdin with csv autopartition log errors errorlimit 3;", "copy t from stdin with csv ;",
       "autopartition log errors errorlimit 3"},
  };
  for (Case const& c : cases) {
    // Names the statement in the message of any check that fails below, which the checks
    // themselves do not.
    SCOPED_TRACE(c.statement);
    CopyClauses const result = dropLibraryCopyClauses(c.statement);
    EXPECT_EQ(result.statement, c.runs);
    EXPECT_EQ(result.dropped, c.dropped);
  }
}

// It is all or nothing: if the tail does not fit the form to its last word, nothing is dropped.
// With INTO but no table, for example, LOG ERRORS stays too, and PostgreSQL gets to judge the
// statement as written.
TEST(CopyClauses, AnythingElseIsLeftAsItStands) {
  char const* const statements[] = {
      "COPY t FROM STDIN ;",
      "COPY t FROM STDIN WITH DELIMITER AS E',' CSV ;",
      "COPY t TO STDOUT WITH AUTOPARTITION ;",                          // not a COPY IN
      "COPY t FROM STDIN WITH AUTOPARTITION ; DROP TABLE t;",           // more after the end
      "COPY t FROM STDIN WITH LOG ERRORS INTO ;",                       // INTO without a table
      "COPY t FROM STDIN WITH LOG ERRORS ERRORLIMIT ;",                 // a limit without a number
      "COPY t FROM STDIN WITH LOG ERRORS WITH LABEL 'open ;",           // a label never closed
      "COPY t FROM STDIN WITH AUTOPARTITION CSV ;",                     // out of order
      "COPY t FROM STDIN WITH AUTOPARTITIONS ;",                        // another word
      "COPY t FROM STDIN AUTOPARTITION ;",                              // no WITH
      "COPY (SELECT 1) TO STDOUT ;",
      "SELECT 'COPY t FROM STDIN WITH AUTOPARTITION ;'",
      "COPY t FROM STDIN WITH NULL AS E'x' AUTOPARTITION",              // no semicolon
  };
  for (char const* statement : statements) {
    SCOPED_TRACE(statement);
    CopyClauses const result = dropLibraryCopyClauses(statement);
    EXPECT_EQ(result.statement, statement);
    // An empty text here tells the caller that the statement was left alone.
    EXPECT_EQ(result.dropped, "");
  }
}

// What is left of the library's statements is PostgreSQL's COPY.
TEST(CopyClauses, WhatIsLeftRunsOnPostgresql) {
  auto session = test::openTestSession();
  ASSERT_TRUE(session);
  // A run that stopped at an ASSERT does not reach the DROP at the end, so the table may still be
  // there.
  ASSERT_EQ(session->execute("DROP TABLE IF EXISTS sovan_copy_clauses").kind, ExecOutcome::Done);
  ASSERT_EQ(session->execute("CREATE TABLE sovan_copy_clauses (a int, b text)").kind, ExecOutcome::Done);
  // The error table s.errs is not created by this test; its clause is gone before the statement
  // reaches PostgreSQL. In the last row the quote character is a single quote, so the bar inside
  // 'z|z' belongs to the value although the bar is also the delimiter.
  struct Case {
    char const* statement;
    std::string data;
  } const cases[] = {
      {"COPY sovan_copy_clauses (a, b) FROM STDIN WITH DELIMITER AS E'|' NULL AS E'' AUTOPARTITION LOG ERRORS "
       "INTO s.errs WITH LABEL 'run1' ERRORLIMIT 5 ;",
       "1|x\n"},
      {"COPY sovan_copy_clauses FROM STDIN WITH AUTOPARTITION LOG ERRORS NOWHERE ;", "2\ty\n"},
      {"COPY sovan_copy_clauses FROM STDIN WITH DELIMITER AS E'|' CSV QUOTE AS E'\\'' ESCAPE AS E'\\\\' "
       "AUTOPARTITION ;",
       "3|'z|z'\n"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.statement);
    ExecOutcome const started = session->execute(dropLibraryCopyClauses(c.statement).statement);
    ASSERT_EQ(started.kind, ExecOutcome::CopyIn) << started.error.message;
    PgError error;
    ASSERT_TRUE(session->putCopyData(c.data.data(), c.data.size(), &error)) << error.message;
    std::optional<PgError> const ended = session->endCopyIn(true);
    // The message is read only if the check fails, so an empty result is not dereferenced.
    EXPECT_FALSE(ended) << ended->message;
    // Takes the outcome of this COPY before the next one starts.
    session->fetch(0, FetchLimits{});
  }
  // Gathers the rows into one value in the order of a, so a single comparison shows that each
  // statement stored its row and split its columns in the right place.
  ASSERT_EQ(session->execute("SELECT string_agg(a || ':' || b, ',' ORDER BY a) FROM sovan_copy_clauses").kind,
            ExecOutcome::Done);
  auto const rows = test::splitRowData(session->fetch(1, FetchLimits{}).rowData);
  ASSERT_EQ(rows.size(), 1u);
  auto const values = test::decodeDataRow(rows[0]);
  ASSERT_EQ(values.size(), 1u);
  // A null would show as "<null>" instead of raising an exception. The expected text has one entry
  // per case, the last with its bar intact.
  EXPECT_EQ(values[0].value_or("<null>"), "1:x,2:y,3:z|z");
  session->execute("DROP TABLE sovan_copy_clauses");
}

}  // namespace
}  // namespace testsovan
