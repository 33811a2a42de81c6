#include "capi/copy_command_text.h"

#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "base/exception.h"
#include "capi/export_support.h"
#include "capi/result_records.h"

namespace vorel::tovo {

namespace {

constexpr char kSqlStateInvalidName[] = "42602";
constexpr char kSqlStateNotSupported[] = "0A000";

constexpr char kBinaryNotSupported[] = "COPY in binary mode is not supported";
constexpr char kInvalidTableName[] = "Invalid table name for COPY";
constexpr char kInvalidColumnList[] = "Invalid column list for COPY";
constexpr char kInvalidErrorTable[] = "Invalid error logging table name for COPY";
constexpr char kInvalidDelimiter[] = "Invalid delimiter for COPY";
constexpr char kInvalidNullString[] = "Invalid null string for COPY";
constexpr char kInvalidQuote[] = "Invalid quote for COPY";
constexpr char kInvalidEscape[] = "Invalid escape for COPY";
constexpr char kInvalidLabel[] = "Invalid error logging label for COPY";
constexpr char kNullFormat[] = "The COPY format is a null pointer";
constexpr char kNullTableName[] = "The table name is a null pointer";
constexpr char kNullColumns[] = "The column list is a null pointer";

// ---- What the driver's texts must be ----------------------------------------------------------------

bool isPlainStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}
bool isPlainPart(unsigned char c) { return isPlainStart(c) || (c >= '0' && c <= '9') || c == '$'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// One identifier at text[at], plain or double-quoted (not empty; "" stands for a quote inside);
// at moves behind it.
bool readIdentifier(std::string_view text, size_t& at) {
  if (at >= text.size()) return false;
  if (text[at] == '"') {
    size_t i = at + 1;
    size_t characters = 0;
    for (;; ++characters) {
      if (i >= text.size()) return false;
      if (text[i] == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          i += 2;
          continue;
        }
        break;
      }
      ++i;
    }
    if (characters == 0) return false;
    at = i + 1;
    return true;
  }
  if (!isPlainStart(static_cast<unsigned char>(text[at]))) return false;
  for (++at; at < text.size() && isPlainPart(static_cast<unsigned char>(text[at]));) ++at;
  return true;
}

// An identifier, optionally schema-qualified.
bool isTableName(std::string_view text) {
  size_t at = 0;
  if (!readIdentifier(text, at)) return false;
  if (at < text.size() && text[at] == '.') {
    ++at;
    if (!readIdentifier(text, at)) return false;
  }
  return at == text.size();
}

// Unqualified identifiers separated by commas, with blanks around them.
bool isColumnList(std::string_view text) {
  size_t at = 0;
  for (;;) {
    while (at < text.size() && isBlank(text[at])) ++at;
    if (!readIdentifier(text, at)) return false;
    while (at < text.size() && isBlank(text[at])) ++at;
    if (at == text.size()) return true;
    if (text[at] != ',') return false;
    ++at;
  }
}

// The body of an E'..' literal: every quote doubled or escaped, no backslash left to escape the
// closing quote. Nor a backslash right behind a byte of 0x80 or above: in a client encoding such
// as SJIS, BIG5 or GBK that byte and the backslash are one character to the server, and the quote
// behind them would end the literal.
bool isEStringBody(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\\') {
      if (i + 1 == text.size()) return false;
      if (i > 0 && static_cast<unsigned char>(text[i - 1]) >= 0x80) return false;
      i += 2;
    } else if (text[i] == '\'') {
      if (i + 1 == text.size() || text[i + 1] != '\'') return false;
      i += 2;
    } else {
      ++i;
    }
  }
  return true;
}

// The body of a '..' literal that ends where it should whether or not the server reads
// backslashes in it as escapes (a session setting the library cannot see): every quote doubled,
// no backslash.
bool isPlainStringBody(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') return false;
    if (text[i] != '\'') continue;
    if (i + 1 == text.size() || text[i + 1] != '\'') return false;
    ++i;
  }
  return true;
}

// A format text is present when its pointer is set; an error-logging text when it also holds
// something.
bool present(char const* text) { return text != nullptr; }
bool given(char const* text) { return text != nullptr && text[0] != '\0'; }

bool isCsv(tovoCopyFormat const* format) { return rawEnumValue(format->copyMode) == TovoCopyCsv; }
bool isBinary(tovoCopyFormat const* format) { return rawEnumValue(format->copyMode) == TovoCopyBinary; }

// The error-logging target as the statement names it: schema "." table, or the table alone.
String errorLogTarget(tovoErrorLoggingInfo const* info) {
  return given(info->elSchema) ? String(info->elSchema) + "." + info->elTable : String(info->elTable);
}

tovoErrorInfo* refusal(char const* message, char const* sqlState, char const* offending) {
  return createTovoErrorInfo(message, sqlState, "", offending != nullptr ? String(offending) : String());
}

