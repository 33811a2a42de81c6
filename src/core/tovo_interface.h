// TovoInterface: one connection to the sovan and every operation of the client protocol on it.
//
// Life of a connection: newInstance (nothing connects yet) -> authenticate (connects when there
// is no socket: TCP, the opening byte "Z", TLS when configured, the HTTP and RPC clients on the
// socket; then the password, token or single-sign-on flow) -> operations -> disconnect (closes
// the socket without telling the server) -> release.
//
// Every operation that asks the server something logs its start, refuses at once without a
// socket ("Transport disconnected", SQLSTATE "08006"), stops a running background prefetch,
// sends one call and turns its outcome into a protocol message: the server's reply, or an error
// info made here ("Database connection broken" / "08006" on transport failure or time-out; the
// call's reason text / "XX000" on any other failed call). Nothing throws on a failed call.
// After a COPY whose failure left the raw stream out of step (tovo_interface_copy.cpp), every
// such operation answers "Database connection broken" / "08006" at once until disconnect.
//
// Threads: the object has no lock. The caller uses it from one thread at a time; the only other
// thread is the result fetcher's, which calls fetchImpl and which every other operation stops
// (and waits for) before it touches the connection. The remote cancel (cancelQuery with a
// statement id) may run on any thread, also while a call is in progress on the connection's own
// thread: it sends nothing on this connection and reads only the settings (fixed at creation)
// and, under a small lock of their own, the logger handle and the stored credentials.
//
// Secrets: the password or token given to authenticate is kept (for the second connection of a
// remote cancel) only while the object is connected, and is wiped on disconnect and
// destruction. Every other copy is wiped once its use is over, on every way out: the resolved
// wallet password, the request that carries the credential with the buffers it is encoded and
// written from, and a statement with resolved wallet references with its request. No password,
// token or resolved wallet secret reaches a log line; logged statement texts have their password
// literals masked (maskedStatementText). Single-sign-on tokens are never logged either; the flow
// wipes the copies it owns once sent.
#ifndef VOREL_CORE_TOVO_INTERFACE_H
#define VOREL_CORE_TOVO_INTERFACE_H

#include <atomic>
#include <mutex>
#include <string_view>

#include "base/hash_map.h"
#include "base/ptr.h"
#include "base/string.h"
#include "base/types.h"
#include "base/vector.h"
#include "core/feature_bit_vector.h"
#include "core/fetch_return.h"
#include "core/ssl_client_context.h"
#include "core/sso_client_context.h"
#include "core/tovo_logger.h"
#include "protocol/clients.h"

namespace vorel::net {
class RpcClient;
template <class Request, class Response>
class Rpc;
}
namespace vorel::platform {
class GssApi;
class LoggedInUser;
class Socket;
}
namespace vorel::sovan {
class ClientsRpcService;
}

namespace vorel::tovo {

class CopyBuffer;
class CopyMsgUtil;
class ResultFetcher;

class TovoInterface : public PtrInterface<TovoInterface> {
 public:
  enum TransactionState : int32 {
    XACT_STATE_IDLE = 0,     // connected, no transaction block open
    XACT_STATE_INTRANS = 1,  // a transaction block was opened ("BEGIN") and not yet ended
    XACT_STATE_UNKNOWN = 2,  // not connected, or the state cannot be known
  };

  // The kind of a statement with respect to COPY.
  enum CopyMode : int32 {
    COPY_NONE = 0,
    COPY_IN = 1,   // client to server (COPY ... FROM STDIN, INSTALL ... FILE)
    COPY_OUT = 2,  // server to client (COPY ... TO STDOUT)
  };

  // The non-data results of recvDataStrm.
  enum TovoCopyMsgType : int32 {
    COPY_DONE = -1,  // the COPY OUT data has ended
    COPY_FAIL = -2,  // the server abandoned the COPY OUT
  };

  // A fetch answer and the row data its reply carried.
  using FetchReturn = vorel::tovo::FetchReturn;

  // The rows asked from which threadedFetch streams through the background result fetcher.
  static constexpr uint32 kPrefetchThresholdRows = 1000;

  // This library's release numbers, parsed from the built-in release texts by every
  // construction (always the same values: 7, 0, 0 and 63672).
  static std::atomic<int64> CLIENT_RELEASE_NUMBER_MAJOR;
  static std::atomic<int64> CLIENT_RELEASE_NUMBER_MINOR;
  static std::atomic<int64> CLIENT_RELEASE_NUMBER_SUBMINOR;
  static std::atomic<int64> CLIENT_REV_NUMBER;

