// The example program against the loopback sovan: it prints the rows of its query as a table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "e2e/e2e_support.h"

namespace e2e {
namespace {

#ifdef TOVO_EXAMPLE_PATH
// Runs the example with the test role's password in its environment; its standard output and
// exit status.
std::string runExample(std::string const& query, int* status) {
  PgSettings const& pg = pgSettings();
  setenv("TOVO_PASSWORD", pg.password.c_str(), 1);
  std::string const command = std::string(TOVO_EXAMPLE_PATH) + " 127.0.0.1 " + std::to_string(sharedSovan().port()) +
                              " " + pg.database + " " + pg.user + " \"" + query + "\" 2>&1";
  FILE* out = popen(command.c_str(), "r");
  std::string text;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, out)) text.append(buf, n);
  *status = pclose(out);
  return text;
}
#endif

TEST(Example, PrintsTheRowsOfItsQueryAsATable) {
#ifndef TOVO_EXAMPLE_PATH
  GTEST_SKIP() << "the example program is not in the build";
#else
  int status = -1;
  std::string const out = runExample("SELECT n, n * n AS square, NULL AS nothing FROM generate_series(1, 3) AS n", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("| n | square | nothing |"), std::string::npos) << out;
  EXPECT_NE(out.find("| 3 | 9      | NULL    |"), std::string::npos) << out;
  EXPECT_NE(out.find("(3 rows)"), std::string::npos) << out;

  std::string const failed = runExample("SELECT no_such_column", &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(failed.find("42703"), std::string::npos) << failed;
#endif
}

}  // namespace
}  // namespace e2e
