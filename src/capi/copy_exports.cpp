// The COPY exports: a driver bulk-loads a table (COPY IN) or bulk-reads one (COPY OUT) on a
// statement handle.
//
//   COPY IN:  tovo_startCopyInCommandForTable -> tovo_copyInData ... ->
//             tovo_endResultForCopyInCommand(abort false to keep the data, true to drop it)
//   COPY OUT: tovo_startCopyOutCommandForTable -> tovo_copyOutData until -1 (end) or -2 (failure)
//             -> tovo_endResultForCopyOutCommand
//
// The start builds the COPY statement from the driver's format and error-logging records
// (copy_command_text.h, whose checks refuse texts that would change what it does before anything
// is sent) and executes it; the data then moves as raw frames on the connection's socket, and the
// end collects the statement's outcome with a fetch of no rows. The statement handle's own state
// is not involved. The start and the end hold the connection's mutex while they run (they take
// other statements' pending rows into their caches, and fetch); the data calls take no lock:
// between the start and the end of a COPY the driver makes no other call on the connection, and
// they touch nothing but its COPY stream.
//
// Nothing is thrown across: a failure of the data calls answers -2, of the others an error info
// with the failure's text and "XX000" ("08006" for a broken connection). A COPY that leaves the
// connection's stream out of step breaks the connection (tovo_interface.h).
#include <mutex>

#include "base/exception.h"
#include "capi/copy_command_text.h"
#include "capi/export_support.h"
#include "core/copy_buffer.h"
#include "core/copy_msg_util.h"
#include "core/tovo_interface.h"

namespace vorel::tovo {

namespace {

// The exports' names, as their log lines give them.
constexpr char kStartCopyIn[] = "tovo_startCopyInCommandForTable";
constexpr char kStartCopyOut[] = "tovo_startCopyOutCommandForTable";
constexpr char kCopyOutData[] = "tovo_copyOutData";

constexpr int kDataCallFailed = -2;
constexpr char kNullData[] = "The COPY IN data is a null pointer";
constexpr char kNullCopyBuffer[] = "The COPY buffer is a null pointer";
constexpr char kNullOutData[] = "The COPY OUT data pointer is a null pointer";

Ptr<TovoLogger> loggerOf(StatementContext* stmt) { return stmt->connectionContext()->tovoLogger(); }

// The answer of a data call that failed: -2 (the failure was logged by the guard).
struct AsDataCallFailure {
  int operator()(tovoErrorInfo* err) const {
    tovo_freeErrorInfo(err);
    return kDataCallFailed;
  }
};

// A data call: a null or detached handle answers -2 without touching anything; whatever body
// (given the statement and its connection) throws becomes -2, logged by the guard.
template <class Body>
int dataCall(char const* exportName, void* context, Body&& body) noexcept {
  auto* stmt = static_cast<StatementContext*>(context);
  ConnectionContext* conn = stmt != nullptr ? stmt->connectionContext() : nullptr;
  if (conn == nullptr) return kDataCallFailed;
  return guardedCall(exportName, conn->tovoLogger(), [&] { return body(stmt, conn); }, AsDataCallFailure());
}

TovoInterface& connectionOf(StatementContext* stmt) {
  TovoInterface* iface = tovoInterfaceOf(stmt);
  if (iface == nullptr) throw NetworkException(String(kConnectionNotInitialized));
  return *iface;
}

// Steps 3 to 5 of both starts: execute the COPY statement; on a refusal the statement's outcome
// (the server's error) comes from a fetch of no rows. The direction is the one the command was
// built for, never guessed from the text (a table named stdin_log is no COPY IN).
tovoErrorInfo* startCopy(StatementContext* stmt, String const& command, TovoInterface::CopyMode direction) {
  ConnectionContext* conn = stmt->connectionContext();
  TovoInterface* iface = conn->tovoInterface();
  if (iface == nullptr) return connectionNotInitializedError();
  // The COPY becomes the connection's current result: what other statements still have pending
  // is taken into their caches first.
  cacheDataBeforeConnectionCall(conn);
  Ptr<const sovan::ClientsErrorInfo> executed = iface->execute(command, Ptr<const Vector<String>>(), direction);
  if (!isErrorInfoErrored(executed)) return createSuccessErrorInfo();
  // A first frame that left the stream out of step says more than the fetch could.
  if (iface->copyStreamBroken()) return translateTovoErrorInfo(executed);
  FetchReturn fr = iface->fetch(0);
  if (isFetchErrored(fr.fetchRet_)) return translateTovoErrorInfo(fr.fetchRet_->errInfo());
  return translateTovoErrorInfo(executed);
}

// The outcome of a COPY whose data has ended: the fetch of no rows that follows it.
tovoErrorInfo* endResult(TovoInterface& iface, bool copyIn) {
  FetchReturn fr = iface.fetch(0);
  if (isFetchErrored(fr.fetchRet_)) return translateTovoErrorInfo(fr.fetchRet_->errInfo());
  // The server refused the data with an error frame while it was being sent: never a success.
  String const refusal = copyIn ? iface.copyInRefusal() : String();
  if (!refusal.empty()) return createTovoErrorInfo(refusal, kSqlStateInternal, "", "");
  return createSuccessErrorInfo();
}

}  // namespace

}  // namespace vorel::tovo

using namespace vorel;
using namespace vorel::tovo;

