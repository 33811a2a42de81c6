// RpcBase: one remote procedure call, on the client side (a call this process sends and waits
// for) or on the server side (a call a service received and must answer). It holds both
// headers, both messages, the optional payloads and the per-call options that the service
// applies. Every call object is a typed call Rpc<Request, Response> (rpc/rpc.h), which creates
// the message its side fills and implements the three virtual operations.
//
// Misuse (server operations on a client call, option setters on a server call, answering
// twice) is a fatal assertion; the call itself never throws.
#ifndef VOREL_RPC_RPC_BASE_H
#define VOREL_RPC_RPC_BASE_H

#include "base/function.h"
#include "base/io_buffer.h"
#include "base/maybe.h"
#include "base/ptr.h"
#include "base/string.h"
#include "base/types.h"
#include "net/tcp_endpoint_pair.h"
#include "rpc/protocol_message.h"
#include "rpc/rpc_headers.h"

namespace vorel::net {

class RpcClient;
class RpcService;

class RpcBase : public PtrInterface<RpcBase> {
 public:
  using RpcStatus = RpcResponseHeader::RpcStatus;
  using ServerResponseCallback = Function<void(Ptr<RpcBase>)>;

  // The text of a server call answered by cancel().
  static constexpr char const kServerCancelledText[] = "Server cancelled the RPC";

  // A new request header after its reset.
  static Ptr<RpcRequestHeader> newClientRequestHeader();
  // The cluster incarnation of this process: always 0.
  static uint64 getClusterIncarnation() { return 0; }

  // True when the call has no client response callback.
  virtual bool isBlocking() const = 0;
  virtual void invokeClientResponseCallback() = 0;
  virtual void invalidateClientResponseCallback() = 0;

  // Header fields. Getters return the stored value whether or not its flag is set; setters set
  // the flag. The handle getters below give the call's own handles (copy one to keep it past a
  // change of the call). The request accessors need a request header (client calls have one from the
  // start, server calls once the transport gave them one).
  int64 requestRpcId() const;
  int64 responseRpcId() const;
  int64 requestDeadlineUsecs() const;
  int64 requestRcid() const;
  void requestRcidIs(int64 rcid);
  RpcStatus responseStatus() const;
  void responseStatusIs(RpcStatus status);
  int responseAppStatus() const;
  void responseAppStatusIs(int appStatus);
  String const& responseErrorReason() const;
  void responseErrorReasonIs(String const& reason);
  uint64 requestClusterIncarnation() const;
  // Stores the low 32 bits.
  void requestClusterIncarnationIs(uint64 incarnation);

  bool isClient() const { return isClient_; }
  Ptr<RpcRequestHeader> const& requestHeader() const { return requestHeader_; }
  void requestHeaderIs(Ptr<RpcRequestHeader> header) { requestHeader_ = std::move(header); }
  Ptr<ProtocolMessage> const& requestProto() const { return requestProto_; }
  Ptr<IOBuffer const> const& requestPayload() const { return requestPayload_; }
  void requestPayloadIs(Ptr<IOBuffer const> payload) { requestPayload_ = std::move(payload); }
  // The response header (never null: every call has one).
  Ptr<RpcResponseHeader> const& responseHeader() const { return responseHeader_; }
  Ptr<ProtocolMessage> const& responseProto() const { return responseProto_; }
  Ptr<IOBuffer> const& responsePayload() const { return responsePayload_; }
  void responsePayloadIs(Ptr<IOBuffer> payload) { responsePayload_ = std::move(payload); }
  // The payload becomes that range of the body (IOBuffer::subBuffer), placed in the buffer of an
  // earlier payload of this call when the call kept it (Rpc::recycleForNextCall), else in a new one.
  void responsePayloadIsRangeOf(IOBuffer const& body, int32 startOffset, int32 length);
  Ptr<TcpEndpointPair const> tcpEndpointPair() const { return tcpEndpointPair_; }
  void tcpEndpointPairIs(Ptr<TcpEndpointPair const> pair) { tcpEndpointPair_ = std::move(pair); }
  int64 connectionId() const { return connectionId_; }
  void connectionIdIs(int64 id) { connectionId_ = id; }
  int64 txReqId() const { return txReqId_; }
  void txReqIdIs(int64 id) { txReqId_ = id; }
  RpcClient* rpcClient() const { return rpcClient_; }
  void rpcClientIs(RpcClient* client) { rpcClient_ = client; }

  // Options (client calls only: the setters assert isClient_).
  bool sendRcid() const { return sendRcid_; }
  void sendRcidIs(bool val);
  int maxRetries() const { return maxRetries_; }
  void maxRetriesIs(int val);
  int numRetries() const { return numRetries_; }
  void incNumRetries() { ++numRetries_; }
  bool exponentialTimeoutBackoff() const { return exponentialTimeoutBackoff_; }
  void exponentialTimeoutBackoffIs(bool val) { exponentialTimeoutBackoff_ = val; }
  int32 timeoutMsecs() const { return timeoutMsecs_; }
  void timeoutMsecsIs(int32 val);
  // The request carries a secret (a password, token or wallet value): every buffer that it is
  // encoded into on its way out is wiped when it is let go of (IOBuffer::wipeOnReleaseIs).
  bool requestCarriesSecret() const { return requestCarriesSecret_; }
  void requestCarriesSecretIs(bool val) { requestCarriesSecret_ = val; }

  // Client calls only: drops the response message (an answer without one).
  void clearResponseProto();

  // Server side: how the answer goes back.
  void serverResponseCallbackIs(ServerResponseCallback callback);
  bool serverResponseCallbackExists() const { return serverResponseCallback_.hasValue(); }
  // Server side: takes the response callback out of the call and runs it with this call.
  void sendResponse();
  // Client side: asks the sending client (which cannot cancel: false). Server side: answers
  // AppError "Server cancelled the RPC" without a message or payload; true.
  bool cancel();

 protected:
  explicit RpcBase(bool isClient);
  ~RpcBase() override;

  bool const isClient_;
  Ptr<RpcRequestHeader> requestHeader_;
  Ptr<ProtocolMessage> requestProto_;
  Ptr<IOBuffer const> requestPayload_;
  Ptr<RpcResponseHeader> responseHeader_;
  Ptr<ProtocolMessage> responseProto_;
  Ptr<IOBuffer> responsePayload_;
  Ptr<TcpEndpointPair const> tcpEndpointPair_;
  int64 connectionId_;
  int64 txReqId_;
  RpcClient* rpcClient_;
  bool sendRcid_;
  int maxRetries_;
  int numRetries_;
  bool exponentialTimeoutBackoff_;
  int32 timeoutMsecs_;
  Maybe<ServerResponseCallback> serverResponseCallback_;
  bool requestCarriesSecret_ = false;
  // An emptied payload buffer of an earlier answer that nothing else held any more, for the next.
  Ptr<IOBuffer> sparePayload_;

 private:
  // The option parsing stores timeoutMsecs_ and exponentialTimeoutBackoff_ directly.
  friend class RpcService;
};

}  // namespace vorel::net

#endif  // VOREL_RPC_RPC_BASE_H