  // ---- Creation, connection set-up, disconnect ------------------------------------------------

  // A new, unconnected object. sslContext empty: no TLS; ssoContext present (and token
  // authentication off): single sign-on; logger empty: nothing is logged.
  static Ptr<TovoInterface> newInstance(String const& server, uint16 port, Ptr<SslClientContext const> sslContext,
                                        Ptr<SsoClientContext const> ssoContext, bool tokenAuthEnabled,
                                        Ptr<TovoLogger> logger);
  // Stops a running prefetch first, then wipes the stored password; sends and logs nothing.
  ~TovoInterface() override;

  // Opens the connection (authenticate calls it when there is no socket). Success is an error
  // info whose error state has empty texts; every failure has SQLSTATE "08006".
  Ptr<sovan::ClientsErrorInfo const> connectToDataSource();
  // Stops any prefetch, closes the socket (nothing is sent), wipes the stored password; the
  // transaction state becomes unknown. A second call closes nothing.
  void disconnect();
  // Replaces the logger (an empty handle turns logging off).
  void registerLogger(Ptr<TovoLogger> logger);
  // True when there is a socket; otherwise the transaction state becomes unknown.
  bool isConnected();
  void makeInterruptable() { interruptable_ = true; }
  bool interruptable() const { return interruptable_; }
  void kickTovoFromBlockingOp() {}
  TransactionState transactionState() const { return transactionState_.load(std::memory_order_acquire); }

  // Empty texts before an authentication has passed the version check.
  String getServerRelease() const { return tovoServerRelease_; }
  String getVorelServerType() const { return serverType_; }
  String getClientReleaseRevision() const { return tovoClientReleaseRev_; }
  String getServerReleaseRevision() const { return tovoServerReleaseRev_; }

  // ---- Authentication ---------------------------------------------------------------------------

  // Connects when there is no socket, then runs the flow the settings choose (token, single
  // sign-on, or password, a wallet reference being resolved first). An object that is already
  // authenticated answers success without sending anything; a connected object whose earlier
  // authentication failed runs the whole flow again (a running prefetch is stopped first, as
  // before every call). A failure leaves the connection open.
  Ptr<sovan::ClientsErrorInfo const> authenticate(String const& dbName, String const& userName, String const& passwd);
  // The password flow, with the password already resolved.
  Ptr<sovan::ClientsErrorInfo const> authenticatePasswd(String const& dbName, String const& userName,
                                                         String const& passwd);
  Ptr<sovan::ClientsErrorInfo const> authenticateWithToken(String const& dbName, String const& userName,
                                                            String const& token);
  // The single-sign-on flow for the logged-in user.
  Ptr<sovan::ClientsErrorInfo const> authenticateSso(String const& dbName);
  // The GSS-API and the user look-up that the single-sign-on flow uses: the system's unless a
  // test gives others (which must outlive the object).
  void platformSecurityIs(platform::GssApi& gss, platform::LoggedInUser& loggedInUser) {
    gssApi_ = &gss;
    loggedInUser_ = &loggedInUser;
  }

  // Fills the client's part of a first authentication request: release numbers, the feature
  // word, compressMessage false.
  void initAuthMsg(Ptr<sovan::ClientsAuthMsg> authMsg) const;
  // True when the reply reports a protocol version at least the request's (1.1).
  static bool validateProtocolVersion(Ptr<sovan::ClientsAuthMsg const> authMsg,
                                      Ptr<sovan::ClientsAuthRet const> authRet);
  // The client release text from the request, the server's texts and type from the reply; either
  // may be empty.
  void initReleaseRevStrings(Ptr<sovan::ClientsAuthMsg const> authMsg, Ptr<sovan::ClientsAuthRet const> authRet);
  static void parseClientReleaseRevNumbers();
  // FEATURE_UNKNOWN until an authentication has passed the version check.
  sovan::FeatureBitVector::FeatureExists isFeatureSupportedByBothEndpoints(
      sovan::FeatureBitVector::FeatureSet feature) const;

  // ---- Error infos ---------------------------------------------------------------------------

  // True when info is present, has an error state and that state's SQLSTATE is not empty.
  static bool isError(Ptr<sovan::ClientsErrorInfo const> info);

