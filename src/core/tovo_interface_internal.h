// Internal to the connection core: what the files of TovoInterface share (one class in several
// files, one per concern). Not part of any public header; include it only from src/core.
#ifndef VOREL_CORE_TOVO_INTERFACE_INTERNAL_H
#define VOREL_CORE_TOVO_INTERFACE_INTERNAL_H

#include <string>
#include <utility>

#include "core/tovo_interface.h"
#include "protocol/clients_rpc_service.h"
#include "rpc/rpc.h"

namespace vorel::platform {
class Socket;
}

namespace vorel::tovo {

namespace detail {

using sovan::ClientsDescribeParams;
using sovan::ClientsErrorInfo;
using sovan::ClientsFetchRet;
using sovan::ClientsRpcService;
using sovan::ClientsSovanStatementInfo;
using sovan::ClientsSystemInfo;
using RpcStatus = net::RpcResponseHeader::RpcStatus;

// ---- Texts ----------------------------------------------------------------------------------------

inline constexpr char kConnectionFailureState[] = "08006";
inline constexpr char kInternalErrorState[] = "XX000";
inline constexpr char kTransportDisconnected[] = "Transport disconnected";
inline constexpr char kConnectionBroken[] = "Database connection broken";

// ---- Error infos ------------------------------------------------------------------------------------

Ptr<ClientsErrorInfo const> newErrorInfo(String const& message, String const& sqlState, String const& severity,
                                         String const& detail);
Ptr<ClientsErrorInfo const> newErrorInfo(String const& message, String const& sqlState);
Ptr<ClientsErrorInfo const> newSuccessInfo();

// Wraps a copy of an error info into a freshly reset result message.
template <class Message>
Ptr<Message> wrapErrorInfo(Ptr<ClientsErrorInfo const> const& info) {
  Ptr<Message> message = Message::newInstance();
  message->reset();
  message->errInfoMutable()->cloneFrom(info);
  return message;
}

inline FetchReturn newFetchRetFromError(Ptr<ClientsErrorInfo const> const& info) {
  return FetchReturn(wrapErrorInfo<ClientsFetchRet>(info), nullptr);
}

// How a locally made error info becomes a result of each response type.
template <class Response>
Ptr<Response const> asResult(Ptr<ClientsErrorInfo const> const& info) {
  return wrapErrorInfo<Response>(info);
}
template <>
inline Ptr<ClientsErrorInfo const> asResult<ClientsErrorInfo>(Ptr<ClientsErrorInfo const> const& info) {
  return info;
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
Outcome outcomeOf(net::RpcBase const& call, platform::Socket const* socket);

// The error info of a call that failed other than by transport: its reason text.
Ptr<ClientsErrorInfo const> failedCallError(net::RpcBase const& call, char const* sqlState);

// ---- Small helpers ----------------------------------------------------------------------------------

// Whether the path exists (as anything, or as a directory when mustBeDirectory).
bool fileExists(String const& fileName, bool mustBeDirectory);
// A number as decimal text, without the process locale.
String decimal(uint64 value);
// Overwrites the bytes of a secret before its memory is given back.
void wipeSecret(std::string& secret);

}  // namespace detail

using namespace detail;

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
  if (copyStreamBroken()) return asResult<Response>(copyStreamBrokenError(operation));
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

}  // namespace vorel::tovo

#endif  // VOREL_CORE_TOVO_INTERFACE_INTERNAL_H
