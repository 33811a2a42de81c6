// SslClientContext: the TLS settings of one connection, as the driver gave them. Immutable; shared
// between a connection and the second connection that a remote cancel opens.
#ifndef VOREL_CORE_SSL_CLIENT_CONTEXT_H
#define VOREL_CORE_SSL_CLIENT_CONTEXT_H

#include "base/ptr.h"
#include "base/string.h"
#include "base/types.h"

namespace vorel::tovo {

class SslClientContext : public PtrInterface<SslClientContext> {
 public:
  // The OpenSSL file-type codes of the certificate and key files.
  static constexpr int32 kFileTypePem = 1;
  static constexpr int32 kFileTypeAsn1 = 2;

  static Ptr<SslClientContext> newInstance(bool sslEncryptReads, bool sslAllowSelfSignedPeer,
                                           String const& sslPrivateKeyPath, String const& sslCertificatePath,
                                           String const& sslTrustedCADirPath, String const& sslTrustedCAFileName,
                                           int32 sslCertFileType) {
    return Ptr<SslClientContext>(new SslClientContext(sslEncryptReads, sslAllowSelfSignedPeer, sslPrivateKeyPath,
                                                      sslCertificatePath, sslTrustedCADirPath,
                                                      sslTrustedCAFileName, sslCertFileType));
  }

  // The server's replies are read through TLS too (requests always are).
  bool sslEncryptReads() const { return sslEncryptReads_; }
  bool sslAllowSelfSignedPeer() const { return sslAllowSelfSignedPeer_; }
  // Empty texts mean "none".
  String const& sslPrivateKeyPath() const { return sslPrivateKeyPath_; }
  String const& sslCertificatePath() const { return sslCertificatePath_; }
  String const& sslTrustedCADirPath() const { return sslTrustedCADirPath_; }
  String const& sslTrustedCAFileName() const { return sslTrustedCAFileName_; }
  int32 sslCertFileType() const { return sslCertFileType_; }

 private:
  SslClientContext(bool sslEncryptReads, bool sslAllowSelfSignedPeer, String const& sslPrivateKeyPath,
                   String const& sslCertificatePath, String const& sslTrustedCADirPath,
                   String const& sslTrustedCAFileName, int32 sslCertFileType)
      : sslEncryptReads_(sslEncryptReads),
        sslAllowSelfSignedPeer_(sslAllowSelfSignedPeer),
        sslPrivateKeyPath_(sslPrivateKeyPath),
        sslCertificatePath_(sslCertificatePath),
        sslTrustedCADirPath_(sslTrustedCADirPath),
        sslTrustedCAFileName_(sslTrustedCAFileName),
        sslCertFileType_(sslCertFileType) {}
  ~SslClientContext() override {}

  bool const sslEncryptReads_;
  bool const sslAllowSelfSignedPeer_;
  String const sslPrivateKeyPath_;
  String const sslCertificatePath_;
  String const sslTrustedCADirPath_;
  String const sslTrustedCAFileName_;
  int32 const sslCertFileType_;
};

}  // namespace vorel::tovo

#endif  // VOREL_CORE_SSL_CLIENT_CONTEXT_H
