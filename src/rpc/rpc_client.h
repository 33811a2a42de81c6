// RpcClient: sends one remote procedure call and waits for its answer. It frames the call's
// request header and request message (and payload) into one body, hands the body to its
// transport, and decodes the answer into the call. Every transport or decoding failure is
// recorded in the call's response header as a status (Timeout, TransportError) with a reason
// text; nothing is thrown out of sendRpcRequest.
//
// Body on the wire, both ways: a 4-byte big-endian header length H, the header as a top-level
// message, then the message and the payload. The body of a call whose request carries a secret
// (RpcBase::requestCarriesSecret) is wiped when it is let go of, and the transport wipes its own
// copies of it. RpcClientOnSyncHttp posts the body to
// "/rpc/" + service name + "/" as "application/x-vorelrpc" over a SyncHttpClient.
//
// A call without a secret is encoded into buffers the client keeps for the next call; every
// answer is decoded in place from the body it arrived in; the HTTP request of a service is made
// once.
//
// Not thread-safe: one call at a time.
#ifndef VOREL_RPC_RPC_CLIENT_H
#define VOREL_RPC_RPC_CLIENT_H

#include "base/io_buffer.h"
#include "base/ptr.h"
#include "base/string.h"
#include "base/types.h"
#include "net/http_message.h"
#include "net/sync_http_client.h"
#include "rpc/rpc_base.h"
#include "rpc/rpc_headers.h"
#include "rpc/rpc_service.h"

namespace vorel::net {

class RpcClient : public PtrInterface<RpcClient> {
 public:
  // A client over the connection's HTTP client.
  static Ptr<RpcClient> newInstance(Ptr<SyncHttpClient> httpClient);

  // One blocking call; the outcome is in rpc. The caller has set the method tag and given the
  // call its request message; rpc is a client call.
  void sendRpcRequest(Ptr<RpcService> const& rpcService, Ptr<RpcBase> const& rpc);
  // Records a failure: the request's rpcId, the status and the reason, each marked present.
  void fillResponseError(Ptr<RpcBase> rpc, RpcResponseHeader::RpcStatus errorStatus, String const& errorReason) const;
  // Cancellation is not supported: always false.
  bool cancelRpc(Ptr<RpcBase> rpc);

  int64 nextRpcId() const { return nextRpcId_; }
  // For tests of the numbering.
  void nextRpcIdIs(int64 id) { nextRpcId_ = id; }

  virtual bool isThreadSafe() const = 0;
  virtual void retryOnInterruptIs(bool retry) = 0;
  virtual Ptr<HttpResponse const> sendRpcRequestInternal(Ptr<RpcService> rpcService, Ptr<IOBuffer> content,
                                                         Ref<SyncHttpClient::ErrorStatus> status) = 0;
  // Sends a body given as one range: by default as a new buffer through sendRpcRequestInternal.
  virtual Ptr<HttpResponse const> sendRpcBody(Ptr<RpcService> const& rpcService, char const* body, int32 size,
                                              Ref<SyncHttpClient::ErrorStatus> status);

 protected:
  RpcClient() : nextRpcId_(0) {}
  ~RpcClient() override {}

 private:
  // Gives the call its rpc id and the sizes of its message and payload in the request header.
  void numberCall(RpcBase& rpc, int32 messageSize, Ptr<IOBuffer const> const& payload);
  // Encodes the call's body (length, header, message, payload) into requestBody_.
  void encodeRequest(RpcBase& rpc);
  // The same body for a call whose request carries a secret, in buffers marked to wipe what
  // they let go of.
  Ptr<IOBuffer> wipedRequestBody(RpcBase& rpc);
  // Decodes an answer body into rpc (step by step, each failure recorded).
  void processResponse(RpcBase& rpc, HttpResponse const& response) const;
  // What fillResponseError records.
  void recordFailure(RpcBase& rpc, RpcResponseHeader::RpcStatus errorStatus, String const& errorReason) const;
  // The one place where the encoded bytes of a call are let go once it has been sent (or has
  // failed): the buffers keep their memory and bytes, written over by the next call, unless they
  // grew large. They never hold a secret (see wipedRequestBody).
  void releaseRequestBytes();

  int64 nextRpcId_;
  // The encoded request message, and the whole body of the call being sent: its first
  // requestBodySize_ bytes (the strings are longer when an earlier call was).
  String messageBytes_;
  String requestBody_;
  int32 requestBodySize_ = 0;
};

class RpcClientOnSyncHttp : public RpcClient {
 public:
  static Ptr<RpcClientOnSyncHttp> newInstance(Ptr<SyncHttpClient> httpClient);

  bool isThreadSafe() const override { return false; }
  void retryOnInterruptIs(bool retry) override;
  // POST to "/rpc/" + serviceName + "/", id 0, the body shared, Content-Type
  // "application/x-vorelrpc".
  Ptr<HttpRequest> rpcHttpRequest(String const& serviceName, Ptr<IOBuffer> content) const;
  Ptr<HttpResponse const> sendRpcRequestInternal(Ptr<RpcService> rpcService, Ptr<IOBuffer> content,
                                                 Ref<SyncHttpClient::ErrorStatus> status) override;
  // Posts the body with the service's request head, made once per service name.
  Ptr<HttpResponse const> sendRpcBody(Ptr<RpcService> const& rpcService, char const* body, int32 size,
                                      Ref<SyncHttpClient::ErrorStatus> status) override;

  Ptr<SyncHttpClient> httpClient() const { return httpClient_; }

 protected:
  explicit RpcClientOnSyncHttp(Ptr<SyncHttpClient> httpClient) : httpClient_(httpClient) {}
  ~RpcClientOnSyncHttp() override {}

 private:
  Ptr<SyncHttpClient> httpClient_;
  // The request (without body) of the service named headService_, reused for every call to it.
  Ptr<HttpRequest> head_;
  String headService_;
};

}  // namespace vorel::net

#endif  // VOREL_RPC_RPC_CLIENT_H
