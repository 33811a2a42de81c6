// Statements that name a file on the client machine: COPY from or to a local file, INSTALL FILE
// of a local file, DOWNLOAD FILE into a local file. The statement exports hand every copy-like
// text here (and the execution of every plan prepared from one); each handler answers for the
// whole statement:
//
//   parse (client_file_parser.h; a syntax error is 42601 and nothing is sent)
//   -> execute the server statement (COPY ... FROM stdin / TO stdout, INSTALL FILE, DOWNLOAD FILE)
//   -> the transfer between the local file and the sovan (client_file_transfers.h)
//   -> the completion fetch, whose error counts unless the transfer itself failed.
//
// A local file given as a parameter marker (COPY t FROM ?) cannot be run: its execution answers
// 26000 before anything is sent; it can still be prepared. A transport failure during a transfer
// answers 08006 with its text and no completion fetch: the stream is out of step.
//
// Kind and local file are kept in the statement handle (for the calls that look at it) and, for
// a prepared plan, in the connection's table of client-file plans (client_file_plans.h).
#ifndef VOREL_CAPI_CLIENT_FILE_STATEMENTS_H
#define VOREL_CAPI_CLIENT_FILE_STATEMENTS_H

#include "base/string.h"
#include "tovo/tovo.h"

namespace vorel::tovo {

class StatementContext;

tovoErrorInfo* handleCopyExecuteDirect(StatementContext* stmtContext, String const& statement);
// Runs the client-file plan planName (the connection has an entry for it).
tovoErrorInfo* handleCopyExecute(StatementContext* stmtContext, String const& planName);
tovoFetchRet* handleCopyPrepare(StatementContext* stmtContext, String const& planName, String const& statement);

// True when planName is a client-file plan of the statement's connection.
bool isClientFilePlan(StatementContext* stmtContext, String const& planName);
// A plan planName that is not a client-file statement was prepared: its entry, if any, goes.
void clientFilePlanIsNone(StatementContext* stmtContext, String const& planName);

}  // namespace vorel::tovo

#endif  // VOREL_CAPI_CLIENT_FILE_STATEMENTS_H
