// The RPC client's decoding of an answer body (a 4-byte big-endian header length, the response
// header, the response message, the payload) into a call of the client protocol. The transport
// is replaced by one that hands back an HTTP response with the input as its body, in slots cut
// as the input says. sendRpcRequest never throws; its outcome is compared with a decoding of the
// same bytes done here step by step.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/io_buffer.h"
#include "base/maybe.h"
#include "base/ptr.h"
#include "base/string.h"
#include "fuzz_support.h"
#include "message_fuzzing.h"
#include "net/http_message.h"
#include "net/ip_address.h"
#include "net/sync_http_client.h"
#include "net/tcp_endpoint_pair.h"
#include "protocol/clients.h"
#include "protocol/clients_rpc_service.h"
#include "rpc/rpc.h"
#include "rpc/rpc_client.h"
#include "rpc/rpc_headers.h"

namespace {

using namespace vorel;
using namespace vorel::fuzz;
using namespace vorel::net;
using namespace vorel::sovan;

// Answers every call with the response it was given.
class AnsweringClient : public RpcClient {
 public:
  static Ptr<AnsweringClient> newInstance() { return Ptr<AnsweringClient>(new AnsweringClient()); }

  bool isThreadSafe() const override { return false; }
  void retryOnInterruptIs(bool) override {}
  Ptr<HttpResponse const> sendRpcRequestInternal(Ptr<RpcService>, Ptr<IOBuffer>,
                                                 Ref<SyncHttpClient::ErrorStatus> status) override {
    *status = SyncHttpClient::Completed;
    return answer_;
  }

  Ptr<HttpResponse> answer_;