  // ---- Catalog and metadata calls (answer rows, where there are any, are read by fetch) -------

  Ptr<sovan::ClientsErrorInfo const> catalogs(String const& catalogName);
  Ptr<sovan::ClientsErrorInfo const> schemas(String const& catalogName, String const& schemaName);
  // types: sent in the caller's order; an empty handle or list sends none.
  Ptr<sovan::ClientsErrorInfo const> relations(String const& catalogName, String const& schemaName,
                                               String const& relationName,
                                               Ptr<Vector<sovan::ClientsRelationMsg::RelationType> const> types);
  Ptr<sovan::ClientsErrorInfo const> relationPrivileges(String const& catalogName, String const& schemaName,
                                                        String const& relationName);
  Ptr<sovan::ClientsErrorInfo const> columns(String const& catalogName, String const& schemaName,
                                             String const& relationName, String const& columnName);
  Ptr<sovan::ClientsErrorInfo const> columnPrivileges(String const& catalogName, String const& schemaName,
                                                      String const& relationName, String const& columnName);
  Ptr<sovan::ClientsErrorInfo const> primaryKeys(String const& catalogName, String const& schemaName,
                                                 String const& relationName, String const& pkName);
  Ptr<sovan::ClientsErrorInfo const> indexes(String const& catalogName, String const& schemaName,
                                             String const& relationName);
  Ptr<sovan::ClientsErrorInfo const> procedures(String const& catalogName, String const& schemaName,
                                                String const& procName);
  Ptr<sovan::ClientsErrorInfo const> procedureColumns(String const& catalogName, String const& schemaName,
                                                      String const& procName, String const& procColumnName);
  Ptr<sovan::ClientsErrorInfo const> tableTypes();
  Ptr<sovan::ClientsErrorInfo const> dataTypes();
  Ptr<sovan::ClientsErrorInfo const> nodeInfo();
  // Sends the caller's message itself, unchanged.
  Ptr<sovan::ClientsErrorInfo const> connectionAttributes(Ptr<sovan::ClientsConnectionAttrMsg> connAttrs);
  // A local error arrives in the result's errInfo, its other fields at their reset values.
  Ptr<sovan::ClientsSystemInfo const> systemInfo();
  Ptr<sovan::ClientsDescribeParams const> describeParams(String const& planName);
  Ptr<sovan::ClientsSovanStatementInfo const> currentStatementInfo();
  Ptr<sovan::ClientsErrorInfo const> discardFetchResults();

  // ---- Remote cancellation (over a second connection with the same settings) -----------------

  // Asks the sovan to cancel statement statementId run by sovan process sovanProcessId (the two
  // values of currentStatementInfo) over a second connection made with this one's settings,
  // logger and stored credentials, and closed again on every way out. The answer is the second
  // connection's failed set-up or authentication (then no cancel request is sent), or the
  // outcome of the cancel request. Nothing on this connection is used or changed; safe to call
  // from another thread while this connection's own thread is inside a call.
  Ptr<sovan::ClientsErrorInfo const> cancelQuery(int64 statementId, int64 sovanProcessId);
  // Sends the cancel request on this connection itself (the second connection of cancelQuery).
  // Without a socket it answers "Transport disconnected" and sends nothing.
  Ptr<sovan::ClientsErrorInfo const> cancelQueryInternal(int64 statementId, int64 sovanProcessId);

  // ---- Execute, prepare, describe ---------------------------------------------------------------

  // SQL text (params empty), or a plan name with its text parameters (params present, possibly
  // an empty vector). Wallet references in password clauses are resolved before sending. After
  // an accepted COPY statement the first COPY frame has been read; the COPY data follows.
  Ptr<sovan::ClientsErrorInfo const> execute(String const& statement, Ptr<Vector<String> const> params);
  // Creates the plan planName from statement and records whether it is a COPY statement.
  Ptr<sovan::ClientsErrorInfo const> prepare(String const& planName, String const& statement);
  // The same two, for a COPY statement whose direction the caller wrote into the text itself (the
  // COPY exports, the client-file statements): that direction is taken, not the classification
  // by pattern, which finds a word such as "stdin" anywhere in the text (a COPY OUT of a table
  // named stdin_log would be read as a COPY IN). knownMode COPY_NONE: not a COPY stream.
  Ptr<sovan::ClientsErrorInfo const> execute(String const& statement, Ptr<Vector<String> const> params,
                                             CopyMode knownMode);
  Ptr<sovan::ClientsErrorInfo const> prepare(String const& planName, String const& statement, CopyMode knownMode);
  // The result description of SQL text or of a plan, without running it: the answer of a fetch
  // of one row.
  FetchReturn describe(String const& statement, bool isPlan);
  // Classifies a statement text by the COPY patterns (reads nothing of the object). Throws
  // std::runtime_error when a text that starts with a comment part exhausts the matcher's
  // complexity limit.
  static CopyMode isCopyStatement(String const& statement);
  // statement with the quoted value after every "password" keyword replaced by "****": the form
  // in which statement texts are logged.
  static String maskedStatementText(String const& statement);

