// The translations of conventions.h and the command line, without PostgreSQL.
#include "conventions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "log_mask.h"
#include "options.h"
#include "pg_session.h"

namespace testsovan {
namespace {

// The match is on the whole status text and on its case: "COMMIT" becomes "END" and "ROLLBACK"
// becomes "ABORT", while "COMMIT PREPARED", "commit" and the empty status come back as they went
// in. A prefix match or a case-blind match would break those rows.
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

// The keyword comes back in upper case whatever its case in the statement, so "Declare" is
// compared as "DECLARE". Text that does not begin with a word, such as "123" or blanks alone,
// gives an empty keyword.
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
  // DECLARE and COPY are run as text, in either case. The word counts where it leads the
  // statement, so the literal in select 'copy' must not trigger it.
  EXPECT_TRUE(runsAsText("DECLARE c1 CURSOR FOR SELECT 1"));
  EXPECT_TRUE(runsAsText("copy t from stdin"));
  EXPECT_FALSE(runsAsText("select 'copy'"));
}

// The query is what follows the FOR that ends the cursor's options, with its own case and its
// placeholders kept. An empty result means that the statement was not understood as a cursor
// declaration: another statement, a missing FOR, an unknown option word or an unclosed name.
TEST(DeclaredQuery, FindsTheQueryOfACursorDeclaration) {
  // In the row with the quoted cursor name, the first "for" stands inside the quotes and the
  // doubled quote does not end the name. A plain search for FOR would cut in the middle of the
  // name instead of returning "SELECT 2".
  struct Case {
    char const* sql;
    char const* query;
  } const cases[] = {
      {"DECLARE c CURSOR FOR SELECT $1", "SELECT $1"},
      {"declare tovo_cursor_1 cursor for\n  select 1", "select 1"},
      {"/* c */ DECLARE c BINARY NO SCROLL CURSOR WITH HOLD FOR VALUES ($1)", "VALUES ($1)"},
      {"DECLARE \"for \"\" x\" CURSOR FOR SELECT 2", "SELECT 2"},
      {"DECLARE c INSENSITIVE SCROLL CURSOR WITHOUT HOLD FOR TABLE t", "TABLE t"},
      {"SELECT 1", ""},
      {"DECLARE c CURSOR", ""},
      {"DECLARE c SOMETHING FOR SELECT 1", ""},
      {"DECLARE \"unclosed CURSOR FOR SELECT 1", ""},
      {"DECLARE", ""},
  };
  for (Case const& c : cases) EXPECT_EQ(declaredQuery(c.sql), c.query) << c.sql;
}

// Placeholders count from one, so $1 takes literals[0] and $2 takes literals[1]. Text within
// single quotes, double quotes, dollar quotes and both kinds of comment must come through byte for
// byte.
TEST(BindLiterals, ReplacesPlaceholdersOutsideQuotedText) {
  // The first literal is itself dollar quoted, so the inserted text brings new dollar signs into
  // the statement. They must not upset the replacement of the $2 that follows.
  std::vector<std::string> const literals = {"$abc$x$abc$", "NULL"};
  // With two literals, $3 has no value and stays as it is. $10 must be read as number ten, not as
  // $1 followed by a zero, so it stays as well. A line comment ends at its newline, which is why
  // the $2 after it is replaced.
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

// What is hidden is the string literal that follows the word password, with or without a
// parenthesis between them. In select 'password' the word is itself the literal, so nothing is
// masked.
TEST(MaskedStatement, HidesPasswordLiterals) {
  // The whole literal shrinks to '****', whatever its quoting, so neither its form nor its length
  // shows. An unclosed literal is masked to the end of the text. A lone $ inside $$...$$ and a $$
  // inside $k$...$k$ do not close the literal; stopping there would print the rest of the
  // password.
  struct Case {
    char const* sql;
    char const* shown;
  } const cases[] = {
      {"CREATE ROLE r PASSWORD 'hunter2'", "CREATE ROLE r PASSWORD '****'"},
      {"alter user u password('it''s secret') valid until 'x'", "alter user u password('****') valid until 'x'"},
      {"select 'password'", "select 'password'"},
      {"select 1\nfrom t", "select 1 from t"},
      {"copy t from stdin password 'p", "copy t from stdin password '****'"},
      // Every form of string literal, masked as the library masks it; the line stays one line.
      {"alter role r password E'a\\'b' valid", "alter role r password '****' valid"},
      {"alter role r password $$s3cr$t$$ valid", "alter role r password '****' valid"},
      {"alter role r password $k$a$$b\nc$k$;", "alter role r password '****';"},
      {"alter role r password\n'x'\nvalid", "alter role r password '****' valid"},
  };
  for (auto const& c : cases) EXPECT_EQ(maskedStatement(c.sql), c.shown) << c.sql;
  // The limit counts the characters kept; the three dots come on top, so a limit of 10 gives 13
  // characters here.
  EXPECT_EQ(maskedStatement(std::string(300, 'x'), 10), "xxxxxxxxxx...");
  // Masked before it is cut: a cut inside the literal shows none of it.
  EXPECT_EQ(maskedStatement("alter role r password 'secret-past-the-cut'", 30), "alter role r password '****'");
}

// The parser looks for severity, five-character code and message in the text, whether or not a
// connection prefix stands before them. The later lines, such as LOCATION, must not leak into the
// message.
TEST(ConnectionErrorOf, ReadsTheSqlstateOfVerboseMessages) {
  PgError const wrong = connectionErrorOf(
      "connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  28P01: password authentication failed "
      "for user \"u\"\nLOCATION:  auth_failed, auth.c:326\n");
  EXPECT_EQ(wrong.sqlState, "28P01");
  EXPECT_EQ(wrong.severity, "FATAL");
  EXPECT_EQ(wrong.message, "password authentication failed for user \"u\"");
  // Here the severity opens the text, with no prefix, and the DETAIL line lands in its own field
  // without its label or newline.
  PgError const detail = connectionErrorOf("FATAL:  3D000: database \"x\" does not exist\nDETAIL:  gone\n");
  EXPECT_EQ(detail.sqlState, "3D000");
  EXPECT_EQ(detail.detail, "gone");
  // Without a severity and a code in the text, the error falls back to 08006, the connection
  // failure class, and the whole text without its final newline becomes the message.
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
  // This has to be an ASSERT: the lines below dereference the result, which is empty when the
  // options are refused.
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->listenAddress, "127.0.0.2");
  EXPECT_EQ(options->port, 7000);
  EXPECT_EQ(options->pgHost, "/tmp/x");
  EXPECT_EQ(options->pgPort, "5555");
  EXPECT_EQ(options->fetchLimits.maxRows, 10u);
  EXPECT_EQ(options->fetchLimits.maxBytes, 2048u);
  EXPECT_EQ(options->faults.busyExecutes, 2);
  // The value "fetch:100:1" splits into the method, the bytes after which to drop, and how many
  // times to do it.
  EXPECT_EQ(options->faults.dropMethod, "fetch");
  EXPECT_EQ(options->faults.dropAfterBytes, 100u);
  EXPECT_EQ(options->faults.dropCount, 1);
  EXPECT_EQ(options->faults.malformedMethod, "execute");
  EXPECT_EQ(options->faults.malformedKind, MalformedKind::Header);
  // "execute:header" names no count, and a missing count is stored as -1, which stands for no
  // limit. The Faults test below relies on the same value.
  EXPECT_EQ(options->faults.malformedCount, -1);
  EXPECT_EQ(options->faults.fetchDelayMillis, 30);
  EXPECT_TRUE(options->tlsPlainAnswers);
}

// An empty argument list must be accepted, and it must leave the fault settings checked here
// switched off.
TEST(ParseOptions, DefaultsListenOnLoopbackOnly) {
  std::string error;
  auto options = parseOptions({}, &error);
  ASSERT_TRUE(options);
  EXPECT_EQ(options->listenAddress, "127.0.0.1");
  EXPECT_EQ(options->faults.busyExecutes, 0);
  EXPECT_TRUE(options->faults.dropMethod.empty());
}

// Each bad argument is parsed alone, so a refusal can be blamed on that argument. The list mixes
// values that are no number, values out of range (70000 is above the highest port, 65535), unknown
// names, and values with too few or too many parts.
TEST(ParseOptions, RefusesBadOptions) {
  for (char const* bad : {"--port=x", "--port=70000", "--nosuch=1", "plain", "--drop=fetch", "--malformed=fetch:odd",
                          "--fetch-max-rows=0", "--tls-cert=a.pem", "--tokens=/nonexistent/tokens",
                          // A negative count is no count: it must not mean "every answer".
                          "--drop=fetch:20:-1", "--malformed=fetch:message:-2", "--bad-rows=cut-short:-1",
                          "--bad-rows=odd", "--bad-rows=", "--bad-rows=negative-length:1:2",
                          "--protocol-version=", "--protocol-version=1.", "--protocol-version=.1",
                          "--protocol-version=1.1.1", "--protocol-version=x", "--protocol-version=-1.1"}) {
    // The string is new for each argument; otherwise a message left by an earlier refusal would
    // satisfy the check that this one explains itself.
    std::string error;
    EXPECT_FALSE(parseOptions({bad}, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

// A version without a minor number is not the same as minor zero: "1" keeps an empty minor and
// prints as "1", while "1.0" holds 0 and prints as "1.0". The minor is a number, not a digit, so
// 1.12 gives twelve.
TEST(ParseOptions, ProtocolVersionWithOrWithoutItsMinorNumber) {
  struct Case {
    char const* arg;
    uint64_t major;
    std::optional<uint64_t> minor;
    char const* text;
  } const cases[] = {
      {nullptr, 1, 1, "1.1"},
      {"--protocol-version=1.0", 1, 0, "1.0"},
      {"--protocol-version=2.0", 2, 0, "2.0"},
      {"--protocol-version=1.12", 1, 12, "1.12"},
      {"--protocol-version=1", 1, std::nullopt, "1"},
  };
  for (Case const& c : cases) {
    std::string error;
    std::vector<std::string> args;
    // The null row stands for no argument at all and checks the default of 1.1. It must not reach
    // push_back, because a std::string cannot be built from a null pointer.
    if (c.arg != nullptr) args.push_back(c.arg);
    auto options = parseOptions(args, &error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->protocolVersion.major, c.major) << c.text;
    EXPECT_EQ(options->protocolVersion.minor, c.minor) << c.text;
    EXPECT_EQ(options->protocolVersion.text(), c.text);
  }
}

// A missing count becomes -1, whereas an explicit 0 is kept as 0, so the two must stay distinct.
TEST(ParseOptions, BadRowsKindsAndCount) {
  struct Case {
    char const* arg;
    BadRowsKind kind;
    int count;
  } const cases[] = {
      {"--bad-rows=length-past-end", BadRowsKind::LengthPastEnd, -1},
      {"--bad-rows=negative-length:2", BadRowsKind::NegativeLength, 2},
      {"--bad-rows=cut-short:0", BadRowsKind::CutShort, 0},
  };
  for (Case const& c : cases) {
    std::string error;
    auto options = parseOptions({c.arg}, &error);
    ASSERT_TRUE(options) << c.arg << ": " << error;
    EXPECT_EQ(options->faults.badRowsKind, c.kind) << c.arg;
    EXPECT_EQ(options->faults.badRowsCount, c.count) << c.arg;
  }
  std::string error;
  // Without the option the kind is absent, and that is how the faults know that rows are to be
  // left whole.
  EXPECT_FALSE(parseOptions({}, &error)->faults.badRowsKind.has_value());
}

// Row data of two records, each spoilt as its kind says; the record lengths are what a reader
// of the data must refuse.
TEST(SpoilRowData, EachKindBreaksTheRecordsAsItSays) {
  // Each record is a four-byte length, high byte first, and then that many bytes: 4 + 3 for "abc"
  // and 4 + 2 for "de" make 13. The size is given explicitly because the text holds zero bytes, at
  // which a plain C string would end.
  std::string const good = std::string("\0\0\0\3abc\0\0\0\2de", 13);
  // Nine bytes follow the first length (3 + 4 + 2), so the length of 10 reaches just one past the
  // end. Four 0xff bytes read as -1. The cut-short kind leaves both records whole and adds two
  // bytes, half of a further length. The literals are split before "abc" because a, b and c are
  // hex digits and would be drawn into the escape.
  struct Case {
    BadRowsKind kind;
    std::string expected;
  } const cases[] = {
      {BadRowsKind::LengthPastEnd, std::string("\0\0\0\x0a" "abc\0\0\0\2de", 13)},
      {BadRowsKind::NegativeLength, std::string("\xff\xff\xff\xff" "abc\0\0\0\2de", 13)},
      {BadRowsKind::CutShort, good + std::string("\0\0", 2)},
  };
  for (Case const& c : cases) {
    // The data is spoilt in place, so every case starts from its own copy.
    std::string data = good;
    spoilRowData(data, c.kind);
    EXPECT_EQ(data, c.expected) << static_cast<int>(c.kind);
  }
  // Two bytes cannot hold a length field, so there is nothing to overwrite and the data must stay
  // as it is.
  std::string tiny = "ab";
  spoilRowData(tiny, BadRowsKind::NegativeLength);
  EXPECT_EQ(tiny, "ab");
}

// Each take call both asks whether a fault is due and uses up one of its count. A counted fault
// therefore fires for the first calls and then stops, without a reset.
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
  // Asking for another method must not use up the single drop; the next call, for "fetch", still
  // gets it along with its 7 bytes.
  EXPECT_FALSE(faults.takeDrop("execute"));
  EXPECT_EQ(faults.takeDrop("fetch"), 7u);
  EXPECT_FALSE(faults.takeDrop("fetch"));
  // No count was set for the malformed answers, so they do not run out: three calls in a row all
  // get the fault.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(faults.takeMalformed("execute"), MalformedKind::ResponseSize);
  EXPECT_FALSE(faults.takeMalformed("fetch"));
  EXPECT_FALSE(faults.takeBadRows());

  FaultSettings rows;
  rows.badRowsKind = BadRowsKind::CutShort;
  rows.badRowsCount = 2;
  Faults counted(rows);
  EXPECT_EQ(counted.takeBadRows(), BadRowsKind::CutShort);
  EXPECT_EQ(counted.takeBadRows(), BadRowsKind::CutShort);
  EXPECT_FALSE(counted.takeBadRows());
}

#ifdef TESTSOVAN_BINARY
// Runs the program through the shell and returns what it printed. Standard error is merged into
// the output, since a refusal may be printed there. The status is the raw value of pclose, fit for
// comparing with zero but not an exit code as such. If the pipe cannot be opened, the status is
// left untouched.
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
  // Starting from -1 makes a program that could not be started fail the check for zero.
  int status = -1;
  std::string const help = runProgram("--help", &status);
  EXPECT_EQ(status, 0);
  // The help must be the usage text exactly, with nothing before or after it. The list below then
  // checks that this text names the options, so a new option belongs in both places.
  EXPECT_EQ(help, kUsage);
  for (char const* option : {"--listen=", "--port=", "--port-file=", "--pg-host=", "--pg-port=", "--pg-env=",
                             "--tls-cert=", "--tls-key=", "--tls-plain-answers", "--tokens=", "--fetch-max-rows=",
                             "--fetch-max-bytes=", "--log=", "--busy-executes=", "--drop=", "--malformed=",
                             "--fetch-delay-ms=", "--bad-rows=", "--protocol-version=", "--help"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  std::string const refused = runProgram("--no-such-option", &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(refused.find("unknown option --no-such-option"), std::string::npos) << refused;
}
#endif

}  // namespace
}  // namespace testsovan
