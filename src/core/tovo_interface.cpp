#include "core/tovo_interface.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include <boost/regex.hpp>

#include "base/assert.h"
#include "base/exception.h"
#include "core/copy_msg_util.h"
#include "core/result_fetcher.h"
#include "net/sync_connection.h"
#include "net/sync_http_client.h"
#include "platform/socket.h"
#include "platform/socket_ops.h"
#include "protocol/clients_rpc_service.h"
#include "rpc/rpc.h"
#include "rpc/rpc_client.h"
#include "wallet/cv_wallet_utils.h"

namespace vorel::tovo {

using sovan::ClientsAuthMsg;
using sovan::ClientsAuthRet;
using sovan::ClientsDescribeParams;
using sovan::ClientsErrorInfo;
using sovan::ClientsErrorState;
using sovan::ClientsFetchRet;
using sovan::ClientsRpcService;
using sovan::ClientsSovanStatementInfo;
using sovan::ClientsSystemInfo;
using RpcStatus = net::RpcResponseHeader::RpcStatus;

std::atomic<int64> TovoInterface::CLIENT_RELEASE_NUMBER_MAJOR{0};
std::atomic<int64> TovoInterface::CLIENT_RELEASE_NUMBER_MINOR{0};
std::atomic<int64> TovoInterface::CLIENT_RELEASE_NUMBER_SUBMINOR{0};
std::atomic<int64> TovoInterface::CLIENT_REV_NUMBER{0};

namespace {

// ---- Texts ----------------------------------------------------------------------------------------

constexpr char kConnectionFailureState[] = "08006";
constexpr char kInternalErrorState[] = "XX000";
constexpr char kWalletErrorState[] = "CWERR";
constexpr char kWalletErrorSeverity[] = "ERROR";

constexpr char kTransportDisconnected[] = "Transport disconnected";
constexpr char kConnectionBroken[] = "Database connection broken";

constexpr char kServiceName[] = "ClientsRpcService";
constexpr char kConnectionOpeningByte = 'Z';

constexpr char kClientReleaseText[] = "07.00.00.00";
constexpr char kClientRevisionText[] = "63672";

constexpr char kVersionMismatch[] =
    "Version mismatch detected between Zentrav server and this client. Please upgrade your client to the same "
    "version as the Zentrav server you are connecting to.\nIf you are still having difficulties, please contact "
    "either your Zentrav Administrator or Vorel Technical Support.";

constexpr char kCopyStatementError[] = "Error in COPY statement";

// The password-clause pattern of the wallet's references in statement text.
constexpr char kWalletClausePattern[] =
    R"([p|P][a|A][s|S][s|S][w|W][o|O][r|R][d|D][ |\s]*\([ |\s]*'\$cvwallet\([.|^\x00-\xff]+?\)'[ |\s]*\))";

// The quoted value after a password keyword (with or without parentheses), for masking: a
// '...' literal, an E'...' literal with backslash escapes or a $tag$...$tag$ literal. A literal
// that is never closed (after a blank or a parenthesis) is masked to the end of the text.
constexpr char kPasswordLiteralPattern[] =
    R"((password\s*\(?\s*)(?:e'(?:[^'\\]|''|\\.)*'|'(?:[^']|'')*'|\$(\w*)\$.*?\$\2\$))"
    R"(|(password(?:\s+|\s*\(\s*))(?:e?'|\$\w*\$).*\z)";
constexpr char kPasswordLiteralMask[] = "$1$3'****'";
constexpr char kStatementNotShown[] = "<statement not shown>";

// ---- Error infos ------------------------------------------------------------------------------------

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

// Wraps a copy of an error info into a freshly reset result message.
template <class Message>
Ptr<Message> wrapErrorInfo(Ptr<ClientsErrorInfo const> const& info) {
  Ptr<Message> message = Message::newInstance();
  message->reset();
  message->errInfoMutable()->cloneFrom(info);
  return message;
}

FetchReturn newFetchRetFromError(Ptr<ClientsErrorInfo const> const& info) {
  return FetchReturn(wrapErrorInfo<ClientsFetchRet>(info), nullptr);
}

Ptr<ClientsSovanStatementInfo const> newStatementInfoFromError(Ptr<ClientsErrorInfo const> const& info) {
  return wrapErrorInfo<ClientsSovanStatementInfo>(info);
}

Ptr<ClientsSystemInfo const> newSystemInfoFromError(Ptr<ClientsErrorInfo const> const& info) {
  return wrapErrorInfo<ClientsSystemInfo>(info);
}

Ptr<ClientsDescribeParams const> newDescribeParamsFromError(Ptr<ClientsErrorInfo const> const& info) {
  return wrapErrorInfo<ClientsDescribeParams>(info);
}

// How a locally made error info becomes a result of each response type.
template <class Response>
Ptr<Response const> asResult(Ptr<ClientsErrorInfo const> const& info);
template <>
Ptr<ClientsErrorInfo const> asResult<ClientsErrorInfo>(Ptr<ClientsErrorInfo const> const& info) {
  return info;
}
template <>
Ptr<ClientsSystemInfo const> asResult<ClientsSystemInfo>(Ptr<ClientsErrorInfo const> const& info) {
  return newSystemInfoFromError(info);
}
template <>
Ptr<ClientsDescribeParams const> asResult<ClientsDescribeParams>(Ptr<ClientsErrorInfo const> const& info) {
  return newDescribeParamsFromError(info);
}
template <>
Ptr<ClientsSovanStatementInfo const> asResult<ClientsSovanStatementInfo>(Ptr<ClientsErrorInfo const> const& info) {
  return newStatementInfoFromError(info);
}

// ---- Call outcomes ------------------------------------------------------------------------------------

enum class Outcome {
  Reply,   // Ok or AppError: the server answered
  Broken,  // the connection failed or the call timed out
  Failed,  // any other failure
};

// A transport error whose connection is still open is an answer that arrived whole but could not
// be decoded (the HTTP client closes the socket on every failure of the connection itself): a
// failed call, not a broken connection.
Outcome outcomeOf(net::RpcBase const& call, platform::Socket const* socket) {
  switch (call.responseStatus()) {
    case RpcStatus::Ok:
    case RpcStatus::AppError:
      return Outcome::Reply;
    case RpcStatus::Timeout:
      return Outcome::Broken;
    case RpcStatus::TransportError:
      return socket != nullptr && !socket->isClosed() ? Outcome::Failed : Outcome::Broken;
    default:
      return Outcome::Failed;
  }
}

// The error info of a call that failed other than by transport: its reason text.
Ptr<ClientsErrorInfo const> failedCallError(net::RpcBase const& call, char const* sqlState) {
  return newErrorInfo(call.responseErrorReason(), sqlState);
}

// ---- Small helpers ----------------------------------------------------------------------------------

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

// Overwrites the bytes of a secret before its memory is given back.
void wipeSecret(std::string& secret) {
  if (!secret.empty()) {
    volatile char* bytes = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
  }
  secret.clear();
}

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

// The regular expressions, compiled once.
boost::regex const& walletClauseRegex() {
  static boost::regex const regex(kWalletClausePattern);
  return regex;
}

boost::regex const& passwordLiteralRegex() {
  static boost::regex const regex(kPasswordLiteralPattern,
                                  boost::regex::perl | boost::regex::icase | boost::regex::mod_s);
  return regex;
}

struct CopyPattern {
  char const* pattern;
  TovoInterface::CopyMode mode;
};

constexpr CopyPattern kCopyPatterns[] = {
    {R"(^(/\*.*\*/)?\s*copy\s.*stdin.*)", TovoInterface::COPY_IN},
    {R"(^\(\s*copy\s.*stdin.*)", TovoInterface::COPY_IN},
    {R"(^(/\*.*\*/)?\s*install\s.*file\s.*)", TovoInterface::COPY_IN},
    {R"(^\(\s*install\s.*file\s.*)", TovoInterface::COPY_IN},
    {R"(^(/\*.*\*/)?\s*copy\s.*stdout.*)", TovoInterface::COPY_OUT},
    {R"(^\(\s*copy\s.*stdout.*)", TovoInterface::COPY_OUT},
};
constexpr std::size_t kCopyPatternCount = sizeof kCopyPatterns / sizeof kCopyPatterns[0];

boost::regex const* copyRegexes() {
  static boost::regex const* const regexes = [] {
    auto* compiled = new boost::regex[kCopyPatternCount];
    for (std::size_t i = 0; i < kCopyPatternCount; ++i) {
      compiled[i].assign(kCopyPatterns[i].pattern, boost::regex::perl | boost::regex::icase | boost::regex::mod_s);
    }
    return compiled;
  }();
  return regexes;
}

}  // namespace

// ---- The remote call sequence ------------------------------------------------------------------------

// One method of the client service: its name (as the log lines give it), its call allocation and
// the stub's sender.
template <class Request, class Response>
struct TovoInterface::RpcMethod {
  using Call = net::Rpc<Request, Response>;
  char const* name;
  Ptr<Call> (ClientsRpcService::*allocate)() const;
  void (ClientsRpcService::*send)(Ptr<Call>);

