// Rpc<Request, Response>: the typed call object of one method. At construction a client call
// gets a new reset Response as its response message and a server call a new reset Request as
// its request message. Made only by RpcService::allocateRpcInternal; ends with its last handle.
#ifndef VOREL_RPC_RPC_H
#define VOREL_RPC_RPC_H

#include <type_traits>
#include <typeinfo>

#include "base/assert.h"
#include "base/function.h"
#include "base/maybe.h"
#include "base/ptr.h"
#include "rpc/rpc_base.h"

namespace vorel::net {

// Final: a call's dynamic type is exactly its Rpc<Request, Response>, which lets a dispatcher
// check it by one type comparison (exactCallCast).
template <class Request, class Response>
class Rpc final : public RpcBase {
 public:
  // The call's counted handle.
  using Ptr = ::vorel::Ptr<Rpc>;
  using ClientResponseCallback = Function<void(::vorel::Ptr<Rpc>)>;

  // The request message as a Request (empty when there is none). Every request message of a
  // typed call is a Request: requestIs and the server side's construction are the only places
  // that set it, so the cast is checked by the types, not at run time.
  ::vorel::Ptr<Request> request() const { return staticPtrCast<Request>(requestProto_); }
  // Client side: the call shares val (no copy); an empty handle leaves it without a request.
  void requestIs(::vorel::Ptr<Request> val) {
    VOREL_ASSERT(isClient_);
    requestProto_ = std::move(val);
  }
  // The response message as a Response (empty when there is none); as for request(), only a
  // Response is ever stored (the client side's construction and responseIs).
  ::vorel::Ptr<Response> response() const { return staticPtrCast<Response>(responseProto_); }
  // Server side: the answer that sendResponse passes back.
  void responseIs(::vorel::Ptr<Response> val) {
    VOREL_ASSERT(!isClient_);
    responseProto_ = std::move(val);
  }

  bool isBlocking() const override { return !clientResponseCallback_.hasValue(); }

  // For a client that makes the same call again and again (one call at a time): when only the
  // caller's handle holds this finished call, its headers and its answer, the call becomes a
  // new one again, as allocateRpc makes it (headers and answer reset, request and payloads
  // dropped, options kept), and true is returned; otherwise nothing changes and the caller
  // allocates a new call. An answer or header still held elsewhere is never touched.
  bool recycleForNextCall() {
    VOREL_ASSERT(isClient_);
    if (this->references() != 1 || clientResponseCallback_.hasValue()) return false;
    if (!responseProto_ || responseProto_->references() != 1) return false;
    if (!requestHeader_ || requestHeader_->references() != 1) return false;
    if (!responseHeader_ || responseHeader_->references() != 1) return false;
    requestHeader_->reset();
    responseHeader_->reset();
    responseProto_->reset();
    requestProto_ = nullptr;
    requestPayload_ = nullptr;
    // The payload's buffer, emptied, serves the next payload when nothing else holds it.
    if (responsePayload_ && responsePayload_->references() == 1) {
      responsePayload_->clear();
      sparePayload_ = std::move(responsePayload_);
    }
    responsePayload_ = nullptr;
    rpcClient_ = nullptr;
    numRetries_ = 0;
    requestCarriesSecret_ = false;
    return true;
  }

  void clientResponseCallbackIs(ClientResponseCallback callback) {
    VOREL_ASSERT(isClient_);
    clientResponseCallback_ = std::move(callback);
  }

  void invalidateClientResponseCallback() override {
    VOREL_ASSERT(isClient_);
    clientResponseCallback_.valueIsNone();
  }

  // Runs the callback once: it is taken out first (so isBlocking() is true while it runs and
  // it may install a new one), and the call is kept alive by a handle for the duration.
  void invokeClientResponseCallback() override {
    VOREL_ASSERT(isClient_);
    VOREL_ASSERT(clientResponseCallback_.hasValue());
    ClientResponseCallback callback = clientResponseCallback_.value();
    clientResponseCallback_.valueIsNone();
    Ptr self(this);
    callback(self);
  }

 private:
  friend class RpcService;

  explicit Rpc(bool isClient) : RpcBase(isClient) {
    if (isClient_) {
      responseProto_ = Response::newInstance();
    } else {
      requestProto_ = Request::newInstance();
    }
  }
  ~Rpc() override {}

  Maybe<ClientResponseCallback> clientResponseCallback_;
};

// The call as the typed call Call (an Rpc<Request, Response>) when that is its type, otherwise
// an empty handle: what dynamicPtrCast answers for a final class, by a comparison of the
// dynamic type instead of a search of the class graph.
template <class Call>
::vorel::Ptr<Call> exactCallCast(::vorel::Ptr<RpcBase> const& rpc) {
  static_assert(std::is_final_v<Call>);
  if (!rpc || typeid(*rpc) != typeid(Call)) return ::vorel::Ptr<Call>();
  return staticPtrCast<Call>(rpc);
}

}  // namespace vorel::net

#endif  // VOREL_RPC_RPC_H
