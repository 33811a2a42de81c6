// A small server of the client protocol for the tests: it listens on a free loopback port,
// reads each HTTP request of its one connection, hands the call to a ClientsRpcService through
// handleRequest and writes the answer back: HTTP/1.1 with Content-Length, a body made of the
// 4-byte big-endian header length, the response header and the response message.
#ifndef VOREL_TESTS_PROTOCOL_LOOPBACK_SERVER_H
#define VOREL_TESTS_PROTOCOL_LOOPBACK_SERVER_H

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/ptr.h"
#include "base/types.h"
#include "protocol/clients_rpc_service.h"

namespace vorel::sovan::testing {

class LoopbackServer {
 public:
  // What the server saw of one request.
  struct Request {
    std::string uri;
    std::string contentType;
    int32 methodTag = 0;
    int answers = 0;  // how many times the call's response callback ran
  };

  explicit LoopbackServer(Ptr<ClientsRpcService> service);
  ~LoopbackServer();
  LoopbackServer(LoopbackServer const&) = delete;
  LoopbackServer& operator=(LoopbackServer const&) = delete;

  uint16 port() const { return port_; }
  std::vector<Request> requests() const;

 private:
  void serve();
  // One request on the connection; false when the peer closed it.
  bool serveOne(int fd, std::string& pending);

  Ptr<ClientsRpcService> service_;
  int listenFd_ = -1;
  uint16 port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
};

}  // namespace vorel::sovan::testing

#endif  // VOREL_TESTS_PROTOCOL_LOOPBACK_SERVER_H
