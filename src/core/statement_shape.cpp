#include "core/statement_shape.h"

namespace vorel::tovo::shape {

namespace {

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether text holds word (lower case) in any case at position at.
bool wordAt(std::string_view text, std::size_t at, std::string_view word) {
  if (at > text.size() || text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (asciiLower(text[at + i]) != word[i]) return false;
  }
  return true;
}

std::size_t skipSpace(std::string_view text, std::size_t at) {
  while (at < text.size() && isSpace(text[at])) ++at;
  return at;
}

}  // namespace

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool startsWithComment(std::string_view text) { return text.size() >= 2 && text[0] == '/' && text[1] == '*'; }

std::size_t keywordStart(std::string_view text, Lead lead) {
  std::size_t at = 0;
  switch (lead) {
    case Lead::Blanks:
      at = skipSpace(text, 0);
      break;
    case Lead::Parenthesis:
      if (text.empty() || text[0] != '(') return kNoMatch;
      at = skipSpace(text, 1);
      break;
    case Lead::Parentheses:
      at = skipSpace(text, 0);
      while (at < text.size() && text[at] == '(') ++at;
      at = skipSpace(text, at);
      break;
  }
  // Every keyword starts with a letter, which none of the lead's runs takes: the longest runs
  // are the only way to reach it.
  return at;
}

std::size_t afterKeywordAt(std::string_view text, std::size_t at, std::string_view keyword) {
  if (at == kNoMatch || !wordAt(text, at, keyword)) return kNoMatch;
  at += keyword.size();
  if (at >= text.size() || !isSpace(text[at])) return kNoMatch;
  return at + 1;
}

std::size_t afterLeadingKeyword(std::string_view text, std::string_view keyword, Lead lead) {
  return afterKeywordAt(text, keywordStart(text, lead), keyword);
}

bool occursFrom(std::string_view text, std::size_t from, std::string_view word, bool spaceAfter) {
  for (std::size_t at = from; at < text.size() && text.size() - at >= word.size(); ++at) {
    if (!wordAt(text, at, word)) continue;
    if (!spaceAfter) return true;
    std::size_t const next = at + word.size();
    if (next < text.size() && isSpace(text[next])) return true;
  }
  return false;
}

bool isSelectEndingInForUpdate(std::string_view text) {
  constexpr std::size_t kSelect = 6;  // "select"
  if (!wordAt(text, 0, "select") || text.size() <= kSelect || !isSpace(text[kSelect])) return false;
  // From the end: the semicolons, the white space, UPDATE, at least one white-space character,
  // FOR. Each run is taken whole: a shorter one would leave a character the next part cannot be.
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == ';') --end;
  while (end > 0 && isSpace(text[end - 1])) --end;
  if (end < 6 || !wordAt(text, end - 6, "update")) return false;
  std::size_t forEnd = end - 6;
  std::size_t const updateStart = forEnd;
  while (forEnd > 0 && isSpace(text[forEnd - 1])) --forEnd;
  if (forEnd == updateStart || forEnd < 3 || !wordAt(text, forEnd - 3, "for")) return false;
  std::size_t const forStart = forEnd - 3;
  // The white space before FOR is a character of its own, after the one that follows SELECT.
  return forStart >= kSelect + 2 && isSpace(text[forStart - 1]);
}

}  // namespace vorel::tovo::shape
