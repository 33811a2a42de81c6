// SovanServer: the loopback sovan's listening socket and its connections, one thread each.
//
// A connection opens with the one byte "Z"; with TLS configured the server handshake follows on
// the same socket; then HTTP/1.1 requests carry the RPC calls of ClientsRpcService
// (sovan_connection.h), each answered with Content-Length, and the connection stays open between
// calls. Every connection has its own PostgreSQL session once it has authenticated.
#ifndef TESTSOVAN_SOVAN_SERVER_H
#define TESTSOVAN_SOVAN_SERVER_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "faults.h"
#include "options.h"

namespace testsovan {

// One line per event, thread-safe. Lines never hold a password or a token.
class ServerLog {
 public:
  // owned: the log closes out when it ends.
  ServerLog(FILE* out, bool owned) : out_(out), owned_(owned) {}
  ~ServerLog() {
    if (owned_) std::fclose(out_);
  }
  ServerLog(ServerLog const&) = delete;
  ServerLog& operator=(ServerLog const&) = delete;
  // Writes one line now.
  void line(std::string const& text);
  // Appends the line of text, stamped with the time of this call, to block.
  static void append(std::string& block, std::string const& text);
  // The same for the line prefix + text.
  static void append(std::string& block, std::string const& prefix, std::string const& text);
  // Writes the lines of block (each from append) with one write, whole, before any other
  // thread's lines.
  void write(std::string const& block);

 private:
  std::mutex mutex_;
  FILE* out_;
  bool owned_;
};

// What every connection of a server shares.
struct ServerContext {
  explicit ServerContext(Options opts) : options(std::move(opts)), faults(options.faults) {}
  ~ServerContext() {
    if (tls != nullptr) SSL_CTX_free(tls);
  }
  ServerContext(ServerContext const&) = delete;
  ServerContext& operator=(ServerContext const&) = delete;
  Options const options;
  Faults faults;
  std::unique_ptr<ServerLog> log;
  SSL_CTX* tls = nullptr;  // null without TLS
  std::atomic<int64_t> nextConnectionId{1};

  // The sockets of the open connections, so that stop() can end them, and the ids of the
  // connections whose thread has finished its work and only waits to be joined.
  std::mutex connectionsMutex;
  std::set<int> connectionFds;
  std::vector<int64_t> endedConnections;
};

class SovanServer {
 public:
  explicit SovanServer(Options options);
  ~SovanServer();
  SovanServer(SovanServer const&) = delete;
  SovanServer& operator=(SovanServer const&) = delete;

  // Sets up TLS and the log, binds and listens. False with error on failure.
  bool start(std::string* error);
  uint16_t port() const { return port_; }
  // Accepts connections until stop(); each runs on a thread of its own, joined once it has ended.
  void serve();
  // Ends serve(), shuts the open connections down and joins their threads: once it returns no
  // thread of this server runs any more, so none can still hold OpenSSL's or libpq's per-thread
  // state when the process exits. A statement of a connection shut down this way is cancelled,
  // so the wait is short; a PostgreSQL login under way ends at its own connect timeout.
  void stop();

 private:
  // Joins the threads of the connections that have ended.
  void joinEnded();

  std::shared_ptr<ServerContext> context_;
  // Every connection thread not yet joined, by connection id; guarded by context_->connectionsMutex.
  std::map<int64_t, std::thread> threads_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
};

// main's body: start, print "testsovan listening on ADDRESS:PORT", serve.
int runServer(Options const& options);

}  // namespace testsovan

#endif  // TESTSOVAN_SOVAN_SERVER_H