  // Allocates the call, installs the request, logs the call line (unless callLine is null) and
  // sends the call synchronously; the outcome is in the returned call.
  Ptr<Call> invoke(ClientsRpcService& stub, Ptr<Request> request, TovoLogger const* logger, char const* operation,
                   bool logCallLine) const {
    Ptr<Call> call = (stub.*allocate)();
    call->requestIs(std::move(request));
    if (logger && logCallLine) logger->logMessage(TOVOLOG_INFO, __FILE__, operation, __LINE__, "Calling %s RPC", name);
    (stub.*send)(call);
    return call;
  }
};

#define TOVO_RPC_METHOD(method, Request, Response) \
  (RpcMethod<sovan::Request, sovan::Response>{#method, &ClientsRpcService::method##AllocateRpc, &ClientsRpcService::method})

template <class Request, class Response>
Ptr<Response const> TovoInterface::remoteCall(char const* operation, RpcMethod<Request, Response> const& method,
                                              Ptr<Request> request) {
  TovoLogger const* logger = tovoLogger_.ptr();
  if (logger) logger->logMessage(TOVOLOG_INFO, __FILE__, operation, __LINE__, "TovoInterface %s - begin", operation);
  if (sock_ < 0) return asResult<Response>(transportDisconnected(operation));
  terminateResultFetcherIfActive();
  auto call = method.invoke(*clientStub_, std::move(request), logger, operation, true);
  switch (outcomeOf(*call, socket_.ptr())) {
    case Outcome::Reply:
      if (Ptr<Response const> reply = call->response()) {
        if (logger) {
          logger->logMessage(TOVOLOG_INFO, __FILE__, operation, __LINE__, "%s RPC returned OK/App Error", method.name);
        }
        return reply;
      }
      // An answer without its message (dropped by the RPC client) is a failed call.
      break;
    case Outcome::Broken:
      if (logger) {
        logger->logMessage(TOVOLOG_ERROR, __FILE__, operation, __LINE__, "%s RPC returned Transport/Timeout error",
                           method.name);
      }
      return asResult<Response>(newErrorInfo(kConnectionBroken, kConnectionFailureState));
    case Outcome::Failed:
      break;
  }
  if (logger) {
    logger->logMessage(TOVOLOG_ERROR, __FILE__, operation, __LINE__, "%s RPC returned unknown error", method.name);
  }
  return asResult<Response>(failedCallError(*call, kInternalErrorState));
}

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
    socket_ = socket;
    disconnect();
    return newErrorInfo("Transport Error: Failed to setup SSL", kConnectionFailureState);
  }

  copyMsgUtil_ = CopyMsgUtil::newInstance(SyncConnection::getInstance(socket));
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

void TovoInterface::wipeStoredPassword() { wipeSecret(passwd_); }

// ---- Authentication ---------------------------------------------------------------------------------

void TovoInterface::parseClientReleaseRevNumbers() {
  std::atomic<int64>* const targets[] = {&CLIENT_RELEASE_NUMBER_MAJOR, &CLIENT_RELEASE_NUMBER_MINOR,
                                         &CLIENT_RELEASE_NUMBER_SUBMINOR};
  std::string_view release(kClientReleaseText);
  for (std::atomic<int64>* target : targets) {
    if (release.empty()) break;
    std::size_t const dot = release.find('.');
    std::string_view const group = release.substr(0, dot);
    int64 value = 0;
    auto const parsed = std::from_chars(group.data(), group.data() + group.size(), value);
    if (parsed.ec == std::errc()) target->store(value);
    release = dot == std::string_view::npos ? std::string_view() : release.substr(dot + 1);
  }
  std::string_view const revision(kClientRevisionText);
  int64 value = 0;
  if (std::from_chars(revision.data(), revision.data() + revision.size(), value).ec == std::errc()) {
    CLIENT_REV_NUMBER.store(value);
  }
}

void TovoInterface::initAuthMsg(Ptr<ClientsAuthMsg> authMsg) const {
  authMsg->tovoReleaseNumberMajorIs(static_cast<uint64>(CLIENT_RELEASE_NUMBER_MAJOR.load()));
  authMsg->tovoReleaseNumberMinorIs(static_cast<uint64>(CLIENT_RELEASE_NUMBER_MINOR.load()));
  authMsg->tovoReleaseNumberSubMinorIs(static_cast<uint64>(CLIENT_RELEASE_NUMBER_SUBMINOR.load()));
  authMsg->tovoReleaseRevNumberIs(static_cast<uint64>(CLIENT_REV_NUMBER.load()));
  sovan::FeatureBitVector::newInstance(nullptr)->pushLocalFeature(authMsg->tovoFeatureVectorMutable());
  authMsg->compressMessageIs(false);
}

bool TovoInterface::validateProtocolVersion(Ptr<ClientsAuthMsg const> authMsg, Ptr<ClientsAuthRet const> authRet) {
  VOREL_ASSERT_AT(authMsg != nullptr, "authMsg != NULL", __func__, __FILE__, __LINE__);
  VOREL_ASSERT_AT(authRet != nullptr, "authRet != NULL", __func__, __FILE__, __LINE__);
  if (!authRet->tovoProtocolVersionMajorExists() || !authRet->tovoProtocolVersionMinorExists()) return false;
  uint64 const major = authRet->tovoProtocolVersionMajor();
  uint64 const minor = authRet->tovoProtocolVersionMinor();
  if (major > authMsg->tovoProtocolVersionMajor()) return true;
  return major == authMsg->tovoProtocolVersionMajor() && minor >= authMsg->tovoProtocolVersionMinor();
}

void TovoInterface::initReleaseRevStrings(Ptr<ClientsAuthMsg const> authMsg, Ptr<ClientsAuthRet const> authRet) {
  if (authMsg) {
    tovoClientReleaseRev_ = decimal(authMsg->tovoReleaseNumberMajor()) + "." +
                            decimal(authMsg->tovoReleaseNumberMinor()) + "." +
                            decimal(authMsg->tovoReleaseNumberSubMinor()) + " rev:" +
                            decimal(authMsg->tovoReleaseRevNumber());
  }
  if (authRet) {
    tovoServerRelease_ = decimal(authRet->tovoReleaseNumberMajor()) + "." + decimal(authRet->tovoReleaseNumberMinor()) +
                         "." + decimal(authRet->tovoReleaseNumberSubMinor());
    tovoServerReleaseRev_ = tovoServerRelease_ + " rev:" + decimal(authRet->tovoReleaseRevNumber());
    serverType_ = authRet->serverType();
  }
}

sovan::FeatureBitVector::FeatureExists TovoInterface::isFeatureSupportedByBothEndpoints(
    sovan::FeatureBitVector::FeatureSet feature) const {
  if (!tovoClientFeatureBitVectorPtr_) return sovan::FeatureBitVector::FEATURE_UNKNOWN;
  return tovoClientFeatureBitVectorPtr_->isFeatureSupportedByBothEndpoints(feature);
}

Ptr<ClientsErrorInfo const> TovoInterface::authenticate(String const& dbName, String const& userName,
                                                        String const& passwd) {
  TOVO_LOG(tovoLogger_, TOVOLOG_INFO, "TovoInterface authenticate - begin");
  dbName_ = dbName;
  userName_ = userName;
  wipeStoredPassword();
  passwd_ = passwd;

  if (sock_ >= 0 && authenticated_) {
    TOVO_LOG(tovoLogger_, TOVOLOG_INFO, "TovoInterface authenticate - end. Already connected");
    return newSuccessInfo();
  }
  if (sock_ < 0) {
    transactionState_.store(XACT_STATE_UNKNOWN, std::memory_order_release);
    TOVO_LOG(tovoLogger_, TOVOLOG_DEBUG, "Establishing connection");
    Ptr<ClientsErrorInfo const> connected = connectToDataSource();
    if (isError(connected)) {
      TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "Failed to connect to data source");
      return connected;
    }
  }
  authenticated_ = false;

  Ptr<ClientsErrorInfo const> result;
  if (tokenAuthEnabled_) {
    result = authenticateWithToken(dbName, userName, passwd);
  } else if (ssoContext_) {
    result = authenticateSso(dbName);
  } else if (cvwalletutils::CvWalletUtils::isCvWalletPassword(passwd)) {
    bool resolved = false;
    std::string secret = cvwalletutils::CvWalletUtils::getRealPassword(passwd, &resolved);
    if (!resolved) return newErrorInfo(secret, kConnectionFailureState);
    // Copied, not moved: a moved-from short string keeps its bytes in place, unwiped.
    String password(secret);
    wipeSecret(secret);
    result = authenticatePasswd(dbName, userName, password);
    wipeSecret(password);
  } else {
    result = authenticatePasswd(dbName, userName, passwd);
  }
  authenticated_ = !isError(result);
  return result;
}

Ptr<ClientsErrorInfo const> TovoInterface::authenticatePasswd(String const& dbName, String const& userName,
                                                              String const& passwd) {
  TOVO_LOG(tovoLogger_, TOVOLOG_INFO, "TovoInterface authenticatePasswd - begin");
  TOVO_LOG(tovoLogger_, TOVOLOG_INFO, "Authenticating using passwd for user %s for database  %s ", userName.c_str(),
           dbName.c_str());
  return authenticateWithCredential("authenticatePasswd", dbName, userName, passwd, false);
}

Ptr<ClientsErrorInfo const> TovoInterface::authenticateWithToken(String const& dbName, String const& userName,
                                                                 String const& token) {
  TOVO_LOG(tovoLogger_, TOVOLOG_INFO, "TovoInterface authenticateWithToken - begin");
  TOVO_LOG(tovoLogger_, TOVOLOG_INFO, "Authenticating using token for user %s for database  %s ", userName.c_str(),
           dbName.c_str());
  return authenticateWithCredential("authenticateWithToken", dbName, userName, token, true);
}

Ptr<ClientsErrorInfo const> TovoInterface::authenticateWithCredential(char const* operation, String const& dbName,
                                                                      String const& userName,
                                                                      String const& credential, bool isToken) {
  TovoLogger const* logger = tovoLogger_.ptr();
  auto const method = TOVO_RPC_METHOD(authenticate, ClientsAuthMsg, ClientsAuthRet);
  if (sock_ < 0) return transportDisconnected(operation);
  // An authentication run again on a connected object talks on the connection: the prefetch
  // thread must be off it first, as for every other call.
  terminateResultFetcherIfActive();

  // One authenticate call and its outcome: the reply, or (in error) what to return instead.
  auto runCall = [&](Ptr<ClientsAuthMsg> request, bool secondLeg, Ptr<ClientsErrorInfo const>& error) {
    auto call = method.invoke(*clientStub_, std::move(request), logger, operation, true);
    RpcStatus const status = call->responseStatus();
    Ptr<ClientsAuthRet const> reply = call->response();
    switch (outcomeOf(*call, socket_.ptr())) {
      case Outcome::Reply:
        if (!reply) {
          // The RPC client drops an empty answer message: never a success.
          if (logger) logger->logMessage(TOVOLOG_ERROR, __FILE__, operation, __LINE__, "authenticate RPC returned App error");
          error = failedCallError(*call, kConnectionFailureState);
          return reply;
        }
        if (secondLeg) {
          if (logger) logger->logMessage(TOVOLOG_INFO, __FILE__, operation, __LINE__, "authenticate RPC returned OK/App Error");
        } else if (status == RpcStatus::Ok) {
          if (logger) logger->logMessage(TOVOLOG_INFO, __FILE__, operation, __LINE__, "authenticate RPC returned OK");
        } else {
          if (logger) logger->logMessage(TOVOLOG_ERROR, __FILE__, operation, __LINE__, "authenticate RPC returned App error");
        }
        if (status == RpcStatus::AppError && !isError(reply->errInfo())) {
          // A refusal whose answer carries no error state is still a refusal.
          error = failedCallError(*call, kConnectionFailureState);
        } else if (status == RpcStatus::AppError || secondLeg) {
          error = reply->errInfo() ? reply->errInfo() : Ptr<ClientsErrorInfo const>(ClientsErrorInfo::newInstance());
        }
        return reply;
      case Outcome::Broken:
        if (logger) {
          logger->logMessage(TOVOLOG_ERROR, __FILE__, operation, __LINE__, "authenticate RPC returned Transport/Timeout error");
        }
        error = newErrorInfo(kConnectionBroken, kConnectionFailureState);
        return Ptr<ClientsAuthRet const>();
      case Outcome::Failed:
        break;
    }
    if (logger) logger->logMessage(TOVOLOG_ERROR, __FILE__, operation, __LINE__, "authenticate RPC returned unknown error");
    error = failedCallError(*call, kInternalErrorState);
    return Ptr<ClientsAuthRet const>();
  };

  // First leg: who, for which database, with which release and features.
  Ptr<ClientsAuthMsg> first = ClientsAuthMsg::newInstance();
  first->reset();
  initAuthMsg(first);
  Ptr<sovan::ClientsUserInfo> userInfo = sovan::ClientsUserInfo::newInstance();
  userInfo->reset();
  userInfo->userNameIs(userName);
  userInfo->dbNameIs(dbName);
  Ptr<sovan::ClientsAuthData> authData = sovan::ClientsAuthData::newInstance();
  authData->reset();
  authData->userInfoMutable()->cloneFrom(userInfo);
  first->authDataMutable()->cloneFrom(authData);
  if (isToken) first->authMsgTypeIs(sovan::CRED_TOKEN);

  Ptr<ClientsErrorInfo const> error;
  Ptr<ClientsAuthRet const> reply = runCall(first, false, error);
  if (error) return error;

  if (!validateProtocolVersion(first, reply)) {
    if (logger) logger->logMessage(TOVOLOG_ERROR, __FILE__, operation, __LINE__, "Tovo Protocol Version Mismatch");
    return newErrorInfo(kVersionMismatch, kConnectionFailureState);
  }
  tovoClientFeatureBitVectorPtr_ = sovan::FeatureBitVector::newInstance(reply->tovoFeatureVector());
  initReleaseRevStrings(first, reply);

  bool const asked = isToken ? reply->expectedAuthType() == sovan::CRED_TOKEN
                             : reply->expectedAuthType() == sovan::CRED_PASSWD || reply->gssMixedMode();
  if (!asked) {
    String const text = String(isToken ? "Server does not support Auth token based authentication:"
                                       : "Server does not support password based authentication:") +
                        " Username: " + userName + " Database: " + dbName;
    if (logger) logger->logMessage(TOVOLOG_ERROR, __FILE__, operation, __LINE__, "%s", text.c_str());
    return newErrorInfo(text, kConnectionFailureState);
  }

  // Second leg: the credential alone.
  Ptr<ClientsAuthMsg> second = ClientsAuthMsg::newInstance();
  second->reset();
  second->authDataMutable()->auxAuthInfoIs(credential);
  second->authMsgTypeIs(isToken ? sovan::CRED_TOKEN : sovan::CRED_PASSWD);
  runCall(second, true, error);
  return error;
}

Ptr<ClientsErrorInfo const> TovoInterface::authenticateSso(String const& dbName) {
  (void)dbName;
  TOVO_LOG(tovoLogger_, TOVOLOG_INFO, "TovoInterface authenticateSso - begin");
  static constexpr char kSsoUnavailable[] = "Single sign on authentication is not available in this build";
  TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "%s", kSsoUnavailable);
  return newErrorInfo(kSsoUnavailable, kConnectionFailureState);
}