  // ---- Fetch and transaction state --------------------------------------------------------------

  // One fetch call for numrows rows; moves the transaction state by the answer's command status.
  // Runs on the caller's thread or on the result fetcher's thread; never stops a prefetch.
  FetchReturn fetchImpl(uint32 numrows);
  // One synchronous fetch. A prefetch still running is stopped first (with a warning line).
  FetchReturn fetch(uint32 numrows);
  // From kPrefetchThresholdRows rows on, starts the background result fetcher and serves its
  // batches (of the size first asked) until end of data or an error; otherwise one fetch call.
  FetchReturn threadedFetch(uint32 numrows);
  // Stops and drops the running prefetch, if any; its batches not yet taken are lost.
  void terminateResultFetcherIfActive();
  // Local cancel: stops the prefetch only; nothing is sent.
  void cancelQuery();

  // ---- COPY data on the raw socket ------------------------------------------------------------

  // Each forwards to one operation of the COPY stream (CopyMsgUtil) and throws what it throws.
  // A failure that leaves the stream out of step breaks the connection: its socket is shut down
  // and every later call answers "Database connection broken" / "08006" at once (these four
  // throw NetworkException with that text). Without a socket they throw NetworkException
  // "Transport disconnected".
  void sendDataStrm(void* data, int dataLen);
  void sendEndDataStrm(bool isSuccess);
  // The data bytes given to buffer, COPY_DONE or COPY_FAIL.
  int32 recvDataStrm(Ptr<CopyBuffer> const& buffer);
  // The same for a driver: data is where the data bytes are, a zero byte behind them (in
  // buffer's array, or where they were read ahead, kept by buffer until its next read).
  int32 recvDataStrm(Ptr<CopyBuffer> const& buffer, uint8_t*& data);
  // The COPY stream while the connection has its socket, for the driver's row-by-row read to
  // take a row read ahead without a call (CopyMsgUtil::takeReadAheadFrameInPlace); null without.
  CopyMsgUtil* copyStreamOnSocket() const { return sock_ >= 0 ? copyMsgUtil_.ptr() : nullptr; }
  void abortDataStrm(String& err);
  // True while the connection has a socket whose COPY stream a failure has left out of step.
  bool copyStreamBroken() const;
  // The text of the error frame with which the server refused the current COPY IN while it was
  // being sent; empty when it did not.
  String copyInRefusal() const;

 private:
  TovoInterface(String const& server, uint16 port, Ptr<SslClientContext const> sslContext,
                Ptr<SsoClientContext const> ssoContext, bool tokenAuthEnabled, Ptr<TovoLogger> logger);

