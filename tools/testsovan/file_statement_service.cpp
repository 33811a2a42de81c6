/*
 * Runs an INSTALL or DOWNLOAD text in two phases. executeFileStatement parses it and does whatever
 * can fail early, so that such errors reach the execute answer. For an INSTALL without error it
 * registers relayInstall to run after that answer, which reads the client's frames, decodes them
 * and stores the file.
 */
#include "file_statement_service.h"

#include "file_store.h"
#include "row_encoding.h"
#include "sovan_connection.h"

namespace testsovan {

namespace {

constexpr char kAbandonedState[] = "57014";
constexpr size_t kReadPiece = 65536;

void relayInstall(SovanConnection& connection, PgSession& session, FileStatement const& statement) {
  // The body is a zero format byte, a column count of 1 and a format code of 0 for that column.
  std::string response(1, '\0');
  appendInt16(response, 1);
  appendInt16(response, 0);
  connection.writeFrame('G', response);
  if (!connection.flushFrames()) return;
  InstallDataDecoder decoder;
  std::string chunk;
  for (;;) {
    char header[5];
    // A connection lost at any read ends the relay without a closing frame, and nothing is stored.
    if (!connection.rawReadExact(header, sizeof header)) return;
    int32_t const length = readInt32(header + 1);
    char const type = header[0];
    // The length counts its own four bytes but not the type byte. The two ending frames must
    // therefore say exactly 4, and an 'f' that carries a reason text is refused.
    if (length < 4 || (type != 'd' && length != 4) || (type != 'd' && type != 'c' && type != 'f')) {
      connection.writeFrame('E', std::string("invalid COPY frame from the client") + '\0');
      connection.flushFrames();
      connection.log("INSTALL ended: invalid frame; closing");
      connection.endAfterCall();
      return;
    }
    if (type == 'd') {
      // Reading in pieces keeps chunk at 64 KiB or less, whatever length the frame announces.
      for (size_t left = static_cast<size_t>(length - 4); left > 0;) {
        size_t const piece = left < kReadPiece ? left : kReadPiece;
        chunk.resize(piece);
        if (!connection.rawReadExact(chunk.data(), piece)) return;
        // Once the data is malformed the rest is read and dropped; the end reports it.
        decoder.feed(chunk.data(), piece);
        left -= piece;
      }
      continue;
    }
    std::optional<PgError> error;
    // Abandoning is checked first, so it is reported as such even when the data was malformed or
    // incomplete.
    if (type == 'f') {
      error = PgError{kAbandonedState, "INSTALL abandoned by the client", "ERROR", "", "", ""};
    } else if (!decoder.complete()) {
      error = decoder.error();
    } else {
      error = storeFile(session, statement, decoder.bytes());
    }
    // The closing frame has no text, so the error is made current before the client can see that
    // frame and fetch the outcome.
    if (error) session.currentErrorIs(*error);
    connection.writeFrame(error ? 'E' : 'C', std::string());
    connection.flushFrames();
    connection.log("INSTALL of \"" + statement.name + "\" ended: " +
                   (error ? error->sqlState + " " + error->message
                          : "done, " + std::to_string(decoder.bytes().size()) + " bytes"));
    return;
  }
}

}  // namespace

std::optional<PgError> executeFileStatement(SovanConnection& connection, PgSession& session, std::string const& sql) {
  PgError error;
  std::optional<FileStatement> statement = parseFileStatement(sql, &error);
  std::optional<PgError> failed;
  if (!statement) {
    failed = error;
  } else if (statement->kind == FileStatement::Install) {
    failed = prepareInstall(session, *statement);
    if (!failed) {
      // The callback runs after this function has returned, so it owns a copy of the statement.
      // The connection and the session are held by reference and must still exist then.
      FileStatement const install = *statement;
      connection.afterAnswerIs([&connection, &session, install] { relayInstall(connection, session, install); });
    }
  } else {
    failed = startDownload(session, *statement);
  }
  if (failed) session.currentErrorIs(*failed);
  return failed;
}

}  // namespace testsovan
