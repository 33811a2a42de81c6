// ClientFilePlans: the client-file plans prepared on one connection, by plan name: what the
// execution of each moves between which local file and the sovan.
//
// Plan names belong to the connection, not to a statement handle: a plan prepared on one handle
// runs as what it was prepared as, whatever ran on that handle since and whichever handle runs
// it. A successful prepare of a name records its entry (client-file statement) or drops it (any
// other statement); a refused prepare changes nothing, as the sovan then keeps the earlier plan.
//
// Used under the connection's mutex.
#ifndef VOREL_CAPI_CLIENT_FILE_PLANS_H
#define VOREL_CAPI_CLIENT_FILE_PLANS_H

#include <string>
#include <unordered_map>

#include "base/string.h"

namespace vorel::tovo {

class ClientFilePlans {
 public:
  struct Plan {
    int kind = 0;  // STMT_TYPE_COPY_IN .. STMT_TYPE_DOWNLOAD
    String localFile;
    bool fileIsParameterMarker = false;
  };

  void planIs(String const& planName, Plan const& plan) { plans_[planName] = plan; }
  void planIsNone(String const& planName) { plans_.erase(planName); }
  // The entry of planName, or null when it is no client-file plan.
  Plan const* plan(String const& planName) const {
    auto it = plans_.find(planName);
    return it != plans_.end() ? &it->second : nullptr;
  }

 private:
  std::unordered_map<String, Plan, std::hash<std::string>> plans_;
};

}  // namespace vorel::tovo

#endif  // VOREL_CAPI_CLIENT_FILE_PLANS_H
