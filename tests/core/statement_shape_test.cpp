// The COPY classification of statement texts set against the six patterns that define it (as
// the regular-expression engine receives them, compiled case-insensitively with "." matching line
// breaks, matched against the whole trimmed text up to its first NUL): the one-pass shapes must
// give the same mode for every text.
#include "core/statement_shape.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <boost/regex.hpp>

#include "core/statement_corpus.h"
#include "core/tovo_interface.h"

namespace vorel::tovo {
namespace {

// Tries the patterns in order and takes the first match, so a text with both words, such as "copy
// t stdin stdout", is COPY_IN.
TovoInterface::CopyMode byPatterns(std::string const& statement) {
  static boost::regex const flags[] = {
      boost::regex(R"(^(/\*.*\*/)?\s*copy\s.*stdin.*)", boost::regex::perl | boost::regex::icase | boost::regex::mod_s),
      boost::regex(R"(^\(\s*copy\s.*stdin.*)", boost::regex::perl | boost::regex::icase | boost::regex::mod_s),
      boost::regex(R"(^(/\*.*\*/)?\s*install\s.*file\s.*)", boost::regex::perl | boost::regex::icase | boost::regex::mod_s),
      boost::regex(R"(^\(\s*install\s.*file\s.*)", boost::regex::perl | boost::regex::icase | boost::regex::mod_s),
      boost::regex(R"(^(/\*.*\*/)?\s*copy\s.*stdout.*)", boost::regex::perl | boost::regex::icase | boost::regex::mod_s),
      boost::regex(R"(^\(\s*copy\s.*stdout.*)", boost::regex::perl | boost::regex::icase | boost::regex::mod_s),
  };
  // modes[i] is the answer for flags[i], so the two arrays must keep the same order and length.
  static TovoInterface::CopyMode const modes[] = {TovoInterface::COPY_IN,  TovoInterface::COPY_IN,
                                                  TovoInterface::COPY_IN,  TovoInterface::COPY_IN,
                                                  TovoInterface::COPY_OUT, TovoInterface::COPY_OUT};
  static char const kWhiteSpace[] = " \t\n\v\f\r";
  std::size_t const first = statement.find_first_not_of(kWhiteSpace);
  if (first == std::string::npos) return TovoInterface::COPY_NONE;
  std::string text = statement.substr(first, statement.find_last_not_of(kWhiteSpace) + 1 - first);
  // The cut at the NUL must follow the trimming, because blanks before the NUL then survive.
  // "install x file " loses its last blank and matches nothing, while the same text with a NUL
  // after the blank keeps it and matches the install pattern, which needs white space after
  // "file".
  text = text.substr(0, std::strlen(text.c_str()));
  for (int i = 0; i < 6; ++i) {
    if (boost::regex_match(text, flags[i])) return modes[i];
  }
  return TovoInterface::COPY_NONE;
}

TEST(StatementShapeTest, CopyModeIsThatOfThePatterns) {
  for (std::string const& text : testing::statementCorpus(20000)) {
    EXPECT_EQ(TovoInterface::isCopyStatement(String(text)), byPatterns(text)) << '[' << text << ']';
  }
}

TEST(StatementShapeTest, KeywordAfterEachLead) {
  using shape::Lead;
  // The after field is the offset just past the single white space character that follows the
  // keyword: in " (( \tcopy t" the keyword covers 5 to 8 and the blank is 9, giving 10. The rows
  // also fix that a keyword at the end of the text is no match, that Parenthesis takes exactly one
  // at offset 0, and that Parentheses allows blanks around the group but not inside it.
  struct Case {
    char const* text;
    Lead lead;
    std::size_t after;
  } const cases[] = {
      {"copy t", Lead::Blanks, 5},
      {"\n COPY\tt", Lead::Blanks, 7},
      {"copy", Lead::Blanks, shape::kNoMatch},
      {"copyt", Lead::Blanks, shape::kNoMatch},
      {"(copy t", Lead::Blanks, shape::kNoMatch},
      {"( copy t", Lead::Parenthesis, 7},
      {"((copy t", Lead::Parenthesis, shape::kNoMatch},
      {" (copy t", Lead::Parenthesis, shape::kNoMatch},
      {" (( \tcopy t", Lead::Parentheses, 10},
      {"( ( copy t", Lead::Parentheses, shape::kNoMatch},
  };
  for (Case const& c : cases) EXPECT_EQ(shape::afterLeadingKeyword(c.text, "copy", c.lead), c.after) << c.text;
}

}  // namespace
}  // namespace vorel::tovo
