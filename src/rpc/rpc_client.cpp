#include "rpc/rpc_client.h"

#include <cstdint>

#include "base/assert.h"
#include "base/exception.h"

namespace vorel::net {

namespace {

char const kRpcPathPrefix[] = "/rpc/";
char const kContentType[] = "Content-Type";
char const kRpcContentType[] = "application/x-vorelrpc";

char const kHttpTimeout[] = "Http Timeout";
char const kHttpTransportError[] = "Http transport error: ";
char const kUnexpectedHttpCode[] = "Received unexpected HTTP response code ";
char const kNoResponseBuffer[] = "Failed to get response buffer";
char const kInvalidBufferSize[] = "Invalid response buffer size ";
char const kIncompatibleHeaderSize[] = "Incompatible header and rpc buffer sizes - headerSize: ";
char const kOverallSize[] = ", overall size: ";
char const kUndecodableHeader[] = "Unable to deSerialize response RPC header";
char const kIncompatibleResponseSize[] = "Incompatible response size in header - responseSize: ";
char const kAvailableSize[] = ", available size: ";
char const kInvalidPayloadSize[] = "Invalid payload size in header - responseSize: ";
char const kPayloadSize[] = ", payload size: ";
char const kUndecodableMessage[] = "Unable to deSerialize the response protomsg";

int32 readBigEndian32(Ptr<IOBuffer const> const& buf) {
  String scratch;
  auto bytes = reinterpret_cast<unsigned char const*>(buf->accessor()->data(4, Ref<String>(scratch)));
  return static_cast<int32>((uint32(bytes[0]) << 24) | (uint32(bytes[1]) << 16) | (uint32(bytes[2]) << 8) |
                            uint32(bytes[3]));
}

// Decodes bytes [offset, offset + length) of body into msg; false when they do not decode.
bool decodePart(ProtocolMessage& msg, Ptr<IOBuffer const> const& body, int32 offset, int32 length) {
  try {
    if (length == 0) {
      msg.deSerialize(static_cast<char const*>(nullptr), 0, true);
    } else {
      msg.deSerialize(Ptr<IOBuffer const>(body->subBuffer(offset, length)), true);
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

Ptr<RpcClient> RpcClient::newInstance(Ptr<SyncHttpClient> httpClient) {
  return Ptr<RpcClient>(RpcClientOnSyncHttp::newInstance(httpClient));
}

void RpcClient::sendRpcRequest(Ptr<RpcService> rpcService, Ptr<RpcBase> rpc) {
  rpc->rpcClientIs(this);

  Ptr<IOBuffer> request = IOBuffer::newInstance();
  // A secret in the request: the message bytes, and through them the body and the HTTP layer's
  // copies, are wiped once the call is over.
  request->wipeOnReleaseIs(rpc->requestCarriesSecret());
  VOREL_ASSERT(rpc->requestProto());
  try {
    rpc->requestProto()->serialize(request);
  } catch (...) {
    VOREL_ASSERT(!"Unable to serialize the request");
  }
  Ptr<IOBuffer const> payload = rpc->requestPayload();
  if (payload) request->appendIOBuffer(payload);

  Ptr<RpcRequestHeader> header = rpc->requestHeader();
  header->rpcIdIs(nextRpcId_);
  // The numbering starts again at 0 after the largest id.
  nextRpcId_ = nextRpcId_ == INT64_MAX ? 0 : nextRpcId_ + 1;
  header->requestSizeIs(request->size());
  if (payload) header->payloadSizeIs(payload->size());

  Ptr<IOBuffer> body = IOBuffer::newInstance();
  char const zeros[4] = {0, 0, 0, 0};
  body->append(zeros, 4);
  try {
    ProtocolMessage::DataWriter writer(body);
    header->serializeInternal(Ref<ProtocolMessage::DataWriter>(writer));
  } catch (...) {
    VOREL_ASSERT(!"Unable to serialize RPC request headers");
  }
  uint32 headerLength = static_cast<uint32>(body->size() - 4);
  char lengthBytes[4] = {static_cast<char>(headerLength >> 24), static_cast<char>(headerLength >> 16),
                         static_cast<char>(headerLength >> 8), static_cast<char>(headerLength)};
  body->replace(0, lengthBytes, 4);
  body->appendIOBuffer(request);

  SyncHttpClient::ErrorStatus status = SyncHttpClient::Completed;
  Ptr<HttpResponse const> response =
      sendRpcRequestInternal(rpcService, body, Ref<SyncHttpClient::ErrorStatus>(status));
  if (status == SyncHttpClient::Timeout) {
    fillResponseError(rpc, RpcResponseHeader::Timeout, String(kHttpTimeout));
    return;
  }
  if (status != SyncHttpClient::Completed) {
    fillResponseError(rpc, RpcResponseHeader::TransportError,
                      String(kHttpTransportError + toString(static_cast<int32>(status))));
    return;
  }
  VOREL_ASSERT(response);
  processResponse(rpc, response);
}

void RpcClient::processResponse(Ptr<RpcBase> rpc, Ptr<HttpResponse const> response) const {
  auto fail = [&](String const& reason) { fillResponseError(rpc, RpcResponseHeader::TransportError, reason); };

  // The body decides the outcome whatever the code: a decoded header replaces this reason.
  if (response->responseCode() != HttpResponse::RequestOk) {
    fail(String(kUnexpectedHttpCode + toString(static_cast<int32>(response->responseCode()))));
  }
  Ptr<IOBuffer const> body = response->body();
  if (!body) {
    fail(String(kNoResponseBuffer));
    return;
  }
  int32 n = body->size();
  if (n < 4) {
    fail(String(kInvalidBufferSize + toString(n)));
    return;
  }
  int32 h = readBigEndian32(body);
  if (h < 0 || static_cast<int64>(h) + 4 > static_cast<int64>(n)) {
    fail(String(kIncompatibleHeaderSize + toString(h) + kOverallSize + toString(n)));
    return;
  }
  Ptr<RpcResponseHeader> header = rpc->responseHeader();
  if (!decodePart(*header, body, 4, h)) {
    fail(String(kUndecodableHeader));
    return;
  }
  int32 available = n - 4 - h;
  int32 responseSize = header->responseSize();
  if (responseSize != available) {
    fail(String(kIncompatibleResponseSize + toString(responseSize) + kAvailableSize + toString(available)));
    return;
  }
  int32 payloadSize = header->payloadSize();
  if (payloadSize > responseSize || payloadSize < 0) {
    fail(String(kInvalidPayloadSize + toString(responseSize) + kPayloadSize + toString(payloadSize)));
    return;
  }
  int32 messageSize = responseSize - payloadSize;
  if (messageSize == 0 && header->status() != RpcResponseHeader::Ok) {
    rpc->clearResponseProto();
  } else {
    VOREL_ASSERT(rpc->responseProto());
    if (!decodePart(*rpc->responseProto(), body, 4 + h, messageSize)) {
      fail(String(kUndecodableMessage));
      return;
    }
  }
  if (payloadSize > 0) rpc->responsePayloadIs(body->subBuffer(n - payloadSize, payloadSize));
}

void RpcClient::fillResponseError(Ptr<RpcBase> rpc, RpcResponseHeader::RpcStatus errorStatus,
                                  String const& errorReason) const {
  Ptr<RpcResponseHeader> header = rpc->responseHeader();
  header->rpcIdIs(rpc->requestHeader()->rpcId());
  header->statusIs(errorStatus);
  header->errorReasonIs(errorReason);
}

bool RpcClient::cancelRpc(Ptr<RpcBase>) { return false; }

Ptr<RpcClientOnSyncHttp> RpcClientOnSyncHttp::newInstance(Ptr<SyncHttpClient> httpClient) {
  return Ptr<RpcClientOnSyncHttp>(new RpcClientOnSyncHttp(httpClient));
}

void RpcClientOnSyncHttp::retryOnInterruptIs(bool retry) { httpClient_->retryOnInterruptIs(retry); }

Ptr<HttpRequest> RpcClientOnSyncHttp::rpcHttpRequest(String const& serviceName, Ptr<IOBuffer> content) const {
  Ptr<HttpRequest> request = HttpRequest::newInstance(0);
  request->requestTypeIs(HttpRequest::Post);
  request->uriIs(String(kRpcPathPrefix + serviceName + "/"));
  request->bodyIs(Ref<Ptr<IOBuffer>>(content));
  request->addHeader(String(kContentType), String(kRpcContentType));
  return request;
}

Ptr<HttpResponse const> RpcClientOnSyncHttp::sendRpcRequestInternal(Ptr<RpcService> rpcService,
                                                                    Ptr<IOBuffer> content,
                                                                    Ref<SyncHttpClient::ErrorStatus> status) {
  Ptr<HttpRequest> request = rpcHttpRequest(rpcService->name(), content);
  return httpClient_->sendRequest(request, status);
}

}  // namespace vorel::net