// ---- Catalog and metadata calls ----------------------------------------------------------------------

namespace {

// The requests that several catalog calls share: a relation, and a column of a relation.
Ptr<sovan::ClientsRelationMsg> relationRequest(String const& catalogName, String const& schemaName,
                                               String const& relationName) {
  auto request = sovan::ClientsRelationMsg::newInstance();
  request->reset();
  request->catalogNameIs(catalogName);
  request->schemaNameIs(schemaName);
  request->relationNameIs(relationName);
  return request;
}

Ptr<sovan::ClientsColumnMsg> columnRequest(String const& catalogName, String const& schemaName,
                                           String const& relationName, String const& columnName) {
  auto request = sovan::ClientsColumnMsg::newInstance();
  request->reset();
  request->catalogNameIs(catalogName);
  request->schemaNameIs(schemaName);
  request->relationNameIs(relationName);
  request->columnNameIs(columnName);
  return request;
}

}  // namespace

Ptr<ClientsErrorInfo const> TovoInterface::catalogs(String const& catalogName) {
  auto request = sovan::ClientsCatalogMsg::newInstance();
  request->reset();
  request->catalogNameIs(catalogName);
  return remoteCall("catalogs", TOVO_RPC_METHOD(catalogs, ClientsCatalogMsg, ClientsErrorInfo), request);
}

