// SsoClientContext: the single-sign-on settings of one connection. Its presence (with token
// authentication off) makes authentication go by Kerberos single sign-on. Immutable.
#ifndef VOREL_CORE_SSO_CLIENT_CONTEXT_H
#define VOREL_CORE_SSO_CLIENT_CONTEXT_H

#include "base/ptr.h"
#include "base/string.h"

namespace vorel::tovo {

class SsoClientContext : public PtrInterface<SsoClientContext> {
 public:
  static Ptr<SsoClientContext> newInstance(String const& gssSharedLibPath) {
    return Ptr<SsoClientContext>(new SsoClientContext(gssSharedLibPath));
  }

  // The directory handed to the single-sign-on initiator as its library location; empty for none.
  // When not empty it must name an existing directory (checked at authentication).
  String const& gssSharedLibPath() const { return gssSharedLibPath_; }

 private:
  explicit SsoClientContext(String const& gssSharedLibPath) : gssSharedLibPath_(gssSharedLibPath) {}
  ~SsoClientContext() override {}

  String const gssSharedLibPath_;
};

}  // namespace vorel::tovo

#endif  // VOREL_CORE_SSO_CLIENT_CONTEXT_H
