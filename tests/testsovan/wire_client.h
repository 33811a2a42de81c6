// Drives a loopback sovan over the wire with the library's own client pieces: a TCP connection
// that opens with "Z", the blocking HTTP client, the RPC client and the ClientsRpcService stub;
// COPY frames go through the exact-length connection on the same socket.
#ifndef TESTS_TESTSOVAN_WIRE_CLIENT_H
#define TESTS_TESTSOVAN_WIRE_CLIENT_H

#ifdef TESTSOVAN_HAS_SERVER

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/sync_connection.h"
#include "net/sync_http_client.h"
#include "options.h"
#include "protocol/clients_rpc_service.h"
#include "sovan_server.h"

namespace testsovan::test {

// A loopback sovan on a free port of 127.0.0.1, served by a thread of the test, over the run's
// cluster. Its log goes to a file of its own.
class TestSovan {
 public:
  // Options for the run's cluster; change them before start().
  static Options defaultOptions();
  explicit TestSovan(Options options = defaultOptions());
  ~TestSovan();
  uint16_t port() const { return port_; }
  std::string logText() const;
  // Stops the server now, as the destructor does first.
  void stop();

 private:
  std::string logFile_;
  std::unique_ptr<SovanServer> server_;
  std::thread thread_;
  uint16_t port_ = 0;
};

template <class Response>
struct Reply {
  vorel::net::RpcResponseHeader::RpcStatus status = vorel::net::RpcResponseHeader::Ok;
  std::string reason;
  vorel::Ptr<Response> response;
  std::string payload;
  // The SQLSTATE of an error info (direct or nested), empty without one.
};

std::string sqlStateOf(vorel::Ptr<vorel::sovan::ClientsErrorInfo const> const& info);

class WireClient {
 public:
  // Connects and writes the opening byte; fails the test when the server cannot be reached.
  // With tls, the client then runs the TLS handshake with those settings.
  explicit WireClient(uint16_t port, vorel::Ptr<vorel::net::SyncHttpClient::SslGlobals const> tls = nullptr);
  // False when the TLS handshake failed.
  bool tlsReady() const { return tlsReady_; }

  template <class Request, class Response>
  Reply<Response> call(typename vorel::net::Rpc<Request, Response>::Ptr (vorel::sovan::ClientsRpcService::*allocate)()
                           const,
                       void (vorel::sovan::ClientsRpcService::*method)(typename vorel::net::Rpc<Request, Response>::Ptr),
                       vorel::Ptr<Request> request) {
    auto rpc = (stub_.ptr()->*allocate)();
    rpc->requestIs(request);
    (stub_.ptr()->*method)(rpc);
    Reply<Response> reply;
    reply.status = rpc->responseStatus();
    reply.reason = rpc->responseErrorReason();
    reply.response = rpc->response();
    if (auto payload = rpc->responsePayload()) reply.payload = readAll(payload);
    return reply;
  }

  // Both legs of a password login; returns the second answer.
  Reply<vorel::sovan::ClientsAuthRet> login(std::string const& user, std::string const& password,
                                            std::string const& database);
  // Logs in as the test role and expects success.
  void loginAsTestRole();
  Reply<vorel::sovan::ClientsErrorInfo> execute(std::string const& sql);
  Reply<vorel::sovan::ClientsErrorInfo> executePlan(std::string const& plan, std::vector<std::string> const& params);
  Reply<vorel::sovan::ClientsErrorInfo> prepare(std::string const& plan, std::string const& sql);
  Reply<vorel::sovan::ClientsFetchRet> fetch(uint32_t rows);
  Reply<vorel::sovan::ClientsErrorInfo> autoCommit(bool on);
  Reply<vorel::sovan::ClientsSovanStatementInfo> statementInfo();
  Reply<vorel::sovan::ClientsErrorInfo> cancel(int64_t statementId, uint64_t processId);

  // COPY frames on the raw socket.
  void writeFrame(char type, std::string const& body);
  // Reads one frame; false when the connection ended first.
  bool readFrame(char* type, std::string* body);
  // A frame header only (type and length), as the library reads the closing frames.
  bool readFrameHeader(char* type, int32_t* length);

  vorel::Ptr<vorel::sovan::ClientsRpcService> stub() const { return stub_; }
  // Shuts the socket down both ways (a client that goes away); a call blocked on it returns.
  void shutdownSocket();

 private:
  static std::string readAll(vorel::Ptr<vorel::IOBuffer> const& buffer);

  vorel::Ptr<vorel::sovan::ClientsRpcService> stub_;
  vorel::Ptr<vorel::SyncConnection> raw_;
  bool tlsReady_ = true;
  int fd_ = -1;
};

}  // namespace testsovan::test

#endif  // TESTSOVAN_HAS_SERVER
#endif  // TESTS_TESTSOVAN_WIRE_CLIENT_H
