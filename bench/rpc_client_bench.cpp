// The RPC client over the blocking HTTP client on loopback: round trips per second of the
// smallest call (plain and under TLS), with the system calls per call.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "base/exception.h"
#include "net/ssl_context.h"
#include "net/sync_http_client.h"
#include "platform/fake_socket.h"
#include "platform/socket.h"
#include "rpc/rpc.h"
#include "rpc/rpc_client.h"
#include "rpc/rpc_headers.h"
#include "rpc/rpc_service.h"
#include "loopback_bench_server.h"

namespace {

using vorel::Ptr;
using vorel::Ref;
using vorel::String;
using vorel::net::HttpRequest;
using vorel::net::HttpResponse;
using vorel::net::Rpc;
using vorel::net::RpcClient;
using vorel::net::RpcResponseHeader;
using vorel::net::SslContext;
using vorel::net::SyncHttpClient;

using bench::BenchServer;
using bench::certificate;
using bench::tlsGlobals;

// The smallest call: a message with one required integer each way.
using SmallCall = Rpc<RpcResponseHeader, RpcResponseHeader>;

// Used only from the client side here: it allocates calls and is handed to sendRpcRequest with
// them, so handleRequest has nothing to do.
class BenchService : public vorel::net::RpcService {
 public:
  static Ptr<BenchService> newInstance() { return Ptr<BenchService>(new BenchService()); }
  // Every method tag gets the same request and response types, since the benchmark has a single
  // kind of call.
  Ptr<vorel::net::RpcBase> allocateRpc(vorel::int32 methodTag, bool isClient) const override {
    return allocateRpcInternal<RpcResponseHeader, RpcResponseHeader>(methodTag, isClient);
  }
  SmallCall::Ptr smallCall() const { return allocateRpcInternal<RpcResponseHeader, RpcResponseHeader>(1, true); }
  void handleRequest(Ptr<vorel::net::RpcBase>) override {}

 private:
  BenchService() : RpcService(String("ClientsRpcService")) {}
  ~BenchService() override {}
};

std::string encoded(vorel::net::ProtocolMessage const& m) {
  String out;
  m.serialize(Ref<String>(out));
  return out;
}

// The HTTP answer of every call: a response header and a one-field message.
std::string answer() {
  Ptr<RpcResponseHeader> message = RpcResponseHeader::newInstance();
  // RpcResponseHeader doubles as the message; its id is the one field set here.
  message->rpcIdIs(1);
  std::string m = encoded(*message);
  Ptr<RpcResponseHeader> header = RpcResponseHeader::newInstance();
  header->rpcIdIs(0);
  // Counts the message alone, without the length prefix or the header itself.
  header->responseSizeIs(vorel::int32(m.size()));
  std::string h = encoded(*header);
  // The header's length goes first as four big-endian bytes, so a 12-byte header gives 0, 0, 0,
  // 12. Content-Length below then covers 4 + header + message.
  std::string body{char(h.size() >> 24), char(h.size() >> 16), char(h.size() >> 8), char(h.size())};
  body += h + m;
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

void smallestCalls(benchmark::State& state, bool tls) {
  if (tls && !certificate().ok) {
    state.SkipWithError("openssl could not make a certificate");
    return;
  }
  // The answer is encoded once, before the loop, so building it adds nothing to the measured time.
  BenchServer server(tls, answer());
  vorel::platform::FakeSocketOps ops;  // counts the calls, injects nothing
  Ptr<SyncHttpClient> http =
      SyncHttpClient::newInstance(vorel::platform::Socket::newInstance(server.connect(), ops),
                                  tls ? Ptr<SyncHttpClient::SslGlobals const>(tlsGlobals()) : nullptr);
  // The TLS set-up runs before the counters are reset, which keeps its system calls out of the
  // per-call figure.
  if (tls && http->setupSsl() != 0) {
    state.SkipWithError("TLS set-up failed");
    return;
  }
  Ptr<RpcClient> client = RpcClient::newInstance(http);
  Ptr<BenchService> service = BenchService::newInstance();
  ops.resetCounts();
  for (auto _ : state) {
    // A new call and request are made each round, so their allocation is part of the measured
    // time.
    SmallCall::Ptr call = service->smallCall();
    Ptr<RpcResponseHeader> request = RpcResponseHeader::newInstance();
    request->rpcIdIs(1);
    call->requestIs(request);
    // The same tag that smallCall() allocates with.
    call->requestHeader()->methodTagIs(1);
    client->sendRpcRequest(service, call);
    if (call->responseStatus() != RpcResponseHeader::Ok) {
      // SkipWithError does not leave the loop by itself, hence the break.
      state.SkipWithError("call failed");
      break;
    }
  }
  double calls = double(state.iterations());
  state.counters["calls/s"] = benchmark::Counter(calls, benchmark::Counter::kIsRate);
  // Receives, sends and peeks together: 1000 calls with one of each would give 3000 / 1000 = 3.
  state.counters["syscalls/call"] = double(ops.recvCalls() + ops.sendCalls() + ops.peekCalls()) / calls;
  // The client goes before the HTTP client it was built on, and both before ops and server leave
  // scope.
  client = nullptr;
  http = nullptr;
}

void BM_RpcSmallestCallPlain(benchmark::State& state) { smallestCalls(state, false); }
void BM_RpcSmallestCallTls(benchmark::State& state) { smallestCalls(state, true); }
// A call blocks on the socket, and waiting uses no CPU time, so the rate has to be taken over
// wall-clock time.
BENCHMARK(BM_RpcSmallestCallPlain)->UseRealTime();
BENCHMARK(BM_RpcSmallestCallTls)->UseRealTime();

}  // namespace