 protected:
  AnsweringClient() {}
  ~AnsweringClient() override {}
};

// The expected outcome, decoded here from the flat bytes.
struct Expected {
  bool ok = false;
  std::string header;  // encoding of the decoded response header
  bool hasMessage = false;
  std::string message;  // encoding of the decoded response message
  std::string payload;
};

template <class Response>
Expected expectedOutcome(std::string const& body) {
  Expected e;
  int64 const n = static_cast<int64>(body.size());
  if (n < 4) return e;
  int32 const h = static_cast<int32>(bigEndian32(body.data()));
  if (h < 0 || static_cast<int64>(h) + 4 > n) return e;
  DecodeOutcome header = decodeFlat<RpcResponseHeader>(body.data() + 4, static_cast<std::size_t>(h), true);
  if (!header.ok) return e;
  Ptr<RpcResponseHeader> decoded = RpcResponseHeader::newInstance();
  decoded->deSerialize(body.data() + 4, h, true);
  int32 const available = static_cast<int32>(n - 4 - h);
  int32 const responseSize = decoded->responseSize();
  if (responseSize != available) return e;
  int32 const payloadSize = decoded->payloadSize();
  if (payloadSize > responseSize || payloadSize < 0) return e;
  int32 const messageSize = responseSize - payloadSize;
  if (messageSize == 0 && decoded->status() != RpcResponseHeader::Ok) {
    e.hasMessage = false;
  } else {
    DecodeOutcome message = decodeFlat<Response>(body.data() + 4 + h, static_cast<std::size_t>(messageSize), true);
    if (!message.ok) return e;
    e.hasMessage = true;
    e.message = message.encoding;
  }
  e.ok = true;
  e.header = header.encoding;
  e.payload = body.substr(static_cast<std::size_t>(n - payloadSize));
  return e;
}

// Sends the call through the stub's method (which writes the method's tag) and checks the outcome.
template <class Request, class Response>
void call(void (ClientsRpcService::*method)(typename Rpc<Request, Response>::Ptr), Ptr<ClientsRpcService> const& stub,
          typename Rpc<Request, Response>::Ptr rpc, Ptr<Request> request, std::string const& body) {
  rpc->requestIs(request);
  ((*stub).*method)(rpc);
  Expected const e = expectedOutcome<Response>(body);
  Ptr<RpcResponseHeader> header = rpc->responseHeader();
  trace("status %d: %s", static_cast<int>(header->status()), header->errorReason().c_str());
  if (!e.ok) {
    FUZZ_CHECK(header->status() == RpcResponseHeader::TransportError);
    FUZZ_CHECK(header->rpcId() == rpc->requestHeader()->rpcId());
    FUZZ_CHECK(!header->errorReason().empty());
    return;
  }
  FUZZ_CHECK(encodingOf(*header) == e.header);
  Ptr<Response> response = rpc->response();
  FUZZ_CHECK(static_cast<bool>(response) == e.hasMessage);
  if (response) FUZZ_CHECK(encodingOf(*response) == e.message);
  Ptr<IOBuffer> payload = rpc->responsePayload();
  if (e.payload.empty()) {
    FUZZ_CHECK(!payload || payload->size() == 0);
  } else {
    FUZZ_CHECK(payload && flatten(payload) == e.payload);
  }
}

void run(uint8 selector, uint8 control, char const* data, std::size_t size) {
  std::string const body(data, size);
  Ptr<AnsweringClient> client = AnsweringClient::newInstance();
  client->nextRpcIdIs(static_cast<int64>(selector) * 1000);
  Ptr<ClientsRpcService> stub = ClientsRpcService::clientStub(client, "fuzz");

  Ptr<HttpResponse> answer = HttpResponse::newInstance(0, TcpEndpointPair::newInstance(IpAddress(), 1, IpAddress(), 2),
                                                       1, Maybe<HttpResponse::SendFunction>());
  // Mostly 200; the body decides the outcome whatever the code.
  answer->responseCodeIs((control & 0x70) == 0x70 ? HttpResponse::InternalError : HttpResponse::RequestOk);
  Ptr<IOBuffer> slots = segmentedBuffer(body.data(), body.size(), control);
  answer->bodyIs(Ref<Ptr<IOBuffer>>(slots));
  client->answer_ = answer;

  switch (selector % 7) {
    case 0:
      call<ClientsVoidMsg, ClientsSomeRet>(&ClientsRpcService::dummyMethod, stub, stub->dummyMethodAllocateRpc(),
                                           ClientsVoidMsg::newInstance(), body);
      break;
    case 1: {
      Ptr<ClientsAuthMsg> request = ClientsAuthMsg::newInstance();
      request->authDataMutable()->auxAuthInfoIs("secret");
      call<ClientsAuthMsg, ClientsAuthRet>(&ClientsRpcService::authenticate, stub, stub->authenticateAllocateRpc(),
                                           request, body);
      break;
    }
    case 2: {
      Ptr<ClientsExecMsg> request = ClientsExecMsg::newInstance();
      request->statementIs("select 1");
      call<ClientsExecMsg, ClientsErrorInfo>(&ClientsRpcService::execute, stub, stub->executeAllocateRpc(), request,
                                             body);
      break;
    }
    case 3:
      call<ClientsFetchMsg, ClientsFetchRet>(&ClientsRpcService::fetch, stub, stub->fetchAllocateRpc(),
                                             ClientsFetchMsg::newInstance(), body);
      break;
    case 4: {
      Ptr<ClientsPlanMsg> request = ClientsPlanMsg::newInstance();
      request->planNameIs("plan");
      call<ClientsPlanMsg, ClientsDescribeParams>(&ClientsRpcService::describeParameters, stub,
                                                  stub->describeParametersAllocateRpc(), request, body);
      break;
    }
    case 5:
      call<ClientsVoidMsg, ClientsSystemInfo>(&ClientsRpcService::systemInfo, stub, stub->systemInfoAllocateRpc(),
                                              ClientsVoidMsg::newInstance(), body);
      break;
    default:
      call<ClientsVoidMsg, ClientsSovanStatementInfo>(&ClientsRpcService::statementInfo, stub,
                                                      stub->statementInfoAllocateRpc(), ClientsVoidMsg::newInstance(),
                                                      body);
      break;
  }
}

}  // namespace

// Input: a selector byte (which method's answer), a cut-control byte (bits 0x70 all set: the
// HTTP code is 500), the answer body.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
  if (size < 2 || size > kMaxInput) return 0;
  return runGuarded([&] { run(data[0], data[1], reinterpret_cast<char const*>(data) + 2, size - 2); });
}
