#include "capi/client_file_statements.h"

#include "capi/result_records.h"

namespace vorel::tovo {

namespace {

// COPY and the client-file statements are not carried out yet: they are refused with a clear
// error before anything is sent, and the statement is left as it was.
constexpr char kNotSupported[] = "COPY, INSTALL and DOWNLOAD statements are not supported by this client yet";

tovoErrorInfo* notSupported() { return createTovoErrorInfo(kNotSupported, kSqlStateFeatureNotSupported, "", ""); }

}  // namespace

tovoErrorInfo* handleCopyExecuteDirect(StatementContext*, String const&) { return notSupported(); }

tovoErrorInfo* handleCopyExecute(StatementContext*, String const&) { return notSupported(); }

tovoFetchRet* handleCopyPrepare(StatementContext*, String const&, String const&) {
  return createTovoFetchRetForError(notSupported());
}

}  // namespace vorel::tovo
