// Remote cancellation: a short-lived second connection, made with this connection's settings,
// logger and stored credentials, carries one cancel request naming a statement and the sovan
// process that runs it. This connection sends nothing and changes nothing, so the cancel may come
// from another thread while this connection's own thread waits inside a call.
#include "core/tovo_interface.h"

#include <charconv>
#include <mutex>
#include <string>
#include <utility>

#include "core/tovo_interface_internal.h"

namespace vorel::tovo {

namespace {

String signedDecimal(int64 value) {
  char text[24];
  auto const result = std::to_chars(text, text + sizeof text, value);
  return String(text, static_cast<uint32>(result.ptr - text));
}

// The stored credentials as a cancel copies them; the copy of the password is wiped when it goes.
struct StoredLogin {
  String dbName;
  String userName;
  String passwd;
  ~StoredLogin() { wipeSecret(passwd); }
};

// The second connection of a cancel: disconnected (its socket closed, its copy of the password
// wiped) and released on every way out, also when an exception passes.
class CancelConnection {
 public:
  explicit CancelConnection(Ptr<TovoInterface> connection) : connection_(std::move(connection)) {}
  ~CancelConnection() { close(); }
  CancelConnection(CancelConnection const&) = delete;
  CancelConnection& operator=(CancelConnection const&) = delete;

  TovoInterface& operator*() const { return *connection_; }
  TovoInterface* operator->() const { return connection_.ptr(); }

  void close() {
    if (!connection_) return;
    connection_->disconnect();
    connection_ = nullptr;
  }

 private:
  Ptr<TovoInterface> connection_;
};

}  // namespace

// ---- Remote cancellation ------------------------------------------------------------------------------

Ptr<ClientsErrorInfo const> TovoInterface::cancelQuery(int64 statementId, int64 sovanProcessId) {
  // What may change on the connection's own thread is read once, under its lock; the settings
  // are fixed at creation and need none.
  Ptr<TovoLogger> logger;
  StoredLogin login;
  {
    std::lock_guard<std::mutex> stored(storedLock_);
    logger = tovoLogger_;
    login.dbName = dbName_;
    login.userName = userName_;
    login.passwd = passwd_;
  }

  TOVO_LOG(logger, TOVOLOG_INFO, "TovoInterface cancelQuery - begin");
  TOVO_LOG(logger, TOVOLOG_INFO, "Creating a new special client interface just for cancellation");
  CancelConnection canceller(newInstance(server_, serverPort_, sslContext_, ssoContext_, tokenAuthEnabled_, logger));
  canceller->makeInterruptable();

  Ptr<ClientsErrorInfo const> result = canceller->authenticate(login.dbName, login.userName, login.passwd);
  // Success is told by the SQLSTATE alone: an error state with empty texts, which some
  // successes carry, must not stop the cancel.
  if (isError(result)) return result;

  TOVO_LOG(logger, TOVOLOG_INFO, "Cancelling query");
  result = canceller->cancelQueryInternal(statementId, sovanProcessId);
  TOVO_LOG(logger, TOVOLOG_INFO, "Disconnecting the special client for cancellation");
  canceller.close();
  return result;
}

Ptr<ClientsErrorInfo const> TovoInterface::cancelQueryInternal(int64 statementId, int64 sovanProcessId) {
  static constexpr char kOperation[] = "cancelQueryInternal";
  TovoLogger const* logger = tovoLogger_.ptr();
  TOVO_LOG(tovoLogger_, TOVOLOG_INFO, "TovoInterface cancelQueryInternal - begin");
  // The fresh second connection always has its socket and no prefetch; on any other object
  // these keep the call from using clients that are not there, or a connection that the
  // prefetch thread is talking on.
  if (sock_ < 0) return transportDisconnected(kOperation);
  terminateResultFetcherIfActive();

  auto request = sovan::CancelQueryMsg::newInstance();
  request->reset();
  request->curStatementIdIs(statementId);
  // The process id travels unsigned; its 64-bit pattern is kept.
  request->sovanProcessIdIs(static_cast<uint64>(sovanProcessId));
  String const statementText = signedDecimal(statementId);
  String const processText = signedDecimal(sovanProcessId);
  // A line for a person watching the cancel; it goes to the log, never to the host's standard
  // output, which may carry the host's own data.
  TOVO_LOG(tovoLogger_, TOVOLOG_INFO, "Canceling statement %s run by sovan process %s from cancelClient",
           statementText.c_str(), processText.c_str());
  TOVO_LOG(tovoLogger_, TOVOLOG_INFO, "Request is for cancelling statement %s, on sovanId %s", statementText.c_str(),
           processText.c_str());

  auto const method = TOVO_RPC_METHOD(cancelQuery, CancelQueryMsg, ClientsErrorInfo);
  auto call = method.invoke(*clientStub_, std::move(request), logger, kOperation, true);
  switch (outcomeOf(*call)) {
    case Outcome::Reply:
      if (Ptr<ClientsErrorInfo const> reply = call->response()) {
        // At the error level: a driver's log filters look for this line.
        TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "cancelQuery RPC returned OK/App Error");
        if (reply->errStateExists() && reply->errState()) {
          TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "Server response: %s", reply->errState()->errorMsg().c_str());
        }
        return reply;
      }
      // An answer without its message (dropped by the RPC client) is a failed call.
      break;
    case Outcome::Broken:
      return brokenConnectionError(*call, logger, kOperation, method.name);
    case Outcome::Failed:
      break;
  }
  TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "cancelQuery RPC returned unknown error");
  return failedCallError(*call, kInternalErrorState);
}

}  // namespace vorel::tovo
