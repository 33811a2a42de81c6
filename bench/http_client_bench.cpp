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

namespace {

using vorel::Ptr;
using vorel::Ref;
using vorel::String;
using vorel::net::HttpRequest;
using vorel::net::HttpResponse;
using vorel::net::SslContext;
using vorel::net::SyncHttpClient;

// A self-signed certificate for localhost, trusted by the client as its CA file.
struct BenchCertificate {
  std::string dir;
  bool ok = false;
  BenchCertificate() {
    char templ[] = "/tmp/vorel-bench-XXXXXX";
    if (::mkdtemp(templ) == nullptr) return;
    dir = templ;
    std::string cmd = "cd " + dir +
                      " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout key.pem"
                      " -out cert.pem -subj /CN=localhost -days 2 -addext subjectAltName=DNS:localhost"
                      " >/dev/null 2>&1";
    ok = std::system(cmd.c_str()) == 0;
  }
  ~BenchCertificate() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

BenchCertificate& certificate() {
  static BenchCertificate c;
  return c;
}

// One connection's server: answers every request with the same answer until the client closes.
class BenchServer {
 public:
  BenchServer(bool tls, std::string answer) : answer_(std::move(answer)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(listenFd_, 1);
    socklen_t len = sizeof sa;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this, tls] { serve(tls); });
  }
  ~BenchServer() {
    thread_.join();
    ::close(listenFd_);
  }
  int connect() const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port_);
    ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    return fd;
  }

 private:
  void serve(bool tls) {
    int fd = ::accept(listenFd_, nullptr, nullptr);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Ptr<vorel::platform::Socket> socket = vorel::platform::Socket::newUnowned(fd);
    Ptr<SslContext> ctx;
    if (tls) {
      try {
        ctx = SslContext::newInstance(socket, SslContext::MODE_SERVER, String(certificate().dir + "/cert.pem"),
                                      String(certificate().dir + "/key.pem"), 1, SslContext::Policy());
      } catch (vorel::Exception const&) {
        ::close(fd);
        return;
      }
      SslContext::SslStatus s;
      do {
        s = ctx->accept();
      } while (s == SslContext::OP_NEED_RETRY);
      if (s != SslContext::OP_SUCCESS) {
        ::close(fd);
        return;
      }
    }
    auto readSome = [&](char* buf, int cap) -> int {
      if (!ctx) return int(::recv(fd, buf, size_t(cap), 0));
      int n = 0;
      SslContext::SslStatus s;
      do {
        s = ctx->read(buf, cap, Ref<int>(n));
      } while (s == SslContext::OP_NEED_RETRY);
      return s == SslContext::OP_SUCCESS ? n : 0;
    };
    auto writeAll = [&](std::string const& data) -> bool {
      size_t done = 0;
      while (done < data.size()) {
        int n = 0;
        if (!ctx) {
          ssize_t sent = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
          if (sent <= 0) return false;
          n = int(sent);
        } else {
          int chunk = int(std::min<size_t>(data.size() - done, 1 << 20));
          SslContext::SslStatus s = ctx->write(data.data() + done, chunk, Ref<int>(n));
          if (s == SslContext::OP_NEED_RETRY) continue;
          if (s != SslContext::OP_SUCCESS) return false;
        }
        done += size_t(n);
      }
      return true;
    };
    std::string pending;
    char buf[65536];
    for (;;) {
      size_t end = pending.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t pos = pending.find("Content-Length: ");
        size_t length = pos == std::string::npos ? 0 : std::strtoul(pending.c_str() + pos + 16, nullptr, 10);
        if (pending.size() >= end + 4 + length) {
          pending.erase(0, end + 4 + length);
          if (!writeAll(answer_)) break;
          continue;
        }
      }
      int n = readSome(buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, size_t(n));
    }
    ctx = nullptr;
    ::close(fd);
  }

  std::string answer_;
  int listenFd_;
  uint16_t port_ = 0;
  std::thread thread_;
};

Ptr<SyncHttpClient::SslGlobals> tlsGlobals() {
  Ptr<SyncHttpClient::SslGlobals> g = SyncHttpClient::SslGlobals::newInstance();
  g->encryptedReads_ = true;
  g->encryptWrites_ = true;
  g->trustedCAFileName_ = String(certificate().dir + "/cert.pem");
  g->serverHostName_ = String("localhost");
  return g;
}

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
  if (tls && !certificate().ok) {
    state.SkipWithError("openssl could not make a certificate");
    return;
  }
  BenchServer server(tls, "HTTP/1.1 200 OK\r\nContent-Length: 29\r\n\r\n" + std::string(29, 'a'));
  vorel::platform::FakeSocketOps ops;  // counts the calls, injects nothing
  Ptr<SyncHttpClient> client =
      SyncHttpClient::newInstance(vorel::platform::Socket::newInstance(server.connect(), ops),
                                  tls ? Ptr<SyncHttpClient::SslGlobals const>(tlsGlobals()) : nullptr);
  if (tls && client->setupSsl() != 0) {
    state.SkipWithError("TLS set-up failed");
    return;
  }
  Ptr<HttpRequest> req = smallestRequest();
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
  state.counters["syscalls/call"] = double(ops.recvCalls() + ops.sendCalls() + ops.peekCalls()) / calls;
  client = nullptr;
}

void BM_HttpRoundTripPlain(benchmark::State& state) { roundTrips(state, false); }
void BM_HttpRoundTripTls(benchmark::State& state) { roundTrips(state, true); }
BENCHMARK(BM_HttpRoundTripPlain)->UseRealTime();
BENCHMARK(BM_HttpRoundTripTls)->UseRealTime();

void largeAnswers(benchmark::State& state, bool tls) {
  if (tls && !certificate().ok) {
    state.SkipWithError("openssl could not make a certificate");
    return;
  }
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
    if (!r || size_t(r->body()->size()) != bodySize) {
      state.SkipWithError("request failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bodySize));
  // The body is received in place; only what arrives with the header block is copied once out
  // of the 4095-byte header buffer.
  double copiedAtMost = double(std::min<size_t>(bodySize, 4095 - head.size()));
  state.counters["copied/byte(max)"] = copiedAtMost / double(bodySize);
  state.counters["recvs/answer"] = double(ops.recvCalls()) / double(state.iterations());
  client = nullptr;
}

void BM_HttpLargeAnswerPlain(benchmark::State& state) { largeAnswers(state, false); }
void BM_HttpLargeAnswerTls(benchmark::State& state) { largeAnswers(state, true); }
BENCHMARK(BM_HttpLargeAnswerPlain)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HttpLargeAnswerTls)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