Ptr<ClientsErrorInfo const> TovoInterface::schemas(String const& catalogName, String const& schemaName) {
  auto request = sovan::ClientsSchemaMsg::newInstance();
  request->reset();
  request->catalogNameIs(catalogName);
  request->schemaNameIs(schemaName);
  return remoteCall("schemas", TOVO_RPC_METHOD(schemas, ClientsSchemaMsg, ClientsErrorInfo), request);
}

Ptr<ClientsErrorInfo const> TovoInterface::relations(String const& catalogName, String const& schemaName,
                                                     String const& relationName,
                                                     Ptr<Vector<sovan::ClientsRelationMsg::RelationType> const> types) {
  auto request = relationRequest(catalogName, schemaName, relationName);
  if (types) {
    for (auto type : *types) request->typesMutable()->push_back(type);
  }
  return remoteCall("relations", TOVO_RPC_METHOD(relations, ClientsRelationMsg, ClientsErrorInfo), request);
}

Ptr<ClientsErrorInfo const> TovoInterface::relationPrivileges(String const& catalogName, String const& schemaName,
                                                              String const& relationName) {
  auto request = relationRequest(catalogName, schemaName, relationName);
  return remoteCall("relationPrivileges", TOVO_RPC_METHOD(relationPrivileges, ClientsRelationMsg, ClientsErrorInfo),
                    request);
}

