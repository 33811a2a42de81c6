#include "protocol/clients_rpc_service.h"

#include <utility>

#include "base/assert.h"
#include "rpc/rpc_client.h"

namespace vorel::sovan {

namespace {

// The answer to a call whose header names no method of the table.
constexpr char kInvalidMethodTagText[] = "Invalid method tag ";

// Server side: answers the call with MethodError and the reason.
void answerMethodError(net::RpcBase& rpc, String const& reason) {
  rpc.responseStatusIs(net::RpcResponseHeader::MethodError);
  rpc.responseErrorReasonIs(reason);
  rpc.sendResponse();
}

// The stub sends every call through one RPC client; the client numbers, encodes and posts it
// and records the outcome in the call.
class ClientsRpcServiceClientStub : public ClientsRpcService {
 public:
  ClientsRpcServiceClientStub(Ptr<net::RpcClient> rpcClient, String const& instanceName)
      : ClientsRpcService(instanceName), rpcClient_(std::move(rpcClient)) {}

#define VOREL_CLIENTS_RPC_STUB_METHOD(tag, method, Request, Response) \
  void method(net::Rpc<Request, Response>::Ptr rpc) override { send(tag, std::move(rpc)); }
  VOREL_CLIENTS_RPC_METHODS(VOREL_CLIENTS_RPC_STUB_METHOD)
#undef VOREL_CLIENTS_RPC_STUB_METHOD

 private:
  ~ClientsRpcServiceClientStub() override {}

  // The tag is fixed here, at sending time: a call allocated for one method of a shared pair
  // and sent through the other goes out with the other's tag.
  void send(int32 tag, Ptr<net::RpcBase> rpc) {
    // Only client calls carry a request header.
    VOREL_ASSERT(rpc && rpc->isClient());
    rpc->requestHeader()->methodTagIs(tag);
    rpcClient_->sendRpcRequest(Ptr<net::RpcService>(this), std::move(rpc));
  }

  Ptr<net::RpcClient> rpcClient_;
};

}  // namespace

ClientsRpcService::ClientsRpcService(String const& name) : net::RpcService(name) {}

ClientsRpcService::~ClientsRpcService() {}

Ptr<ClientsRpcService> ClientsRpcService::clientStub(Ptr<net::RpcClient> rpcClient, String const& instanceName) {
  // Every stub method sends through the client: refuse an empty one here rather than crash at
  // the first call.
  VOREL_ASSERT(rpcClient);
  return Ptr<ClientsRpcService>(new ClientsRpcServiceClientStub(std::move(rpcClient), instanceName));
}

Ptr<net::RpcBase> ClientsRpcService::allocateRpc(int32 methodTag, bool isClient) const {
  switch (methodTag) {
#define VOREL_CLIENTS_RPC_ALLOCATE_CASE(tag, method, Request, Response) \
  case tag:                                                             \
    return Ptr<net::RpcBase>(allocateRpcInternal<Request, Response>(methodTag, isClient));
    VOREL_CLIENTS_RPC_METHODS(VOREL_CLIENTS_RPC_ALLOCATE_CASE)
#undef VOREL_CLIENTS_RPC_ALLOCATE_CASE
    default:
      return Ptr<net::RpcBase>();
  }
}

void ClientsRpcService::handleRequest(Ptr<net::RpcBase> rpc) {
  VOREL_ASSERT(rpc && rpc->requestHeader());
  // The flag of the tag is not consulted: a header whose tag was never set reads 0.
  int32 const methodTag = rpc->requestHeader()->methodTag();
  switch (methodTag) {
#define VOREL_CLIENTS_RPC_DISPATCH_CASE(tag, method, Request, Response)                               \
  case tag: {                                                                                         \
    net::Rpc<Request, Response>::Ptr rpcTyped = net::exactCallCast<net::Rpc<Request, Response>>(rpc); \
    VOREL_ASSERT(rpcTyped);                                                                           \
    method(rpcTyped);                                                                                 \
    return;                                                                                           \
  }
    VOREL_CLIENTS_RPC_METHODS(VOREL_CLIENTS_RPC_DISPATCH_CASE)
#undef VOREL_CLIENTS_RPC_DISPATCH_CASE
    default:
      answerMethodError(*rpc, String(kInvalidMethodTagText + toString(methodTag)));
      return;
  }
}

// The server-side defaults.
#define VOREL_CLIENTS_RPC_DEFAULT_METHOD(tag, method, Request, Response)                             \
  void ClientsRpcService::method(net::Rpc<Request, Response>::Ptr rpc) {                             \
    answerMethodError(*rpc, String("Method with tag " + toString(int32{tag}) + " not implemented")); \
  }
VOREL_CLIENTS_RPC_METHODS(VOREL_CLIENTS_RPC_DEFAULT_METHOD)
#undef VOREL_CLIENTS_RPC_DEFAULT_METHOD

}  // namespace vorel::sovan
