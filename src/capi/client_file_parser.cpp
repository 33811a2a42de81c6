#include "capi/client_file_parser.h"

#include <algorithm>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/tokenizer.hpp>
#include <sstream>

#include "capi/statement_context.h"

namespace vorel::tovo {

namespace {

constexpr char kDoubleQuote = '"';
constexpr char kSingleQuote = '\'';
constexpr char kEscapeChar = '\\';
// The characters at which a local file name is cut into path pieces.
constexpr char kPathSeparators[] = "\\/";
constexpr char kAliasQuote[] = "$$";
constexpr char kParameterMarker = '?';

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool isQuote(char c) { return c == kDoubleQuote || c == kSingleQuote; }

bool isOwnToken(char c) { return c == '(' || c == ')' || c == '/'; }

bool isDollarTagStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

bool isDollarTagChar(char c) { return isDollarTagStart(c) || (c >= '0' && c <= '9'); }

// The length of the opening delimiter of a dollar-quoted text at position i ("$$" or "$tag$"),
// 0 when none starts there.
size_t dollarQuoteOpening(String const& s, size_t i) {
  if (s[i] != '$') return 0;
  size_t j = i + 1;
  if (j < s.size() && isDollarTagStart(s[j])) {
    while (j < s.size() && isDollarTagChar(s[j])) ++j;
  }
  return j < s.size() && s[j] == '$' ? j + 1 - i : 0;
}

// The end of a "/* */" comment that starts at i, up to and with the "*/" that closes it
// (comments nest); npos when it is never closed.
size_t blockCommentEnd(String const& s, size_t i) {
  int depth = 0;
  size_t j = i;
  while (j + 1 < s.size()) {
    if (s[j] == '/' && s[j + 1] == '*') {
      ++depth;
      j += 2;
    } else if (s[j] == '*' && s[j + 1] == '/') {
      j += 2;
      if (--depth == 0) return j;
    } else {
      ++j;
    }
  }
  return std::string::npos;
}

// The end of a comment that starts at i ("--" up to the line end, which stays; "/* */" to the
// end of the text when it is never closed), or i when no comment starts there.
size_t commentEnd(String const& s, size_t i) {
  if (i + 1 >= s.size()) return i;
  if (s[i] == '-' && s[i + 1] == '-') {
    size_t const lineEnd = s.find('\n', i + 2);
    return lineEnd == std::string::npos ? s.size() : lineEnd;
  }
  if (s[i] == '/' && s[i + 1] == '*') {
    size_t const end = blockCommentEnd(s, i);
    return end == std::string::npos ? s.size() : end;
  }
  return i;
}

String syntaxError(String const& token) {
  String message(kSyntaxErrorPrefix);
  message += kDoubleQuote;
  message += token;
  message += kDoubleQuote;
  return message;
}

// A quote character doubled inside a name quoted with it stands for one.
String undoubledQuotes(String const& name, char quote) {
  String out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    out.push_back(name[i]);
    if (name[i] == quote && i + 1 < name.size() && name[i + 1] == quote) ++i;
  }
  return out;
}

// An alias that the dollar quote of the server statement holds safely: its base name neither
// holds "$$" nor ends in "$" (which would close the quote early).
bool aliasIsSafe(String const& alias) {
  String const base = alias.substr(2, alias.size() - 4);
  return base.find(kAliasQuote) == std::string::npos && (base.empty() || base.back() != '$');
}

// How a backslash inside a quoted text is read: as the escape of the next character everywhere
// (the client's own reading, which the local file token follows), or only inside E'...' as the
// server reads statement text when it takes backslashes in '...' as ordinary characters
// (standard_conforming_strings on).
enum class Backslashes { EscapeEverywhere, EscapeInEStringsOnly };

struct Tokens {
  Ptr<Vector<String>> list;
  bool unterminated = false;  // the text ends inside a quoted or dollar-quoted text
};

Tokens readTokens(String const& queryStmt, String const& separators, Backslashes backslashes) {
  Tokens out;
  out.list = Vector<String>::newInstance();
  Ptr<Vector<String>> const& tokens = out.list;
  if (queryStmt.empty()) {
    tokens->push_back(String());
    return out;
  }
  auto const isSeparator = [&](char c) { return separators.find(c) != std::string::npos; };
  String query;
  bool inQuote = false;
  bool inEString = false;
  bool inSeparator = false;
  char quoteChar = kDoubleQuote;
  auto const pushToken = [&] {
    if (!query.empty()) tokens->push_back(query);
    query.clear();
  };
  size_t const n = queryStmt.size();
  size_t i = 0;
  while (i < n) {
    char const c = queryStmt[i];
    bool const escapes = !inQuote || inEString || backslashes == Backslashes::EscapeEverywhere;
    if (c == kEscapeChar && escapes) {
      query.push_back(c);
      if (i + 1 >= n) {
        out.unterminated = inQuote;
        pushToken();
        return out;
      }
      query.push_back(queryStmt[i + 1]);
      i += 2;
      continue;
    }
    if (inQuote) {
      char const next = i + 1 < n ? queryStmt[i + 1] : '\0';
      if (c == kSingleQuote && next == kSingleQuote) {
        query.append(2, c);
        i += 2;
      } else if (c == quoteChar && quoteChar == kDoubleQuote && next == kDoubleQuote) {
        // A doubled double quote inside a double-quoted text does not end it either.
        query.append(2, c);
        i += 2;
      } else if (c == quoteChar) {
        query.push_back(c);
        pushToken();
        inQuote = false;
        quoteChar = kDoubleQuote;
        ++i;
      } else {
        query.push_back(c);
        ++i;
      }
      continue;
    }
    // A comment is a separator that leaves nothing behind.
    if (size_t const end = commentEnd(queryStmt, i); end != i) {
      if (!inSeparator) {
        pushToken();
        inSeparator = true;
      }
      i = end;
      continue;
    }
    // A dollar-quoted text is one token, whatever it holds.
    if (query.empty()) {
      if (size_t const opening = dollarQuoteOpening(queryStmt, i); opening != 0) {
        size_t const close = queryStmt.find(queryStmt.substr(i, opening), i + opening);
        if (close == std::string::npos) out.unterminated = true;
        size_t const end = close == std::string::npos ? n : close + opening;
        query.append(queryStmt, i, end - i);
        pushToken();
        inSeparator = false;
        i = end;
        continue;
      }
    }
    if (!inSeparator) {
      if (isSeparator(c)) {
        pushToken();
        if (isOwnToken(c)) tokens->push_back(String(1u, c));
        inSeparator = true;
      } else if (isQuote(c)) {
        // E'...' (or e'...') is one literal: the quote continues the token.
        bool const escapeString = c == kSingleQuote && (query == "E" || query == "e");
        if (!escapeString) pushToken();
        query.push_back(c);
        quoteChar = c;
        inQuote = true;
        inEString = escapeString;
      } else {
        query.push_back(c);
      }
    } else if (!isSeparator(c)) {
      query.push_back(c);
      inSeparator = false;
      if (isQuote(c)) {
        quoteChar = c;
        inQuote = true;
        inEString = false;
      }
    } else if (isOwnToken(c)) {
      query.assign(1u, c);
      pushToken();
    }
    ++i;
  }
  out.unterminated = out.unterminated || inQuote;
  pushToken();
  return out;
}

bool sameTokens(Vector<String> const& a, Vector<String> const& b, size_t count) {
  return a.size() >= count && b.size() >= count && std::equal(a.begin(), a.begin() + count, b.begin());
}

bool sameTokens(Vector<String> const& a, Vector<String> const& b) {
  return a.size() == b.size() && sameTokens(a, b, a.size());
}

// The tokens with the one at `at` replaced.
Ptr<Vector<String>> withToken(Vector<String> const& tokens, size_t at, String const& replacement) {
  Ptr<Vector<String>> out = Vector<String>::newInstance();
  out->assign(tokens.begin(), tokens.end());
  (*out)[at] = replacement;
  return out;
}

// The server statement of a COPY: the tokens joined by blanks, the file token at `at` replaced.
// The rebuild goes to the server, which may read a backslash in '...' or "..." as an ordinary
// character where the client's reading takes it as an escape ('\' is a whole literal there, as in
// ESCAPE '\' of CSV): where the two readings cut the text after the file token differently, the
// rebuild must read as the statement did under both (a reading under which the statement is not
// even complete does not count). The one made from the client's reading is taken when it does,
// else the one made from the server's; when neither does, the statement means two different
// things and is refused, naming the first token where the readings part.
bool rebuildCopy(String const& statement, Tokens const& escaping, size_t at, String const& replacement,
                 String& command, String& offending) {
  Ptr<Vector<String>> const fromEscaping = withToken(*escaping.list, at, replacement);
  Tokens const plain = readTokens(statement, kStatementSeparators, Backslashes::EscapeInEStringsOnly);
  // Where the readings part at the file token or before it, the client's reading stands.
  if (sameTokens(*escaping.list, *plain.list) || !sameTokens(*escaping.list, *plain.list, at + 1)) {
    command = reconstructQuery(fromEscaping);
    return true;
  }
  Ptr<Vector<String>> const fromPlain = withToken(*plain.list, at, replacement);
  auto const readsAs = [](String const& text, Vector<String> const& tokens, Backslashes backslashes) {
    return sameTokens(*readTokens(text, kStatementSeparators, backslashes).list, tokens);
  };
  String const escapingText = reconstructQuery(fromEscaping);
  if (plain.unterminated || readsAs(escapingText, *fromPlain, Backslashes::EscapeInEStringsOnly)) {
    command = escapingText;
    return true;
  }
  String const plainText = reconstructQuery(fromPlain);
  if (escaping.unterminated || readsAs(plainText, *fromEscaping, Backslashes::EscapeEverywhere)) {
    command = plainText;
    return true;
  }
  Vector<String> const& cut = *escaping.list;
  size_t parting = at + 1;
  Vector<String> const& other = *plain.list;
  while (parting + 1 < cut.size() && parting < other.size() && cut[parting] == other[parting]) ++parting;
  offending = cut[parting];
  return false;
}

}  // namespace

