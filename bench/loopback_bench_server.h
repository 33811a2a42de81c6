// Shared by the HTTP client and RPC client benchmarks: a self-signed certificate for localhost
// and a one-connection loopback server that answers every HTTP request with the same bytes,
// plain or under TLS.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "base/exception.h"
#include "net/ssl_context.h"
#include "net/sync_http_client.h"
#include "platform/socket.h"

namespace bench {

using vorel::Ptr;
using vorel::Ref;
using vorel::String;
using vorel::net::SslContext;
using vorel::net::SyncHttpClient;

// Supplies both ends of a loopback HTTP exchange with what they share: a temporary certificate and
// key, a server thread, and client settings that trust that certificate. The BenchServer
// constructor listens and starts the thread, connect() gives the caller the client end, and the
// thread answers until that end closes. The server's destructor joins the thread, so a caller has
// to connect once and close the connection before the server is destroyed. For TLS,
// certificate().ok should be checked before a server is made.
struct BenchCertificate {
  std::string dir;
  bool ok = false;
  BenchCertificate() {
    char templ[] = "/tmp/vorel-bench-XXXXXX";
    // On failure dir stays empty and ok false, and the destructor then has nothing to remove.
    if (::mkdtemp(templ) == nullptr) return;
    dir = templ;
    std::string cmd = "cd " + dir +
                      " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout key.pem"
                      " -out cert.pem -subj /CN=localhost -days 2 -addext subjectAltName=DNS:localhost"
                      " >/dev/null 2>&1";
    // The parts of the command are joined by &&, so status 0 means that the directory was entered
    // and openssl wrote its files.
    ok = std::system(cmd.c_str()) == 0;
  }
  ~BenchCertificate() {
    std::error_code ec;
    // The error_code overload reports a failed removal through ec and does not throw out of the
    // destructor.
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

// Made on first use and removed at process exit. Initialization of a local static is thread-safe,
// which matters because the server thread calls this too.
inline BenchCertificate& certificate() {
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
    // sin_port was left 0, so the kernel chose a free port; getsockname fetches it for connect().
    socklen_t len = sizeof sa;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    // Started last, when the listening descriptor and the port are set. A client may connect
    // before the thread reaches accept(), since the listen queue holds the connection.
    thread_ = std::thread([this, tls] { serve(tls); });
  }
  ~BenchServer() {
    thread_.join();
    ::close(listenFd_);
  }
  // The caller owns the returned descriptor.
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
    // The wrapper does not own fd, so each way out of serve() closes it itself.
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
    // Brings both transports to one convention: a positive count is data, and 0 or less ends the
    // serve loop. A TLS failure is reported as 0, like a closed connection.
    auto readSome = [&](char* buf, int cap) -> int {
      if (!ctx) return int(::recv(fd, buf, size_t(cap), 0));
      int n = 0;
      SslContext::SslStatus s;
      do {
        s = ctx->read(buf, cap, Ref<int>(n));
      } while (s == SslContext::OP_NEED_RETRY);
      return s == SslContext::OP_SUCCESS ? n : 0;
    };
    // Sends all of data, however few bytes each call accepts. MSG_NOSIGNAL turns a write to a
    // closed connection into an error return, where SIGPIPE would otherwise end the process.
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
          // done has not moved, so the retry offers the same pointer and length again.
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
      // pending collects bytes until a whole request is there. With the blank line found at 96 and
      // a Content-Length of 58, that takes 96 + 4 + 58 = 158 bytes. Bytes beyond that stay for the
      // next request, which the continue below examines before reading again.
      size_t end = pending.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t pos = pending.find("Content-Length: ");
        // 16 is the length of the searched text, so strtoul starts at the digits and stops at the
        // carriage return. Without the header the body counts as empty.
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
    // The TLS context is released while the descriptor it works on is still open.
    ctx = nullptr;
    ::close(fd);
  }

  std::string answer_;
  int listenFd_;
  uint16_t port_ = 0;
  std::thread thread_;
};

// The self-signed certificate serves as its own CA, and the host name matches the localhost name
// it was issued for.
inline Ptr<SyncHttpClient::SslGlobals> tlsGlobals() {
  Ptr<SyncHttpClient::SslGlobals> g = SyncHttpClient::SslGlobals::newInstance();
  g->encryptedReads_ = true;
  g->encryptWrites_ = true;
  g->trustedCAFileName_ = String(certificate().dir + "/cert.pem");
  g->serverHostName_ = String("localhost");
  return g;
}

}  // namespace bench
