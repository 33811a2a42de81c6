// COPY IN data written to PostgreSQL straight onto the session's socket, as CopyData messages,
// so that PostgreSQL's refusal of a row is seen while the data still flows: PostgreSQL answers
// a bad row at once with an error message and from then on ignores the rest of the COPY, but
// libpq keeps that message unread until the COPY is ended.
//
// Between the COPY IN result of a statement and PQputCopyEnd libpq has nothing in its output
// buffer and reads nothing unless asked, so whole messages written here keep the stream in step;
// what PostgreSQL sends meanwhile stays on the socket, where a peek finds it. With TLS the data
// goes through PQputCopyData instead, and a refusal shows only at the end.
#ifndef TESTSOVAN_PG_COPY_DATA_H
#define TESTSOVAN_PG_COPY_DATA_H

#include <cstddef>

#include <libpq-fe.h>

namespace testsovan {

enum class CopyDataOutcome {
  Sent,      // the message went out and PostgreSQL has said nothing
  Answered,  // PostgreSQL had sent its error, or closed, before the message: nothing was sent
  Failed,    // the connection failed while sending
};

// Sends one CopyData message of length bytes (whole, waiting while the socket is full), unless
// PostgreSQL has answered already. Notices PostgreSQL sends meanwhile are left to libpq.
CopyDataOutcome putCopyDataWatched(PGconn* conn, char const* data, size_t length);

}  // namespace testsovan

#endif  // TESTSOVAN_PG_COPY_DATA_H