Ptr<Vector<String>> tokenizeQuery(String const& queryStmt, String const& separators) {
  return readTokens(queryStmt, separators, Backslashes::EscapeEverywhere).list;
}

Ptr<Vector<String>> tokenize(String str, String sep, bool emptyTokens) {
  using Separator = boost::char_separator<char>;
  Separator const separator(sep.c_str(), "", emptyTokens ? boost::keep_empty_tokens : boost::drop_empty_tokens);
  boost::tokenizer<Separator, std::string::const_iterator, std::string> const pieces(
      static_cast<std::string const&>(str), separator);
  Ptr<Vector<String>> out = Vector<String>::newInstance();
  for (std::string const& piece : pieces) out->push_back(String(piece));
  return out;
}

bool validateFileNameAndExtractAlias(Ref<String> fileName, Ref<String> aliasName) {
  aliasName->clear();
  String const token = *fileName;
  if (token.empty()) return false;
  char const quoteChar = token.front();
  char const endChar = token.back();
  if (quoteChar == kParameterMarker) {
    fileName->assign(1u, kParameterMarker);
    return true;
  }
  if (!isQuote(quoteChar) || endChar != quoteChar) return false;
  String const name = token.size() >= 2 ? undoubledQuotes(token.substr(1, token.size() - 2), quoteChar) : String();
  *fileName = name;
  Ptr<Vector<String>> const pieces = tokenize(name, kPathSeparators, false);
  if (!pieces->empty()) {
    String alias(kAliasQuote);
    alias += pieces->back();
    alias += kAliasQuote;
    *aliasName = alias;
  }
  return true;
}

