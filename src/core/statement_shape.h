// The leading shapes of statement texts that the statement classifiers look for (the COPY
// classification here, the query, FOR UPDATE and client-file classification of the C interface),
// matched in one pass over the text instead of by regular expressions.
//
// Each function reads a text already trimmed and cut at its first NUL by its caller, folds case
// in ASCII and takes as white space the six characters space, tab, line feed, vertical tab, form
// feed and carriage return. A leading comment part ("/*" up to any later "*/", possibly holding
// several comments) can end at several places; the classifiers keep their regular expressions for
// texts that start with "/*" (see startsWithComment) and use these shapes for all others.
#ifndef VOREL_CORE_STATEMENT_SHAPE_H
#define VOREL_CORE_STATEMENT_SHAPE_H

#include <cstddef>
#include <string_view>

namespace vorel::tovo::shape {

inline constexpr std::size_t kNoMatch = std::string_view::npos;

// What may stand before the keyword.
enum class Lead {
  Blanks,       // white space only:                             \s* KEYWORD \s
  Parenthesis,  // one opening parenthesis, then white space:    \( \s* KEYWORD \s
  Parentheses,  // white space, opening parentheses, white space: \s* \(* \s* KEYWORD \s
};

// The small steps below are defined here, inline: every statement sent goes through several of
// them, and a call per character would cost more than the comparisons themselves.

constexpr bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The text begins a comment part ("/*").
constexpr bool startsWithComment(std::string_view text) {
  return text.size() >= 2 && text[0] == '/' && text[1] == '*';
}

namespace detail {

constexpr char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether text holds word (lower case) in any case at position at.
constexpr bool wordAt(std::string_view text, std::size_t at, std::string_view word) {
  if (at > text.size() || text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (asciiLower(text[at + i]) != word[i]) return false;
  }
  return true;
}

constexpr std::size_t skipSpace(std::string_view text, std::size_t at) {
  while (at < text.size() && isSpace(text[at])) ++at;
  return at;
}

}  // namespace detail

// Where a keyword would start after the lead; kNoMatch when the text does not start with it.
constexpr std::size_t keywordStart(std::string_view text, Lead lead) {
  std::size_t at = 0;
  switch (lead) {
    case Lead::Blanks:
      at = detail::skipSpace(text, 0);
      break;
    case Lead::Parenthesis:
      if (text.empty() || text[0] != '(') return kNoMatch;
      at = detail::skipSpace(text, 1);
      break;
    case Lead::Parentheses:
      at = detail::skipSpace(text, 0);
      while (at < text.size() && text[at] == '(') ++at;
      at = detail::skipSpace(text, at);
      break;
  }
  // Every keyword starts with a letter, which none of the lead's runs takes: the longest runs
  // are the only way to reach it.
  return at;
}

// When the text holds at position at the keyword (lower case) in any case and one white-space
// character: the position after that character; otherwise kNoMatch (also for at == kNoMatch).
constexpr std::size_t afterKeywordAt(std::string_view text, std::size_t at, std::string_view keyword) {
  if (at == kNoMatch || !detail::wordAt(text, at, keyword)) return kNoMatch;
  at += keyword.size();
  if (at >= text.size() || !isSpace(text[at])) return kNoMatch;
  return at + 1;
}

// afterKeywordAt(text, keywordStart(text, lead), keyword).
constexpr std::size_t afterLeadingKeyword(std::string_view text, std::string_view keyword, Lead lead) {
  return afterKeywordAt(text, keywordStart(text, lead), keyword);
}

// Whether word (lower case) occurs in any case starting at from or later, followed by a
// white-space character when spaceAfter is set.
bool occursFrom(std::string_view text, std::size_t from, std::string_view word, bool spaceAfter);

// Whether text ends, after "select" and one white-space character at its start, in white space,
// FOR, white space, UPDATE, optional white space and any number of semicolons, with at least one
// white-space character between the select's and the one before FOR:
// "^select\s.*\sfor\s+update\s*;*$" as a whole-text match.
bool isSelectEndingInForUpdate(std::string_view text);

}  // namespace vorel::tovo::shape

#endif  // VOREL_CORE_STATEMENT_SHAPE_H
