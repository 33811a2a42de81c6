#include "core/tovo_interface.h"

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "base/wipe.h"
#include "core/copy_msg_util.h"
#include "core/result_fetcher.h"
#include "core/tovo_interface_internal.h"
#include "net/sync_connection.h"
#include "net/sync_http_client.h"
#include "platform/socket.h"
#include "platform/socket_ops.h"
#include "protocol/clients_rpc_service.h"
#include "rpc/rpc_client.h"

namespace vorel::tovo {

using sovan::ClientsErrorState;

std::atomic<int64> TovoInterface::CLIENT_RELEASE_NUMBER_MAJOR{0};
std::atomic<int64> TovoInterface::CLIENT_RELEASE_NUMBER_MINOR{0};
std::atomic<int64> TovoInterface::CLIENT_RELEASE_NUMBER_SUBMINOR{0};
std::atomic<int64> TovoInterface::CLIENT_REV_NUMBER{0};

namespace detail {

Ptr<ClientsErrorInfo const> newErrorInfo(String const& message, String const& sqlState, String const& severity,
                                         String const& detail) {
  Ptr<ClientsErrorInfo> info = ClientsErrorInfo::newInstance();
  info->reset();
  Ptr<ClientsErrorState> state = ClientsErrorState::newInstance();
  state->reset();
  state->errorMsgIs(message);
  state->sqlStateCodeIs(sqlState);
  state->severityIs(severity);
  state->detailIs(detail);
  info->errStateMutable()->cloneFrom(state);
  return info;
}

Ptr<ClientsErrorInfo const> newErrorInfo(String const& message, String const& sqlState) {
  return newErrorInfo(message, sqlState, "", "");
}

Ptr<ClientsErrorInfo const> newSuccessInfo() { return newErrorInfo("", "", "", ""); }

Outcome outcomeOf(net::RpcBase const& call) {
  switch (call.responseStatus()) {
    case RpcStatus::Ok:
    case RpcStatus::AppError:
      return Outcome::Reply;
    case RpcStatus::Timeout:
    case RpcStatus::TransportError:
      return Outcome::Broken;
    default:
      return Outcome::Failed;
  }
}

Ptr<ClientsErrorInfo const> brokenConnectionError(net::RpcBase const& call, TovoLogger const* logger,
                                                  char const* operation, char const* method) {
  if (logger) {
    logger->logMessage(TOVOLOG_ERROR, __FILE__, operation, __LINE__, "%s RPC returned Transport/Timeout error",
                       method);
    logger->logMessage(TOVOLOG_ERROR, __FILE__, operation, __LINE__, "%s RPC failed: %s", method,
                       call.responseErrorReason().c_str());
  }
  return newErrorInfo(kConnectionBroken, kConnectionFailureState);
}

// The error info of a call that failed other than by transport: its reason text.
Ptr<ClientsErrorInfo const> failedCallError(net::RpcBase const& call, char const* sqlState) {
  return newErrorInfo(call.responseErrorReason(), sqlState);
}

// Whether the path exists (as anything, or as a directory when mustBeDirectory).
bool fileExists(String const& fileName, bool mustBeDirectory) {
  std::error_code error;
  std::filesystem::file_status const status = std::filesystem::status(fileName.c_str(), error);
  if (error || !std::filesystem::exists(status)) return false;
  return !mustBeDirectory || std::filesystem::is_directory(status);
}

String decimal(uint64 value) {
  char text[24];
  auto const result = std::to_chars(text, text + sizeof text, value);
  return String(text, static_cast<uint32>(result.ptr - text));
}

void wipeSecret(std::string& secret) { wipeString(secret); }

}  // namespace detail

namespace {

constexpr char kServiceName[] = "ClientsRpcService";
constexpr char kConnectionOpeningByte = 'Z';

// Writes the connection opening byte on the raw socket; false when it cannot be sent.
bool writeOpeningByte(platform::Socket& socket) {
  char const opening = kConnectionOpeningByte;
  for (;;) {
    ssize_t const sent = socket.send(&opening, 1);
    if (sent == 1) return true;
    if (sent < 0 && errno == EINTR) continue;
    return false;
  }
}

}  // namespace

Ptr<ClientsErrorInfo const> TovoInterface::transportDisconnected(char const* operation) {
  transactionState_.store(XACT_STATE_UNKNOWN, std::memory_order_release);
  if (tovoLogger_) tovoLogger_->logMessage(TOVOLOG_ERROR, __FILE__, operation, __LINE__, "%s", kTransportDisconnected);
  return newErrorInfo(kTransportDisconnected, kConnectionFailureState);
}

bool TovoInterface::isError(Ptr<ClientsErrorInfo const> info) {
  if (!info || !info->errStateExists()) return false;
  Ptr<ClientsErrorState const> state = info->errState();
  return state && !state->sqlStateCode().empty();
}

// ---- Creation, connection set-up, disconnect ------------------------------------------------------

Ptr<TovoInterface> TovoInterface::newInstance(String const& server, uint16 port, Ptr<SslClientContext const> sslContext,
                                              Ptr<SsoClientContext const> ssoContext, bool tokenAuthEnabled,
                                              Ptr<TovoLogger> logger) {
  return Ptr<TovoInterface>(new TovoInterface(server, port, std::move(sslContext), std::move(ssoContext),
                                              tokenAuthEnabled, std::move(logger)));
}

TovoInterface::TovoInterface(String const& server, uint16 port, Ptr<SslClientContext const> sslContext,
                             Ptr<SsoClientContext const> ssoContext, bool tokenAuthEnabled, Ptr<TovoLogger> logger)
    : sock_(-1),
      server_(server),
      serverPort_(port),
      sslContext_(std::move(sslContext)),
      ssoContext_(std::move(ssoContext)),
      tokenAuthEnabled_(tokenAuthEnabled),
      tovoLogger_(std::move(logger)),
      transactionState_(XACT_STATE_UNKNOWN),
      interruptable_(false),
      copyStatements_(HashMap<String, CopyMode>::newInstance(HashMap<String, CopyMode>::kDefaultBucketHint)),
      authenticated_(false) {
  parseClientReleaseRevNumbers();
}

TovoInterface::~TovoInterface() {
  // The prefetch thread uses this object: it ends before anything else goes.
  stopResultFetcher(false);
  wipeStoredPassword();
}

void TovoInterface::registerLogger(Ptr<TovoLogger> logger) {
  // The prefetch thread logs through the logger handle; it must not see the handle change.
  stopResultFetcher(false);
  std::lock_guard<std::mutex> stored(storedLock_);
  tovoLogger_ = std::move(logger);
}

bool TovoInterface::isConnected() {
  if (sock_ >= 0) return true;
  transactionState_.store(XACT_STATE_UNKNOWN, std::memory_order_release);
  return false;
}

Ptr<ClientsErrorInfo const> TovoInterface::connectToDataSource() {
  TOVO_LOG(tovoLogger_, TOVOLOG_DEBUG, "TovoInterface connectToDataSource - begin");

  if (sslContext_) {
    String const& certificate = sslContext_->sslCertificatePath();
    String const& privateKey = sslContext_->sslPrivateKeyPath();
    String const& caDirectory = sslContext_->sslTrustedCADirPath();
    String const& caFile = sslContext_->sslTrustedCAFileName();
    if (certificate.empty() != privateKey.empty()) {
      static constexpr char kBothPaths[] =
          "Invalid parameters to initialize SSL: Both certificate path and private key path must be specified";
      TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "%s", kBothPaths);
      return newErrorInfo(kBothPaths, kConnectionFailureState);
    }
    if (!certificate.empty() && !fileExists(certificate, false)) {
      TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "Specified ssl certificate file path %s does not exists", certificate.c_str());
      return newErrorInfo("Specified ssl certificate file path " + certificate + " does not exist",
                          kConnectionFailureState);
    }
    if (!privateKey.empty() && !fileExists(privateKey, false)) {
      TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "Specified ssl private key file path %s does not exists", privateKey.c_str());
      return newErrorInfo("Specified ssl private key file path " + privateKey + " does not exist",
                          kConnectionFailureState);
    }
    if (!caDirectory.empty() && !fileExists(caDirectory, true)) {
      TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "Specified trusted CA directory path %s does not exists",
               caDirectory.c_str());
      return newErrorInfo("Specified trusted CA directory path " + caDirectory + " is not valid a valid directory",
                          kConnectionFailureState);
    }
    if (!caFile.empty() && !fileExists(caFile, false)) {
      TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "Specified trusted CA filename %s does not exists", caFile.c_str());
      return newErrorInfo("Specified trusted CA filename " + caFile + " does not exist", kConnectionFailureState);
    }
  }

  platform::SocketOps& ops = platform::SocketOps::system();
  int const fd = ops.tcpSocket();
  if (fd < 0) {
    static constexpr char kTransportError[] = "Transport Error";
    TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "%s", kTransportError);
    return newErrorInfo(kTransportError, kConnectionFailureState);
  }
  sock_ = fd;
  Ptr<platform::Socket> socket = platform::Socket::newInstance(fd, ops);
  auto failSetUp = [&](String const& text) {
    socket->close();
    sock_ = -1;
    return newErrorInfo(text, kConnectionFailureState);
  };

  // The first IPv4 stream address only.
  platform::Ipv4SocketAddress address;
  if (ops.resolveIpv4(server_.c_str(), serverPort_, address) != 0) {
    String const text = "Failed to resolve address of " + server_ + ". Please check the host address.";
    TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "%s", text.c_str());
    return failSetUp(text);
  }
  if (ops.connect(fd, address) != 0) {
    TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "Failed to connect to %s. Please check the host address.", server_.c_str());
    return failSetUp("Failed to connect to " + server_ + ". Please check the host address.");
  }
  if (!writeOpeningByte(*socket)) {
    TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "Failed to connect to server");
    return failSetUp("Transport Error: Failed to connect  to the server");
  }

  Ptr<net::SyncHttpClient::SslGlobals> sslGlobals;
  if (sslContext_) {
    sslGlobals = net::SyncHttpClient::SslGlobals::newInstance();
    sslGlobals->encryptedReads_ = sslContext_->sslEncryptReads();
    sslGlobals->encryptWrites_ = true;
    sslGlobals->certificateFilePath_ = sslContext_->sslCertificatePath();
    sslGlobals->pvtKeyFilePath_ = sslContext_->sslPrivateKeyPath();
    sslGlobals->keyType_ = sslContext_->sslCertFileType();
    sslGlobals->trustedCADirPath_ = sslContext_->sslTrustedCADirPath();
    sslGlobals->trustedCAFileName_ = sslContext_->sslTrustedCAFileName();
    sslGlobals->allowSelfSignedPeer_ = sslContext_->sslAllowSelfSignedPeer();
    // The server's certificate must name the host that was asked for.
    sslGlobals->serverHostName_ = server_;
    Ptr<TovoLogger> logger = tovoLogger_;
    sslGlobals->warningLog_ = net::SslContext::WarningSink([logger](String const& warning) {
      TOVO_LOG(logger, TOVOLOG_WARNING, "%s", warning.c_str());
    });
  }
  Ptr<net::SyncHttpClient> httpClient = net::SyncHttpClient::newInstance(socket, sslGlobals);
  if (socket->isClosed()) {
    // The HTTP client closes the socket when it cannot read the connection's addresses (the
    // peer went away at once); nothing more can be set up on it.
    TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "Failed to connect to server");
    return failSetUp("Transport Error: Failed to connect  to the server");
  }
  if (sslContext_ && httpClient->setupSsl() != 0) {
    // The text and SQLSTATE are the same for every refusal; the reason (OpenSSL's verification
    // result or handshake error, or the set-up step that failed) goes to the log and to the
    // record's detail, where a driver can show it.
    String const reason = httpClient->sslSetupError();
    TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "TLS set-up failed: %s", reason.c_str());
    socket_ = socket;
    disconnect();
    return newErrorInfo("Transport Error: Failed to setup SSL", kConnectionFailureState, "", reason);
  }

  copyMsgUtil_ = CopyMsgUtil::newInstance(SyncConnection::getInstance(socket), socket);
  rpcClient_ = net::RpcClient::newInstance(httpClient);
  clientStub_ = ClientsRpcService::clientStub(rpcClient_, kServiceName);
  socket_ = socket;
  authenticated_ = false;
  transactionState_.store(XACT_STATE_IDLE, std::memory_order_release);
  TOVO_LOG(tovoLogger_, TOVOLOG_DEBUG, "TovoInterface connectToDataSource - end. Connected");
  return newSuccessInfo();
}

void TovoInterface::disconnect() {
  TOVO_LOG(tovoLogger_, TOVOLOG_INFO, "TovoInterface disconnect - begin");
  terminateResultFetcherIfActive();
  closeSocket();
  authenticated_ = false;
  wipeStoredPassword();
  transactionState_.store(XACT_STATE_UNKNOWN, std::memory_order_release);
}

void TovoInterface::closeSocket() {
  if (sock_ < 0) return;
  // The HTTP client, its TLS layer and the COPY stream share this Socket: closing it here closes
  // the descriptor once for all of them, and they find it closed afterwards.
  if (socket_) socket_->close();
  sock_ = -1;
}

void TovoInterface::wipeStoredPassword() {
  std::lock_guard<std::mutex> stored(storedLock_);
  wipeSecret(passwd_);
}

}  // namespace vorel::tovo