String reconstructQuery(Ptr<Vector<String>> const& strVector) {
  std::ostringstream out;
  for (String const& token : *strVector) out << token << ' ';
  out << ';';
  return String(out.str());
}

bool extractCopyFileConstructCommand(String const& statement, Ref<String> outCommandStr, Ref<String> outFileName,
                                     Ref<String> errorMessage, Ref<int> stmtType, Ref<bool> fileIsParameterMarker) {
  Tokens const read = readTokens(statement, kStatementSeparators, Backslashes::EscapeEverywhere);
  Ptr<Vector<String>> tokens = read.list;
  size_t const n = tokens->size();
  auto const token = [&](size_t at) -> String const& { return (*tokens)[at]; };
  auto const fail = [&](String const& named) {
    *errorMessage = syntaxError(named);
    return false;
  };

  // The keyword scan: the kind, then FROM or TO after COPY, FILE right after INSTALL or DOWNLOAD.
  bool kindFound = false;
  size_t k = 0;
  for (; k < n; ++k) {
    String const& t = token(k);
    if (!kindFound) {
      if (boost::iequals(t, "copy")) {
        *stmtType = STMT_TYPE_COPY_IN;
      } else if (boost::iequals(t, "install")) {
        *stmtType = STMT_TYPE_INSTALL;
      } else if (boost::iequals(t, "download")) {
        *stmtType = STMT_TYPE_DOWNLOAD;
      } else {
        continue;
      }
      kindFound = true;
      continue;
    }
    if (*stmtType == STMT_TYPE_COPY_IN || *stmtType == STMT_TYPE_COPY_OUT) {
      if (boost::iequals(t, "from")) break;
      if (boost::iequals(t, "to")) {
        *stmtType = STMT_TYPE_COPY_OUT;
        break;
      }
      continue;
    }
    if (!boost::iequals(t, "file")) return fail(t);
    break;
  }
  size_t const j = k + 1;
  if (j >= n) return fail(n == 0 ? String() : token(n - 1));

  auto const validate = [&](size_t at, String& name, String& alias) {
    name = token(at);
    return validateFileNameAndExtractAlias(name, alias);
  };
  String fileName;
  String alias;
  String command;
  bool marker = false;
  switch (*stmtType) {
    case STMT_TYPE_COPY_IN:
    case STMT_TYPE_COPY_OUT: {
      if (!validate(j, fileName, alias)) return fail(token(j));
      marker = token(j).front() == kParameterMarker;
      String const replacement = marker ? token(j) : String(*stmtType == STMT_TYPE_COPY_IN ? "stdin" : "stdout");
      String offending;
      if (!rebuildCopy(statement, read, j, replacement, command, offending)) return fail(offending);
      break;
    }
    case STMT_TYPE_INSTALL: {
      if (!validate(j, fileName, alias)) return fail(token(j));
      marker = token(j).front() == kParameterMarker;
      size_t const m = n - (j + 1);
      if (m == 0) {
        if (!alias.empty() && !aliasIsSafe(alias)) return fail(token(j));
        command = "INSTALL FILE " + alias + " ;";
      } else if (m == 1) {
        command = "INSTALL FILE " + token(j + 1) + " ;";
      } else if (m == 3) {
        if (token(j + 2) != "/") return fail(token(j + 2));
        command = "INSTALL FILE " + token(j + 3) + " IN SCHEMA " + token(j + 1) + " ;";
      } else {
        return fail(token(j + 1));
      }
      break;
    }
    default: {  // STMT_TYPE_DOWNLOAD
      size_t const r = n - j;
      size_t fileAt = j;
      if (r == 1) {
        fileAt = j;
      } else if (r == 2) {
        fileAt = j + 1;
      } else if (r == 4) {
        if (token(j + 1) != "/") return fail(token(j + 1));
        fileAt = j + 3;
      } else {
        return fail(token(j));
      }
      if (!validate(fileAt, fileName, alias)) return fail(token(fileAt));
      marker = token(fileAt).front() == kParameterMarker;
      if (r == 1) {
        if (!alias.empty() && !aliasIsSafe(alias)) return fail(token(fileAt));
        command = "DOWNLOAD FILE " + alias + " ;";
      } else if (r == 2) {
        command = "DOWNLOAD FILE " + token(j) + " ;";
      } else {
        command = "DOWNLOAD FILE " + token(j + 2) + " FROM SCHEMA " + token(j) + " ;";
      }
      break;
    }
  }
  *outFileName = fileName;
  *outCommandStr = command;
  *fileIsParameterMarker = marker;
  return true;
}

bool splitLeadingComment(String const& statement, Ref<String> prefix, Ref<String> rest) {
  size_t start = 0;
  while (start < statement.size() && isSpace(statement[start])) ++start;
  if (statement.compare(start, 2, "/*") != 0) return false;
  size_t const end = blockCommentEnd(statement, start);
  if (end == std::string::npos) return false;
  *prefix = statement.substr(0, end);
  *rest = statement.substr(end);
  return true;
}

ClientFileStatement parseClientFileStatement(String const& statement) {
  ClientFileStatement out;
  String prefix;
  String sqlStmt = statement;
  String rest;
  if (splitLeadingComment(statement, prefix, rest)) sqlStmt = rest;
  String command;
  int kind = 0;
  if (!extractCopyFileConstructCommand(sqlStmt, command, out.localFile, out.errorMessage, kind,
                                       out.fileIsParameterMarker)) {
    return out;
  }
  out.parsed = true;
  out.kind = kind;
  out.serverCommand = prefix.empty() ? command : String(prefix + " " + command);
  return out;
}

}  // namespace vorel::tovo
