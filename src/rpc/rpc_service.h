// RpcService: a named RPC service, the base of every generated service. Its name selects the
// HTTP path of its calls; its call options (for all methods, and per method tag) are applied to
// every call object it creates:
//
//   "timeoutMsecs"               an int        timeoutMsecs_
//   "sendRcid"                   1/true, 0/false  sendRcid_
//   "maxRetries"                 an int        maxRetries_
//   "exponentialTimeoutBackoff"  1/true, 0/false  exponentialTimeoutBackoff_
//
// Options are checked only when applied: a bad value or an unknown name is a configuration error
// of the program and ends it with a fatal assertion at the first call object created.
#ifndef VOREL_RPC_RPC_SERVICE_H
#define VOREL_RPC_RPC_SERVICE_H

#include "base/hash_map.h"
#include "base/maybe.h"
#include "base/ptr.h"
#include "base/string.h"
#include "base/types.h"
#include "rpc/rpc.h"
#include "rpc/rpc_base.h"

namespace vorel::net {

class RpcService : public PtrInterface<RpcService> {
 public:
  using OptionMap = HashMap<String, String>;

  String const& name() const { return name_; }

  // A new call object of the method, client or server side, with the options applied; null
  // for a tag the service does not know.
  virtual Ptr<RpcBase> allocateRpc(int32 methodTag, bool isClient) const = 0;
  // Server side: runs the method of the call's tag.
  virtual void handleRequest(Ptr<RpcBase> rpc) = 0;

 protected:
  explicit RpcService(String const& serviceName);
  ~RpcService() override;

  // Stores an option for every method (no tag) or for one method; a key stored again replaces
  // the earlier value. Nothing is checked here.
  void addOption(String const& key, String const& val, Maybe<int> methodTag);

  template <class Request, class Response>
  typename Rpc<Request, Response>::Ptr allocateRpcInternal(int32 methodTag, bool isClient) const {
    typename Rpc<Request, Response>::Ptr rpc(new Rpc<Request, Response>(isClient));
    parseOptions(Ptr<RpcBase>(rpc), methodTag);
    return rpc;
  }

 private:
  // Applies the service-wide options the method's own map does not name, then the method's.
  void parseOptions(Ptr<RpcBase> rpc, int32 methodTag) const;
  void parseOneOption(Ptr<RpcBase> rpc, String const& key, String const& val) const;

  String const name_;
  Ptr<OptionMap> defaultOptionMap_;
  Ptr<HashMap<int, Ptr<OptionMap>>> methodOptionMap_;
};

}  // namespace vorel::net

#endif  // VOREL_RPC_RPC_SERVICE_H
