#include "conventions.h"

#include <cctype>
#include <charconv>

namespace testsovan {

namespace {

char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool isIdentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The length of a dollar-quote tag ("$", optional identifier, "$") starting at pos, or 0.
size_t dollarTagLength(std::string const& sql, size_t pos) {
  if (pos >= sql.size() || sql[pos] != '$') return 0;
  size_t i = pos + 1;
  if (i < sql.size() && sql[i] >= '0' && sql[i] <= '9') return 0;  // a placeholder, not a tag
  while (i < sql.size() && isIdentChar(sql[i]) && sql[i] != '$') ++i;
  if (i < sql.size() && sql[i] == '$') return i - pos + 1;
  return 0;
}

}  // namespace

std::string sovanCommandStatus(std::string const& pgCommandTag) {
  if (pgCommandTag == "COMMIT") return "END";
  if (pgCommandTag == "ROLLBACK") return "ABORT";
  return pgCommandTag;
}

namespace {

// The first keyword of sql, upper-cased, and in keywordEnd the position just after it.
std::string leadingKeywordAndEnd(std::string const& sql, size_t& keywordEnd) {
  size_t i = 0;
  while (i < sql.size()) {
    if (isSpace(sql[i]) || sql[i] == '(') {
      ++i;
    } else if (sql.compare(i, 2, "--") == 0) {
      size_t const end = sql.find('\n', i);
      i = end == std::string::npos ? sql.size() : end + 1;
    } else if (sql.compare(i, 2, "/*") == 0) {
      size_t const end = sql.find("*/", i + 2);
      i = end == std::string::npos ? sql.size() : end + 2;
    } else {
      break;
    }
  }
  size_t const start = i;
  while (i < sql.size() && ((sql[i] >= 'a' && sql[i] <= 'z') || (sql[i] >= 'A' && sql[i] <= 'Z'))) ++i;
  keywordEnd = i;
  std::string word(sql, start, i - start);
  for (char& c : word) c = asciiUpper(c);
  return word;
}

}  // namespace

std::string leadingKeyword(std::string const& sql) {
  size_t end = 0;
  return leadingKeywordAndEnd(sql, end);
}

std::string declaredQuery(std::string const& sql) {
  size_t i = 0;
  if (leadingKeywordAndEnd(sql, i) != "DECLARE") return std::string();
  auto skipSpace = [&] {
    while (i < sql.size() && isSpace(sql[i])) ++i;
  };
  skipSpace();
  // The cursor name: an identifier, or a double-quoted one whose inner quotes are doubled.
  if (i < sql.size() && sql[i] == '"') {
    for (++i; i < sql.size(); ++i) {
      if (sql[i] != '"') continue;
      if (i + 1 < sql.size() && sql[i + 1] == '"') {
        ++i;
        continue;
      }
      break;
    }
    if (i >= sql.size()) return std::string();
    ++i;
  } else {
    size_t const start = i;
    while (i < sql.size() && (isIdentChar(sql[i]) || sql[i] == '$')) ++i;
    if (i == start) return std::string();
  }
  // The options up to FOR.
  for (;;) {
    skipSpace();
    std::string word;
    while (i < sql.size() && isIdentChar(sql[i])) word.push_back(asciiUpper(sql[i++]));
    if (word == "FOR") break;
    if (word != "BINARY" && word != "ASENSITIVE" && word != "INSENSITIVE" && word != "NO" && word != "SCROLL" &&
        word != "CURSOR" && word != "WITH" && word != "WITHOUT" && word != "HOLD") {
      return std::string();
    }
  }
  skipSpace();
  return sql.substr(i);
}

bool runsAsText(std::string const& sql) {
  std::string const keyword = leadingKeyword(sql);
  return keyword == "DECLARE" || keyword == "COPY" || keyword == "INSTALL" || keyword == "DOWNLOAD";
}

std::string bindLiterals(std::string const& sql, std::vector<std::string> const& literals) {
  std::string out;
  out.reserve(sql.size());
  size_t i = 0;
  while (i < sql.size()) {
    char const c = sql[i];
    if (c == '\'' || c == '"') {
      // A quoted literal or identifier; a doubled quote stays inside.
      size_t j = i + 1;
      while (j < sql.size()) {
        if (sql[j] == c) {
          if (j + 1 < sql.size() && sql[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      size_t const end = j < sql.size() ? j + 1 : sql.size();
      out.append(sql, i, end - i);
      i = end;
    } else if (sql.compare(i, 2, "--") == 0) {
      size_t const end = sql.find('\n', i);
      size_t const stop = end == std::string::npos ? sql.size() : end + 1;
      out.append(sql, i, stop - i);
      i = stop;
    } else if (sql.compare(i, 2, "/*") == 0) {
      size_t const end = sql.find("*/", i + 2);
      size_t const stop = end == std::string::npos ? sql.size() : end + 2;
      out.append(sql, i, stop - i);
      i = stop;
    } else if (c == '$' && i + 1 < sql.size() && sql[i + 1] >= '0' && sql[i + 1] <= '9' &&
               (i == 0 || !isIdentChar(sql[i - 1]))) {
      size_t j = i + 1;
      while (j < sql.size() && sql[j] >= '0' && sql[j] <= '9') ++j;
      size_t number = 0;
      auto const [ptr, ec] = std::from_chars(sql.data() + i + 1, sql.data() + j, number);
      if (ec == std::errc() && ptr == sql.data() + j && number >= 1 && number <= literals.size()) {
        out.append(literals[number - 1]);
      } else {
        out.append(sql, i, j - i);
      }
      i = j;
    } else if (size_t const tag = dollarTagLength(sql, i); tag > 0) {
      size_t const close = sql.find(sql.substr(i, tag), i + tag);
      size_t const stop = close == std::string::npos ? sql.size() : close + tag;
      out.append(sql, i, stop - i);
      i = stop;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

}  // namespace testsovan
