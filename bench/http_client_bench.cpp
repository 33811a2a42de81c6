// The blocking HTTP client over loopback: round trips per second of the smallest request
// (plain and under TLS) with the system calls per round trip, and large answers (1 to 64 MB)
// in bytes per second.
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
#include "loopback_bench_server.h"

namespace {

using vorel::Ptr;
using vorel::Ref;
using vorel::String;
using vorel::net::HttpRequest;
using vorel::net::HttpResponse;
using vorel::net::SslContext;
using vorel::net::SyncHttpClient;

using bench::BenchServer;
using bench::certificate;
using bench::tlsGlobals;

// Drives a SyncHttpClient against a BenchServer that runs on its own thread and returns a canned
// answer. Both drivers make the server first, then a client on a connected socket, then the TLS
// handshake if asked for, and only then reset the system call counts and enter the timed loop. One
// connection serves all iterations of a run. At the end the client is released before the server,
// whose destructor waits for its thread to see the connection close.
Ptr<HttpRequest> smallestRequest() {
  Ptr<HttpRequest> req = HttpRequest::newInstance(0);
  req->requestTypeIs(HttpRequest::Post);
  req->uriIs(String("/rpc/ClientsRpcService/"));
  req->addHeader(String("Content-Type"), String("application/x-vorelrpc"));
  Ptr<String> body(new String(std::string(58, 'b')));
  req->bodyIs(Ref<Ptr<String>>(body));
  return req;
}

void roundTrips(benchmark::State& state, bool tls) {
  // The first call of certificate() runs openssl. Testing the result here skips the run before a
  // server thread exists that would need the files.
  if (tls && !certificate().ok) {
    state.SkipWithError("openssl could not make a certificate");
    return;
  }
  BenchServer server(tls, "HTTP/1.1 200 OK\r\nContent-Length: 29\r\n\r\n" + std::string(29, 'a'));
  vorel::platform::FakeSocketOps ops;  // counts the calls, injects nothing
  // ops is declared before the client, so it outlives the socket that reports its calls to it.
  Ptr<SyncHttpClient> client =
      SyncHttpClient::newInstance(vorel::platform::Socket::newInstance(server.connect(), ops),
                                  tls ? Ptr<SyncHttpClient::SslGlobals const>(tlsGlobals()) : nullptr);
  if (tls && client->setupSsl() != 0) {
    state.SkipWithError("TLS set-up failed");
    return;
  }
  Ptr<HttpRequest> req = smallestRequest();
  // Clears what the TLS handshake added, so that the counters below hold the round trips alone.
  ops.resetCounts();
  for (auto _ : state) {
    SyncHttpClient::ErrorStatus status;
    Ptr<HttpResponse> r = client->sendRequest(req, Ref<SyncHttpClient::ErrorStatus>(status));
    if (!r) {
      state.SkipWithError("request failed");
      break;
    }
    benchmark::DoNotOptimize(r);
  }
  double calls = double(state.iterations());
  state.counters["calls/s"] = benchmark::Counter(calls, benchmark::Counter::kIsRate);
  // Receives, sends and peeks are added up and divided by the requests: 3,000 calls over 1,000
  // iterations show as 3.
  state.counters["syscalls/call"] = double(ops.recvCalls() + ops.sendCalls() + ops.peekCalls()) / calls;
  // The server thread leaves its loop only when a read or a write fails or the connection ends,
  // and ~BenchServer joins that thread. Therefore the client has to go first.
  client = nullptr;
}

void BM_HttpRoundTripPlain(benchmark::State& state) { roundTrips(state, false); }
void BM_HttpRoundTripTls(benchmark::State& state) { roundTrips(state, true); }
// Wall-clock time is used because the client blocks while another thread answers; the CPU time of
// this thread would leave the waiting out.
BENCHMARK(BM_HttpRoundTripPlain)->UseRealTime();
BENCHMARK(BM_HttpRoundTripTls)->UseRealTime();

void largeAnswers(benchmark::State& state, bool tls) {
  if (tls && !certificate().ok) {
    state.SkipWithError("openssl could not make a certificate");
    return;
  }
  // The argument is in MiB: 4 << 20 gives 4,194,304 bytes.
  size_t bodySize = size_t(state.range(0)) << 20;
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bodySize) + "\r\n\r\n";
  BenchServer server(tls, head + std::string(bodySize, 'x'));
  vorel::platform::FakeSocketOps ops;
  Ptr<SyncHttpClient> client =
      SyncHttpClient::newInstance(vorel::platform::Socket::newInstance(server.connect(), ops),
                                  tls ? Ptr<SyncHttpClient::SslGlobals const>(tlsGlobals()) : nullptr);
  if (tls && client->setupSsl() != 0) {
    state.SkipWithError("TLS set-up failed");
    return;
  }
  Ptr<HttpRequest> req = HttpRequest::newInstance(0);
  req->uriIs(String("/large"));
  ops.resetCounts();
  for (auto _ : state) {
    SyncHttpClient::ErrorStatus status;
    Ptr<HttpResponse> r = client->sendRequest(req, Ref<SyncHttpClient::ErrorStatus>(status));
    // The length check makes a short body end the run with an error instead of counting as a fast
    // answer.
    if (!r || size_t(r->body()->size()) != bodySize) {
      state.SkipWithError("request failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bodySize));
  // The body is received in place; only what arrives with the header block is copied once out
  // of the 4095-byte header buffer.
  double copiedAtMost = double(std::min<size_t>(bodySize, 4095 - head.size()));
  // For 1 MiB the header block is 44 bytes, so at most 4095 - 44 = 4051 body bytes are copied,
  // about 0.004 per body byte.
  state.counters["copied/byte(max)"] = copiedAtMost / double(bodySize);
  state.counters["recvs/answer"] = double(ops.recvCalls()) / double(state.iterations());
  client = nullptr;
}

void BM_HttpLargeAnswerPlain(benchmark::State& state) { largeAnswers(state, false); }
void BM_HttpLargeAnswerTls(benchmark::State& state) { largeAnswers(state, true); }
BENCHMARK(BM_HttpLargeAnswerPlain)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HttpLargeAnswerTls)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
