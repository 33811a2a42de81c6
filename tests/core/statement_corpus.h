// Statement texts for the tests that set the one-pass statement classifiers against the patterns
// that define them: texts made of the pieces those patterns look at (keywords in several cases,
// white space of every kind, parentheses, comment marks, semicolons, NUL and bytes above 127),
// joined at random with a fixed seed, so that every run sees the same texts. Half of them have
// the frame of a statement (a lead, a keyword, a separator, pieces, an ending), so that every
// classification has many texts on either side of it.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace vorel::testing {

inline std::vector<std::string> statementCorpus(std::size_t count) {
  static char const* const kPieces[] = {
      " ",      "  ",     "\t",      "\n",      "\r",      "\v",       "\f",      "\r\n",    "(",
      "((",     ")",      "/*",      "*/",      "/**/",    "/*/",      "*",       "/",       "--",
      "copy",   "COPY",   "CoPy",    "copytable", "install", "INSTALL", "download", "DownLoad",
      "file",   "FILE",   "profile", "files",   "stdin",   "STDIN",    "stdout",  "StdOut",  "select",
      "SELECT", "select*", "with",   "WITH",    "for",     "FOR",      "update",  "UPDATE",  "updates",
      ";",      ";;",     "x",       "t",       "'",       "1",        "e",       "s"};
  std::vector<std::string> texts = {"", " ", "select", "select ", "copy", "copy ", "install x file",
                                    "install x file ", "select for update", "select  for update",
                                    "select x for update;", "select x for update ;", "select x for update; ;"};
  std::string const nul(1, '\0');
  std::mt19937 random(20240613u);
  std::uniform_int_distribution<std::size_t> piece(0, sizeof kPieces / sizeof kPieces[0] - 1);
  std::uniform_int_distribution<int> length(1, 9);
  std::uniform_int_distribution<int> odd(0, 39);
  static char const* const kLeads[] = {"", " ", "\n\t", "(", "( ", "((", " ( (", "/* c */ ", "/**/", "/* a */ /* b */",
                                       "(/* */", "/*/ ", "-- c\n"};
  static char const* const kKeywords[] = {"copy", "COPY", "install", "Install", "download", "select", "SELECT", "with"};
  static char const* const kSeparators[] = {" ", "\t", "\n", "\r\n", "", "*", "  "};
  static char const* const kEndings[] = {"",          " for update",  "for update;", " FOR\nUPDATE ;;", " for update ;",
                                         " for update; ;", " stdin",  " file ",      " file",           " stdout",
                                         ";",         " ",            "*/ copy x from stdin", " forupdate",
                                         "\tfor\tupdate", " for update  update"};
  auto pick = [&](auto const& list) {
    return list[std::uniform_int_distribution<std::size_t>(0, sizeof list / sizeof list[0] - 1)(random)];
  };
  while (texts.size() < count) {
    std::string text;
    bool const framed = texts.size() % 2 == 0;
    if (framed) text += std::string(pick(kLeads)) + pick(kKeywords) + pick(kSeparators);
    for (int n = framed ? length(random) / 2 : length(random); n > 0; --n) {
      int const rare = odd(random);
      if (rare == 0) {
        text += nul;
      } else if (rare == 1) {
        text += static_cast<char>(0xA0);
      } else {
        text += kPieces[piece(random)];
      }
    }
    if (framed) text += pick(kEndings);
    texts.push_back(text);
  }
  return texts;
}

}  // namespace vorel::testing
