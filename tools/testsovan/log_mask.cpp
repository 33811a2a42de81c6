#include "log_mask.h"

namespace testsovan {

namespace {

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The position after the quoted literal that starts at start (doubled quotes stay inside).
size_t literalEnd(std::string const& sql, size_t start) {
  size_t k = start + 1;
  while (k < sql.size()) {
    if (sql[k] == '\'' && k + 1 < sql.size() && sql[k + 1] == '\'') {
      k += 2;
    } else if (sql[k] == '\'') {
      return k + 1;
    } else {
      ++k;
    }
  }
  return sql.size();
}

}  // namespace

std::string maskedStatement(std::string const& sql, size_t maxLength) {
  static std::string const keyword = "password";
  std::string out;
  size_t i = 0;
  while (i < sql.size()) {
    bool match = i + keyword.size() <= sql.size();
    for (size_t k = 0; match && k < keyword.size(); ++k) match = asciiLower(sql[i + k]) == keyword[k];
    if (!match && sql[i] == '\'') {
      // A literal outside a password clause is shown as it is.
      size_t const end = literalEnd(sql, i);
      for (size_t k = i; k < end; ++k) out.push_back(isSpace(sql[k]) ? ' ' : sql[k]);
      i = end;
      continue;
    }
    if (!match) {
      out.push_back(isSpace(sql[i]) ? ' ' : sql[i]);
      ++i;
      continue;
    }
    out.append(sql, i, keyword.size());
    size_t j = i + keyword.size();
    while (j < sql.size() && (isSpace(sql[j]) || sql[j] == '(')) {
      out.push_back(isSpace(sql[j]) ? ' ' : sql[j]);
      ++j;
    }
    if (j < sql.size() && sql[j] == '\'') {
      out += "'***'";
      j = literalEnd(sql, j);
    }
    i = j;
  }
  if (out.size() > maxLength) out = out.substr(0, maxLength) + "...";
  return out;
}

}  // namespace testsovan
