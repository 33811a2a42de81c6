// Loopback peers, a private HTTP server and certificates made at test time, shared by the
// network tests.
#ifndef VOREL_TESTS_NET_TEST_SUPPORT_H
#define VOREL_TESTS_NET_TEST_SUPPORT_H

#include <functional>
#include <string>
#include <thread>

#include "base/types.h"

namespace vorel::testing {

// A TCP listener on 127.0.0.1 at a free port.
class LoopbackListener {
 public:
  LoopbackListener();
  ~LoopbackListener();
  uint16 port() const { return port_; }
  // Waits (at most 10 s) for one connection; -1 on time-out.
  int accept();

 private:
  int fd_;
  uint16 port_;
};

// A connected socket to 127.0.0.1:port, or -1.
int connectLoopback(uint16 port);
// A port that nothing listens on right now.
uint16 freeLoopbackPort();

// Runs body on the next accepted connection in a thread of its own; closes the connection
// when body returns; join() (or the destructor) waits for it.
class PeerThread {
 public:
  PeerThread(LoopbackListener& listener, std::function<void(int fd)> body);
  ~PeerThread();
  void join();

 private:
  std::thread thread_;
};

bool sendAll(int fd, std::string const& bytes);
// Sends one byte per send call.
bool sendBytewise(int fd, std::string const& bytes);
// Reads one HTTP request (header block and its Content-Length body); empty when the peer closed
// first.
std::string readHttpRequest(int fd);
// Reads everything until the peer closes (at most 10 s).
std::string readUntilClose(int fd);

// A private directory removed with everything in it by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string const& path() const { return path_; }
  std::string file(std::string const& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void writeFile(std::string const& path, std::string const& contents);
// Runs a shell command; true when it exits with 0.
bool runCommand(std::string const& command);

// Certificates made with the openssl command in a temporary directory:
// ca.pem / ca.key             the test CA
// server.pem / server.key     CN localhost, SAN DNS:localhost IP:127.0.0.1, signed by the CA
// wrong.pem / wrong.key       CN other.example (SAN DNS:other.example), signed by the CA
// self.pem / self.key         self-signed, SAN DNS:localhost IP:127.0.0.1
// expired.pem / expired.key   like server.pem, but no longer valid
// selfexpired.pem / .key      self-signed like self.pem, but no longer valid
// client.pem / client.key     a client certificate signed by the CA; client.der / client.key.der
//                             the same in DER
class TestCertificates {
 public:
  TestCertificates();
  bool ok() const { return ok_; }
  std::string file(std::string const& name) const { return dir_.file(name); }
  std::string const& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  bool ok_;
};

// A private HTTP server (nginx) on a free loopback port, in the foreground, stopped by the
// destructor. Serves the files of root() and the locations in extraConfig.
class NginxServer {
 public:
  // extraServerConfig: more directives inside the server block.
  explicit NginxServer(std::string const& extraServerConfig = std::string(),
                       std::string const& listenSuffix = std::string());
  ~NginxServer();
  bool started() const { return pid_ > 0 && port_ != 0; }
  uint16 port() const { return port_; }
  std::string root() const { return dir_.file("www"); }
  std::string errorLog() const;

 private:
  TempDir dir_;
  int pid_;
  uint16 port_;
};

}  // namespace vorel::testing

#endif  // VOREL_TESTS_NET_TEST_SUPPORT_H