Ptr<ClientsErrorInfo const> TovoInterface::columns(String const& catalogName, String const& schemaName,
                                                   String const& relationName, String const& columnName) {
  auto request = columnRequest(catalogName, schemaName, relationName, columnName);
  return remoteCall("columns", TOVO_RPC_METHOD(columns, ClientsColumnMsg, ClientsErrorInfo), request);
}

Ptr<ClientsErrorInfo const> TovoInterface::columnPrivileges(String const& catalogName, String const& schemaName,
                                                            String const& relationName, String const& columnName) {
  auto request = columnRequest(catalogName, schemaName, relationName, columnName);
  return remoteCall("columnPrivileges", TOVO_RPC_METHOD(columnPrivileges, ClientsColumnMsg, ClientsErrorInfo),
                    request);
}

Ptr<ClientsErrorInfo const> TovoInterface::primaryKeys(String const& catalogName, String const& schemaName,
                                                       String const& relationName, String const& pkName) {
  auto request = sovan::ClientsConstraintMsg::newInstance();
  request->reset();
  request->catalogNameIs(catalogName);
  request->schemaNameIs(schemaName);
  request->relationNameIs(relationName);
  request->constraintNameIs(pkName);
  request->constraintTypesMutable()->push_back(sovan::ClientsConstraintMsg::PRIMARY_KEYS);
  return remoteCall("primaryKeys", TOVO_RPC_METHOD(constraints, ClientsConstraintMsg, ClientsErrorInfo), request);
}

Ptr<ClientsErrorInfo const> TovoInterface::indexes(String const& catalogName, String const& schemaName,
                                                   String const& relationName) {
  auto request = sovan::ClientsIndexMsg::newInstance();
  request->reset();
  request->catalogNameIs(catalogName);
  request->schemaNameIs(schemaName);
  request->relationNameIs(relationName);
  return remoteCall("indexes", TOVO_RPC_METHOD(indexes, ClientsIndexMsg, ClientsErrorInfo), request);
}

