#include "sovan_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string_view>
#include <system_error>
#include <fstream>
#include <thread>

#include "sovan_connection.h"

namespace testsovan {

void ServerLog::line(std::string const& text) {
  std::string block;
  append(block, text);
  write(block);
}

void ServerLog::append(std::string& block, std::string const& text) { append(block, std::string(), text); }

void ServerLog::append(std::string& block, std::string const& prefix, std::string const& text) {
  auto const now = std::chrono::system_clock::now();
  auto const millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::time_t const seconds = std::chrono::system_clock::to_time_t(now);
  // The hours, minutes and seconds are formatted once a second per thread.
  thread_local std::time_t stampSeconds = -1;
  thread_local char stamp[32] = "";
  thread_local size_t stampLength = 0;
  if (seconds != stampSeconds) {
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    stampLength = std::strftime(stamp, sizeof stamp, "%H:%M:%S", &parts);
    stampSeconds = seconds;
  }
  char const milliDigits[] = {'.', static_cast<char>('0' + millis / 100), static_cast<char>('0' + millis / 10 % 10),
                              static_cast<char>('0' + millis % 10)};
  constexpr std::string_view kName = " testsovan ";
  size_t const textLength = std::strlen(text.c_str());  // up to a zero byte, as a C string
  // The line's pieces are copied into room made for all of them at once.
  size_t const at = block.size();
  block.resize(at + stampLength + sizeof milliDigits + kName.size() + prefix.size() + textLength + 1);
  char* out = block.data() + at;
  auto put = [&out](char const* data, size_t length) {
    std::memcpy(out, data, length);
    out += length;
  };
  put(stamp, stampLength);
  put(milliDigits, sizeof milliDigits);
  put(kName.data(), kName.size());
  put(prefix.data(), prefix.size());
  put(text.data(), textLength);
  *out = '\n';
}

void ServerLog::write(std::string const& block) {
  std::lock_guard<std::mutex> lock(mutex_);
  int const fd = ::fileno(out_);
  char const* data = block.data();
  size_t left = block.size();
  while (left > 0) {
    ssize_t const written = ::write(fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a log that cannot be written loses its lines, not the server
    data += written;
    left -= static_cast<size_t>(written);
  }
}

SovanServer::SovanServer(Options options) : context_(std::make_shared<ServerContext>(std::move(options))) {}

SovanServer::~SovanServer() {
  stop();
  if (listenFd_ >= 0) ::close(listenFd_);
  // Connections hold the context (and its TLS context) until they end.
}

bool SovanServer::start(std::string* error) {
  Options const& options = context_->options;
  FILE* out = stderr;
  if (!options.logFile.empty()) {
    // The log names users and statements: a new file is readable by its owner only.
    int const fd = ::open(options.logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    out = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
    if (out == nullptr && fd >= 0) ::close(fd);
    if (out == nullptr) {
      *error = "cannot open the log file " + options.logFile;
      return false;
    }
  }
  context_->log = std::make_unique<ServerLog>(out, out != stderr);

  if (!options.tlsCertificate.empty()) {
    SSL_CTX* tls = SSL_CTX_new(TLS_server_method());
    if (tls == nullptr || SSL_CTX_use_certificate_chain_file(tls, options.tlsCertificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls, options.tlsPrivateKey.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(tls) != 1) {
      char text[256] = "";
      ERR_error_string_n(ERR_get_error(), text, sizeof text);
      *error = std::string("cannot set up TLS: ") + text;
      if (tls != nullptr) SSL_CTX_free(tls);
      return false;
    }
    // COPY frames travel raw beside TLS: OpenSSL must never read past its own records.
    SSL_CTX_set_read_ahead(tls, 0);
    if (options.tlsPlainAnswers) {
      // The client then reads plain text after the handshake: no TLS record may follow it, so
      // TLS 1.2 (whose handshake ends with the server's Finished) and no session tickets.
      SSL_CTX_set_max_proto_version(tls, TLS1_2_VERSION);
      SSL_CTX_set_options(tls, SSL_OP_NO_TICKET);
      SSL_CTX_set_num_tickets(tls, 0);
    }
    context_->tls = tls;
  }

  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) {
    *error = "cannot create the listening socket";
    return false;
  }
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(options.port);
  if (::inet_pton(AF_INET, options.listenAddress.c_str(), &address.sin_addr) != 1) {
    *error = "not an IPv4 address: " + options.listenAddress;
    return false;
  }
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listenFd_, 128) != 0) {
    *error = "cannot listen on " + options.listenAddress + ":" + std::to_string(options.port) + ": " +
             std::strerror(errno);
    return false;
  }
  socklen_t length = sizeof address;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  if (!options.portFile.empty()) {
    std::ofstream portFile(options.portFile, std::ios::trunc);
    portFile << port_ << "\n";
    if (!portFile) {
      *error = "cannot write the port file " + options.portFile;
      return false;
    }
  }
  context_->log->line("listening on " + options.listenAddress + ":" + std::to_string(port_) +
                      (context_->tls != nullptr ? " with TLS" : ""));
  return true;
}

void SovanServer::serve() {
  while (!stopping_.load()) {
    joinEnded();
    pollfd pfd{listenFd_, POLLIN, 0};
    int const ready = ::poll(&pfd, 1, 200);
    if (ready <= 0) continue;
    int const fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int64_t const id = context_->nextConnectionId.fetch_add(1);
    std::shared_ptr<ServerContext> context = context_;
    auto body = [context, fd, id] {
      // OpenSSL writes to the socket without MSG_NOSIGNAL: a TLS client that has gone (or a
      // socket stop() has shut down) must give EPIPE, not a SIGPIPE that ends the process
      // hosting the server. The signal is directed at the writing thread, so blocking it here
      // is enough.
      sigset_t pipeSignal;
      sigemptyset(&pipeSignal);
      sigaddset(&pipeSignal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
      try {
        auto connection = std::make_unique<SovanConnection>(context, fd, id);
        connection->run();
      } catch (std::exception const& e) {
        context->log->line("conn " + std::to_string(id) + ": ended by " + e.what());
      } catch (...) {
        context->log->line("conn " + std::to_string(id) + ": ended by an exception");
      }
      // Closed under the lock, so that stop() never shuts down a reused descriptor. The thread
      // takes the lock no more after this.
      std::lock_guard<std::mutex> lock(context->connectionsMutex);
      context->connectionFds.erase(fd);
      ::close(fd);
      context->endedConnections.push_back(id);
    };
    // Under the lock: stop() either finds this thread among threads_ or has already set
    // stopping_, which is checked here.
    std::lock_guard<std::mutex> lock(context_->connectionsMutex);
    if (stopping_.load()) {
      ::close(fd);
      break;
    }
    try {
      threads_.emplace(id, std::thread(std::move(body)));
      context_->connectionFds.insert(fd);
    } catch (std::system_error const& e) {
      // No thread for the connection (the process is out of them): refuse it, keep serving.
      context_->log->line("conn " + std::to_string(id) + ": refused, no thread: " + e.what());
      ::close(fd);
    }
  }
}

void SovanServer::joinEnded() {
  // Joined under the lock: a thread in endedConnections has left its body's last lock, so it
  // only unwinds and exits; holding the lock makes a concurrent stop() wait for these joins too.
  std::lock_guard<std::mutex> lock(context_->connectionsMutex);
  for (int64_t const id : context_->endedConnections) {
    auto const it = threads_.find(id);
    if (it == threads_.end()) continue;
    it->second.join();
    threads_.erase(it);
  }
  context_->endedConnections.clear();
}

void SovanServer::stop() {
  stopping_ = true;
  // Wakes serve(); the socket is closed by the destructor, after serve() has ended.
  if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
  std::map<int64_t, std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(context_->connectionsMutex);
    for (int fd : context_->connectionFds) ::shutdown(fd, SHUT_RDWR);
    threads.swap(threads_);
    context_->endedConnections.clear();
  }
  // Outside the lock, which the threads still running need to end.
  for (auto& entry : threads) entry.second.join();
}

int runServer(Options const& options) {
  SovanServer server(options);
  std::string error;
  if (!server.start(&error)) {
    std::fprintf(stderr, "testsovan: %s\n", error.c_str());
    return 1;
  }
  std::printf("testsovan listening on %s:%u\n", options.listenAddress.c_str(), static_cast<unsigned>(server.port()));
  std::fflush(stdout);
  server.serve();
  return 0;
}

}  // namespace testsovan
