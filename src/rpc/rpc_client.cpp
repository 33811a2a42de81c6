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

int32 readBigEndian32(char const* data) {
  auto bytes = reinterpret_cast<unsigned char const*>(data);
  return static_cast<int32>((uint32(bytes[0]) << 24) | (uint32(bytes[1]) << 16) | (uint32(bytes[2]) << 8) |
                            uint32(bytes[3]));
}

// Decodes the length bytes at data into msg; false when they do not decode.
bool decodePart(ProtocolMessage& msg, char const* data, int32 length) {
  try {
    msg.deSerialize(length == 0 ? nullptr : data, length, true);
    return true;
  } catch (...) {
    return false;
  }
}

// Buffers that grew beyond this for one large call are given back rather than kept.
constexpr size_t kKeptRequestBytes = 64 * 1024;

}  // namespace

Ptr<RpcClient> RpcClient::newInstance(Ptr<SyncHttpClient> httpClient) {
  return Ptr<RpcClient>(RpcClientOnSyncHttp::newInstance(httpClient));
}

void RpcClient::sendRpcRequest(Ptr<RpcService> const& rpcService, Ptr<RpcBase> const& rpc) {
  rpc->rpcClientIs(this);

  SyncHttpClient::ErrorStatus status = SyncHttpClient::Completed;
  Ptr<HttpResponse const> response;
  if (rpc->requestCarriesSecret()) {
    // A secret travels in buffers that wipe what they let go of (and through them the HTTP
    // layer's copies), never in the buffers kept for the next call.
    response = sendRpcRequestInternal(rpcService, wipedRequestBody(*rpc), Ref<SyncHttpClient::ErrorStatus>(status));
  } else {
    encodeRequest(*rpc);
    response = sendRpcBody(rpcService, requestBody_.data(), requestBodySize_, Ref<SyncHttpClient::ErrorStatus>(status));
    releaseRequestBytes();
  }
  if (status == SyncHttpClient::Timeout) {
    recordFailure(*rpc, RpcResponseHeader::Timeout, String(kHttpTimeout));
    return;
  }
  if (status != SyncHttpClient::Completed) {
    recordFailure(*rpc, RpcResponseHeader::TransportError,
                  String(kHttpTransportError + toString(static_cast<int32>(status))));
    return;
  }
  VOREL_ASSERT(response);
  processResponse(*rpc, *response);
}

void RpcClient::numberCall(RpcBase& rpc, int32 messageSize, Ptr<IOBuffer const> const& payload) {
  RpcRequestHeader& header = *rpc.requestHeader();
  header.rpcIdIs(nextRpcId_);
  // The numbering starts again at 0 after the largest id.
  nextRpcId_ = nextRpcId_ == INT64_MAX ? 0 : nextRpcId_ + 1;
  header.requestSizeIs(messageSize + (payload ? payload->size() : 0));
  if (payload) header.payloadSizeIs(payload->size());
}

void RpcClient::encodeRequest(RpcBase& rpc) {
  VOREL_ASSERT(rpc.requestProto());
  // Both buffers are written from their start over the bytes of the previous call and keep their
  // length as room for the next: only the first messageSize and requestBodySize_ bytes are this
  // call's.
  int32 messageSize = 0;
  try {
    ProtocolMessage::DataWriter writer = ProtocolMessage::DataWriter::reusing(&messageBytes_);
    rpc.requestProto()->serializeInternal(Ref<ProtocolMessage::DataWriter>(writer));
    messageSize = writer.size();
  } catch (...) {
    VOREL_ASSERT(!"Unable to serialize the request");
  }
  Ptr<IOBuffer const> const& payload = rpc.requestPayload();
  numberCall(rpc, messageSize, payload);

  ProtocolMessage::DataWriter body = ProtocolMessage::DataWriter::reusing(&requestBody_);
  // Room for the header length, written once the header is.
  body.room(4);
  try {
    rpc.requestHeader()->serializeInternal(Ref<ProtocolMessage::DataWriter>(body));
  } catch (...) {
    VOREL_ASSERT(!"Unable to serialize RPC request headers");
  }
  uint32 const headerLength = static_cast<uint32>(body.size() - 4);
  char* const head = requestBody_.data();
  head[0] = static_cast<char>(headerLength >> 24);
  head[1] = static_cast<char>(headerLength >> 16);
  head[2] = static_cast<char>(headerLength >> 8);
  head[3] = static_cast<char>(headerLength);
  body.append(messageBytes_.data(), messageSize);
  int32 const payloadSize = payload ? payload->size() : 0;
  if (payloadSize > 0) {
    Ptr<IOBuffer::Accessor> accessor = payload->accessor();
    int len = 0;
    char const* data = accessor->data(Ref<int>(len));
    for (int32 copied = 0; copied < payloadSize && data != nullptr;) {
      body.append(data, len);
      copied += len;
      if (copied < payloadSize) accessor->peekNext(Ref<char const*>(data), Ref<int>(len));
    }
  }
  requestBodySize_ = body.size();
}

