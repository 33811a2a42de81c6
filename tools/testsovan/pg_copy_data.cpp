#include "pg_copy_data.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <climits>
#include <cstdint>

namespace testsovan {

namespace {

constexpr char kErrorResponse = 'E';

// Whether PostgreSQL has answered: its error message, or the end of the connection, waits on
// the socket. Anything else it sends during a COPY IN (a notice, a parameter status) is taken by
// libpq, which processes notices at once.
bool answered(PGconn* conn, int fd) {
  for (int round = 0; round < 2; ++round) {
    char first = 0;
    ssize_t const n = ::recv(fd, &first, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0) return false;  // nothing there (or a failure the send will meet)
    if (first == kErrorResponse) return true;
    if (!PQconsumeInput(conn)) return true;
    (void)PQisBusy(conn);
  }
  return false;
}

}  // namespace

CopyDataOutcome putCopyDataWatched(PGconn* conn, char const* data, size_t length) {
  if (PQsslInUse(conn) || length > size_t(INT32_MAX) - 4) {
    return PQputCopyData(conn, data, static_cast<int>(length)) == 1 ? CopyDataOutcome::Sent : CopyDataOutcome::Failed;
  }
  int const fd = PQsocket(conn);
  if (fd < 0) return CopyDataOutcome::Failed;
  if (answered(conn, fd)) return CopyDataOutcome::Answered;
  uint32_t const messageLength = static_cast<uint32_t>(length + 4);
  char header[5] = {'d', static_cast<char>(messageLength >> 24), static_cast<char>(messageLength >> 16),
                    static_cast<char>(messageLength >> 8), static_cast<char>(messageLength)};
  size_t const total = sizeof header + length;
  size_t done = 0;
  while (done < total) {
    iovec parts[2];
    int count = 0;
    if (done < sizeof header) parts[count++] = {header + done, sizeof header - done};
    size_t const dataDone = done > sizeof header ? done - sizeof header : 0;
    if (dataDone < length) parts[count++] = {const_cast<char*>(data + dataDone), length - dataDone};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<size_t>(count);
    ssize_t const sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent > 0) {
      done += static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // libpq keeps its socket non-blocking. PostgreSQL reads the rest of a message even after
      // an error, so the message is always finished.
      pollfd wait = {fd, POLLOUT, 0};
      ::poll(&wait, 1, -1);
      continue;
    }
    return CopyDataOutcome::Failed;
  }
  // An answer to this message is found by the next one, or by the end of the COPY.
  return CopyDataOutcome::Sent;
}

}  // namespace testsovan
