// The translations of conventions.h and the command line, without PostgreSQL.
#include "conventions.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "log_mask.h"
#include "options.h"
#include "pg_session.h"

namespace testsovan {
namespace {

TEST(SovanCommandStatus, TranslatesOnlyTransactionEnds) {
  struct Case {
    char const* pg;
    char const* sovan;
  } const cases[] = {
      {"COMMIT", "END"},       {"ROLLBACK", "ABORT"}, {"BEGIN", "BEGIN"},         {"INSERT 0 1", "INSERT 0 1"},
      {"SELECT 3", "SELECT 3"}, {"", ""},             {"COMMIT PREPARED", "COMMIT PREPARED"},
      {"commit", "commit"},
  };
  for (auto const& c : cases) EXPECT_EQ(sovanCommandStatus(c.pg), c.sovan) << c.pg;
}

TEST(LeadingKeyword, SkipsSpaceCommentsAndParentheses) {
  struct Case {
    char const* sql;
    char const* keyword;
  } const cases[] = {
      {"select 1", "SELECT"},
      {"  \n\tDeclare c cursor for select 1", "DECLARE"},
      {"/* load */ copy t from stdin", "COPY"},
      {"-- note\ncopy t to stdout", "COPY"},
      {"((select 1))", "SELECT"},
      {"", ""},
      {"   ", ""},
      {"123", ""},
  };
  for (auto const& c : cases) EXPECT_EQ(leadingKeyword(c.sql), c.keyword) << c.sql;
  EXPECT_TRUE(runsAsText("DECLARE c1 CURSOR FOR SELECT 1"));
  EXPECT_TRUE(runsAsText("copy t from stdin"));
  EXPECT_FALSE(runsAsText("select 'copy'"));
}

TEST(BindLiterals, ReplacesPlaceholdersOutsideQuotedText) {
  std::vector<std::string> const literals = {"$abc$x$abc$", "NULL"};
  struct Case {
    char const* sql;
    char const* bound;
  } const cases[] = {
      {"select $1, $2", "select $abc$x$abc$, NULL"},
      {"select '$1', $2", "select '$1', NULL"},
      {"select \"$1\", $1", "select \"$1\", $abc$x$abc$"},
      {"select $q$ $1 $q$, $1", "select $q$ $1 $q$, $abc$x$abc$"},
      {"select $$ $2 $$ || $2", "select $$ $2 $$ || NULL"},
      {"select 1 -- $1\n, $2", "select 1 -- $1\n, NULL"},
      {"select /* $1 */ $2", "select /* $1 */ NULL"},
      {"select $3", "select $3"},
      {"select 'it''s $1', $1", "select 'it''s $1', $abc$x$abc$"},
      {"select $10", "select $10"},
  };
  for (auto const& c : cases) EXPECT_EQ(bindLiterals(c.sql, literals), c.bound) << c.sql;
}

TEST(MaskedStatement, HidesPasswordLiterals) {
  struct Case {
    char const* sql;
    char const* shown;
  } const cases[] = {
      {"CREATE ROLE r PASSWORD 'hunter2'", "CREATE ROLE r PASSWORD '***'"},
      {"alter user u password('it''s secret') valid until 'x'", "alter user u password('***') valid until 'x'"},
      {"select 'password'", "select 'password'"},
      {"select 1\nfrom t", "select 1 from t"},
      {"copy t from stdin password 'p", "copy t from stdin password '***'"},
  };
  for (auto const& c : cases) EXPECT_EQ(maskedStatement(c.sql), c.shown) << c.sql;
  EXPECT_EQ(maskedStatement(std::string(300, 'x'), 10), "xxxxxxxxxx...");
}

TEST(ConnectionErrorOf, ReadsTheSqlstateOfVerboseMessages) {
  PgError const wrong = connectionErrorOf(
      "connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  28P01: password authentication failed "
      "for user \"u\"\nLOCATION:  auth_failed, auth.c:326\n");
  EXPECT_EQ(wrong.sqlState, "28P01");
  EXPECT_EQ(wrong.severity, "FATAL");
  EXPECT_EQ(wrong.message, "password authentication failed for user \"u\"");
  PgError const detail = connectionErrorOf("FATAL:  3D000: database \"x\" does not exist\nDETAIL:  gone\n");
  EXPECT_EQ(detail.sqlState, "3D000");
  EXPECT_EQ(detail.detail, "gone");
  PgError const unreachable = connectionErrorOf("connection to server failed: Connection refused\n");
  EXPECT_EQ(unreachable.sqlState, "08006");
  EXPECT_EQ(unreachable.message, "connection to server failed: Connection refused");
}

TEST(ParseOptions, ReadsEveryOption) {
  std::string error;
  auto options = parseOptions({"--listen=127.0.0.2", "--port=7000", "--pg-host=/tmp/x", "--pg-port=5555",
                               "--fetch-max-rows=10", "--fetch-max-bytes=2048", "--busy-executes=2",
                               "--drop=fetch:100:1", "--malformed=execute:header", "--fetch-delay-ms=30",
                               "--tls-plain-answers", "--log=/dev/null"},
                              &error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->listenAddress, "127.0.0.2");
  EXPECT_EQ(options->port, 7000);
  EXPECT_EQ(options->pgHost, "/tmp/x");
  EXPECT_EQ(options->pgPort, "5555");
  EXPECT_EQ(options->fetchLimits.maxRows, 10u);
  EXPECT_EQ(options->fetchLimits.maxBytes, 2048u);
  EXPECT_EQ(options->faults.busyExecutes, 2);
  EXPECT_EQ(options->faults.dropMethod, "fetch");
  EXPECT_EQ(options->faults.dropAfterBytes, 100u);
  EXPECT_EQ(options->faults.dropCount, 1);
  EXPECT_EQ(options->faults.malformedMethod, "execute");
  EXPECT_EQ(options->faults.malformedKind, MalformedKind::Header);
  EXPECT_EQ(options->faults.malformedCount, -1);
  EXPECT_EQ(options->faults.fetchDelayMillis, 30);
  EXPECT_TRUE(options->tlsPlainAnswers);
}

TEST(ParseOptions, DefaultsListenOnLoopbackOnly) {
  std::string error;
  auto options = parseOptions({}, &error);
  ASSERT_TRUE(options);
  EXPECT_EQ(options->listenAddress, "127.0.0.1");
  EXPECT_EQ(options->faults.busyExecutes, 0);
  EXPECT_TRUE(options->faults.dropMethod.empty());
}

TEST(ParseOptions, RefusesBadOptions) {
  for (char const* bad : {"--port=x", "--port=70000", "--nosuch=1", "plain", "--drop=fetch", "--malformed=fetch:odd",
                          "--fetch-max-rows=0", "--tls-cert=a.pem", "--tokens=/nonexistent/tokens"}) {
    std::string error;
    EXPECT_FALSE(parseOptions({bad}, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

TEST(Faults, CountDown) {
  FaultSettings settings;
  settings.busyExecutes = 2;
  settings.dropMethod = "fetch";
  settings.dropAfterBytes = 7;
  settings.dropCount = 1;
  settings.malformedMethod = "execute";
  settings.malformedKind = MalformedKind::ResponseSize;
  Faults faults(settings);
  EXPECT_TRUE(faults.takeBusyExecute());
  EXPECT_TRUE(faults.takeBusyExecute());
  EXPECT_FALSE(faults.takeBusyExecute());
  EXPECT_FALSE(faults.takeDrop("execute"));
  EXPECT_EQ(faults.takeDrop("fetch"), 7u);
  EXPECT_FALSE(faults.takeDrop("fetch"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(faults.takeMalformed("execute"), MalformedKind::ResponseSize);
  EXPECT_FALSE(faults.takeMalformed("fetch"));
}

#ifdef TESTSOVAN_BINARY
std::string runProgram(std::string const& arguments, int* status) {
  std::string const command = std::string(TESTSOVAN_BINARY) + " " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  *status = ::pclose(pipe);
  return output;
}

TEST(TestsovanProgram, HelpDocumentsEveryOption) {
  int status = -1;
  std::string const help = runProgram("--help", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(help, kUsage);
  for (char const* option : {"--listen=", "--port=", "--port-file=", "--pg-host=", "--pg-port=", "--pg-env=",
                             "--tls-cert=", "--tls-key=", "--tls-plain-answers", "--tokens=", "--fetch-max-rows=",
                             "--fetch-max-bytes=", "--log=", "--busy-executes=", "--drop=", "--malformed=",
                             "--fetch-delay-ms=", "--help"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  std::string const refused = runProgram("--no-such-option", &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(refused.find("unknown option --no-such-option"), std::string::npos) << refused;
}
#endif

}  // namespace
}  // namespace testsovan
