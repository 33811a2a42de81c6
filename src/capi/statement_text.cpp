#include "capi/statement_text.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/regex.hpp>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/assert.h"
#include "core/statement_shape.h"

namespace vorel::tovo {

namespace {

constexpr char kFetch[] = "FETCH ";
constexpr char kNext[] = "NEXT";
constexpr char kFrom[] = " FROM ";
constexpr char kDeclare[] = "DECLARE ";
constexpr char kCursorFor[] = " CURSOR FOR ";
constexpr char kClose[] = "CLOSE ";
constexpr char kEmptyStatement[] = ";";
constexpr char kNull[] = "NULL";
constexpr char kDollar[] = "$";
constexpr char kAllCursors[] = "ALL";

// Boost's default (Perl) syntax: '.' and '\s' match line breaks, '^' and '$' match at line
// breaks too. Compiled once; boost::regex is safe to share between threads for matching.
boost::regex compile(char const* pattern) { return boost::regex(pattern, boost::regex::perl | boost::regex::icase); }

// The patterns are the definition of the classifiers. The FOR UPDATE pattern is matched as its
// shape always (it allows no comment part), the others for texts that start with a comment part
// only.
struct Patterns {
  boost::regex select[2] = {compile("(?s)^(/\\*.*\\*/)?\\s*\\(*\\s*select\\s+.*"),
                            compile("(?s)^(/\\*.*\\*/)?\\s*\\(*\\s*with\\s+.*")};
  boost::regex copyLike[6] = {compile("^(/\\*.*\\*/)?\\s*copy\\s.*"),
                              compile("^\\(\\s*copy\\s.*"),
                              compile("^(/\\*.*\\*/)?\\s*install\\s.*file\\s.*"),
                              compile("^\\(\\s*install\\s.*file\\s.*"),
                              compile("^(/\\*.*\\*/)?\\s*download\\s.*file\\s.*"),
                              compile("^\\(\\s*download\\s.*file\\s.*")};
  boost::regex forUpdateClause = compile("\\s+for\\s+update\\s*;*$");
};

Patterns const& patterns() {
  static Patterns const p;
  return p;
}

// The text the classifiers look at: up to its first NUL, without surrounding white space.
std::string_view classifiedText(String const& statement) {
  std::string_view text(statement.c_str());
  while (!text.empty() && shape::isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && shape::isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Whether one of the patterns matches the whole text.
bool wholeTextMatchesAny(std::string_view text, boost::regex const* first, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (boost::regex_match(text.begin(), text.end(), first[i])) return true;
  }
  return false;
}

// The keyword at position at, and then the word "file" followed by white space.
bool namesFile(std::string_view text, std::size_t at, std::string_view keyword) {
  std::size_t const after = shape::afterKeywordAt(text, at, keyword);
  return after != shape::kNoMatch && shape::occursFrom(text, after, "file", true);
}

std::atomic<RandomSource> randomSource{nullptr};

int nextRandom() {
  RandomSource source = randomSource.load(std::memory_order_relaxed);
  return source != nullptr ? source() : std::rand();
}

char randomLetter() {
  int r = nextRandom() % 25;
  if (r < 0) r = -r;
  return static_cast<char>('a' + r);
}

bool isIdentifierStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool isIdentifierPart(char c) { return isIdentifierStart(c) || (c >= '0' && c <= '9') || c == '$'; }

}  // namespace

bool isSelectForUpdate(String const& statement) {
  return shape::isSelectEndingInForUpdate(classifiedText(statement));
}

bool isSelectStatement(String const& statement) {
  std::string_view const text = classifiedText(statement);
  if (shape::startsWithComment(text)) return wholeTextMatchesAny(text, patterns().select, 2);
  using shape::Lead;
  return shape::afterLeadingKeyword(text, "select", Lead::Parentheses) != shape::kNoMatch ||
         shape::afterLeadingKeyword(text, "with", Lead::Parentheses) != shape::kNoMatch;
}

bool isCopyLikeStatement(String const& statement) {
  std::string_view const text = classifiedText(statement);
  if (shape::startsWithComment(text)) return wholeTextMatchesAny(text, patterns().copyLike, 6);
  // The two leads of each pattern pair exclude each other: the keyword's place is found once.
  using shape::Lead;
  std::size_t at = shape::keywordStart(text, Lead::Parenthesis);
  if (at == shape::kNoMatch) at = shape::keywordStart(text, Lead::Blanks);
  if (at >= text.size()) return false;
  // The keyword's first letter tells which one it can be.
  switch (shape::detail::asciiLower(text[at])) {
    case 'c':
      return shape::afterKeywordAt(text, at, "copy") != shape::kNoMatch;
    case 'i':
      return namesFile(text, at, "install");
    case 'd':
      return namesFile(text, at, "download");
    default:
      return false;
  }
}

String trimForUpdate(String statement) {
  return String(boost::regex_replace(static_cast<std::string const&>(statement),
                                     patterns().forUpdateClause, std::string(kEmptyStatement)));
}

String formatFetchSqlCommand(bool isUpdatableCursor, int numRows, String const& cursorName) {
  String text(kFetch);
  if (isUpdatableCursor) {
    text += kNext;
  } else {
    text += toString(numRows);
  }
  text += kFrom;
  text += cursorName;
  return text;
}

String formatDeclareCursorSqlCommand(String const& cursorName, String const& statement) {
  String text(kDeclare);
  text += cursorName;
  text += kCursorFor;
  text += statement;
  return text;
}

String formatCloseCursorSqlCommand(String const& cursorName) {
  String text(kClose);
  text += cursorName;
  return text;
}

String const& statementOrEmptyStatement(String const& statement) {
  static String const emptyStatement(kEmptyStatement);
  return statement.empty() ? emptyStatement : statement;
}

String getRandomString(int length) {
  VOREL_ASSERT(length > 0);
  String text;
  text.reserve(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) text.push_back(randomLetter());
  return text;
}

String quoteParameterValue(char const* value) {
  if (value == nullptr) return String(kNull);
  std::string_view v(value);
  String tag = getRandomString(3);
  // Lengthen the tag while the value holds '$' + tag. It ends at the latest when the tag is
  // longer than the value.
  while (v.find(String(kDollar) + tag) != std::string_view::npos) tag.push_back(randomLetter());
  String text;
  text.reserve(v.size() + 2 * tag.size() + 4);
  text += kDollar;
  text += tag;
  text += kDollar;
  text.append(v);
  text += kDollar;
  text += tag;
  text += kDollar;
  return text;
}

void randomSourceIs(RandomSource source) { randomSource.store(source, std::memory_order_relaxed); }

bool isValidCursorName(String const& name) {
  if (name.empty()) return false;
  if (name.front() == '"') {
    // A double-quoted identifier: at least one character inside, inner quotes doubled, no NUL.
    if (name.size() < 3 || name.back() != '"') return false;
    for (size_t i = 1; i + 1 < name.size(); ++i) {
      if (name[i] == '\0') return false;
      if (name[i] == '"') {
        if (i + 2 >= name.size() || name[i + 1] != '"') return false;
        ++i;
      }
    }
    return true;
  }
  if (!isIdentifierStart(name.front())) return false;
  for (char c : name) {
    if (!isIdentifierPart(c)) return false;
  }
  // Unquoted, ALL is the keyword: "CLOSE ALL" would close every cursor of the session, those of
  // the other statements included. No cursor can be declared under that name anyway.
  return !boost::algorithm::iequals(static_cast<std::string const&>(name), kAllCursors);
}

}  // namespace vorel::tovo
