// SslContext: TLS over one connected socket, as client or as server, with OpenSSL 3.
//
// A context is built for one connection from the settings in force when it is made: the
// process-wide TLS settings below are copied into the context's own policy at construction, so
// a later connection's settings never change the checks of a context that is already open.
// Publishing the settings and building the context happen under one process-wide lock
// (SslContext::setupMutex()); the handshake runs outside it.
//
// A client authenticates the server: peer verification is on, the certificate must match the
// server's host name (or IP address), the name is sent as SNI, the trusted certificates are the
// given CA file or directory or else the system trust store, and TLS 1.2 is the lowest version.
// A self-signed server certificate is accepted only when the policy allows it, and then a
// warning says that the server is not authenticated.
//
// The context does not own the socket, but it is registered on the Socket so that it shuts TLS
// down (close_notify) and frees it before the descriptor closes. All its I/O goes through the
// Socket (sends with MSG_NOSIGNAL, bytes held back on the Socket read first); OpenSSL read-ahead
// is off, so OpenSSL never takes bytes beyond the records it needs.
//
// Set-up failures throw IoException with the failed condition and OpenSSL's error text; they
// never end the process. One thread at a time per context.
#ifndef VOREL_NET_SSL_CONTEXT_H
#define VOREL_NET_SSL_CONTEXT_H

#include <mutex>

#include "base/function.h"
#include "base/ptr.h"
#include "base/string.h"
#include "base/types.h"
#include "platform/socket.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_method_st SSL_METHOD;

namespace vorel::net {

// The process-wide TLS settings: the values the last TLS set-up published. Contexts copy them
// when they are made.
extern bool FLAG_disallowPeerWithoutCertificates;
extern bool FLAG_allowSelfSignedPeer;
extern int32 FLAG_sslFileType;
extern String FLAG_trustedCAFileName;
extern String FLAG_trustedCAPath;
extern String FLAG_sslCertificatePath;
extern String FLAG_sslPrivateKeyPath;

class SslContext : public PtrInterface<SslContext> {
 public:
  enum SslMode { MODE_CLIENT = 0, MODE_SERVER = 1 };
  enum SslHandShakeStatus {
    HS_INIT = 0,
    HS_PENDING = 1,
    HS_FAIL = 2,
    HS_SELFSIGNEDCERT = 3,
    HS_NOCERT = 4,
    HS_DONE = 5,
  };
  enum SslStatus { OP_SUCCESS = 0, OP_NEED_RETRY = 1, OP_CONNTERMINATED = 2, OP_FAIL = 3 };

  // Receives warnings about weakened protection.
  using WarningSink = Function<void(String const&)>;

  // What a context decides by, copied at construction.
  struct Policy {
    bool disallowPeerWithoutCertificates = false;
    bool allowSelfSignedPeer = false;
    String trustedCAFileName;
    String trustedCAPath;
    // The name (or IPv4 address text) the server's certificate must carry; a client sends it as
    // SNI when it is a name. Empty: the peer's IP address is checked instead.
    String serverHostName;
    // Limit the protocol to TLS 1.2 (answers read without TLS: TLS 1.3 would send session
    // tickets after the handshake, onto the plain stream).
    bool maxTls12 = false;
    WarningSink warningSink;
  };

  // The policy from the process-wide settings (host name, version cap and sink left empty).
  static Policy policyFromFlags();

  // MODE_CLIENT builds a client context, any other value a server context. type is OpenSSL's
  // file type of certificate and key (1 PEM, 2 ASN.1).
  static Ptr<SslContext> newInstance(Ptr<platform::Socket> socket, int mode, String const& certFileLoc,
                                     String const& pvtKeyFile, int type, Policy const& policy);
  // The same with the policy copied from the process-wide settings.
  static Ptr<SslContext> newInstance(Ptr<platform::Socket> socket, int mode, String const& certFileLoc,
                                     String const& pvtKeyFile, int type);

  // Serialises publishing the process-wide settings and building a context.
  static std::mutex& setupMutex();

  // One step of the client or server handshake; only while the handshake is not over.
  virtual SslStatus connect();
  virtual SslStatus accept();

  SslHandShakeStatus sslHandshakeStatus() const { return hsStatus_; }
  // Why the handshake failed, in OpenSSL's words: the verification result when the peer's
  // certificate was refused ("self-signed certificate", "Hostname mismatch", "certificate has
  // expired"), else the reason of the first error the handshake raised ("unsupported
  // protocol"). Empty while nothing failed, or when OpenSSL gave no reason.
  String const& failureReason() const { return failureReason_; }
  // Whether the handshake state permits application data.
  SslStatus verifyHandshakeStatus() const;
  // One TLS read or write of at most size bytes; the count (or OpenSSL's raw result) goes to
  // numRead / numWritten. Nothing is touched when the handshake state does not permit data.
  SslStatus read(void* buf, int size, Ref<int> numRead);
  SslStatus write(void const* buf, int size, Ref<int> numWritten);
  // Bytes already decrypted and not yet read.
  int pending() const;
  // Classifies the result of a failed handshake, read or write.
  SslStatus sslOperationStatus(int ret);

  // Sends close_notify (when the handshake completed) and frees the TLS state; later reads and
  // writes fail. Runs by itself before the socket closes and in the destructor.
  void shutdownAndFree();

  Policy const& policy() const { return policy_; }

 protected:
  SslContext(Ptr<platform::Socket> socket, Policy const& policy);
  ~SslContext() override;

  // Set-up steps; each throws IoException naming the condition that failed.
  void check(bool ok, char const* conditionText);
  void trustedCALocations();
  void certAndPrivateKey(String const& certFile, String const& pKeyFile, int type);
  void makeHandle();
  void warn(String const& text) const;
  // Judges the verification result of a completed handshake (shared by connect and accept).
  SslStatus judgeVerifyResult();
  // The outcome of one SSL_connect or SSL_accept step that returned ret: pending, failed, or done
  // and judged. A peer without a certificate fails when peerCertificateRequired.
  SslStatus handshakeStepResult(int ret, bool peerCertificateRequired);
  // Records failureReason_ for a handshake that failed (reads OpenSSL's error queue).
  void noteHandshakeFailure();

  SSL_CTX* sslCtx_;
  SSL* sslHandle_;
  SSL_METHOD const* sslInterfaces_;
  SslHandShakeStatus hsStatus_;
  Ptr<platform::Socket> socket_;
  Policy const policy_;
  String failureReason_;
};

}  // namespace vorel::net

#endif  // VOREL_NET_SSL_CONTEXT_H
