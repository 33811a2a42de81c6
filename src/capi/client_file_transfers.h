// The four transfers between a file on the client machine and the sovan, each run between the
// execute of its server statement and the completion fetch (client_file_statements.h):
//
//   handleCopyIn     local file -> COPY IN data frames, in blocks of any bytes (NUL bytes too)
//   handleCopyOut    COPY OUT data frames -> local file (created or truncated)
//   handleInstall    local file -> COPY IN data: one quoted literal of octal escapes
//   handleDownload   fetched rows, one escaped piece of the file each -> local file
//
// Each opens its file at its start and closes it on every way out; a file written in part stays
// as far as it was written. The answer is an error record (success: four empty texts) owned by
// the caller. A local file that cannot be opened, read or written is "58030". The COPY IN ones
// always end the COPY IN (done only when every byte went out, failed otherwise); COPY OUT reads
// the server's frames to their end even when the file cannot be opened or written, so that the
// connection stays in step.
//
// Framing failures (TovoCopyException) are handled as each transfer says; any other exception of
// the connection core (a transport failure) leaves through the caller, which answers it: the
// stream is then out of step.
#ifndef VOREL_CAPI_CLIENT_FILE_TRANSFERS_H
#define VOREL_CAPI_CLIENT_FILE_TRANSFERS_H

#include "base/string.h"
#include "tovo/tovo.h"

namespace vorel::tovo {

class TovoInterface;

inline constexpr char kSqlStateFileError[] = "58030";

tovoErrorInfo* handleCopyIn(TovoInterface* mInterface, String const& fileName);
tovoErrorInfo* handleCopyOut(TovoInterface* mInterface, String const& fileName);
tovoErrorInfo* handleInstall(TovoInterface* mInterface, String const& fileName);
tovoErrorInfo* handleDownload(TovoInterface* mInterface, String const& fileName);

}  // namespace vorel::tovo

#endif  // VOREL_CAPI_CLIENT_FILE_TRANSFERS_H
