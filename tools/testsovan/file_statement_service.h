// The loopback sovan's answer to the execute of an INSTALL FILE or DOWNLOAD FILE text (plain or
// the text of a plan), over the store of file_store.h.
//
// INSTALL: once the execute is answered without error, 'G' (text format, one column) goes out
// and the client's 'd' frames are decoded until 'c' (the file is stored, 'C' closes; a store or
// data failure closes with 'E') or 'f' (the client abandoned it, 57014, 'E' closes); the closing
// frames are header only, and the outcome is the answer of the next fetch. A frame that breaks
// the COPY framing is answered with 'E' and its text, and the connection ends.
// DOWNLOAD: the file's pieces are the rows of the next fetch answers.
#ifndef TESTSOVAN_FILE_STATEMENT_SERVICE_H
#define TESTSOVAN_FILE_STATEMENT_SERVICE_H

#include <optional>
#include <string>

#include "pg_session.h"

namespace testsovan {

class SovanConnection;

// The error of the execute answer, or none. A failure also becomes the current result.
std::optional<PgError> executeFileStatement(SovanConnection& connection, PgSession& session, std::string const& sql);

}  // namespace testsovan

#endif  // TESTSOVAN_FILE_STATEMENT_SERVICE_H