Ptr<IOBuffer> RpcClient::wipedRequestBody(RpcBase& rpc) {
  Ptr<IOBuffer> request = IOBuffer::newInstance();
  // The message bytes, and through them the body and the HTTP layer's copies, are wiped once the
  // call is over.
  request->wipeOnReleaseIs(true);
  VOREL_ASSERT(rpc.requestProto());
  try {
    rpc.requestProto()->serialize(request);
  } catch (...) {
    VOREL_ASSERT(!"Unable to serialize the request");
  }
  int32 const messageSize = request->size();
  Ptr<IOBuffer const> payload = rpc.requestPayload();
  if (payload) request->appendIOBuffer(payload);
  numberCall(rpc, messageSize, payload);

  Ptr<IOBuffer> body = IOBuffer::newInstance();
  char const zeros[4] = {0, 0, 0, 0};
  body->append(zeros, 4);
  try {
    ProtocolMessage::DataWriter writer(body);
    rpc.requestHeader()->serializeInternal(Ref<ProtocolMessage::DataWriter>(writer));
  } catch (...) {
    VOREL_ASSERT(!"Unable to serialize RPC request headers");
  }
  uint32 headerLength = static_cast<uint32>(body->size() - 4);
  char lengthBytes[4] = {static_cast<char>(headerLength >> 24), static_cast<char>(headerLength >> 16),
                         static_cast<char>(headerLength >> 8), static_cast<char>(headerLength)};
  body->replace(0, lengthBytes, 4);
  body->appendIOBuffer(request);
  return body;
}

// The buffers kept for the next call never hold a secret (a call that carries one takes the
// wiping buffers of wipedRequestBody): their bytes stay as room for the next call's encoding,
// which writes over them, unless they grew large.
void RpcClient::releaseRequestBytes() {
  if (messageBytes_.capacity() > kKeptRequestBytes) String().swap(messageBytes_);
  if (requestBody_.capacity() > kKeptRequestBytes) String().swap(requestBody_);
  requestBodySize_ = 0;
}

Ptr<HttpResponse const> RpcClient::sendRpcBody(Ptr<RpcService> const& rpcService, char const* body, int32 size,
                                               Ref<SyncHttpClient::ErrorStatus> status) {
  Ptr<IOBuffer> content = IOBuffer::newInstance();
  content->append(body, size);
  return sendRpcRequestInternal(rpcService, content, status);
}

void RpcClient::processResponse(RpcBase& rpc, HttpResponse const& response) const {
  auto fail = [&](String const& reason) { recordFailure(rpc, RpcResponseHeader::TransportError, reason); };

  // The body decides the outcome whatever the code: a decoded header replaces this reason.
  if (response.responseCode() != HttpResponse::RequestOk) {
    fail(String(kUnexpectedHttpCode + toString(static_cast<int32>(response.responseCode()))));
  }
  Ptr<IOBuffer const> body = response.body();
  if (!body) {
    fail(String(kNoResponseBuffer));
    return;
  }
  int32 n = body->size();
  if (n < 4) {
    fail(String(kInvalidBufferSize + toString(n)));
    return;
  }
  // The body as one range: in place when it lies in one piece (an answer read by the HTTP client
  // always does).
  char const* bytes = nullptr;
  int64 whole = 0;
  String scratch;
  response.body(&bytes, &whole, Ref<String>(scratch));
  int32 h = readBigEndian32(bytes);
  if (h < 0 || static_cast<int64>(h) + 4 > static_cast<int64>(n)) {
    fail(String(kIncompatibleHeaderSize + toString(h) + kOverallSize + toString(n)));
    return;
  }
  RpcResponseHeader& header = *rpc.responseHeader();
  if (!decodePart(header, bytes + 4, h)) {
    fail(String(kUndecodableHeader));
    return;
  }
  int32 available = n - 4 - h;
  int32 responseSize = header.responseSize();
  if (responseSize != available) {
    fail(String(kIncompatibleResponseSize + toString(responseSize) + kAvailableSize + toString(available)));
    return;
  }
  int32 payloadSize = header.payloadSize();
  if (payloadSize > responseSize || payloadSize < 0) {
    fail(String(kInvalidPayloadSize + toString(responseSize) + kPayloadSize + toString(payloadSize)));
    return;
  }
  int32 messageSize = responseSize - payloadSize;
  if (messageSize == 0 && header.status() != RpcResponseHeader::Ok) {
    rpc.clearResponseProto();
  } else {
    Ptr<ProtocolMessage> const& message = rpc.responseProto();
    VOREL_ASSERT(message);
    if (!decodePart(*message, bytes + 4 + h, messageSize)) {
      fail(String(kUndecodableMessage));
      return;
    }
  }
  if (payloadSize > 0) rpc.responsePayloadIsRangeOf(*body, n - payloadSize, payloadSize);
}

void RpcClient::fillResponseError(Ptr<RpcBase> rpc, RpcResponseHeader::RpcStatus errorStatus,
                                  String const& errorReason) const {
  recordFailure(*rpc, errorStatus, errorReason);
}

void RpcClient::recordFailure(RpcBase& rpc, RpcResponseHeader::RpcStatus errorStatus,
                              String const& errorReason) const {
  RpcResponseHeader& header = *rpc.responseHeader();
  header.rpcIdIs(rpc.requestRpcId());
  header.statusIs(errorStatus);
  header.errorReasonIs(errorReason);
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

Ptr<HttpResponse const> RpcClientOnSyncHttp::sendRpcBody(Ptr<RpcService> const& rpcService, char const* body,
                                                         int32 size, Ref<SyncHttpClient::ErrorStatus> status) {
  if (!head_ || headService_ != rpcService->name()) {
    head_ = rpcHttpRequest(rpcService->name(), IOBuffer::newInstance());
    headService_ = rpcService->name();
  }
  return httpClient_->sendRequest(head_, body, size, status);
}

Ptr<HttpResponse const> RpcClientOnSyncHttp::sendRpcRequestInternal(Ptr<RpcService> rpcService,
                                                                    Ptr<IOBuffer> content,
                                                                    Ref<SyncHttpClient::ErrorStatus> status) {
  Ptr<HttpRequest> request = rpcHttpRequest(rpcService->name(), content);
  return httpClient_->sendRequest(request, status);
}

}  // namespace vorel::net