Ptr<ClientsErrorInfo const> TovoInterface::procedures(String const& catalogName, String const& schemaName,
                                                      String const& procName) {
  auto request = sovan::ClientsProcedureMsg::newInstance();
  request->reset();
  request->catalogNameIs(catalogName);
  request->schemaNameIs(schemaName);
  request->procedureNameIs(procName);
  return remoteCall("procedures", TOVO_RPC_METHOD(procedures, ClientsProcedureMsg, ClientsErrorInfo), request);
}

Ptr<ClientsErrorInfo const> TovoInterface::procedureColumns(String const& catalogName, String const& schemaName,
                                                            String const& procName, String const& procColumnName) {
  auto request = sovan::ClientsProcedureColumnMsg::newInstance();
  request->reset();
  request->catalogNameIs(catalogName);
  request->schemaNameIs(schemaName);
  request->procedureNameIs(procName);
  request->procedureColumnIs(procColumnName);
  return remoteCall("procedureColumns", TOVO_RPC_METHOD(procedureColumns, ClientsProcedureColumnMsg, ClientsErrorInfo),
                    request);
}

Ptr<ClientsErrorInfo const> TovoInterface::tableTypes() {
  auto request = sovan::ClientsVoidMsg::newInstance();
  request->reset();
  return remoteCall("tableTypes", TOVO_RPC_METHOD(relationTypes, ClientsVoidMsg, ClientsErrorInfo), request);
}

Ptr<ClientsErrorInfo const> TovoInterface::dataTypes() {
  auto request = sovan::ClientsDataTypeMsg::newInstance();
  request->reset();
  return remoteCall("dataTypes", TOVO_RPC_METHOD(dataTypes, ClientsDataTypeMsg, ClientsErrorInfo), request);
}

Ptr<ClientsErrorInfo const> TovoInterface::nodeInfo() {
  auto request = sovan::ClientsNodeInfoMsg::newInstance();
  request->reset();
  return remoteCall("nodeInfo", TOVO_RPC_METHOD(nodeInfo, ClientsNodeInfoMsg, ClientsErrorInfo), request);
}

Ptr<ClientsErrorInfo const> TovoInterface::connectionAttributes(Ptr<sovan::ClientsConnectionAttrMsg> connAttrs) {
  return remoteCall("connectionAttributes",
                    TOVO_RPC_METHOD(connectionAttrs, ClientsConnectionAttrMsg, ClientsErrorInfo), connAttrs);
}

Ptr<ClientsSystemInfo const> TovoInterface::systemInfo() {
  auto request = sovan::ClientsVoidMsg::newInstance();
  request->reset();
  return remoteCall("systemInfo", TOVO_RPC_METHOD(systemInfo, ClientsVoidMsg, ClientsSystemInfo), request);
}

Ptr<ClientsDescribeParams const> TovoInterface::describeParams(String const& planName) {
  auto request = sovan::ClientsPlanMsg::newInstance();
  request->reset();
  request->planNameIs(planName);
  return remoteCall("describeParams", TOVO_RPC_METHOD(describeParameters, ClientsPlanMsg, ClientsDescribeParams),
                    request);
}

Ptr<ClientsSovanStatementInfo const> TovoInterface::currentStatementInfo() {
  auto request = sovan::ClientsVoidMsg::newInstance();
  request->reset();
  return remoteCall("currentStatementInfo",
                    TOVO_RPC_METHOD(statementInfo, ClientsVoidMsg, ClientsSovanStatementInfo), request);
}

Ptr<ClientsErrorInfo const> TovoInterface::discardFetchResults() {
  auto request = sovan::ClientsVoidMsg::newInstance();
  request->reset();
  return remoteCall("discardFetchResults", TOVO_RPC_METHOD(discardFetchResults, ClientsVoidMsg, ClientsErrorInfo),
                    request);
}

// ---- Execute, prepare, describe -------------------------------------------------------------------

String TovoInterface::maskedStatementText(String const& statement) {
  try {
    return String(boost::regex_replace(static_cast<std::string const&>(statement), passwordLiteralRegex(),
                                       kPasswordLiteralMask, boost::format_perl));
  } catch (std::exception const&) {
    // A text the matcher cannot handle is not shown at all rather than shown unmasked.
    return String(kStatementNotShown);
  }
}

TovoInterface::CopyMode TovoInterface::isCopyStatement(String statement) {
  static constexpr char kWhiteSpace[] = " \t\n\v\f\r";
  std::size_t const first = statement.find_first_not_of(kWhiteSpace);
  if (first == std::string::npos) return COPY_NONE;
  std::size_t const last = statement.find_last_not_of(kWhiteSpace);
  char const* begin = statement.c_str() + first;
  char const* end = statement.c_str() + last + 1;
  // Up to the first zero byte.
  if (void const* zero = std::memchr(begin, '\0', static_cast<std::size_t>(end - begin))) {
    end = static_cast<char const*>(zero);
  }
  boost::regex const* regexes = copyRegexes();
  for (std::size_t i = 0; i < kCopyPatternCount; ++i) {
    if (boost::regex_match(begin, end, regexes[i])) return kCopyPatterns[i].mode;
  }
  return COPY_NONE;
}

bool TovoInterface::substituteWalletPasswords(String& text, Ptr<ClientsErrorInfo const>& error) const {
  if (text.empty()) return true;
  if (!boost::regex_search(text.begin(), text.end(), walletClauseRegex())) return true;
  bool resolved = false;
  std::string substituted = cvwalletutils::CvWalletUtils::replaceCvWalletPwdInQuery(text, &resolved);
  if (!resolved) {
    error = newErrorInfo(substituted, kWalletErrorState, kWalletErrorSeverity, "");
    return false;
  }
  wipeSecret(text);
  text.assign(substituted);
  wipeSecret(substituted);
  return true;
}

