#include "core/tovo_interface.h"

#include "core/tovo_interface_internal.h"

namespace vorel::tovo {

Ptr<ClientsErrorInfo const> TovoInterface::authenticateSso(String const& dbName) {
  (void)dbName;
  TOVO_LOG(tovoLogger_, TOVOLOG_INFO, "TovoInterface authenticateSso - begin");
  static constexpr char kSsoUnavailable[] = "Single sign on authentication is not available in this build";
  TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "%s", kSsoUnavailable);
  return newErrorInfo(kSsoUnavailable, kConnectionFailureState);
}

}  // namespace vorel::tovo
