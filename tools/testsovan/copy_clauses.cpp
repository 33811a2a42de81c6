/*
 * Reads a COPY ... FROM STDIN statement from left to right and cuts out the AUTOPARTITION and LOG
 * ERRORS clauses. A Reader holds one position in the text; its methods each try one piece of the
 * grammar, step over it and the blanks after it, and stay put when it does not match.
 * dropLibraryCopyClauses calls them in the fixed order of the grammar and notes the span of each
 * clause to drop. Only when the whole text has matched, up to a final ";", is the result put
 * together from what lies between the spans; otherwise the statement comes back as it was.
 */
#include "copy_clauses.h"

#include <cctype>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace testsovan {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
// Bytes from 0x80 up count as letters, so a UTF-8 name is read whole. The unsigned parameter also
// keeps negative char values away from isalpha.
bool isPlainStart(unsigned char c) { return std::isalpha(c) != 0 || c == '_' || c >= 0x80; }
bool isPlainPart(unsigned char c) { return isPlainStart(c) || std::isdigit(c) != 0 || c == '$'; }

// A cursor over the statement that reads the grammar's pieces; each reader moves only when it
// matches.
class Reader {
 public:
  // Keeps only a view: the text must outlive the reader.
  explicit Reader(std::string_view text) : text_(text) {}

  size_t at() const { return at_; }
  bool atEnd() const { return at_ == text_.size(); }
  void skipSpace() {
    while (at_ < text_.size() && isSpace(text_[at_])) ++at_;
  }

  // A keyword (case-insensitive) that is not the start of a longer word; blanks after it.
  bool keyword(std::string_view word) {
    // at_ never passes the end of the text, so the subtraction cannot wrap.
    if (text_.size() - at_ < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
      // Only the text is upper-cased, so word itself must be given in capitals.
      if (std::toupper(static_cast<unsigned char>(text_[at_ + i])) != word[i]) return false;
    }
    size_t const end = at_ + word.size();
    if (end < text_.size() && isPlainPart(static_cast<unsigned char>(text_[end]))) return false;
    at_ = end;
    skipSpace();
    return true;
  }
  bool keywords(std::initializer_list<std::string_view> words) {
    // All words or none: when "LOG" is there but "ERRORS" is not, the position goes back to before
    // "LOG".
    size_t const start = at_;
    for (std::string_view w : words) {
      if (!keyword(w)) {
        at_ = start;
        return false;
      }
    }
    return true;
  }
  bool punctuation(char c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    skipSpace();
    return true;
  }

  // A plain or double-quoted identifier.
  bool identifier() {
    if (at_ >= text_.size()) return false;
    if (text_[at_] == '"') {
      size_t i = at_ + 1;
      for (;;) {
        if (i >= text_.size()) return false;
        if (text_[i] == '"') {
          // A doubled quote belongs to the name: "a""b" is one identifier.
          if (i + 1 < text_.size() && text_[i + 1] == '"') {
            i += 2;
            continue;
          }
          break;
        }
        ++i;
      }
      if (i == at_ + 1) return false;
      at_ = i + 1;
    } else {
      if (!isPlainStart(static_cast<unsigned char>(text_[at_]))) return false;
      for (++at_; at_ < text_.size() && isPlainPart(static_cast<unsigned char>(text_[at_]));) ++at_;
    }
    skipSpace();
    return true;
  }
  // An identifier, optionally schema-qualified.
  bool tableName() {
    size_t const start = at_;
    if (!identifier()) return false;
    // identifier() has already skipped the blanks after the name, so the character before the
    // position tells whether the dot follows directly: a.b is qualified, while in "a .b" the name
    // ends at a and the dot is left over.
    if (at_ < text_.size() && text_[at_] == '.' && !isSpace(text_[at_ - 1])) {
      ++at_;
      if (!identifier()) {
        at_ = start;
        return false;
      }
    }
    return true;
  }
  // "(" identifiers separated by commas ")".
  bool columnList() {
    size_t const start = at_;
    if (!punctuation('(')) return false;
    do {
      if (!identifier()) {
        at_ = start;
        return false;
      }
    } while (punctuation(','));
    if (!punctuation(')')) {
      at_ = start;
      return false;
    }
    return true;
  }
  // '..' with doubled quotes, or E'..' with backslash escapes as well.
  bool literal(bool escapes) {
    size_t i = at_;
    if (escapes) {
      if (i >= text_.size() || (text_[i] != 'E' && text_[i] != 'e')) return false;
      ++i;
    }
    if (i >= text_.size() || text_[i] != '\'') return false;
    // An unclosed literal returns false with at_ unmoved, because only the local index advances.
    for (++i;; ++i) {
      if (i >= text_.size()) return false;
      if (escapes && text_[i] == '\\') {
        // Steps over the escaped character, whatever it is, so the middle quote of E'\'' does not
        // end the literal.
        ++i;
        continue;
      }
      if (text_[i] == '\'') {
        if (i + 1 < text_.size() && text_[i + 1] == '\'') {
          ++i;
          continue;
        }
        break;
      }
    }
    at_ = i + 1;
    skipSpace();
    return true;
  }
  // "<keyword> AS E'..'".
  bool formatOption(std::string_view word) {
    size_t const start = at_;
    if (keywords({word, "AS"}) && literal(true)) return true;
    at_ = start;
    return false;
  }
  // An optionally negative decimal number.
  bool integer() {
    size_t i = at_;
    if (i < text_.size() && text_[i] == '-') ++i;
    size_t const digits = i;
    while (i < text_.size() && std::isdigit(static_cast<unsigned char>(text_[i])) != 0) ++i;
    // Refuses a lone "-" and a number that runs into a word, such as 10x.
    if (i == digits || (i < text_.size() && isPlainPart(static_cast<unsigned char>(text_[i])))) return false;
    at_ = i;
    skipSpace();
    return true;
  }