Ptr<ClientsErrorInfo const> TovoInterface::execute(String const& statement, Ptr<Vector<String> const> params) {
  TOVO_LOG(tovoLogger_, TOVOLOG_INFO, "TovoInterface execute - begin");
  if (sock_ < 0) return transportDisconnected("execute");
  if (tovoLogger_) {
    String const shown = maskedStatementText(statement);
    TOVO_LOG(tovoLogger_, TOVOLOG_DEBUG, "Executing statement: %s", shown.c_str());
  }
  terminateResultFetcherIfActive();

  String text = statement;
  CopyMode mode = COPY_NONE;
  try {
    Ptr<ClientsErrorInfo const> walletError;
    if (!substituteWalletPasswords(text, walletError)) return walletError;
    if (!params) mode = isCopyStatement(text);
  } catch (std::exception const& e) {
    // The matcher gave up (complexity limit) or ran out of memory.
    wipeSecret(text);
    return newErrorInfo(e.what(), kInternalErrorState);
  }

  auto request = sovan::ClientsExecMsg::newInstance();
  request->reset();
  request->statementIs(text);
  if (params) {
    request->typeIs(sovan::ClientsExecMsg::PlanName);
    for (String const& param : *params) request->paramsMutable()->push_back(param);
  }
  auto const method = TOVO_RPC_METHOD(execute, ClientsExecMsg, ClientsErrorInfo);
  auto call = method.invoke(*clientStub_, request, tovoLogger_.ptr(), "execute", true);
  request = nullptr;

  RpcStatus const status = call->responseStatus();
  Ptr<ClientsErrorInfo const> reply = call->response();
  Ptr<ClientsErrorInfo const> result;
  switch (outcomeOf(*call, socket_.ptr())) {
    case Outcome::Reply:
      if (!reply) {
        TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "execute RPC returned unknown error");
        result = failedCallError(*call, kInternalErrorState);
        break;
      }
      if (status == RpcStatus::Ok) {
        TOVO_LOG(tovoLogger_, TOVOLOG_INFO, "execute RPC returned OK");
        if (mode == COPY_NONE) {
          auto recorded = copyStatements_->find(text);
          if (recorded != copyStatements_->end()) mode = recorded->second;
        }
        if (mode != COPY_NONE) {
          try {
            bool const accepted =
                mode == COPY_IN ? copyMsgUtil_->recvCopyInResponse() : copyMsgUtil_->recvCopyOutResponse();
            if (!accepted) {
              result = newErrorInfo(kCopyStatementError, kInternalErrorState);
              break;
            }
          } catch (NetworkException const& e) {
            TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "Network exception");
            result = newErrorInfo(e.message(), kConnectionFailureState);
            break;
          } catch (LogicException const& e) {
            TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "Logic exception");
            result = newErrorInfo(e.message(), kInternalErrorState);
            break;
          } catch (TovoCopyException const& e) {
            TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "Tovo Copy exception");
            result = newErrorInfo(e.message(), kInternalErrorState);
            break;
          } catch (Exception const& e) {
            TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "Tovo Copy exception");
            result = newErrorInfo(e.message(), kInternalErrorState);
            break;
          }
        }
      }
      TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "execute RPC returned OK/App error");
      result = reply;
      break;
    case Outcome::Broken:
      TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "execute RPC returned Transport/Timeout error");
      result = newErrorInfo(kConnectionBroken, kConnectionFailureState);
      break;
    case Outcome::Failed:
      TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "execute RPC returned unknown error");
      result = failedCallError(*call, kInternalErrorState);
      break;
  }
  wipeSecret(text);
  return result;
}

Ptr<ClientsErrorInfo const> TovoInterface::prepare(String const& planName, String const& statement) {
  TOVO_LOG(tovoLogger_, TOVOLOG_INFO, "TovoInterface prepare - begin");
  if (sock_ < 0) return transportDisconnected("prepare");
  terminateResultFetcherIfActive();

  String text = statement;
  CopyMode mode = COPY_NONE;
  try {
    Ptr<ClientsErrorInfo const> walletError;
    if (!substituteWalletPasswords(text, walletError)) return walletError;
    mode = isCopyStatement(text);
  } catch (std::exception const& e) {
    wipeSecret(text);
    return newErrorInfo(e.what(), kInternalErrorState);
  }

  auto request = sovan::ClientsPrepareMsg::newInstance();
  request->reset();
  request->statementIs(text);
  request->planNameIs(planName);
  wipeSecret(text);
  auto const method = TOVO_RPC_METHOD(prepare, ClientsPrepareMsg, ClientsErrorInfo);
  auto call = method.invoke(*clientStub_, request, tovoLogger_.ptr(), "prepare", true);
  request = nullptr;

  RpcStatus const status = call->responseStatus();
  Ptr<ClientsErrorInfo const> reply = call->response();
  switch (outcomeOf(*call, socket_.ptr())) {
    case Outcome::Reply:
      if (!reply) break;
      if (status == RpcStatus::Ok) {
        TOVO_LOG(tovoLogger_, TOVOLOG_INFO, "prepare RPC returned OK");
        // A plan name prepared again names the new statement: its COPY kind is recorded anew.
        auto recorded = copyStatements_->find(planName);
        if (recorded != copyStatements_->end()) {
          recorded->second = mode;
        } else {
          copyStatements_->emplace(planName, mode);
        }
      } else {
        TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "prepare RPC returned App error");
      }
      return reply;
    case Outcome::Broken:
      TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "prepare RPC returned Transport/Timeout error");
      return newErrorInfo(kConnectionBroken, kConnectionFailureState);
    case Outcome::Failed:
      break;
  }
  TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "prepare RPC returned unknown error");
  return failedCallError(*call, kInternalErrorState);
}

