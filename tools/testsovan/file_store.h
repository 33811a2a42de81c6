// The loopback sovan's INSTALL FILE and DOWNLOAD FILE: files kept by (schema, name) in a table of
// the sovan's own in PostgreSQL, testsovan.installed_files, made on the first INSTALL (under an
// advisory lock, so that sessions racing to make it do not fail).
//
// The statements, as the client library writes them (a leading comment may precede them):
//   INSTALL FILE name [IN SCHEMA schema] [;]
//   DOWNLOAD FILE name [FROM SCHEMA schema] [;]
// A name or schema is a dollar-quoted text ($$...$$, $tag$...$tag$), a double- or single-quoted
// text (a doubled quote inside stands for one) or a bare word up to the next blank or ";", taken
// as written (no case folding). Without a schema, the session's current schema is meant; a
// schema that does not exist is an error (3F000).
//
// INSTALL data arrives through COPY IN as one quoted literal: "'", every byte as a backslash and
// three octal digits (a "\\" and a doubled quote are taken too), then "'\r\n\\.\r\n".
// InstallDataDecoder reads it in pieces cut anywhere. The decoded bytes replace an earlier file
// of that name.
//
// DOWNLOAD answers a one-column result whose rows hold the file in pieces of 64 KiB in the escape
// format of byte-string text (a backslash doubled, bytes 0 and 128..255 as a backslash and three
// octal digits), one row per fetch answer, the last answer flagged end of data. An empty file is
// one row with an empty piece. An unknown file is the error 58P01.
#ifndef TESTSOVAN_FILE_STORE_H
#define TESTSOVAN_FILE_STORE_H

#include <cstddef>
#include <optional>
#include <string>

#include "pg_session.h"

namespace testsovan {

struct FileStatement {
  enum Kind { Install, Download };
  Kind kind = Install;
  std::string name;
  std::optional<std::string> schema;
};

// True for a text whose leading keyword is INSTALL or DOWNLOAD.
bool isFileStatement(std::string const& sql);
// The statement, or none with error set (42601 for a text that does not follow the grammar).
std::optional<FileStatement> parseFileStatement(std::string const& sql, PgError* error);

class InstallDataDecoder {
 public:
  // Takes the next piece of data; false once the data is malformed (and then for every later
  // piece).
  bool feed(char const* data, size_t length);
  // The literal and its closing sequence have been read whole.
  bool complete() const { return state_ == State::Done; }
  // The decoded bytes so far.
  std::string const& bytes() const { return bytes_; }
  // Why the data is malformed (or incomplete), as an error of SQLSTATE 22P04.
  PgError error() const;

 private:
  enum class State { Open, Body, Escape, Octal, QuoteSeen, Trailer, Done, Failed };
  bool fail(std::string reason);

  State state_ = State::Open;
  int octalDigits_ = 0;
  int octalValue_ = 0;
  size_t trailerSeen_ = 0;
  std::string bytes_;
  std::string failure_;
};

// Before an INSTALL: makes the store when it is missing and checks the statement's schema.
std::optional<PgError> prepareInstall(PgSession& session, FileStatement const& statement);
// Stores bytes under the statement's (schema, name), replacing an earlier file; the outcome
// becomes the session's current result.
std::optional<PgError> storeFile(PgSession& session, FileStatement const& statement, std::string const& bytes);
// The file's pieces become the current result, one row per fetch answer; 58P01 when there is
// no such file.
std::optional<PgError> startDownload(PgSession& session, FileStatement const& statement);

}  // namespace testsovan

#endif  // TESTSOVAN_FILE_STORE_H