// What the COPY IN and COPY OUT checks share: format, table and columns.
tovoErrorInfo* refuseCommonArguments(tovoCopyFormat const* format, char const* tablename, char const* columns) {
  if (format == nullptr) return refusal(kNullFormat, kSqlStateInternal, nullptr);
  if (isBinary(format)) return refusal(kBinaryNotSupported, kSqlStateNotSupported, nullptr);
  if (tablename == nullptr) return refusal(kNullTableName, kSqlStateInternal, nullptr);
  if (!isTableName(tablename)) return refusal(kInvalidTableName, kSqlStateInvalidName, tablename);
  if (columns == nullptr) return refusal(kNullColumns, kSqlStateInternal, nullptr);
  if (columns[0] != '\0' && !isColumnList(columns)) return refusal(kInvalidColumnList, kSqlStateInvalidName, columns);
  struct Text {
    char const* text;
    bool used;
    char const* message;
  } const texts[] = {
      {format->delimiterChar, true, kInvalidDelimiter},
      {format->nullString, true, kInvalidNullString},
      {format->quoteChar, isCsv(format), kInvalidQuote},
      {format->escapeChar, isCsv(format), kInvalidEscape},
  };
  for (Text const& t : texts) {
    if (t.used && present(t.text) && !isEStringBody(t.text)) {
      return refusal(t.message, kSqlStateInvalidParameter, t.text);
    }
  }
  return nullptr;
}

// ---- The statement text -------------------------------------------------------------------------------

void appendEString(String& option, char const* keyword, char const* text) {
  option += keyword;
  option += " AS E'";
  option += text;
  option += "' ";
}

// Items 1 to 3 of the options: delimiter, null string, and for CSV its quote and escape.
String formatOptions(tovoCopyFormat const* format) {
  String option;
  if (present(format->delimiterChar)) appendEString(option, "DELIMITER", format->delimiterChar);
  if (present(format->nullString)) appendEString(option, "NULL", format->nullString);
  if (isCsv(format)) {
    option += "CSV ";
    if (present(format->quoteChar)) appendEString(option, "QUOTE", format->quoteChar);
    if (present(format->escapeChar)) appendEString(option, "ESCAPE", format->escapeChar);
  }
  return option;
}

String decimalText(int32 value) {
  char text[16];
  auto const result = std::to_chars(text, text + sizeof text, value);
  return String(text, static_cast<uint32>(result.ptr - text));
}

}  // namespace

String TranslateCopyCommandString(tovoCopyFormat const* format, String const& tablename, String const& columns,
                                  TovoCopyDirection direction, String const& option) {
  if (isBinary(format)) throw InvalidArgument(String("format->copyMode != TovoCopyBinary"));
  if (tablename.empty()) throw InvalidArgument(String("!tablename.empty()"));
  String text = "COPY " + tablename + " ";
  if (!columns.empty()) text += "(" + columns + ") ";
  text += direction == TovoCopyIn ? "FROM STDIN " : "TO STDOUT ";
  if (!option.empty()) text += "WITH " + option;
  text += ";";
  return text;
}

String TranslateCopyInOptionString(tovoCopyFormat const* format, tovoErrorLoggingInfo const* errorLogInfo,
                                   bool autoPart) {
  String option = formatOptions(format);
  if (autoPart) option += "AUTOPARTITION ";
  if (errorLogInfo != nullptr) {
    option += "LOG ERRORS ";
    if (errorLogInfo->skipMalformedTuples) {
      option += "NOWHERE ";
    } else {
      // No INTO clause without a table, even when a schema is given.
      if (given(errorLogInfo->elTable)) option += "INTO " + errorLogTarget(errorLogInfo) + " ";
      if (given(errorLogInfo->elLabel)) option += "WITH LABEL '" + String(errorLogInfo->elLabel) + "' ";
      if (errorLogInfo->elLimit != 0) option += "ERRORLIMIT " + decimalText(errorLogInfo->elLimit) + " ";
    }
  }
  return option;
}

String TranslateCopyOutOptionString(tovoCopyFormat const* format) { return formatOptions(format); }

String TranslateCopyInCommandString(tovoCopyFormat const* format, tovoErrorLoggingInfo const* errorLogInfo,
                                    String const& tablename, String const& columns, bool autoPart) {
  return TranslateCopyCommandString(format, tablename, columns, TovoCopyIn,
                                    TranslateCopyInOptionString(format, errorLogInfo, autoPart));
}

String TranslateCopyOutCommandString(tovoCopyFormat const* format, String const& tablename, String const& columns) {
  return TranslateCopyCommandString(format, tablename, columns, TovoCopyOut, TranslateCopyOutOptionString(format));
}

tovoErrorInfo* refuseCopyInArguments(tovoCopyFormat const* format, tovoErrorLoggingInfo const* elInfo,
                                     char const* tablename, char const* columns) {
  if (tovoErrorInfo* refused = refuseCommonArguments(format, tablename, columns)) return refused;
  if (elInfo == nullptr || elInfo->skipMalformedTuples) return nullptr;
  if (given(elInfo->elTable)) {
    String const target = errorLogTarget(elInfo);
    if (!isTableName(target)) return refusal(kInvalidErrorTable, kSqlStateInvalidName, target.c_str());
  }
  if (given(elInfo->elLabel) && !isPlainStringBody(elInfo->elLabel)) {
    return refusal(kInvalidLabel, kSqlStateInvalidParameter, elInfo->elLabel);
  }
  return nullptr;
}

tovoErrorInfo* refuseCopyOutArguments(tovoCopyFormat const* format, char const* tablename, char const* columns) {
  return refuseCommonArguments(format, tablename, columns);
}

}  // namespace vorel::tovo
