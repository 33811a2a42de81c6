/*
 * Runs TLS over a connection's Socket through OpenSSL, for either end. newInstance picks the
 * client or server context, whose constructor loads certificates and trust settings into an
 * SSL_CTX and then makes the SSL handle on top of a BIO that forwards to the Socket. The caller
 * repeats connect or accept while it gives OP_NEED_RETRY; the outcome is kept in hsStatus_, which
 * read and write consult before they touch the handle. Closing the Socket, a failed setup check
 * and the destructor all lead to shutdownAndFree, after which reads and writes fail.
 */
#include "net/ssl_context.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <climits>

#include "base/assert.h"
#include "base/exception.h"
#include "platform/socket_ops.h"

namespace vorel::net {

// policyFromFlags reads this flag when it builds a Policy, so a later change reaches only policies
// built from the flags afterwards.
bool FLAG_disallowPeerWithoutCertificates = false;
// A self-signed peer is not authenticated: accepted only when a connection asks for it.
bool FLAG_allowSelfSignedPeer = false;
int32 FLAG_sslFileType = SSL_FILETYPE_PEM;
String FLAG_trustedCAFileName;
String FLAG_trustedCAPath;
String FLAG_sslCertificatePath;
String FLAG_sslPrivateKeyPath;

namespace {

char const kSelfSignedWarning[] =
    "WARNING: the peer's certificate is self-signed and was accepted as configured: the peer is not authenticated";
char const kNoPeerCertificate[] = "the peer presented no certificate";
char const kPlaintextReadsWarning[] =
    "WARNING: answers are read without TLS and travel unprotected; TLS is limited to version 1.2";

// The BIO under every context: all I/O goes through the connection's Socket, so sends carry
// MSG_NOSIGNAL, bytes held back on the Socket are read first and a closed Socket is never
// touched.
int socketBioWrite(BIO* bio, char const* data, int len) {
  auto* socket = static_cast<platform::Socket*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  ssize_t n = socket->send(data, static_cast<size_t>(len));
  // The retry flag makes SSL_get_error answer SSL_ERROR_WANT_WRITE for a full send buffer, which
  // sslOperationStatus turns into OP_NEED_RETRY.
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

int socketBioRead(BIO* bio, char* buf, int len) {
  auto* socket = static_cast<platform::Socket*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  ssize_t n = socket->recv(buf, static_cast<size_t>(len));
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(bio);
  // The peer's end of stream is reported as such (BIO_CTRL_EOF): otherwise OpenSSL classifies it
  // by whatever errno an earlier call left, and a stale EINTR or EAGAIN would make every reader
  // retry forever.
  if (n == 0 && len > 0) BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
  return static_cast<int>(n);
}

int socketBioPuts(BIO* bio, char const* text) { return socketBioWrite(bio, text, static_cast<int>(strlen(text))); }

// OpenSSL flushes the BIO during a handshake and takes a result of 0 as failure, so BIO_CTRL_FLUSH
// answers 1 although nothing is buffered here. Commands not listed get 0, as unsupported.
long socketBioCtrl(BIO* bio, int cmd, long, void*) {
  switch (cmd) {
    case BIO_CTRL_FLUSH:
    case BIO_CTRL_DUP:
      return 1;
    case BIO_CTRL_EOF:
      return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
    default:
      return 0;
  }
}

BIO_METHOD* socketBioMethod() {
  // The initialiser runs once even when first calls coincide, so the contexts share one method
  // table. If BIO_meth_new fails, the null is kept and later makeHandle calls fail their check.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vorel socket");
    if (m) {
      BIO_meth_set_write(m, socketBioWrite);
      BIO_meth_set_read(m, socketBioRead);
      BIO_meth_set_puts(m, socketBioPuts);
      BIO_meth_set_ctrl(m, socketBioCtrl);
    }
    return m;
  }();
  return method;
}

// The index of the context pointer in the SSL handle's extra data.
int contextIndex() {
  static int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Peer verification: a self-signed peer certificate (and only that error) is let through when the
// policy allows it; the rest of the checks (host name among them) still run.
int verifyCallback(int preverifyOk, X509_STORE_CTX* storeCtx) {
  if (preverifyOk) return 1;
  // OpenSSL passes only the store context, so the SslContext is found by way of the SSL handle,
  // where makeHandle stored it under contextIndex.
  SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(storeCtx, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* context = ssl ? static_cast<SslContext*>(SSL_get_ex_data(ssl, contextIndex())) : nullptr;
  // Returning 1 lets the handshake go on but does not erase the error: SSL_get_verify_result still
  // reports it, and judgeVerifyResult relies on that.
  if (context && context->policy().allowSelfSignedPeer &&
      X509_STORE_CTX_get_error(storeCtx) == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT) {
    return 1;
  }
  return 0;
}

String opensslErrors() {
  String text;
  unsigned long e;
  // ERR_get_error removes the entry it returns, so the loop empties this thread's error queue,
  // oldest entry first.
  while ((e = ERR_get_error()) != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  }
  return text;
}

// The library has no passphrase setting: a protected key is refused instead of OpenSSL asking
// for its passphrase on the host process's terminal and waiting for an answer.
int noPassphrase(char*, int, int, void*) { return 0; }

bool isIpv4Literal(String const& host) {
  if (host.empty()) return false;
  for (char c : host)
    if (!((c >= '0' && c <= '9') || c == '.')) return false;
  return true;
}

// The client end. Settings on sslCtx_ come before makeHandle because SSL_new copies them into the
// handle; the expected host is set on the handle itself and so comes after.
class SslClientContext : public SslContext {
 public:
  SslClientContext(Ptr<platform::Socket> socket, String const& certFile, String const& pKeyFile, int type,
                   Policy const& policy)
      : SslContext(socket, policy) {
    OPENSSL_init_ssl(0, nullptr);
    sslInterfaces_ = TLS_client_method();
    check(sslInterfaces_ != nullptr, "NULL != sslInterfaces_");
    sslCtx_ = SSL_CTX_new(sslInterfaces_);
    check(sslCtx_ != nullptr, "NULL != sslCtx_");
    check(SSL_CTX_set_min_proto_version(sslCtx_, TLS1_2_VERSION) == 1, "SSL_CTX_set_min_proto_version");
    if (policy_.maxTls12) {
      check(SSL_CTX_set_max_proto_version(sslCtx_, TLS1_2_VERSION) == 1, "SSL_CTX_set_max_proto_version");
      warn(String(kPlaintextReadsWarning));
    }
    // A client certificate is optional, but one given without its key file fails the construction.
    if (!certFile.empty()) {
      check(!pKeyFile.empty(), "\"\" != pKeyFile");
      certAndPrivateKey(certFile, pKeyFile, type);
    }
    trustedCALocations();
    SSL_CTX_set_verify(sslCtx_, SSL_VERIFY_PEER, verifyCallback);
    makeHandle();
    // The server must be the one asked for: its certificate has to carry the name (or address).
    String host = policy_.serverHostName;
    if (host.empty()) {
      platform::Ipv4SocketAddress peer;
      check(socket_->peerAddress(peer) == 0, "getpeername");
      host = platform::inetNtoa(peer.addressNet);
    }
    // An address is compared with the certificate's IP entries, a name with its DNS names. Only a
    // name is sent as server name indication, which does not allow literal addresses.
    if (isIpv4Literal(host)) {
      X509_VERIFY_PARAM* param = SSL_get0_param(sslHandle_);
      check(X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1, "X509_VERIFY_PARAM_set1_ip_asc");
    } else {
      check(SSL_set1_host(sslHandle_, host.c_str()) == 1, "SSL_set1_host");
      check(SSL_set_tlsext_host_name(sslHandle_, host.c_str()) == 1, "SSL_set_tlsext_host_name");
    }
  }

  SslStatus connect() override {
    // A repeated call after OP_NEED_RETRY passes, since the state is HS_PENDING then; a finished
    // handshake must not be started again.
    VOREL_ASSERT(hsStatus_ <= HS_PENDING);
    // SSL_get_error also looks at the thread's error queue, so an entry left by an earlier call
    // could turn a plain retry into a failure.
    ERR_clear_error();
    return handshakeStepResult(SSL_connect(sslHandle_), true);
  }
};

// The server end. It cannot do without a certificate and key, and it asks the peer for a
// certificate only under disallowPeerWithoutCertificates; otherwise a client without one is
// accepted and the state becomes HS_NOCERT.
class SslServerContext : public SslContext {
 public:
  SslServerContext(Ptr<platform::Socket> socket, String const& certFile, String const& pKeyFile, int type,
                   Policy const& policy)
      : SslContext(socket, policy) {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr);
    sslInterfaces_ = TLS_server_method();
    check(sslInterfaces_ != nullptr, "NULL != sslInterfaces_");
    sslCtx_ = SSL_CTX_new(sslInterfaces_);
    check(sslCtx_ != nullptr, "NULL != sslCtx_");
    check(SSL_CTX_set_min_proto_version(sslCtx_, TLS1_2_VERSION) == 1, "SSL_CTX_set_min_proto_version");
    if (policy_.maxTls12) {
      check(SSL_CTX_set_max_proto_version(sslCtx_, TLS1_2_VERSION) == 1, "SSL_CTX_set_max_proto_version");
    }
    trustedCALocations();
    check(!certFile.empty(), "\"\" != certFile");
    check(!pKeyFile.empty(), "\"\" != pKeyFile");
    certAndPrivateKey(certFile, pKeyFile, type);
    makeHandle();
    // Set on the handle, because SSL_new has already copied the context's verify mode.
    if (policy_.disallowPeerWithoutCertificates) {
      SSL_set_verify(sslHandle_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, verifyCallback);
    }
  }

  SslStatus accept() override {
    VOREL_ASSERT(hsStatus_ <= HS_PENDING);
    ERR_clear_error();
    return handshakeStepResult(SSL_accept(sslHandle_), policy_.disallowPeerWithoutCertificates);
  }
};

}  // namespace

SslContext::Policy SslContext::policyFromFlags() {
  Policy policy;
  policy.disallowPeerWithoutCertificates = FLAG_disallowPeerWithoutCertificates;
  policy.allowSelfSignedPeer = FLAG_allowSelfSignedPeer;
  policy.trustedCAFileName = FLAG_trustedCAFileName;
  policy.trustedCAPath = FLAG_trustedCAPath;
  return policy;
}

std::mutex& SslContext::setupMutex() {
  // Made on the first call, so it exists even for a caller that runs during static initialisation.
  static std::mutex mutex;
  return mutex;
}

Ptr<SslContext> SslContext::newInstance(Ptr<platform::Socket> socket, int mode, String const& certFileLoc,
                                        String const& pvtKeyFile, int type, Policy const& policy) {
  if (!socket || socket->isClosed()) throw IoException(String("SSL_set_fd(sslHandle_, sock) == 1"));
  if (mode == MODE_CLIENT) {
    return Ptr<SslContext>(new SslClientContext(socket, certFileLoc, pvtKeyFile, type, policy));
  }
  // Any mode other than MODE_CLIENT gives a server context.
  return Ptr<SslContext>(new SslServerContext(socket, certFileLoc, pvtKeyFile, type, policy));
}

Ptr<SslContext> SslContext::newInstance(Ptr<platform::Socket> socket, int mode, String const& certFileLoc,
                                        String const& pvtKeyFile, int type) {
  return newInstance(socket, mode, certFileLoc, pvtKeyFile, type, policyFromFlags());
}

// The null pointers matter: check may call shutdownAndFree before sslCtx_ or sslHandle_ has been
// made.
SslContext::SslContext(Ptr<platform::Socket> socket, Policy const& policy)
    : sslCtx_(nullptr), sslHandle_(nullptr), sslInterfaces_(nullptr), hsStatus_(HS_INIT), socket_(socket),
      policy_(policy) {}

// Also runs when a derived constructor throws, because the base is complete by then;
// shutdownAndFree then finds null pointers and frees nothing twice.
SslContext::~SslContext() { shutdownAndFree(); }

void SslContext::check(bool ok, char const* conditionText) {
  if (ok) return;
  String text(conditionText);
  // Collected before shutdownAndFree, which clears the error queue.
  String details = opensslErrors();
  if (!details.empty()) text += ": " + details;
  // The constructor does not finish, so the destructor will not run: free what exists.
  shutdownAndFree();
  throw IoException(text);
}

void SslContext::warn(String const& text) const {
  if (!policy_.warningSink.empty()) policy_.warningSink(text);
}

void SslContext::trustedCALocations() {
  // OpenSSL's default trust locations apply only when neither a file nor a directory is
  // configured; either one replaces them instead of adding to them.
  if (policy_.trustedCAFileName.empty() && policy_.trustedCAPath.empty()) {
    check(SSL_CTX_set_default_verify_paths(sslCtx_) == 1, "SSL_CTX_set_default_verify_paths(sslCtx_) == 1");
    return;
  }
  // Null tells OpenSSL that a location is not given; at least one of the two is set here.
  char const* caFile = policy_.trustedCAFileName.empty() ? nullptr : policy_.trustedCAFileName.c_str();
  char const* caPath = policy_.trustedCAPath.empty() ? nullptr : policy_.trustedCAPath.c_str();
  check(SSL_CTX_load_verify_locations(sslCtx_, caFile, caPath) == 1,
        "SSL_CTX_load_verify_locations(sslCtx_, caFile, caPath) == 1");
}

void SslContext::certAndPrivateKey(String const& certFile, String const& pKeyFile, int type) {
  check(!certFile.empty(), "\"\" != certFile");
  check(!pKeyFile.empty(), "\"\" != pKeyFile");
  // Must precede the loading of the key, the call during which OpenSSL asks for a passphrase.
  SSL_CTX_set_default_passwd_cb(sslCtx_, noPassphrase);
  check(SSL_CTX_use_certificate_file(sslCtx_, certFile.c_str(), type) == 1,
        "SSL_CTX_use_certificate_file(sslCtx_, certFile.c_str(), type) == 1");
  check(SSL_CTX_use_PrivateKey_file(sslCtx_, pKeyFile.c_str(), type) == 1,
        "SSL_CTX_use_PrivateKey_file(sslCtx_, pKeyFile.c_str(), type) == 1");
  check(SSL_CTX_check_private_key(sslCtx_) == 1, "SSL_CTX_check_private_key(sslCtx_) == 1");
}

void SslContext::makeHandle() {
  // SSL_CTX_set_mode returns the whole mode, so test the bit.
  long mode = SSL_CTX_set_mode(sslCtx_, SSL_MODE_ENABLE_PARTIAL_WRITE);
  check((mode & SSL_MODE_ENABLE_PARTIAL_WRITE) != 0, "SSL_CTX_set_mode(sslCtx_, SSL_MODE_ENABLE_PARTIAL_WRITE) & 1");
  // Without read-ahead OpenSSL takes from the Socket only the bytes of the record it is reading;
  // whatever follows stays there.
  SSL_CTX_set_read_ahead(sslCtx_, 0);
  sslHandle_ = SSL_new(sslCtx_);
  check(sslHandle_ != nullptr, "NULL != sslHandle_");
  check(SSL_set_ex_data(sslHandle_, contextIndex(), this) == 1, "SSL_set_ex_data");
  BIO_METHOD* method = socketBioMethod();
  check(method != nullptr, "BIO_meth_new");
  BIO* bio = BIO_new(method);
  check(bio != nullptr, "SSL_set_fd(sslHandle_, sock) == 1");
  // A plain pointer: socket_ holds the Socket for as long as the BIO may use it.
  BIO_set_data(bio, socket_.ptr());
  BIO_set_init(bio, 1);
  // One BIO serves both directions, and the handle takes over its only reference, so SSL_free
  // releases it too.
  SSL_set_bio(sslHandle_, bio, bio);
  // The hook captures this, so shutdownAndFree has to remove it before the object goes away.
  socket_->beforeCloseIs([this] { shutdownAndFree(); });
}

// Turns the result of SSL_connect or SSL_accept into a status and records the state. For example,
// -1 with SSL_ERROR_WANT_READ sets HS_FAIL, then HS_PENDING, and returns OP_NEED_RETRY; a positive
// result still has to pass the certificate checks below.
SslContext::SslStatus SslContext::handshakeStepResult(int ret, bool peerCertificateRequired) {
  if (ret <= 0) {
    hsStatus_ = HS_FAIL;
    SslStatus status = sslOperationStatus(ret);
    if (status == OP_NEED_RETRY) hsStatus_ = HS_PENDING;
    if (status == OP_FAIL) noteHandshakeFailure();
    return status;
  }
  if (SSL_get_error(sslHandle_, ret) != SSL_ERROR_NONE) {
    noteHandshakeFailure();
    return OP_FAIL;
  }
  hsStatus_ = HS_DONE;
  X509* cert = SSL_get1_peer_certificate(sslHandle_);
  // Needs its own test, because SSL_get_verify_result gives X509_V_OK when the peer presented no
  // certificate.
  if (!cert) {
    hsStatus_ = HS_NOCERT;
    if (peerCertificateRequired) {
      failureReason_ = String(kNoPeerCertificate);
      return OP_FAIL;
    }
  } else {
    X509_free(cert);
  }
  return judgeVerifyResult();
}

void SslContext::noteHandshakeFailure() {
  // The verification error comes first because it says what was wrong with the certificate, where
  // the queue has only a general entry. If neither source has an error, failureReason_ keeps its
  // value.
  long const verifyResult = SSL_get_verify_result(sslHandle_);
  if (verifyResult != X509_V_OK) {
    failureReason_ = String(X509_verify_cert_error_string(verifyResult));
    return;
  }
  unsigned long const error = ERR_peek_error();
  if (error == 0) return;
  char const* reason = ERR_reason_error_string(error);
  if (reason != nullptr) {
    failureReason_ = String(reason);
  } else {
    char text[256];
    ERR_error_string_n(error, text, sizeof text);
    failureReason_ = String(text);
  }
}

SslContext::SslStatus SslContext::judgeVerifyResult() {
  long result = SSL_get_verify_result(sslHandle_);
  if (result == X509_V_OK) return OP_SUCCESS;
  if (result == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT) {
    // Recorded even when the certificate is accepted, so that verifyHandshakeStatus applies the
    // policy again on each read and write.
    hsStatus_ = HS_SELFSIGNEDCERT;
    if (policy_.allowSelfSignedPeer) {
      warn(String(kSelfSignedWarning));
      return OP_SUCCESS;
    }
  }
  failureReason_ = String(X509_verify_cert_error_string(result));
  return OP_FAIL;
}

// Each derived class overrides only its own direction: accept on a client context, or connect on a
// server one, gives OP_FAIL.
SslContext::SslStatus SslContext::connect() { return OP_FAIL; }
SslContext::SslStatus SslContext::accept() { return OP_FAIL; }

SslContext::SslStatus SslContext::verifyHandshakeStatus() const {
  switch (hsStatus_) {
    case HS_INIT:
    case HS_PENDING:
    case HS_FAIL:
      return OP_FAIL;
    case HS_SELFSIGNEDCERT:
      return policy_.allowSelfSignedPeer ? OP_SUCCESS : OP_FAIL;
    case HS_NOCERT:
      return policy_.disallowPeerWithoutCertificates ? OP_FAIL : OP_SUCCESS;
    case HS_DONE:
      return OP_SUCCESS;
  }
  VOREL_ASSERT(hsStatus_ == HS_DONE);
  return OP_FAIL;
}

// If the handshake state is refused or the handle is gone, *numRead stays untouched; otherwise it
// holds SSL_read's result, which is 0 or negative unless the status is OP_SUCCESS.
SslContext::SslStatus SslContext::read(void* buf, int size, Ref<int> numRead) {
  SslStatus s = verifyHandshakeStatus();
  if (s != OP_SUCCESS) return s;
  if (!sslHandle_) return OP_FAIL;
  ERR_clear_error();
  *numRead = SSL_read(sslHandle_, buf, size);
  return *numRead <= 0 ? sslOperationStatus(*numRead) : OP_SUCCESS;
}

// Partial writes are enabled, so success may cover only part of the buffer: of 40000 bytes
// *numWritten may be 16384, one full TLS record, and the caller has to send the rest.
SslContext::SslStatus SslContext::write(void const* buf, int size, Ref<int> numWritten) {
  SslStatus s = verifyHandshakeStatus();
  if (s != OP_SUCCESS) return s;
  if (!sslHandle_) return OP_FAIL;
  ERR_clear_error();
  *numWritten = SSL_write(sslHandle_, buf, size);
  return *numWritten <= 0 ? sslOperationStatus(*numWritten) : OP_SUCCESS;
}

// These bytes are already decrypted inside the handle, so waiting for the socket to become
// readable does not reveal them.
int SslContext::pending() const { return sslHandle_ ? SSL_pending(sslHandle_) : 0; }

SslContext::SslStatus SslContext::sslOperationStatus(int ret) {
  // Saved first, since the calls that follow may change errno.
  int savedErrno = errno;
  int e = SSL_get_error(sslHandle_, ret);
  if (e > SSL_ERROR_WANT_ACCEPT) return OP_FAIL;
  switch (e) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
    case SSL_ERROR_WANT_CONNECT:
    case SSL_ERROR_WANT_ACCEPT:
      return OP_NEED_RETRY;
    // The peer ended the TLS stream in an orderly way with close_notify.
    case SSL_ERROR_ZERO_RETURN:
      return OP_CONNTERMINATED;
    case SSL_ERROR_SYSCALL:
      return (savedErrno == EINTR || savedErrno == EAGAIN) ? OP_NEED_RETRY : OP_FAIL;
    default:
      return OP_FAIL;
  }
}

// May run more than once, from the Socket's close hook, check and the destructor; nulling the
// pointers makes later calls skip what is freed.
void SslContext::shutdownAndFree() {
  if (socket_) socket_->beforeCloseIs(nullptr);
  if (sslHandle_) {
    if (hsStatus_ >= HS_SELFSIGNEDCERT && !socket_->isClosed()) {
      ERR_clear_error();
      // One call sends close_notify without waiting for the peer's. It writes through the BIO,
      // hence the condition that the Socket is still open.
      SSL_shutdown(sslHandle_);
    }
    SSL_free(sslHandle_);
    sslHandle_ = nullptr;
  }
  if (sslCtx_) {
    SSL_CTX_free(sslCtx_);
    sslCtx_ = nullptr;
  }
  ERR_clear_error();
}

}  // namespace vorel::net
