// Statements that move data between the sovan and the client: COPY, and INSTALL or DOWNLOAD
// naming a FILE. The statement exports hand every such text here; each handler answers for the
// whole statement.
#ifndef VOREL_CAPI_CLIENT_FILE_STATEMENTS_H
#define VOREL_CAPI_CLIENT_FILE_STATEMENTS_H

#include "base/string.h"
#include "tovo/tovo.h"

namespace vorel::tovo {

class StatementContext;

// The SQLSTATE of a statement kind that this build does not carry out.
inline constexpr char kSqlStateFeatureNotSupported[] = "0A000";

tovoErrorInfo* handleCopyExecuteDirect(StatementContext* stmtContext, String const& statement);
tovoErrorInfo* handleCopyExecute(StatementContext* stmtContext, String const& planName);
tovoFetchRet* handleCopyPrepare(StatementContext* stmtContext, String const& planName, String const& statement);

}  // namespace vorel::tovo

#endif  // VOREL_CAPI_CLIENT_FILE_STATEMENTS_H