FetchReturn TovoInterface::describe(String const& statement, bool isPlan) {
  TOVO_LOG(tovoLogger_, TOVOLOG_INFO, "TovoInterface describe - begin");
  if (sock_ < 0) return newFetchRetFromError(transportDisconnected("describe"));
  terminateResultFetcherIfActive();

  auto request = sovan::ClientsExecMsg::newInstance();
  request->reset();
  request->statementIs(statement);
  if (isPlan) request->typeIs(sovan::ClientsExecMsg::PlanName);
  request->execModeIs(sovan::ClientsExecMsg::MetadataOnly);
  if (tovoLogger_) {
    String const shown = maskedStatementText(statement);
    TOVO_LOG(tovoLogger_, TOVOLOG_INFO, "Calling execute RPC. Statement : %s", shown.c_str());
  }
  auto const method = TOVO_RPC_METHOD(execute, ClientsExecMsg, ClientsErrorInfo);
  auto call = method.invoke(*clientStub_, request, tovoLogger_.ptr(), "describe", false);

  RpcStatus const status = call->responseStatus();
  Ptr<ClientsErrorInfo const> reply = call->response();
  switch (outcomeOf(*call, socket_.ptr())) {
    case Outcome::Reply:
      if (!reply) break;
      if (status == RpcStatus::Ok) {
        TOVO_LOG(tovoLogger_, TOVOLOG_INFO, "execute RPC returned OK");
        return fetch(1);
      }
      TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "execute RPC returned App error");
      return newFetchRetFromError(reply);
    case Outcome::Broken:
      TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "execute RPC returned Transport/Timeout error");
      return newFetchRetFromError(newErrorInfo(kConnectionBroken, kConnectionFailureState));
    case Outcome::Failed:
      break;
  }
  TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "execute RPC returned unknown error");
  return newFetchRetFromError(failedCallError(*call, kInternalErrorState));
}

// ---- Fetch and transaction state --------------------------------------------------------------------

void TovoInterface::followCommandStatus(String const& commandStatus) {
  if (commandStatus.empty()) return;
  static constexpr char kBegin[] = "BEGIN";
  static constexpr char kEnd[] = "END";
  static constexpr char kAbort[] = "ABORT";
  if (commandStatus == kBegin) {
    TransactionState expected = XACT_STATE_IDLE;
    transactionState_.compare_exchange_strong(expected, XACT_STATE_INTRANS, std::memory_order_acq_rel);
  } else if (commandStatus == kEnd || commandStatus == kAbort) {
    TransactionState expected = XACT_STATE_INTRANS;
    transactionState_.compare_exchange_strong(expected, XACT_STATE_IDLE, std::memory_order_acq_rel);
  }
}

FetchReturn TovoInterface::fetchImpl(uint32 numrows) {
  TOVO_LOG(tovoLogger_, TOVOLOG_DEBUG, "Fetching upto %u rows", numrows);
  if (sock_ < 0) return newFetchRetFromError(transportDisconnected("fetchImpl"));

  auto request = sovan::ClientsFetchMsg::newInstance();
  request->reset();
  request->rowsIs(numrows);
  auto const method = TOVO_RPC_METHOD(fetch, ClientsFetchMsg, ClientsFetchRet);
  auto call = method.invoke(*clientStub_, request, tovoLogger_.ptr(), "fetchImpl", true);

  switch (outcomeOf(*call, socket_.ptr())) {
    case Outcome::Reply:
      TOVO_LOG(tovoLogger_, TOVOLOG_INFO, "fetch RPC returned OK/App Error");
      break;
    case Outcome::Broken:
      TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "fetch RPC returned Transport/Timeout error");
      return newFetchRetFromError(newErrorInfo(kConnectionBroken, kConnectionFailureState));
    case Outcome::Failed:
      TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "fetch RPC returned unknown error");
      return newFetchRetFromError(failedCallError(*call, kInternalErrorState));
  }

  Ptr<ClientsFetchRet> answer = call->response();
  if (!answer) {
    // The RPC client drops an empty answer message of a failed call: an error answer, so that
    // nothing downstream reads a missing answer.
    return newFetchRetFromError(failedCallError(*call, kInternalErrorState));
  }
  followCommandStatus(answer->commandStatus());
  // The prefetch thread receives these and the caller's thread releases them.
  answer->makePtrRefcountThreadSafe();
  Ptr<IOBuffer> payload = call->responsePayload();
  if (payload) payload->makePtrRefcountThreadSafe();
  TOVO_LOG(tovoLogger_, TOVOLOG_DEBUG, "Fetch done");
  return FetchReturn(answer, payload);
}

FetchReturn TovoInterface::fetch(uint32 numrows) {
  TOVO_LOG(tovoLogger_, TOVOLOG_INFO, "TovoInterface fetch - begin");
  // A synchronous fetch must not talk while the prefetch thread does: stop it first.
  terminateResultFetcherIfActive();
  return fetchImpl(numrows);
}

FetchReturn TovoInterface::threadedFetch(uint32 numrows) {
  TOVO_LOG(tovoLogger_, TOVOLOG_DEBUG, "TovoInterface threadedFetch - begin");
  if (numrows >= kPrefetchThresholdRows && !resultFetcher_) {
    resultFetcher_ = ResultFetcher::newInstance(
        ResultFetcher::FetchFunction([this](uint32 rows) { return fetchImpl(rows); }), numrows, interruptable_);
    resultFetcher_->start();
  }
  if (!resultFetcher_) return fetchImpl(numrows);

  FetchReturn batch = resultFetcher_->nextResult();
  Ptr<ClientsFetchRet const> const& answer = batch.fetchRet_;
  if (!answer || answer->endOfData() || (answer->errInfoExists() && isError(answer->errInfo()))) {
    terminateResultFetcherIfActive();
  }
  return batch;
}

void TovoInterface::terminateResultFetcherIfActive() { stopResultFetcher(true); }

void TovoInterface::stopResultFetcher(bool logIt) {
  if (!resultFetcher_) return;
  if (logIt && tovoLogger_) {
    tovoLogger_->logMessage(TOVOLOG_WARNING, __FILE__, "terminateResultFetcherIfActive", __LINE__,
                            "Terminating result fetcher");
  }
  resultFetcher_->stop();
  resultFetcher_ = nullptr;
}

void TovoInterface::cancelQuery() {
  TOVO_LOG(tovoLogger_, TOVOLOG_INFO, "TovoInterface cancelQuery - begin");
  terminateResultFetcherIfActive();
}

}  // namespace vorel::tovo
