/*
 * Keeps installed files as rows of a PostgreSQL table, keyed by schema and file name.
 * parseFileStatement reads the statement through a Scanner. For an INSTALL, prepareInstall must
 * come first, as it creates the table that storeFile writes to; in between, InstallDataDecoder
 * turns the quoted, escaped data into raw bytes. For a DOWNLOAD, startDownload runs a query whose
 * rows are the pieces of the file. Without a schema in the statement, the session's
 * current_schema() is used.
 */
#include "file_store.h"

#include <utility>
#include <vector>

#include "conventions.h"

namespace testsovan {

namespace {

constexpr char kSyntaxErrorState[] = "42601";
constexpr char kBadDataState[] = "22P04";
constexpr char kNoSchemaState[] = "3F000";
constexpr char kNoFileState[] = "58P01";
// Raw bytes per DOWNLOAD row (at most four times as many characters once escaped).
constexpr size_t kPieceBytes = 65536;
constexpr char kTrailer[] = "\r\n\\.\r\n";
// Leaves out the terminating NUL, which gives 6.
constexpr size_t kTrailerLength = sizeof kTrailer - 1;

// to_regclass yields NULL for a missing table instead of an error, so the check does not fail
// before the first INSTALL.
constexpr char kStoreExists[] = "SELECT to_regclass('testsovan.installed_files') IS NOT NULL";
// One statement text, one transaction: the lock keeps sessions that make the store at the same
// time from failing on each other's catalog rows.
constexpr char kMakeStore[] =
    "SELECT pg_advisory_xact_lock(7460110401);"
    "CREATE SCHEMA IF NOT EXISTS testsovan;"
    "CREATE TABLE IF NOT EXISTS testsovan.installed_files ("
    " schema_name text NOT NULL, file_name text NOT NULL, data bytea NOT NULL,"
    " PRIMARY KEY (schema_name, file_name));"
    "GRANT USAGE ON SCHEMA testsovan TO PUBLIC;"
    "GRANT SELECT, INSERT, UPDATE, DELETE ON testsovan.installed_files TO PUBLIC";
constexpr char kSchemaExists[] = "SELECT 1 FROM pg_catalog.pg_namespace WHERE nspname = $1";

PgError error(char const* state, std::string message) {
  return PgError{state, std::move(message), "ERROR", "", "", ""};
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool isTagChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Reads the statement's words one by one.
class Scanner {
 public:
  // Refers to the caller's string, which must outlive the scanner.
  explicit Scanner(std::string const& sql) : sql_(sql) {}

  // Skips blanks and comments; true when something other than a final ";" remains.
  bool more() {
    skip();
    if (i_ < sql_.size() && sql_[i_] == ';') {
      size_t const semicolon = i_++;
      skip();
      if (i_ >= sql_.size()) return false;
      // More text follows the ";", so it is not the final one; going back makes it count as
      // something that remains.
      i_ = semicolon;
    }
    return i_ < sql_.size();
  }

  // The next word matches keyword (ASCII letters, any case).
  bool keyword(char const* keyword) {
    if (!more()) return false;
    size_t j = i_;
    for (char const* k = keyword; *k != '\0'; ++k, ++j) {
      // Setting bit 0x20 on both sides lowers ASCII capitals. A mismatch leaves i_ at the start of
      // the word, so the caller can try another keyword.
      if (j >= sql_.size() || (sql_[j] | 0x20) != (*k | 0x20)) return false;
    }
    // FILES is not FILE, but a quote may follow directly, as in FILE'x'.
    if (j < sql_.size() && isTagChar(sql_[j])) return false;
    i_ = j;
    return true;
  }

  // The next name: quoted, dollar-quoted or a bare word; none when there is none or its quote
  // is never closed.
  std::optional<std::string> name() {
    if (!more() || sql_[i_] == ';') return std::nullopt;
    char const c = sql_[i_];
    if (c == '\'' || c == '"') {
      std::string out;
      for (size_t j = i_ + 1; j < sql_.size(); ++j) {
        if (sql_[j] != c) {
          out.push_back(sql_[j]);
        } else if (j + 1 < sql_.size() && sql_[j + 1] == c) {
          // A doubled quote stands for one: 'it''s' gives it's.
          out.push_back(c);
          ++j;
        } else {
          i_ = j + 1;
          return out;
        }
      }
      return std::nullopt;
    }
    if (c == '$') {
      size_t j = i_ + 1;
      while (j < sql_.size() && isTagChar(sql_[j])) ++j;
      if (j < sql_.size() && sql_[j] == '$') {
        // The tag includes both dollar signs: in $a$x$a$ it is "$a$", the closing one is found at
        // 4, and the name is x.
        std::string const tag = sql_.substr(i_, j + 1 - i_);
        size_t const close = sql_.find(tag, j + 1);
        if (close == std::string::npos) return std::nullopt;
        std::string out = sql_.substr(j + 1, close - j - 1);
        i_ = close + tag.size();
        return out;
      }
    }
    // Also reached by a "$" that opens no complete tag. A bare word keeps its case and runs to the
    // next blank or ";".
    size_t const start = i_;
    while (i_ < sql_.size() && !isSpace(sql_[i_]) && sql_[i_] != ';') ++i_;
    return sql_.substr(start, i_ - start);
  }

  // Where the statement went wrong, for an error text.
  std::string nearby() {
    if (!more()) return "at end of input";
    size_t end = i_;
    while (end < sql_.size() && !isSpace(sql_[end])) ++end;
    return "at or near \"" + sql_.substr(i_, end - i_) + "\"";
  }

 private:
  void skip() {
    for (;;) {
      while (i_ < sql_.size() && isSpace(sql_[i_])) ++i_;
      // i_ is at most the size, where compare is still valid and sees an empty rest, so no
      // separate end check is needed.
      if (sql_.compare(i_, 2, "--") == 0) {
        size_t const end = sql_.find('\n', i_);
        i_ = end == std::string::npos ? sql_.size() : end + 1;
      } else if (sql_.compare(i_, 2, "/*") == 0) {
        size_t const end = sql_.find("*/", i_ + 2);
        // A comment that is never closed runs to the end of the text.
        i_ = end == std::string::npos ? sql_.size() : end + 2;
      } else {
        return;
      }
    }
  }

  std::string const& sql_;
  size_t i_ = 0;
};

bool isOctal(char c) { return c >= '0' && c <= '7'; }

std::string hexText(std::string const& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "\\x";
  out.reserve(2 + bytes.size() * 2);
  // Unsigned bytes keep the shift within 0 to 15 for values from 0x80 up. The bytes 0A FF become
  // \x0aff, the hex input form of bytea.
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// The WHERE clause of a file and its parameters ($1 the name, $2 the schema when given).
std::string fileCondition(FileStatement const& statement, std::vector<std::string>& params) {
  // Replaces whatever params held, so that the positions match the placeholders in the returned
  // text.
  params = {statement.name};
  if (!statement.schema) return "file_name = $1 AND schema_name = current_schema()";
  params.push_back(*statement.schema);
  return "file_name = $1 AND schema_name = $2";
}

std::optional<PgError> checkSchema(PgSession& session, FileStatement const& statement) {
  // No schema was named, so there is nothing to look up.
  if (!statement.schema) return std::nullopt;
  std::optional<std::string> found;
  if (auto failed = session.queryValue(kSchemaExists, {*statement.schema}, &found)) return failed;
  if (!found) return error(kNoSchemaState, "schema \"" + *statement.schema + "\" does not exist");
  return std::nullopt;
}

std::string fileLabel(FileStatement const& statement) {
  return statement.schema ? "\"" + *statement.schema + "\".\"" + statement.name + "\"" : "\"" + statement.name + "\"";
}

}  // namespace

bool isFileStatement(std::string const& sql) {
  // Looks at the first keyword only; whether the rest is well-formed is left to
  // parseFileStatement.
  std::string const keyword = leadingKeyword(sql);
  return keyword == "INSTALL" || keyword == "DOWNLOAD";
}

std::optional<FileStatement> parseFileStatement(std::string const& sql, PgError* failure) {
  // failure must not be null, and is written only when no statement is returned.
  Scanner scanner(sql);
  FileStatement statement;
  auto const syntaxError = [&]() -> std::optional<FileStatement> {
    *failure = error(kSyntaxErrorState, "syntax error " + scanner.nearby());
    return std::nullopt;
  };
  if (scanner.keyword("INSTALL")) {
    statement.kind = FileStatement::Install;
  } else if (scanner.keyword("DOWNLOAD")) {
    statement.kind = FileStatement::Download;
  } else {
    return syntaxError();
  }
  if (!scanner.keyword("FILE")) return syntaxError();
  std::optional<std::string> name = scanner.name();
  // Quoting can produce an empty name, which is refused like a missing one.
  if (!name || name->empty()) return syntaxError();
  statement.name = std::move(*name);
  // Each kind takes only its own word. In "INSTALL FILE a FROM SCHEMA s" the FROM stays unread,
  // and the check for leftover text reports it as a syntax error.
  if (scanner.keyword(statement.kind == FileStatement::Install ? "IN" : "FROM")) {
    if (!scanner.keyword("SCHEMA")) return syntaxError();
    std::optional<std::string> schema = scanner.name();
    if (!schema || schema->empty()) return syntaxError();
    statement.schema = std::move(*schema);
  }
  if (scanner.more()) return syntaxError();
  return statement;
}

bool InstallDataDecoder::fail(std::string reason) {
  // The state is final: later calls to feed return false at their first byte, and the first reason
  // is kept.
  state_ = State::Failed;
  failure_ = std::move(reason);
  return false;
}

bool InstallDataDecoder::feed(char const* data, size_t length) {
  // All progress is in members, so the data may be split between calls at any byte, even within an
  // escape or the trailer. The body 'a\\b''c\001' decodes to a, a backslash, b, a quote, c and a
  // byte of value 1.
  for (size_t i = 0; i < length; ++i) {
    char const c = data[i];
    switch (state_) {
      case State::Open:
        if (c != '\'') return fail("INSTALL data does not start with a quote");
        state_ = State::Body;
        break;
      case State::Body:
        if (c == '\\') {
          state_ = State::Escape;
        } else if (c == '\'') {
          state_ = State::QuoteSeen;
        } else {
          bytes_.push_back(c);
        }
        break;
      case State::Escape:
        if (c == '\\') {
          bytes_.push_back(c);
          state_ = State::Body;
        } else if (c >= '0' && c <= '3') {
          // A first digit of at most 3 keeps the value within one byte, as \377 is 255. \101 goes
          // 1, 8, 65.
          octalValue_ = c - '0';
          octalDigits_ = 1;
          state_ = State::Octal;
        } else {
          return fail("invalid escape in INSTALL data at byte " + std::to_string(bytes_.size()));
        }
        break;
      case State::Octal:
        if (!isOctal(c)) return fail("invalid octal escape in INSTALL data at byte " + std::to_string(bytes_.size()));
        octalValue_ = octalValue_ * 8 + (c - '0');
        if (++octalDigits_ == 3) {
          bytes_.push_back(static_cast<char>(octalValue_));
          state_ = State::Body;
        }
        break;
      case State::QuoteSeen:
        // Only the byte after a quote tells whether it was a doubled one or the end of the body.
        if (c == '\'') {
          bytes_.push_back(c);
          state_ = State::Body;
          break;
        }
        // This byte is already the first of the trailer, so it falls through to be checked there
        // and is not lost.
        state_ = State::Trailer;
        trailerSeen_ = 0;
        [[fallthrough]];
      case State::Trailer:
        if (c != kTrailer[trailerSeen_]) return fail("INSTALL data does not end with its closing sequence");
        if (++trailerSeen_ == kTrailerLength) state_ = State::Done;
        break;
      case State::Done:
        // Done is reached on the last trailer byte, so one byte more already makes the data
        // invalid.
        return fail("data after the end of the INSTALL data");
      case State::Failed:
        return false;
    }
  }
  return true;
}

PgError InstallDataDecoder::error() const {
  // The qualified name is needed because the member function hides the helper of the same name.
  if (state_ == State::Failed) return testsovan::error(kBadDataState, failure_);
  if (state_ == State::Done) return PgError{};
  // Covers every state in between, also when no data came at all.
  return testsovan::error(kBadDataState, "INSTALL data ended early");
}

std::optional<PgError> prepareInstall(PgSession& session, FileStatement const& statement) {
  std::optional<std::string> exists;
  if (auto failed = session.queryValue(kStoreExists, {}, &exists)) return failed;
  if (exists != std::optional<std::string>("t")) {
    // Run only when the table is missing, so a role without the right to create schemas can still
    // install once another has made the store.
    if (auto failed = session.queryValue(kMakeStore, {}, nullptr)) return failed;
  }
  return checkSchema(session, statement);
}

std::optional<PgError> storeFile(PgSession& session, FileStatement const& statement, std::string const& bytes) {
  // The schema comes last in the column list, so it can be either $3 or current_schema() while $1
  // and $2 stay the same.
  std::vector<std::string> params = {statement.name, hexText(bytes)};
  std::string sql = "INSERT INTO testsovan.installed_files (file_name, data, schema_name) VALUES ($1, $2::bytea, ";
  if (statement.schema) {
    params.push_back(*statement.schema);
    sql += "$3)";
  } else {
    sql += "current_schema())";
  }
  // Installing a name again in the same schema replaces its data. The conflict target relies on
  // the table's primary key.
  sql += " ON CONFLICT (schema_name, file_name) DO UPDATE SET data = EXCLUDED.data";
  ExecOutcome const outcome = session.executeBound(sql, params);
  if (outcome.kind == ExecOutcome::Failed) return outcome.error;
  return std::nullopt;
}

std::optional<PgError> startDownload(PgSession& session, FileStatement const& statement) {
  if (auto failed = checkSchema(session, statement)) return failed;
  std::optional<std::string> exists;
  if (auto failed = session.queryValue(kStoreExists, {}, &exists)) return failed;
  std::vector<std::string> params;
  std::string const condition = fileCondition(statement, params);
  std::optional<std::string> length;
  // Without the store the length stays empty, so the client is told that the file does not exist
  // instead of getting an error about an unknown table.
  if (exists == std::optional<std::string>("t")) {
    std::string const sql = "SELECT length(data) FROM testsovan.installed_files WHERE " + condition;
    if (auto failed = session.queryValue(sql, params, &length)) return failed;
  }
  // The data column is NOT NULL, so an empty length can only mean that no row was found.
  if (!length) return error(kNoFileState, "file " + fileLabel(statement) + " does not exist");
  std::string const piece = std::to_string(kPieceBytes);
  // p numbers the pieces from 0, and the + 1 is there because substring counts from 1. A file of
  // 65536 bytes gives one row; one of 65537 gives two, the second with a single byte. For an empty
  // file the division truncates to 0, so one row with an empty text comes back.
  std::string const sql = "SELECT encode(substring(data FROM p * " + piece + " + 1 FOR " + piece +
                          "), 'escape') AS piece FROM testsovan.installed_files,"
                          " generate_series(0, greatest((length(data) - 1) / " +
                          piece + ", 0)) AS p WHERE " + condition + " ORDER BY p";
  ExecOutcome const outcome = session.executeBound(sql, params);
  if (outcome.kind == ExecOutcome::Failed) return outcome.error;
  // One row per fetch keeps an answer to a single piece, at most 262144 characters once escaped.
  session.currentRowsPerFetchIs(1);
  return std::nullopt;
}

}  // namespace testsovan