  // execute and prepare; knownMode null: the COPY kind comes from the classification.
  Ptr<sovan::ClientsErrorInfo const> executeStatement(String const& statement, Ptr<Vector<String> const> params,
                                                      CopyMode const* knownMode);
  Ptr<sovan::ClientsErrorInfo const> prepareStatement(String const& planName, String const& statement,
                                                      CopyMode const* knownMode);
  // Moves the transaction state by a fetch answer's command status.
  void followCommandStatus(String const& commandStatus);
  // Stops the prefetch; logs the warning line when asked.
  void stopResultFetcher(bool logIt);
  // Closes the socket, if any; the object's clients stay but find no socket.
  void closeSocket();
  // Overwrites and empties the stored password.
  void wipeStoredPassword();
  // The error info of an operation that found no socket (and sets the state to unknown).
  Ptr<sovan::ClientsErrorInfo const> transportDisconnected(char const* operation);
  // Wallet substitution of a statement text: false (with error set) when a reference cannot be
  // resolved; otherwise true, with resolved holding the text with its references replaced by
  // their secrets when it has any (left as it is, empty, when it has none).
  bool substituteWalletPasswords(String const& statement, String& resolved,
                                 Ptr<sovan::ClientsErrorInfo const>& error) const;
  // The first authentication request of every flow: the user and database, this library's
  // release numbers and features; authMsgType absent.
  Ptr<sovan::ClientsAuthMsg> firstAuthRequest(String const& userName, String const& dbName) const;
  // What every flow does with the first reply: the protocol version check (the mismatch error,
  // logged under operation, when it fails), then the common features and the release texts.
  // Empty on success.
  Ptr<sovan::ClientsErrorInfo const> acceptFirstAuthReply(char const* operation,
                                                           Ptr<sovan::ClientsAuthMsg const> first,
                                                           Ptr<sovan::ClientsAuthRet const> reply);
  // The two legs of the password and token flows.
  Ptr<sovan::ClientsErrorInfo const> authenticateWithCredential(char const* operation, String const& dbName,
                                                                 String const& userName, String const& credential,
                                                                 bool isToken);

  // The answer of every call on a connection whose COPY stream is out of step (the socket is
  // shut down, the transaction state becomes unknown).
  Ptr<sovan::ClientsErrorInfo const> copyStreamBrokenError(char const* operation);
  // The COPY stream for a forwarding member, or the NetworkException of a broken or absent
  // connection.
  CopyMsgUtil& copyStream(char const* operation);
  // Runs one operation of the COPY stream; a failure that leaves it out of step breaks the
  // connection before it passes on.
  template <class Operation>
  auto onCopyStream(char const* operation, Operation&& run) -> decltype(run());

  // The remote call sequence shared by the catalog and metadata calls.
  template <class Request, class Response>
  struct RpcMethod;
  template <class Request, class Response>
  Ptr<Response const> remoteCall(char const* operation, RpcMethod<Request, Response> const& method,
                                 Ptr<Request> request);

  int sock_;
  String const server_;
  uint16 const serverPort_;
  Ptr<SslClientContext const> const sslContext_;
  Ptr<SsoClientContext const> const ssoContext_;
  bool const tokenAuthEnabled_;
  Ptr<TovoLogger> tovoLogger_;
  Ptr<net::RpcClient> rpcClient_;
  Ptr<sovan::ClientsRpcService> clientStub_;
  // The call objects of the last execute and fetch, made new again for the next one when nothing
  // holds them any more (RpcMethod::invokeReusing). Used by the thread that makes the call: the
  // caller's, or the result fetcher's while it runs.
  Ptr<net::Rpc<sovan::ClientsExecMsg, sovan::ClientsErrorInfo>> spareExecuteCall_;
  Ptr<net::Rpc<sovan::ClientsFetchMsg, sovan::ClientsFetchRet>> spareFetchCall_;
  // Their request messages, likewise (reusableMessage).
  Ptr<sovan::ClientsExecMsg> spareExecuteRequest_;
  Ptr<sovan::ClientsFetchMsg> spareFetchRequest_;
  std::atomic<TransactionState> transactionState_;
  Ptr<ResultFetcher> resultFetcher_;
  bool interruptable_;
  Ptr<CopyMsgUtil> copyMsgUtil_;
  Ptr<HashMap<String, CopyMode>> copyStatements_;
  Ptr<sovan::FeatureBitVector> tovoClientFeatureBitVectorPtr_;
  String tovoServerReleaseRev_;
  String tovoClientReleaseRev_;
  String serverType_;
  String tovoServerRelease_;
  String dbName_;
  String userName_;
  String passwd_;
  // The connection's socket, shared with the HTTP client and the COPY stream, closed once.
  Ptr<platform::Socket> socket_;
  // An authentication on the current socket has succeeded.
  bool authenticated_;
  // Guards tovoLogger_, dbName_, userName_ and passwd_ between their writers (registerLogger,
  // authenticate, disconnect) and a remote cancel reading them from another thread.
  mutable std::mutex storedLock_;
  // The single-sign-on flow's GSS-API and user look-up; null: the system's.
  platform::GssApi* gssApi_ = nullptr;
  platform::LoggedInUser* loggedInUser_ = nullptr;
};

}  // namespace vorel::tovo

#endif  // VOREL_CORE_TOVO_INTERFACE_H
