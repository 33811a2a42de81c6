#include "net/test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vorel::testing {

LoopbackListener::LoopbackListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), port_(0) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(fd_, 16) == 0) {
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
  }
}

LoopbackListener::~LoopbackListener() { ::close(fd_); }

int LoopbackListener::accept() {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, 10000) != 1) return -1;
  return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

int connectLoopback(uint16 port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

uint16 freeLoopbackPort() {
  LoopbackListener l;
  return l.port();
}

PeerThread::PeerThread(LoopbackListener& listener, std::function<void(int fd)> body)
    : thread_([&listener, body] {
        int fd = listener.accept();
        if (fd < 0) return;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        body(fd);
        ::close(fd);
      }) {}

PeerThread::~PeerThread() { join(); }

void PeerThread::join() {
  if (thread_.joinable()) thread_.join();
}

bool sendAll(int fd, std::string const& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

bool sendBytewise(int fd, std::string const& bytes) {
  for (char c : bytes) {
    if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) return false;
  }
  return true;
}

namespace {

bool readSome(int fd, std::string& into) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 10000) != 1) return false;
  char buf[65536];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  if (n <= 0) return false;
  into.append(buf, size_t(n));
  return true;
}

}  // namespace

std::string readHttpRequest(int fd) {
  std::string data;
  size_t end;
  while ((end = data.find("\r\n\r\n")) == std::string::npos) {
    if (!readSome(fd, data)) return std::string();
  }
  end += 4;
  size_t length = 0;
  std::string head = data.substr(0, end);
  size_t pos = head.find("Content-Length: ");
  if (pos != std::string::npos) length = std::strtoul(head.c_str() + pos + 16, nullptr, 10);
  while (data.size() < end + length) {
    if (!readSome(fd, data)) return std::string();
  }
  return data;
}

std::string readUntilClose(int fd) {
  std::string data;
  while (readSome(fd, data)) {
  }
  return data;
}

TempDir::TempDir() {
  char templ[] = "/tmp/vorel-net-XXXXXX";
  char* made = ::mkdtemp(templ);
  path_ = made ? made : "";
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

void writeFile(std::string const& path, std::string const& contents) {
  std::ofstream out(path, std::ios::binary);
  out.write(contents.data(), std::streamsize(contents.size()));
}

bool runCommand(std::string const& command) {
  int rc = std::system((command + " >/dev/null 2>&1").c_str());
  return rc == 0;
}

TestCertificates::TestCertificates() : ok_(false) {
  std::string d = dir_.path();
  std::string newKey = "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  writeFile(d + "/server.ext", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
  writeFile(d + "/wrong.ext", "subjectAltName=DNS:other.example\n");
  writeFile(d + "/client.ext", "extendedKeyUsage=clientAuth\n");
  std::string cmds[] = {
      "cd " + d,
      newKey + " -x509 -keyout ca.key -out ca.pem -subj /CN=VorelTestCA -days 2",
      newKey + " -keyout server.key -out server.csr -subj /CN=localhost",
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
      "-extfile server.ext",
      newKey + " -keyout wrong.key -out wrong.csr -subj /CN=other.example",
      "openssl x509 -req -in wrong.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out wrong.pem -days 2 "
      "-extfile wrong.ext",
      newKey + " -x509 -keyout self.key -out self.pem -subj /CN=localhost -days 2 "
               "-addext subjectAltName=DNS:localhost,IP:127.0.0.1",
      newKey + " -keyout selfexpired.key -out selfexpired.csr -subj /CN=localhost",
      "openssl x509 -req -in selfexpired.csr -signkey selfexpired.key -out selfexpired.pem -days -1 "
      "-extfile server.ext",
      newKey + " -keyout expired.key -out expired.csr -subj /CN=localhost",
      "openssl x509 -req -in expired.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out expired.pem -days -1 "
      "-extfile server.ext",
      newKey + " -keyout client.key -out client.csr -subj /CN=vorel-client",
      "openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out client.pem -days 2 "
      "-extfile client.ext",
      "openssl x509 -in client.pem -outform DER -out client.der",
      "openssl pkey -in client.key -outform DER -out client.key.der",
  };
  std::string all;
  for (std::string const& c : cmds) all += (all.empty() ? "" : " && ") + c;
  ok_ = runCommand(all);
}

NginxServer::NginxServer(std::string const& extraServerConfig, std::string const& listenSuffix)
    : pid_(-1), port_(0) {
  std::string d = dir_.path();
  std::filesystem::create_directories(d + "/www");
  std::filesystem::create_directories(d + "/tmp");
  std::filesystem::create_directories(d + "/logs");
  uint16 port = freeLoopbackPort();
  std::ostringstream conf;
  conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
       << "pid " << d << "/nginx.pid;\nerror_log " << d << "/error.log;\n"
       << "events { worker_connections 64; }\n"
       << "http {\n  access_log off;\n"
       << "  client_body_temp_path " << d << "/tmp/body;\n  proxy_temp_path " << d << "/tmp/proxy;\n"
       << "  fastcgi_temp_path " << d << "/tmp/fastcgi;\n  uwsgi_temp_path " << d << "/tmp/uwsgi;\n"
       << "  scgi_temp_path " << d << "/tmp/scgi;\n"
       << "  default_type application/octet-stream;\n"
       << "  server {\n    listen 127.0.0.1:" << port << listenSuffix << ";\n"
       << "    root " << d << "/www;\n" << extraServerConfig << "\n  }\n}\n";
  writeFile(d + "/nginx.conf", conf.str());
  pid_t pid = ::fork();
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    ::execlp("nginx", "nginx", "-p", d.c_str(), "-c", (d + "/nginx.conf").c_str(), "-e", (d + "/error.log").c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  pid_ = pid;
  // Ready when it accepts a connection; give up after 5 s.
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    int fd = connectLoopback(port);
    if (fd >= 0) {
      ::close(fd);
      port_ = port;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

NginxServer::~NginxServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 300 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
}

std::string NginxServer::errorLog() const {
  std::ifstream in(dir_.file("error.log"));
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace vorel::testing
