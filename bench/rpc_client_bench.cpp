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

// The smallest call: a message with one required integer each way.
using SmallCall = Rpc<RpcResponseHeader, RpcResponseHeader>;

class BenchService : public vorel::net::RpcService {
 public:
  static Ptr<BenchService> newInstance() { return Ptr<BenchService>(new BenchService()); }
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
  message->rpcIdIs(1);
  std::string m = encoded(*message);
  Ptr<RpcResponseHeader> header = RpcResponseHeader::newInstance();
  header->rpcIdIs(0);
  header->responseSizeIs(vorel::int32(m.size()));
  std::string h = encoded(*header);
  std::string body{char(h.size() >> 24), char(h.size() >> 16), char(h.size() >> 8), char(h.size())};
  body += h + m;
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

void smallestCalls(benchmark::State& state, bool tls) {
  if (tls && !certificate().ok) {
    state.SkipWithError("openssl could not make a certificate");
    return;
  }
  BenchServer server(tls, answer());
  vorel::platform::FakeSocketOps ops;  // counts the calls, injects nothing
  Ptr<SyncHttpClient> http =
      SyncHttpClient::newInstance(vorel::platform::Socket::newInstance(server.connect(), ops),
                                  tls ? Ptr<SyncHttpClient::SslGlobals const>(tlsGlobals()) : nullptr);
  if (tls && http->setupSsl() != 0) {
    state.SkipWithError("TLS set-up failed");
    return;
  }
  Ptr<RpcClient> client = RpcClient::newInstance(http);
  Ptr<BenchService> service = BenchService::newInstance();
  ops.resetCounts();
  for (auto _ : state) {
    SmallCall::Ptr call = service->smallCall();
    Ptr<RpcResponseHeader> request = RpcResponseHeader::newInstance();
    request->rpcIdIs(1);
    call->requestIs(request);
    call->requestHeader()->methodTagIs(1);
    client->sendRpcRequest(service, call);
    if (call->responseStatus() != RpcResponseHeader::Ok) {
      state.SkipWithError("call failed");
      break;
    }
  }
  double calls = double(state.iterations());
  state.counters["calls/s"] = benchmark::Counter(calls, benchmark::Counter::kIsRate);
  state.counters["syscalls/call"] = double(ops.recvCalls() + ops.sendCalls() + ops.peekCalls()) / calls;
  client = nullptr;
  http = nullptr;
}

void BM_RpcSmallestCallPlain(benchmark::State& state) { smallestCalls(state, false); }
void BM_RpcSmallestCallTls(benchmark::State& state) { smallestCalls(state, true); }
BENCHMARK(BM_RpcSmallestCallPlain)->UseRealTime();
BENCHMARK(BM_RpcSmallestCallTls)->UseRealTime();

}  // namespace