 private:
  std::string_view text_;
  size_t at_ = 0;
};

// The rest of LOG ERRORS (NOWHERE | [INTO table] [WITH LABEL '..'] [ERRORLIMIT n]); false when
// it is not that.
bool errorLoggingTail(Reader& reader) {
  // Each part may be absent, but one whose first word is there must be complete. On false the
  // reader can stand in the middle of the clause, so the caller has to give up the whole
  // statement.
  if (reader.keyword("NOWHERE")) return true;
  if (reader.keyword("INTO") && !reader.tableName()) return false;
  if (reader.keywords({"WITH", "LABEL"}) && !reader.literal(false)) return false;
  if (reader.keyword("ERRORLIMIT") && !reader.integer()) return false;
  return true;
}

}  // namespace

CopyClauses dropLibraryCopyClauses(std::string const& statement) {
  CopyClauses unchanged{statement, ""};
  Reader reader(statement);
  reader.skipSpace();
  if (!reader.keyword("COPY") || !reader.tableName()) return unchanged;
  // The list is optional, so the result is not looked at. A malformed list leaves the reader at
  // its "(", and the FROM that must come next then fails.
  reader.columnList();
  if (!reader.keywords({"FROM", "STDIN"})) return unchanged;
  // The spans to take out, [begin, end) each.
  std::vector<std::pair<size_t, size_t>> drops;
  if (reader.keyword("WITH")) {
    reader.formatOption("DELIMITER");
    reader.formatOption("NULL");
    if (reader.keyword("CSV")) {
      reader.formatOption("QUOTE");
      reader.formatOption("ESCAPE");
    }
    // Taken before the keyword is tried, so the span starts at its first letter and ends after its
    // trailing blanks. In "COPY t FROM STDIN WITH CSV AUTOPARTITION ;" it is [27, 41), which
    // leaves "COPY t FROM STDIN WITH CSV ;".
    size_t const autoPartition = reader.at();
    if (reader.keyword("AUTOPARTITION")) drops.emplace_back(autoPartition, reader.at());
    size_t const logErrors = reader.at();
    if (reader.keywords({"LOG", "ERRORS"})) {
      if (!errorLoggingTail(reader)) return unchanged;
      drops.emplace_back(logErrors, reader.at());
    }
  }
  // Options out of order or unknown words stop the reader early and show up here, as anything but
  // one final ";" keeps the statement unchanged.
  if (!reader.punctuation(';') || !reader.atEnd() || drops.empty()) return unchanged;
  CopyClauses result;
  size_t kept = 0;
  // The spans were noted in text order and do not overlap, so one pass that copies the text
  // between them is enough.
  for (auto const& [begin, end] : drops) {
    result.statement.append(statement, kept, begin - kept);
    std::string clause = statement.substr(begin, end - begin);
    while (!clause.empty() && isSpace(clause.back())) clause.pop_back();
    result.dropped += (result.dropped.empty() ? "" : " ") + clause;
    kept = end;
  }
  result.statement.append(statement, kept, std::string::npos);
  return result;
}

}  // namespace testsovan
