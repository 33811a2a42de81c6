// Internal to the connection core: what the files of TovoInterface share (one class in several
// files, one per concern). Not part of any public header; include it only from src/core.
#ifndef VOREL_CORE_TOVO_INTERFACE_INTERNAL_H
#define VOREL_CORE_TOVO_INTERFACE_INTERNAL_H

#include <string>
#include <utility>

#include "core/tovo_interface.h"
#include "protocol/clients_rpc_service.h"
#include "rpc/rpc.h"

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

// Every transport error is a broken connection, also an answer that arrived whole but could not
// be decoded (its header length past the body, a responseSize that disagrees with the body, an Ok
// answer without message bytes): a driver takes the 08 class as the sign to connect again.
Outcome outcomeOf(net::RpcBase const& call);

// The error info of a broken connection or a time-out ("Database connection broken", "08006"),
// after the method's log line and a second one at TOVOLOG_ERROR with the RPC client's reason, so
// that the log keeps what was wrong with an answer.
Ptr<ClientsErrorInfo const> brokenConnectionError(net::RpcBase const& call, TovoLogger const* logger,
                                                  char const* operation, char const* method);

// The error info of a call that failed other than by transport: its reason text.
Ptr<ClientsErrorInfo const> failedCallError(net::RpcBase const& call, char const* sqlState);

// ---- Small helpers ----------------------------------------------------------------------------------

// Keeps a request message until the scope ends and then, when active, wipes its texts: for a
// request whose statement carries secrets (wallet references resolved into it).
template <class Message>
class WipeTextsOnExit {
 public:
  WipeTextsOnExit(Ptr<Message> message, bool active) : message_(std::move(message)), active_(active) {}
  ~WipeTextsOnExit() {
    if (active_ && message_) net::wipeTextFields(Message::descriptor(), message_.ptr());
  }
  WipeTextsOnExit(WipeTextsOnExit const&) = delete;
  WipeTextsOnExit& operator=(WipeTextsOnExit const&) = delete;

 private:
  Ptr<Message> const message_;
  bool const active_;
};

// The message of the next request of a kind that is sent again and again: the one kept in spare,
// reset, when nothing else holds it any more; else a new one, which spare then keeps.
template <class Message>
Ptr<Message> reusableMessage(Ptr<Message>& spare) {
  if (spare && spare->references() == 1) {
    spare->reset();
  } else {
    spare = Message::newInstance();
  }
  return spare;
}

// Whether the path exists (as anything, or as a directory when mustBeDirectory).
bool fileExists(String const& fileName, bool mustBeDirectory);
// A number as decimal text, without the process locale.
String decimal(uint64 value);
// Overwrites the whole buffer of a secret (wipeString) before its memory is given back.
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

  // Allocates the call, installs the request, logs the call line (when logCallLine) and sends
  // the call synchronously; the outcome is in the returned call. A request that carries a secret
  // has the buffers it is encoded into wiped once the call is over.
  Ptr<Call> invoke(ClientsRpcService& stub, Ptr<Request> request, TovoLogger const* logger, char const* operation,
                   bool logCallLine, bool carriesSecret = false) const {
    return sendCall(stub, (stub.*allocate)(), std::move(request), logger, operation, logCallLine, carriesSecret);
  }

  // The same with the call object kept in spare between calls of the method: a call that nobody
  // else holds any more (nor its answer) is made new again instead of allocated anew (see
  // net::Rpc::recycleForNextCall), which the small calls made one after another save. The slot
  // then holds the call just sent.
  Ptr<Call> invokeReusing(Ptr<Call>& spare, ClientsRpcService& stub, Ptr<Request> request, TovoLogger const* logger,
                          char const* operation, bool logCallLine, bool carriesSecret = false) const {
    if (!spare || !spare->recycleForNextCall()) spare = (stub.*allocate)();
    Ptr<Call> call = sendCall(stub, spare, std::move(request), logger, operation, logCallLine, carriesSecret);
    // The kept call does not keep the request: its message may serve the next request
    // (reusableMessage).
    call->requestIs(nullptr);
    return call;
  }

  Ptr<Call> sendCall(ClientsRpcService& stub, Ptr<Call> call, Ptr<Request> request, TovoLogger const* logger,
                 char const* operation, bool logCallLine, bool carriesSecret) const {
    call->requestIs(std::move(request));
    call->requestCarriesSecretIs(carriesSecret);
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
  switch (outcomeOf(*call)) {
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
      return asResult<Response>(brokenConnectionError(*call, logger, operation, method.name));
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
