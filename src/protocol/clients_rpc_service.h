// ClientsRpcService: the RPC service of the client protocol, "ClientsRpcService" on the wire.
//
// Its method table (below) fixes each method's tag, its request message and its response
// message; the pair fixes the type of the method's call object, Rpc<Request, Response>. Three
// pairs serve two methods each, so 24 methods use 21 call types; calls of two methods that share
// a pair differ only by the tag that the stub writes when it sends them.
//
// Client side: clientStub makes the stub over an RPC client; for each call, allocate a call with
// the method's xAllocateRpc(), give it its request (requestIs), call the stub's method of the
// same name, then read the call's status, reason and response. Every call blocks.
//
// Server side: a server derives from ClientsRpcService and overrides the methods it serves;
// handleRequest hands a received call (made by allocateRpc(tag, false), its request header and
// message decoded, its response callback installed) to the method of the call's tag. A method
// that is not overridden answers MethodError "Method with tag N not implemented".
#ifndef VOREL_PROTOCOL_CLIENTS_RPC_SERVICE_H
#define VOREL_PROTOCOL_CLIENTS_RPC_SERVICE_H

#include "base/ptr.h"
#include "base/string.h"
#include "base/types.h"
#include "protocol/clients.h"
#include "rpc/rpc.h"
#include "rpc/rpc_base.h"
#include "rpc/rpc_service.h"

namespace vorel::net {
class RpcClient;
}

namespace vorel::sovan {

// The method table: X(tag, method, request message, response message), in ascending tag order.
#define VOREL_CLIENTS_RPC_METHODS(X)                                   \
  X(1, dummyMethod, ClientsVoidMsg, ClientsSomeRet)                    \
  X(2, authenticate, ClientsAuthMsg, ClientsAuthRet)                   \
  X(3, prepare, ClientsPrepareMsg, ClientsErrorInfo)                   \
  X(4, execute, ClientsExecMsg, ClientsErrorInfo)                      \
  X(5, fetch, ClientsFetchMsg, ClientsFetchRet)                        \
  X(6, discardFetchResults, ClientsVoidMsg, ClientsErrorInfo)          \
  X(7, dataTypes, ClientsDataTypeMsg, ClientsErrorInfo)                \
  X(8, constraints, ClientsConstraintMsg, ClientsErrorInfo)            \
  X(9, schemas, ClientsSchemaMsg, ClientsErrorInfo)                    \
  X(10, columns, ClientsColumnMsg, ClientsErrorInfo)                   \
  X(11, relationTypes, ClientsVoidMsg, ClientsErrorInfo)               \
  X(12, catalogs, ClientsCatalogMsg, ClientsErrorInfo)                 \
  X(13, relations, ClientsRelationMsg, ClientsErrorInfo)               \
  X(14, indexes, ClientsIndexMsg, ClientsErrorInfo)                    \
  X(15, connectionAttrs, ClientsConnectionAttrMsg, ClientsErrorInfo)   \
  X(16, columnPrivileges, ClientsColumnMsg, ClientsErrorInfo)          \
  X(17, procedures, ClientsProcedureMsg, ClientsErrorInfo)             \
  X(18, procedureColumns, ClientsProcedureColumnMsg, ClientsErrorInfo) \
  X(19, relationPrivileges, ClientsRelationMsg, ClientsErrorInfo)      \
  X(20, describeParameters, ClientsPlanMsg, ClientsDescribeParams)     \
  X(21, systemInfo, ClientsVoidMsg, ClientsSystemInfo)                 \
  X(22, nodeInfo, ClientsNodeInfoMsg, ClientsErrorInfo)                \
  X(23, cancelQuery, CancelQueryMsg, ClientsErrorInfo)                 \
  X(24, statementInfo, ClientsVoidMsg, ClientsSovanStatementInfo)

class ClientsRpcService : public net::RpcService {
 public:
  // The name under which the sovan serves the protocol (the path "/rpc/ClientsRpcService/").
  static constexpr char const kServiceName[] = "ClientsRpcService";
  static constexpr int32 kMethodCount = 24;

  // The client stub over rpcClient (never empty), whose service name is instanceName.
  static Ptr<ClientsRpcService> clientStub(Ptr<net::RpcClient> rpcClient, String const& instanceName);

  // A new call of the method with that tag, client or server side, with the service's options
  // applied; empty for a tag outside 1 to 24.
  Ptr<net::RpcBase> allocateRpc(int32 methodTag, bool isClient) const override;
  // Server side: runs the method of the call's tag; answers MethodError "Invalid method tag N"
  // for a tag outside 1 to 24.
  void handleRequest(Ptr<net::RpcBase> rpc) override;

  // The methods. In the stub each sends its call; here each answers "not implemented".
#define VOREL_CLIENTS_RPC_DECLARE_METHOD(tag, method, Request, Response) \
  virtual void method(net::Rpc<Request, Response>::Ptr rpc);
  VOREL_CLIENTS_RPC_METHODS(VOREL_CLIENTS_RPC_DECLARE_METHOD)
#undef VOREL_CLIENTS_RPC_DECLARE_METHOD

  // A new client call of each method (dummyMethodAllocateRpc ... statementInfoAllocateRpc).
#define VOREL_CLIENTS_RPC_DECLARE_ALLOCATE(tag, method, Request, Response) \
  net::Rpc<Request, Response>::Ptr method##AllocateRpc() const {           \
    return allocateRpcInternal<Request, Response>(tag, true);              \
  }
  VOREL_CLIENTS_RPC_METHODS(VOREL_CLIENTS_RPC_DECLARE_ALLOCATE)
#undef VOREL_CLIENTS_RPC_DECLARE_ALLOCATE

 protected:
  explicit ClientsRpcService(String const& name);
  ~ClientsRpcService() override;
};

}  // namespace vorel::sovan

#endif  // VOREL_PROTOCOL_CLIENTS_RPC_SERVICE_H
