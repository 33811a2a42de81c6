/*
 * Checks the functions that classify a statement's text and those that build SQL around it. The
 * classifiers are tested twice: on a table of hand-picked texts, and over a corpus against regular
 * expressions that state the same rules. The quoting tests replace the random source with a
 * scripted one so that the tags come out fixed. Its queue is shared at namespace scope and is used
 * up by drawing, so it is refilled before an expectation that depends on particular letters.
 */
#include "capi/statement_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <boost/regex.hpp>

#include "core/statement_corpus.h"

namespace vorel::tovo {
namespace {

struct Classification {
  char const* text;
  bool select;
  bool selectForUpdate;
  bool copyLike;
};

TEST(StatementClassification, Table) {
  // The less obvious rows follow from the patterns of the corpus test: SELECT*FROM lacks white
  // space after the keyword, a -- comment is not skipped, WITH counts as a select even before a
  // DELETE, and PROFILE ends in the FILE that INSTALL needs. A comment and a parenthesis may both
  // precede SELECT, but not COPY.
  Classification const cases[] = {
      {"select 1", true, false, false},
      {"SELECT * FROM t", true, false, false},
      {"  \n\tSeLeCt a from t  \r\n", true, false, false},
      {"SELECT*FROM t", false, false, false},
      {"select", false, false, false},
      {"(select 1)", true, false, false},
      {"((  select 1))", true, false, false},
      {"/* a */ select 1", true, false, false},
      {"/* a\n*/ /* b */\nselect 1", true, false, false},
      {"-- c\nselect 1", false, false, false},
      {"with x as (select 1) select * from x", true, false, false},
      {"WITH x AS (select 1) delete from t", true, false, false},
      {"insert into t select 1", false, false, false},
      {"select * from t for update", true, true, false},
      {"  SELECT *\nFROM t\nFOR   UPDATE ;; \n", true, true, false},
      {"select * from t for update of t", true, false, false},
      {"select * from t for update nowait", true, false, false},
      {"(select * from t for update)", true, false, false},
      {"/* c */ select * from t for update", true, false, false},
      {"copy t from stdin", false, false, true},
      {"COPY t TO STDOUT", false, false, true},
      {"/* c */ copy t from 'f'", false, false, true},
      {"( copy t from stdin)", false, false, true},
      {"/* c */ (copy t from stdin)", false, false, false},
      {"copy", false, false, false},
      {"install pkg from file '/x'", false, false, true},
      {"INSTALL pkg PROFILE x", false, false, true},
      {"install pkg from '/x'", false, false, false},
      {"download d to file '/x'", false, false, true},
      {"(download d to file '/x')", false, false, true},
      {"download d to '/x'", false, false, false},
      {"", false, false, false},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(isSelectStatement(c.text), c.select) << c.text;
    EXPECT_EQ(isSelectForUpdate(c.text), c.selectForUpdate) << c.text;
    EXPECT_EQ(isCopyLikeStatement(c.text), c.copyLike) << c.text;
  }
}

TEST(StatementClassification, StopsAtTheFirstNul) {
  String text("select 1", 8);
  text.push_back('\0');
  text += " for update";
  EXPECT_TRUE(isSelectStatement(text));
  // The String holds 20 bytes, of which the first 8 count. A scan over its full length would meet
  // the clause behind the NUL.
  EXPECT_FALSE(isSelectForUpdate(text));
}

// Whether one of the patterns (as the regular-expression engine receives them, compiled
// case-insensitively) matches the whole text up to its first NUL without surrounding white space.
bool byPatterns(std::string const& statement, std::vector<boost::regex> const& patterns) {
  std::string text(statement.c_str(), std::strlen(statement.c_str()));
  char const* const blanks = " \t\n\v\f\r";
  std::size_t const first = text.find_first_not_of(blanks);
  // For "  ab " first is 2 and the last non-blank is at 3, so 3 + 1 - 2 = 2 characters are kept.
  // Blanks alone give npos, for which substr would throw.
  text = first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(blanks) + 1 - first);
  for (boost::regex const& pattern : patterns) {
    if (boost::regex_match(text, pattern)) return true;
  }
  return false;
}

std::vector<boost::regex> compiled(std::vector<char const*> const& patterns) {
  std::vector<boost::regex> regexes;
  for (char const* pattern : patterns) regexes.emplace_back(pattern, boost::regex::perl | boost::regex::icase);
  return regexes;
}

TEST(StatementClassification, OnePassIsThePatterns) {
  // The dot matches line breaks here even without (?s). The clause must end the text: after UPDATE
  // come blanks, then semicolons, so "; ;" does not match.
  std::vector<boost::regex> const forUpdate = compiled({"^select\\s.*\\sfor\\s+update\\s*;*$"});
  std::vector<boost::regex> const select = compiled({"(?s)^(/\\*.*\\*/)?\\s*\\(*\\s*select\\s+.*",
                                           "(?s)^(/\\*.*\\*/)?\\s*\\(*\\s*with\\s+.*"});
  std::vector<boost::regex> const copyLike = compiled({
      "^(/\\*.*\\*/)?\\s*copy\\s.*",           "^\\(\\s*copy\\s.*",
      "^(/\\*.*\\*/)?\\s*install\\s.*file\\s.*",  "^\\(\\s*install\\s.*file\\s.*",
      "^(/\\*.*\\*/)?\\s*download\\s.*file\\s.*", "^\\(\\s*download\\s.*file\\s.*"});
  for (std::string const& text : vorel::testing::statementCorpus(10000)) {
    EXPECT_EQ(isSelectForUpdate(String(text)), byPatterns(text, forUpdate)) << '[' << text << ']';
    EXPECT_EQ(isSelectStatement(String(text)), byPatterns(text, select)) << '[' << text << ']';
    EXPECT_EQ(isCopyLikeStatement(String(text)), byPatterns(text, copyLike)) << '[' << text << ']';
  }
}

TEST(TrimForUpdate, ReplacesTrailingClausesWithASemicolon) {
  // Here the clause may end a line instead of the text: before a union on the next line it still
  // becomes a semicolon, and that line break stays. White space in front of the clause is removed
  // with it.
  struct Case {
    char const* in;
    char const* out;
  } const cases[] = {
      {"select * from t for update", "select * from t;"},
      {"select * from t FOR UPDATE;;", "select * from t;"},
      {"select * from t\nfor update  ;", "select * from t;"},
      {"select * from t for update\nunion select 1", "select * from t;\nunion select 1"},
      {"select * from t for update nowait", "select * from t for update nowait"},
      {"select 1", "select 1"},
  };
  for (auto const& c : cases) EXPECT_EQ(trimForUpdate(c.in), String(c.out)) << c.in;
}

TEST(GeneratedSql, FetchDeclareCloseAndEmpty) {
  // The count is written as given, even zero or negative; with true as first argument NEXT takes
  // its place.
  EXPECT_EQ(formatFetchSqlCommand(false, 0, "c1"), String("FETCH 0 FROM c1"));
  EXPECT_EQ(formatFetchSqlCommand(false, 250, "c1"), String("FETCH 250 FROM c1"));
  EXPECT_EQ(formatFetchSqlCommand(false, -3, "c1"), String("FETCH -3 FROM c1"));
  EXPECT_EQ(formatFetchSqlCommand(true, 250, "c1"), String("FETCH NEXT FROM c1"));
  EXPECT_EQ(formatDeclareCursorSqlCommand("c1", "select 1"), String("DECLARE c1 CURSOR FOR select 1"));
  EXPECT_EQ(formatCloseCursorSqlCommand("c1"), String("CLOSE c1"));
  EXPECT_EQ(statementOrEmptyStatement(""), String(";"));
  EXPECT_EQ(statementOrEmptyStatement("  "), String("  "));
}

// A scripted random source: returns the queued numbers in order, then 0.
std::vector<int> scripted;
size_t scriptedAt = 0;
// Past the end of the queue every draw is 0, which makes the letter a.
int scriptedRandom() { return scriptedAt < scripted.size() ? scripted[scriptedAt++] : 0; }

class ScriptedRandom : public ::testing::Test {
 protected:
  void script(std::vector<int> numbers) {
    scripted = std::move(numbers);
    scriptedAt = 0;
    randomSourceIs(scriptedRandom);
  }
  // Null brings back the default source; otherwise later tests would draw from the script.
  void TearDown() override { randomSourceIs(nullptr); }
};

TEST_F(ScriptedRandom, RandomLettersAreAToY) {
  // Numbers count modulo 25: 0 and 25 give a, 24 and 49 give y, 26 gives b.
  script({0, 24, 25, 49, 26});
  EXPECT_EQ(getRandomString(5), String("ayayb"));
  randomSourceIs(nullptr);
  std::set<char> seen;
  for (int i = 0; i < 200; ++i) {
    for (char c : getRandomString(10)) seen.insert(c);
  }
  EXPECT_EQ(seen.count('z'), 0u);
  EXPECT_GE(*seen.begin(), 'a');
  EXPECT_LE(*seen.rbegin(), 'y');
}

TEST_F(ScriptedRandom, QuotesParametersWithATagThatCannotCloseEarly) {
  script({0, 1, 2});
  EXPECT_EQ(quoteParameterValue("a"), String("$abc$a$abc$"));
  script({0, 1, 2});
  EXPECT_EQ(quoteParameterValue(""), String("$abc$$abc$"));
  EXPECT_EQ(quoteParameterValue(nullptr), String("NULL"));
  // The value holds "$abc": the tag grows by one letter, then once more for "$abcd".
  script({0, 1, 2, 3, 4});
  // The search is for the tag without its closing dollar. A value x$abc followed by the closing
  // $abc$ would read x$abc$abc$ and end the quote too soon.
  EXPECT_EQ(quoteParameterValue("x$abcd$y"), String("$abcde$x$abcd$y$abcde$"));
  // Quotes, backslashes and semicolons travel unchanged inside the quote.
  script({0, 1, 2});
  EXPECT_EQ(quoteParameterValue("it's \\; $$"), String("$abc$it's \\; $$$abc$"));
}

TEST_F(ScriptedRandom, TagGrowthEndsForAValueMadeOfTheTag) {
  // Every letter drawn is 'a'; the value is "$aaaa", so the tag grows to five letters.
  script({});
  // Growth ends at the latest when the dollar and tag are longer than the value: "$aaaaa" has six
  // characters and cannot lie in these five.
  EXPECT_EQ(quoteParameterValue("$aaaa"), String("$aaaaa$$aaaa$aaaaa$"));
}

TEST(CursorNames, OnlyIdentifiersAreAccepted) {
  // The name goes into DECLARE, FETCH and CLOSE as it stands, so text beyond one identifier would
  // become SQL of its own. Inside quotes a quote must be doubled and at least one character is
  // required.
  struct Case {
    char const* name;
    bool valid;
  } const cases[] = {
      {"c1", true},      {"_c", true},         {"Cur$1", true},       {"\"My Cursor\"", true},
      {"\"a\"\"b\"", true}, {"", false},       {"1c", false},         {"$c", false},
      {"c 1", false},    {"c;drop table t", false}, {"\"a\"b\"", false}, {"\"\"", false},
      {"\"abc", false},  {"c-1", false},
      // Unquoted ALL is the keyword of CLOSE ALL; quoted, or as part of a longer name, it is a name.
      {"ALL", false},    {"all", false},       {"aLl", false},        {"\"ALL\"", true},
      {"all_rows", true}, {"call", true},
  };
  for (auto const& c : cases) EXPECT_EQ(isValidCursorName(c.name), c.valid) << c.name;
}

}  // namespace
}  // namespace vorel::tovo
