#include "rpc/rpc_base.h"

#include "base/assert.h"
#include "rpc/rpc_client.h"

namespace vorel::net {

RpcBase::RpcBase(bool isClient)
    : isClient_(isClient),
      connectionId_(-1),
      txReqId_(-1),
      rpcClient_(nullptr),
      sendRcid_(false),
      maxRetries_(0),
      numRetries_(0),
      exponentialTimeoutBackoff_(true),
      timeoutMsecs_(0) {
  if (isClient_) requestHeader_ = newClientRequestHeader();
  responseHeader_ = RpcResponseHeader::newInstance();
}

// A held server response callback is destroyed without being called.
RpcBase::~RpcBase() {}

Ptr<RpcRequestHeader> RpcBase::newClientRequestHeader() { return RpcRequestHeader::newInstance(); }

int64 RpcBase::requestRpcId() const {
  VOREL_ASSERT(requestHeader_);
  return requestHeader_->rpcId();
}

int64 RpcBase::responseRpcId() const { return responseHeader_->rpcId(); }

int64 RpcBase::requestDeadlineUsecs() const {
  VOREL_ASSERT(requestHeader_);
  return requestHeader_->deadlineUsecs();
}

int64 RpcBase::requestRcid() const {
  VOREL_ASSERT(requestHeader_);
  return requestHeader_->rcid();
}

void RpcBase::requestRcidIs(int64 rcid) {
  VOREL_ASSERT(requestHeader_);
  requestHeader_->rcidIs(rcid);
}

RpcBase::RpcStatus RpcBase::responseStatus() const { return responseHeader_->status(); }

void RpcBase::responseStatusIs(RpcStatus status) { responseHeader_->statusIs(status); }

int RpcBase::responseAppStatus() const { return responseHeader_->appStatus(); }

void RpcBase::responseAppStatusIs(int appStatus) { responseHeader_->appStatusIs(appStatus); }

String const& RpcBase::responseErrorReason() const { return responseHeader_->errorReason(); }

void RpcBase::responseErrorReasonIs(String const& reason) { responseHeader_->errorReasonIs(reason); }

uint64 RpcBase::requestClusterIncarnation() const {
  VOREL_ASSERT(requestHeader_);
  return requestHeader_->clusterIncarnation();
}

void RpcBase::requestClusterIncarnationIs(uint64 incarnation) {
  VOREL_ASSERT(requestHeader_);
  requestHeader_->clusterIncarnationIs(static_cast<uint32>(incarnation));
}

void RpcBase::sendRcidIs(bool val) {
  VOREL_ASSERT(isClient_);
  sendRcid_ = val;
}

void RpcBase::maxRetriesIs(int val) {
  VOREL_ASSERT(isClient_);
  maxRetries_ = val;
}

void RpcBase::timeoutMsecsIs(int32 val) {
  VOREL_ASSERT(isClient_);
  timeoutMsecs_ = val;
}

void RpcBase::responsePayloadIsRangeOf(IOBuffer const& body, int32 startOffset, int32 length) {
  Ptr<IOBuffer> payload = sparePayload_ ? std::move(sparePayload_) : IOBuffer::newInstance();
  sparePayload_ = nullptr;
  payload->rangeOf(body, startOffset, length);
  responsePayload_ = std::move(payload);
}

void RpcBase::clearResponseProto() {
  VOREL_ASSERT(isClient_);
  responseProto_ = nullptr;
}

void RpcBase::serverResponseCallbackIs(ServerResponseCallback callback) {
  VOREL_ASSERT(!isClient_);
  serverResponseCallback_ = std::move(callback);
}

void RpcBase::sendResponse() {
  VOREL_ASSERT(!isClient_);
  VOREL_ASSERT(serverResponseCallback_.hasValue());
  ServerResponseCallback callback = std::move(serverResponseCallback_.value());
  serverResponseCallback_.valueIsNone();
  callback(Ptr<RpcBase>(this));
}

bool RpcBase::cancel() {
  if (isClient_) {
    if (rpcClient_) return rpcClient_->cancelRpc(Ptr<RpcBase>(this));
    return false;
  }
  responseProto_ = nullptr;
  responsePayload_ = nullptr;
  responseStatusIs(RpcResponseHeader::AppError);
  responseErrorReasonIs(kServerCancelledText);
  sendResponse();
  return true;
}

}  // namespace vorel::net