extern "C" {

TOVO_API tovoErrorInfo* tovo_startCopyInCommandForTable(void* context, const tovoCopyFormat* format,
                                                        const tovoErrorLoggingInfo* elInfo, bool autopart,
                                                        const char* tablename, const char* columns) {
  return lockedStatementCall(
      kStartCopyIn, context,
      [&](StatementContext* stmt) -> tovoErrorInfo* {
        Ptr<TovoLogger> logger = loggerOf(stmt);
        TOVO_LOG_AS(logger, kStartCopyIn, TOVOLOG_DEBUG, "Assembling 'copy-in' command for table: %s", logText(tablename));
        if (tovoErrorInfo* refused = refuseCopyInArguments(format, elInfo, tablename, columns)) return refused;
        String const command = TranslateCopyInCommandString(format, elInfo, tablename, columns, autopart);
        TOVO_LOG_AS(logger, kStartCopyIn, TOVOLOG_DEBUG, "Copy command is: %s", command.c_str());
        return startCopy(stmt, command, TovoInterface::COPY_IN);
      },
      AsErrorInfo());
}

TOVO_API int tovo_copyInData(void* context, unsigned char* inData, int dataLen) {
  return dataCall("tovo_copyInData", context, [&](StatementContext* stmt, ConnectionContext*) {
    if (inData == nullptr && dataLen > 0) throw InvalidArgument(String(kNullData));
    connectionOf(stmt).sendDataStrm(inData, dataLen);
    return dataLen;
  });
}

TOVO_API tovoErrorInfo* tovo_endResultForCopyInCommand(void* context, bool abort) {
  return lockedStatementCall(
      "tovo_endResultForCopyInCommand", context,
      [&](StatementContext* stmt) -> tovoErrorInfo* {
        TovoInterface& iface = connectionOf(stmt);
        iface.sendEndDataStrm(!abort);
        return endResult(iface, true);
      },
      AsErrorInfo());
}

TOVO_API tovoErrorInfo* tovo_startCopyOutCommandForTable(void* context, const tovoCopyFormat* format,
                                                         const char* tablename, const char* columns) {
  return lockedStatementCall(
      kStartCopyOut, context,
      [&](StatementContext* stmt) -> tovoErrorInfo* {
        Ptr<TovoLogger> logger = loggerOf(stmt);
        TOVO_LOG_AS(logger, kStartCopyOut, TOVOLOG_DEBUG, "Assembling 'copy-out' command for table: %s", logText(tablename));
        if (tovoErrorInfo* refused = refuseCopyOutArguments(format, tablename, columns)) return refused;
        String const command = TranslateCopyOutCommandString(format, tablename, columns);
        TOVO_LOG_AS(logger, kStartCopyOut, TOVOLOG_DEBUG, "Copy command is: %s", command.c_str());
        return startCopy(stmt, command, TovoInterface::COPY_OUT);
      },
      AsErrorInfo());
}

TOVO_API int tovo_copyOutData(void* context, void* copyBuffer, unsigned char** outData) {
  return dataCall(kCopyOutData, context, [&](StatementContext*, ConnectionContext* conn) {
    TovoLogger const* logger = conn->tovoLogger().ptr();
    if (copyBuffer == nullptr) throw InvalidArgument(String(kNullCopyBuffer));
    if (outData == nullptr) throw InvalidArgument(String(kNullOutData));
    Ptr<CopyBuffer> const& buffer = *static_cast<Ptr<CopyBuffer>*>(copyBuffer);
    TovoInterface* iface = conn->tovoInterface();
    if (iface == nullptr) throw NetworkException(String(kConnectionNotInitialized));
    uint8_t* data = nullptr;
    int32 n = 0;
    // A COPY OUT of small frames comes here once a row: a row read ahead whole is taken where it
    // lies without a further call (nothing is read from the socket, nothing can fail).
    if (CopyMsgUtil* stream = iface->copyStreamOnSocket(); stream != nullptr && buffer) {
      n = stream->takeReadAheadFrameInPlace(*buffer, data);
    }
    if (n == 0) n = iface->recvDataStrm(buffer, data);
    if (n == TovoInterface::COPY_FAIL) {
      TOVO_LOG_AS(logger, kCopyOutData, TOVOLOG_WARNING, "Getting data from the network failed");
      return kDataCallFailed;
    }
    if (n == TovoInterface::COPY_DONE) return static_cast<int>(TovoInterface::COPY_DONE);
    if (n > 0) {
      TOVO_LOG_AS(logger, kCopyOutData, TOVOLOG_DEBUG, "Read %d bytes from the network", static_cast<int>(n));
      *outData = data;
      return static_cast<int>(n);
    }
    // The reader gives no other value; should one come, it is a failure, not the end of the
    // process.
    TOVO_LOG_AS(logger, kCopyOutData, TOVOLOG_WARNING, "Received unknown return value from tovo.");
    return kDataCallFailed;
  });
}

TOVO_API tovoErrorInfo* tovo_endResultForCopyOutCommand(void* context) {
  return lockedStatementCall(
      "tovo_endResultForCopyOutCommand", context,
      [&](StatementContext* stmt) -> tovoErrorInfo* { return endResult(connectionOf(stmt), false); },
      AsErrorInfo());
}

TOVO_API void* tovo_createCopyBuffer(void) {
  try {
    return new Ptr<CopyBuffer>(CopyBuffer::newInstance());
  } catch (...) {
    return nullptr;
  }
}

TOVO_API void tovo_freeCopyBuffer(void* copyBuffer) {
  // Dropping the handle's reference frees the buffer and its block when nothing else holds it.
  delete static_cast<Ptr<CopyBuffer>*>(copyBuffer);
}

}  // extern "C"
