/*
 * Exercises SslContext and the SyncHttpClient built on it over real loopback connections, with a
 * TLS server run on a second thread by tlsPeer. A typical test fills a ServerSetup, starts the
 * peer, takes client settings from globals(), changes the one field under test, calls setupSsl and
 * then sends rpcRequest. What the server saw comes back in a ServerOutcome. The client has to be
 * dropped or its socket closed before the peer is joined, since the peer waits for the
 * connection's end. Faults below TLS, such as interrupted reads or a missing peer address, are
 * injected through SocketOps subclasses.
 */
#include "net/ssl_context.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "net/sync_connection.h"
#include "net/sync_http_client.h"
#include "net/test_support.h"
#include "platform/fake_socket.h"

namespace vorel::net {
namespace {

using testing::LoopbackListener;
using testing::PeerThread;

// Shared by all tests in the process. It is null until the global environment's SetUp has run and
// again after its TearDown, so certFile may be called from test bodies and their threads but not
// from static initialisers.
testing::TestCertificates* certs = nullptr;

// The certificates are made once per run instead of once per test. Whether making them worked is
// checked in the fixture's SetUp, not here.
class SslContextEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { certs = new testing::TestCertificates(); }
  void TearDown() override {
    delete certs;
    certs = nullptr;
  }
};

::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new SslContextEnvironment);

std::string certFile(char const* name) { return certs->file(name); }

// Runs the server handshake to its end.
SslContext::SslStatus acceptFully(SslContext& ctx) {
  // The result is the first status other than OP_NEED_RETRY, so callers have to tell only success
  // from failure. An interrupted step is simply repeated on the same context.
  SslContext::SslStatus s;
  do {
    s = ctx.accept();
  } while (s == SslContext::OP_NEED_RETRY);
  return s;
}

// Appends what one successful read yields, up to 16384 bytes, and returns that count. A
// close_notify gives 0 and any other failure gives -1; in both cases the string is left as it was.
// Callers that need a whole message have to loop.
int readSome(SslContext& ctx, std::string& into) {
  char buf[16384];
  int n = 0;
  SslContext::SslStatus s;
  do {
    s = ctx.read(buf, sizeof buf, Ref<int>(n));
  } while (s == SslContext::OP_NEED_RETRY);
  if (s == SslContext::OP_SUCCESS) into.append(buf, size_t(n));
  return s == SslContext::OP_SUCCESS ? n : (s == SslContext::OP_CONNTERMINATED ? 0 : -1);
}

// Continues after partial writes: if 10 bytes are due and the first call takes 4, the next starts
// at offset 4 with 6 left. An empty string succeeds without a write.
bool writeAll(SslContext& ctx, std::string const& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    int n = 0;
    SslContext::SslStatus s = ctx.write(bytes.data() + done, int(bytes.size() - done), Ref<int>(n));
    // Nothing is added to done here, so the retry passes the same pointer and length again, which
    // OpenSSL by default demands of a repeated write.
    if (s == SslContext::OP_NEED_RETRY) continue;
    if (s != SslContext::OP_SUCCESS) return false;
    done += size_t(n);
  }
  return true;
}

// Reads one HTTP request under TLS.
std::string readTlsRequest(SslContext& ctx) {
  std::string data;
  // Searches the whole buffer after each read, so a blank line split across two reads is still
  // found. Body bytes that arrive with the header stay in data and count in the second loop.
  while (data.find("\r\n\r\n") == std::string::npos) {
    if (readSome(ctx, data) <= 0) return std::string();
  }
  // One past the blank line, which is where the body starts. With a header of 120 bytes in all and
  // the 16-byte body of rpcRequest, the loop below runs until data holds 136 bytes.
  size_t end = data.find("\r\n\r\n") + 4;
  size_t pos = data.find("Content-Length: ");
  // The 16 skipped characters are "Content-Length: " with its space. A request without that header
  // counts as having no body.
  size_t length = pos == std::string::npos ? 0 : std::strtoul(data.c_str() + pos + 16, nullptr, 10);
  while (data.size() < end + length) {
    // A connection that ends in the middle of the body yields an empty string too, so a truncated
    // request is not reported as a request.
    if (readSome(ctx, data) <= 0) return std::string();
  }
  return data;
}

// The defaults describe a server with a CA-signed certificate that asks for no client certificate
// and answers under TLS. Tests override just the fields they are about.
struct ServerSetup {
  std::string cert = "server.pem";
  std::string key = "server.key";
  bool requireClientCert = false;
  bool answerPlain = false;  // answers on the raw socket, as with encryptedReads_ false
  std::string extraPlain;    // raw bytes behind a plain answer
};

// Written by the peer's thread. The start values differ from what a finished step stores there, so
// a step that was not reached can be told apart: finalRead stays at -2, while a failed read gives
// -1. The request is a plain string and has to be read after the peer was joined.
struct ServerOutcome {
  std::atomic<int> handshake{-1};
  std::atomic<int> handshakeStatus{-1};
  std::string request;
  std::atomic<int> finalRead{-2};  // what a read after the exchange gave: 0 close_notify
};

// A TLS peer on the next connection: handshake, one request, one answer, then it waits for
// the client's end.
std::unique_ptr<PeerThread> tlsPeer(LoopbackListener& listener, ServerSetup setup, ServerOutcome& out) {
  // The setup is copied into the thread's function, so a temporary may be passed. The outcome is
  // held by reference and has to outlive the peer, which is why tests declare it first.
  return std::make_unique<PeerThread>(listener, [setup, &out](int fd) {
    Ptr<platform::Socket> socket = platform::Socket::newUnowned(fd);
    SslContext::Policy policy;
    policy.trustedCAFileName = certFile("ca.pem");
    // With this set, a client that presents no certificate fails the server's handshake instead of
    // ending in HS_NOCERT.
    policy.disallowPeerWithoutCertificates = setup.requireClientCert;
    Ptr<SslContext> ctx;
    try {
      ctx = SslContext::newInstance(socket, SslContext::MODE_SERVER, certFile(setup.cert.c_str()),
                                    certFile(setup.key.c_str()), 1, policy);
    } catch (Exception const&) {
      // The outcome keeps its start values, so a server that could not load its certificate shows
      // up as handshake -1 and an empty request.
      return;
    }
    SslContext::SslStatus s = acceptFully(*ctx);
    // Stored before the return below so that a failed handshake is recorded as well.
    out.handshakeStatus = ctx->sslHandshakeStatus();
    out.handshake = s;
    // The request stays empty on this path. Tests of refused servers rely on that to show that no
    // request reached the peer.
    if (s != SslContext::OP_SUCCESS) return;
    out.request = readTlsRequest(*ctx);
    if (out.request.empty()) return;
    // The declared length is that of "secret", 6 bytes, so anything sent behind it, such as
    // extraPlain, lies outside this answer.
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecret";
    if (setup.answerPlain) {
      // Goes straight to the descriptor and bypasses the TLS session through which the request was
      // read. The answer and the extra bytes are sent together, so the client may receive both in
      // one read.
      testing::sendAll(fd, answer + setup.extraPlain);
    } else {
      writeAll(*ctx, answer);
    }
    std::string rest;
    // Blocks until the client sends more or ends the connection. Joining this peer while the
    // client is still open and idle would therefore hang the test.
    out.finalRead = readSome(*ctx, rest);
  });
}

// Each call builds a fresh object, so a test may change fields without affecting another
// connection. The settings accept server.pem under the name localhost, verified against the test
// CA. Passing false makes the client read answers without TLS while its requests stay encrypted.
Ptr<SyncHttpClient::SslGlobals> globals(bool encryptedReads = true) {
  Ptr<SyncHttpClient::SslGlobals> g = SyncHttpClient::SslGlobals::newInstance();
  g->encryptedReads_ = encryptedReads;
  g->encryptWrites_ = true;
  g->trustedCAFileName_ = String(certFile("ca.pem"));
  g->serverHostName_ = String("localhost");
  return g;
}

// The body is 16 bytes of recognisable text, which lets a test look for it in what the server
// decrypted.
Ptr<HttpRequest> rpcRequest() {
  Ptr<HttpRequest> req = HttpRequest::newInstance(0);
  req->requestTypeIs(HttpRequest::Post);
  req->uriIs(String("/rpc/ClientsRpcService/"));
  Ptr<String> body(new String("password=hunter2"));
  req->bodyIs(Ref<Ptr<String>>(body));
  return req;
}

// The data pointer may refer to memory held by scratch, so the bytes are copied into the result
// before scratch goes out of scope. A null pointer is replaced by "" so that no string is built
// from null.
std::string bodyOf(Ptr<HttpResponse> const& r) {
  String scratch;
  char const* data = nullptr;
  int64 size = 0;
  r->body(&data, &size, Ref<String>(scratch));
  return std::string(data ? data : "", size_t(size));
}

class SslContextTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so a machine without a working
  // openssl gets one clear message instead of handshake errors.
  void SetUp() override { ASSERT_TRUE(certs && certs->ok()) << "openssl could not make the certificates"; }

  // Connects to the fixture's listener and keeps the socket in socket_, so a test can reach the
  // connection underneath the client. Tests that need several connections build their clients
  // directly instead.
  Ptr<SyncHttpClient> clientWith(Ptr<SyncHttpClient::SslGlobals const> g, platform::SocketOps& ops = platform::SocketOps::system()) {
    int fd = testing::connectLoopback(listener_.port());
    // An EXPECT, because the fatal ASSERT macros return without a value and cannot be used in a
    // function that returns a client.
    EXPECT_GE(fd, 0);
    socket_ = platform::Socket::newInstance(fd, ops);
    return SyncHttpClient::newInstance(socket_, g);
  }

  LoopbackListener listener_;
  Ptr<platform::Socket> socket_;
};

TEST_F(SslContextTest, CaSignedServerIsAcceptedAndCarriesTheExchange) {
  ServerOutcome out;
  auto peer = tlsPeer(listener_, ServerSetup(), out);
  Ptr<SyncHttpClient> client = clientWith(globals());
  ASSERT_EQ(client->setupSsl(), 0) << client->sslSetupError();
  SyncHttpClient::ErrorStatus status;
  Ptr<HttpResponse> r = client->sendRequest(rpcRequest(), Ref<SyncHttpClient::ErrorStatus>(status));
  ASSERT_TRUE(r);
  EXPECT_EQ(bodyOf(r), "secret");
  client = nullptr;  // sends close_notify before the socket closes
  // The client had to be dropped first: the peer sits in its last read until the connection ends.
  // The join also makes the request string ready to be examined from this thread.
  peer->join();
  EXPECT_EQ(out.handshakeStatus, SslContext::HS_NOCERT);  // no client certificate asked for
  EXPECT_NE(out.request.find("password=hunter2"), std::string::npos);
  // Zero comes from OP_CONNTERMINATED alone. A bare end of the connection without close_notify
  // would give -1.
  EXPECT_EQ(out.finalRead, 0);
}

// With an empty host name the connection still has to be verified, and succeeds, so server.pem has
// to match the loopback address as well as localhost.
TEST_F(SslContextTest, ServerCheckedByItsAddressWhenNoNameIsGiven) {
  ServerOutcome out;
  auto peer = tlsPeer(listener_, ServerSetup(), out);
  Ptr<SyncHttpClient::SslGlobals> g = globals();
  g->serverHostName_ = String();
  Ptr<SyncHttpClient> client = clientWith(g);
  EXPECT_EQ(client->setupSsl(), 0) << client->sslSetupError();
}

// Each row spoils one thing: the certificate, the expected host or the trusted CA. All have to end
// in a failed set-up, a closed socket and no request at the server.
TEST_F(SslContextTest, RefusedServers) {
  struct Case {
    char const* cert;
    char const* key;
    char const* host;
    bool useCa;
  };
  Case const cases[] = {
      {"wrong.pem", "wrong.key", "localhost", true},      // another host's certificate
      {"server.pem", "server.key", "db.example", true},   // we asked for another host
      {"server.pem", "server.key", "10.9.8.7", true},     // and another address
      {"self.pem", "self.key", "localhost", true},        // self-signed, not allowed
      {"expired.pem", "expired.key", "localhost", true},  // expired
      {"server.pem", "server.key", "localhost", false},   // the system trust store knows no test CA
  };
  for (Case const& c : cases) {
    // Every row gets its own listener, so a peer left over from one refused connection cannot take
    // the next one.
    LoopbackListener listener;
    ServerOutcome out;
    ServerSetup setup;
    setup.cert = c.cert;
    setup.key = c.key;
    auto peer = tlsPeer(listener, setup, out);
    Ptr<SyncHttpClient::SslGlobals> g = globals();
    g->serverHostName_ = String(c.host);
    // Clearing the CA file leaves verification to the system's trust store, where the CA made for
    // this run is not present.
    if (!c.useCa) g->trustedCAFileName_ = String();
    // The socket is held separately from the client so that its closing can be checked after the
    // set-up failed.
    Ptr<platform::Socket> socket = platform::Socket::newInstance(testing::connectLoopback(listener.port()));
    Ptr<SyncHttpClient> client = SyncHttpClient::newInstance(socket, g);
    EXPECT_EQ(client->setupSsl(), -1) << c.cert << " " << c.host;
    EXPECT_TRUE(socket->isClosed());
    SyncHttpClient::ErrorStatus status;
    // A client whose set-up failed has to refuse further requests with DataError; it must not fall
    // back to sending them unencrypted.
    EXPECT_FALSE(client->sendRequest(rpcRequest(), Ref<SyncHttpClient::ErrorStatus>(status)));
    EXPECT_EQ(status, SyncHttpClient::DataError);
    peer->join();
    EXPECT_TRUE(out.request.empty());
  }
}

TEST_F(SslContextTest, SelfSignedServerOnlyWhenAllowedAndThenWithAWarning) {
  ServerOutcome out;
  ServerSetup setup;
  setup.cert = "self.pem";
  setup.key = "self.key";
  auto peer = tlsPeer(listener_, setup, out);
  Ptr<SyncHttpClient::SslGlobals> g = globals();
  g->allowSelfSignedPeer_ = true;
  std::vector<String> warnings;
  // The sink stores into the local vector, which lets the test check both the number of warnings
  // and their exact wording.
  g->warningLog_ = SslContext::WarningSink([&](String const& w) { warnings.push_back(w); });
  Ptr<SyncHttpClient> client = clientWith(g);
  ASSERT_EQ(client->setupSsl(), 0) << client->sslSetupError();
  // Accepting an unauthenticated peer has to be reported exactly once per set-up, neither silently
  // nor once for each verification step.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "WARNING: the peer's certificate is self-signed and was accepted as configured: the peer is not "
            "authenticated");
  SyncHttpClient::ErrorStatus status;
  EXPECT_TRUE(client->sendRequest(rpcRequest(), Ref<SyncHttpClient::ErrorStatus>(status)));
}

TEST_F(SslContextTest, SelfSignedCertificateTrustedAsCaVerifiesNormally) {
  ServerOutcome out;
  ServerSetup setup;
  setup.cert = "self.pem";
  setup.key = "self.key";
  auto peer = tlsPeer(listener_, setup, out);
  Ptr<SyncHttpClient::SslGlobals> g = globals();
  // The server's own certificate serves as the trusted CA, so the chain verifies without
  // allowSelfSignedPeer_. An empty warning list shows that the allowance was not what let it
  // through.
  g->trustedCAFileName_ = String(certFile("self.pem"));
  std::vector<String> warnings;
  g->warningLog_ = SslContext::WarningSink([&](String const& w) { warnings.push_back(w); });
  Ptr<SyncHttpClient> client = clientWith(g);
  ASSERT_EQ(client->setupSsl(), 0) << client->sslSetupError();
  EXPECT_TRUE(warnings.empty());
}

TEST_F(SslContextTest, SelfSignedServerWithTheWrongNameIsRefusedEvenWhenAllowed) {
  ServerOutcome out;
  ServerSetup setup;
  setup.cert = "self.pem";
  setup.key = "self.key";
  auto peer = tlsPeer(listener_, setup, out);
  Ptr<SyncHttpClient::SslGlobals> g = globals();
  g->allowSelfSignedPeer_ = true;
  // The certificate is the one accepted in the test above under localhost; only the expected name
  // differs. This shows that the allowance lifts the issuer check but not the name check.
  g->serverHostName_ = String("db.example");
  Ptr<SyncHttpClient> client = clientWith(g);
  EXPECT_EQ(client->setupSsl(), -1);
}

// The allowance has to apply to a self-signed certificate with no other fault. A self-signed one
// that has also expired is refused, and so is a CA-signed one whose issuer is unknown.
TEST_F(SslContextTest, SelfSignedAllowanceCoversNoOtherFault) {
  struct Case {
    char const* cert;
    char const* key;
    bool useCa;
  };
  Case const cases[] = {
      {"selfexpired.pem", "selfexpired.key", true},  // self-signed and expired
      {"server.pem", "server.key", false},           // issuer unknown: not self-signed
      {"expired.pem", "expired.key", true},          // expired
  };
  for (Case const& c : cases) {
    LoopbackListener listener;
    ServerOutcome out;
    ServerSetup setup;
    setup.cert = c.cert;
    setup.key = c.key;
    auto peer = tlsPeer(listener, setup, out);
    Ptr<SyncHttpClient::SslGlobals> g = globals();
    g->allowSelfSignedPeer_ = true;
    // Without the CA file, server.pem has an unknown issuer. That is a different verification
    // error from being self-signed, and the allowance must not cover it.
    if (!c.useCa) g->trustedCAFileName_ = String();
    Ptr<SyncHttpClient> client =
        SyncHttpClient::newInstance(platform::Socket::newInstance(testing::connectLoopback(listener.port())), g);
    EXPECT_EQ(client->setupSsl(), -1) << c.cert;
    // Releases the client's end so that the peer's thread can finish; the join after it would
    // otherwise have nothing to wait for but a timeout or another end.
    client = nullptr;
    peer->join();
    EXPECT_TRUE(out.request.empty()) << c.cert;
  }
}

TEST_F(SslContextTest, ClientCertificateInPemAndDer) {
  struct Case {
    char const* cert;
    char const* key;
    // The file format handed to OpenSSL: 1 goes with the PEM files and 2 with the DER files. It
    // applies to the certificate and the key alike.
    int type;
    bool accepted;
  };
  Case const cases[] = {
      {"client.pem", "client.key", 1, true},
      {"client.der", "client.key.der", 2, true},
      {"", "", 1, false},  // the server demands one
  };
  for (Case const& c : cases) {
    LoopbackListener listener;
    ServerOutcome out;
    ServerSetup setup;
    setup.requireClientCert = true;
    auto peer = tlsPeer(listener, setup, out);
    Ptr<SyncHttpClient::SslGlobals> g = globals();
    // In the row without a certificate both paths stay unset, so the client connects without
    // presenting one.
    if (*c.cert) {
      g->certificateFilePath_ = String(certFile(c.cert));
      g->pvtKeyFilePath_ = String(certFile(c.key));
    }
    g->keyType_ = c.type;
    Ptr<SyncHttpClient> client =
        SyncHttpClient::newInstance(platform::Socket::newInstance(testing::connectLoopback(listener.port())), g);
    // The result is not asserted, because under TLS 1.3 a client can finish its handshake before
    // the server has rejected the missing certificate. The server's own status and the fate of the
    // request decide instead.
    int rc = client->setupSsl();
    // Starts as a failure, so a set-up that already failed, after which no request is sent, counts
    // as not accepted in the check below.
    SyncHttpClient::ErrorStatus status = SyncHttpClient::DataError;
    if (rc == 0) client->sendRequest(rpcRequest(), Ref<SyncHttpClient::ErrorStatus>(status));
    client = nullptr;
    peer->join();
    EXPECT_EQ(out.handshake == SslContext::OP_SUCCESS, c.accepted) << c.cert;
    EXPECT_EQ(status == SyncHttpClient::Completed, c.accepted) << c.cert;
    if (c.accepted) {
      // A server that asked for and verified a client certificate reports HS_DONE, in contrast to
      // the HS_NOCERT seen when none was requested.
      EXPECT_EQ(out.handshakeStatus, SslContext::HS_DONE);
    }
  }
}

TEST_F(SslContextTest, BadCertificateSettingsAreErrorsNotAborts) {
  struct Case {
    char const* cert;
    char const* key;
    char const* ca;
    char const* expected;  // start of the error text
  };
  // The third row pairs two existing files that do not belong together, so loading the key fails
  // on the mismatch. The fourth gives a certificate without any key, and the last has a wrong CA
  // path as its sole fault.
  Case const cases[] = {
      {"missing.pem", "client.key", "ca.pem", "SSL_CTX_use_certificate_file(sslCtx_, certFile.c_str(), type) == 1"},
      {"client.pem", "missing.key", "ca.pem", "SSL_CTX_use_PrivateKey_file(sslCtx_, pKeyFile.c_str(), type) == 1"},
      {"client.pem", "server.key", "ca.pem", "SSL_CTX_use_PrivateKey_file(sslCtx_, pKeyFile.c_str(), type) == 1"},
      {"client.pem", "", "ca.pem", "\"\" != pKeyFile"},
      {"", "", "missing-ca.pem", "SSL_CTX_load_verify_locations(sslCtx_, caFile, caPath) == 1"},
  };
  for (Case const& c : cases) {
    LoopbackListener listener;
    // This peer does not speak TLS at all. The set-up has to fail on the local files, before any
    // answer from the server is needed.
    PeerThread peer(listener, [](int fd) { testing::readUntilClose(fd); });
    Ptr<SyncHttpClient::SslGlobals> g = globals();
    if (*c.cert) g->certificateFilePath_ = String(certFile(c.cert));
    if (*c.key) g->pvtKeyFilePath_ = String(certFile(c.key));
    g->trustedCAFileName_ = String(certFile(c.ca));
    Ptr<platform::Socket> socket = platform::Socket::newInstance(testing::connectLoopback(listener.port()));
    Ptr<SyncHttpClient> client = SyncHttpClient::newInstance(socket, g);
    EXPECT_EQ(client->setupSsl(), -1) << c.expected;
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the text begins with the expected part. The remainder of the message is left open.
    EXPECT_EQ(client->sslSetupError().rfind(c.expected, 0), 0u) << client->sslSetupError();
    EXPECT_TRUE(socket->isClosed());
  }
}

// Loading a passphrase-protected key in a child process whose controlling terminal is a pty that
// nobody types into: true when the set-up ended (with an error) within 30 seconds (a generous
// bound for a loaded machine; it ends as soon as the child does) instead of
// waiting for a passphrase.
bool encryptedKeyRefusedWithoutAPrompt(std::string const& keyFile) {
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process
  // itself; it is meant for the child alone.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  // A machine that offers no pty gives false, which the calling test reports as a failure and not
  // as a skip.
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
  // Copied into a string before the fork, because ptsname returns a buffer that a later call may
  // overwrite.
  std::string slaveName = ::ptsname(master);
  pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    // The child has just started its own session and so has no controlling terminal. Attaching the
    // pty gives OpenSSL a terminal to prompt on, without which a prompt would fail at once and the
    // test would prove nothing.
    int slave = ::open(slaveName.c_str(), O_RDWR);
    // Exit code 3 marks a failed preparation and 1 a key that loaded without an error; both count
    // as failure. _exit is used so that the child does not run the parent's exit handlers.
    if (slave < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0) ::_exit(3);
    int sv[2];
    // A connected pair stands in for a server. Its other end stays silent, which is enough because
    // the key is loaded when the context is built, before any handshake.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) ::_exit(3);
    SslContext::Policy policy;
    policy.serverHostName = String("localhost");
    policy.trustedCAFileName = certFile("ca.pem");
    try {
      SslContext::newInstance(platform::Socket::newInstance(sv[0]), SslContext::MODE_CLIENT,
                              String(certFile("client.pem")), String(keyFile), 1, policy);
    } catch (IoException const&) {
      ::_exit(0);
    }
    ::_exit(1);
  }
  int status = 0;
  bool ended = false;
  // At most 3000 rounds of up to 10 ms each, which makes the 30 seconds. The loop leaves as soon
  // as the child has been reaped.
  for (int i = 0; i < 3000 && !ended; ++i) {
    char drain[256];
    pollfd p{master, POLLIN, 0};
    // Empties whatever the child writes to its terminal, so that a prompt or message cannot block
    // it on a full buffer. The text itself is not examined.
    if (::poll(&p, 1, 10) == 1 && (p.revents & POLLIN)) (void)::read(master, drain, sizeof drain);
    ended = ::waitpid(child, &status, WNOHANG) == child;
  }
  // A child still waiting for input is killed and then reaped, so that no process outlives the
  // test.
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  ::close(master);
  // Exit code 0 is reached only through the IoException handler. A crash fails the WIFEXITED
  // check, and a timeout leaves ended false.
  return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(SslContextTest, PassphraseProtectedKeyIsAnErrorNotAPrompt) {
  testing::TempDir dir;
  std::string key = dir.file("protected.key");
  // Encrypts the key that belongs to client.pem. Certificate and key still match, so the
  // passphrase is the one thing that can make the set-up fail.
  ASSERT_TRUE(testing::runCommand("openssl pkey -in " + certFile("client.key") + " -aes256 -passout pass:secret -out " +
                                  key));
  EXPECT_TRUE(encryptedKeyRefusedWithoutAPrompt(key));
}

TEST_F(SslContextTest, LaterSettingsLeaveAnOpenConnectionUnchanged) {
  ServerOutcome firstOut;
  // Both servers present the same self-signed certificate, so the different results of the two
  // clients come from their settings alone.
  ServerSetup self;
  self.cert = "self.pem";
  self.key = "self.key";
  auto firstPeer = tlsPeer(listener_, self, firstOut);
  Ptr<SyncHttpClient::SslGlobals> lenient = globals();
  lenient->allowSelfSignedPeer_ = true;
  Ptr<SyncHttpClient> first = clientWith(lenient);
  ASSERT_EQ(first->setupSsl(), 0);

  // A second connection with the strict default publishes its settings.
  LoopbackListener other;
  ServerOutcome secondOut;
  auto secondPeer = tlsPeer(other, self, secondOut);
  Ptr<SyncHttpClient> second =
      SyncHttpClient::newInstance(platform::Socket::newInstance(testing::connectLoopback(other.port())), globals());
  EXPECT_EQ(second->setupSsl(), -1);
  // The flag is process-wide and now holds the strict value of the second connection. The request
  // below shows that the first connection does not consult it again.
  EXPECT_FALSE(FLAG_allowSelfSignedPeer);

  SyncHttpClient::ErrorStatus status;
  // Sent after the second set-up on purpose: the connection accepted under the lenient settings
  // has to go on working.
  Ptr<HttpResponse> r = first->sendRequest(rpcRequest(), Ref<SyncHttpClient::ErrorStatus>(status));
  ASSERT_TRUE(r);
  EXPECT_EQ(bodyOf(r), "secret");
}

TEST_F(SslContextTest, ConcurrentSetUpsKeepTheirOwnSettings) {
  constexpr int kConnections = 6;
  std::unique_ptr<LoopbackListener> listeners[kConnections];
  std::unique_ptr<ServerOutcome> outcomes[kConnections];
  // Declared after the listeners and outcomes, so the peers are destroyed before the objects their
  // threads use.
  std::unique_ptr<PeerThread> peers[kConnections];
  ServerSetup self;
  self.cert = "self.pem";
  self.key = "self.key";
  for (int i = 0; i < kConnections; ++i) {
    listeners[i] = std::make_unique<LoopbackListener>();
    outcomes[i] = std::make_unique<ServerOutcome>();
    peers[i] = tlsPeer(*listeners[i], self, *outcomes[i]);
  }
  int results[kConnections];
  std::vector<std::thread> threads;
  for (int i = 0; i < kConnections; ++i) {
    // The index is captured by value, since the loop variable changes while the threads run. Each
    // thread writes its own element of results, so no lock is needed, and the elements are read
    // after all joins.
    threads.emplace_back([&, i] {
      Ptr<SyncHttpClient::SslGlobals> g = globals();
      g->allowSelfSignedPeer_ = (i % 2) == 0;
      Ptr<SyncHttpClient> client = SyncHttpClient::newInstance(
          platform::Socket::newInstance(testing::connectLoopback(listeners[i]->port())), g);
      results[i] = client->setupSsl();
    });
  }
  for (std::thread& t : threads) t.join();
  // Even connections allow the self-signed certificate and odd ones do not, so the expected
  // results are 0, -1, 0, -1, 0, -1. Settings leaking between threads would change the pattern.
  for (int i = 0; i < kConnections; ++i) EXPECT_EQ(results[i], (i % 2) == 0 ? 0 : -1) << i;
}

TEST_F(SslContextTest, PlainAnswersCapTheProtocolAndKeepTheBytesBehind) {
  ServerOutcome out;
  ServerSetup setup;
  setup.answerPlain = true;
  // The length is given explicitly because the text contains zero bytes; built from the literal
  // alone, the string would end after the H.
  setup.extraPlain = std::string("H\x00\x00\x00\x04", 5);
  auto peer = tlsPeer(listener_, setup, out);
  // The client sends under TLS but reads raw bytes from the socket. A TLS 1.3 server may send
  // session tickets after the handshake, and such records would turn up in front of the plain
  // answer; the 1.2 limit in the warning excludes them.
  Ptr<SyncHttpClient::SslGlobals> g = globals(false);
  std::vector<String> warnings;
  g->warningLog_ = SslContext::WarningSink([&](String const& w) { warnings.push_back(w); });
  Ptr<SyncHttpClient> client = clientWith(g);
  ASSERT_EQ(client->setupSsl(), 0) << client->sslSetupError();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "WARNING: answers are read without TLS and travel unprotected; TLS is limited to version 1.2");
  SyncHttpClient::ErrorStatus status;
  Ptr<HttpResponse> r = client->sendRequest(rpcRequest(), Ref<SyncHttpClient::ErrorStatus>(status));
  ASSERT_TRUE(r) << status;
  EXPECT_EQ(bodyOf(r), "secret");
  // Obtained from the same socket after the answer was parsed. The five bytes may already have
  // been read along with the answer, so they have to be kept where the next reader of this
  // connection finds them.
  Ptr<SyncConnection> copy = SyncConnection::getInstance(socket_);
  char frame[5];
  copy->readExact(frame, 5);
  EXPECT_EQ(std::string(frame, 5), setup.extraPlain);
}

TEST_F(SslContextTest, InterruptedTlsReadsFollowRetryOnInterrupt) {
  ServerOutcome out;
  auto peer = tlsPeer(listener_, ServerSetup(), out);
  platform::FakeSocketOps ops;
  Ptr<SyncHttpClient> client = clientWith(globals(), ops);
  ASSERT_EQ(client->setupSsl(), 0);
  // Armed after the handshake, so the two interruptions hit the exchange. With the default setting
  // the client has to read again both times and still deliver the answer.
  ops.failNextRecv(EINTR, 2);
  SyncHttpClient::ErrorStatus status;
  ASSERT_TRUE(client->sendRequest(rpcRequest(), Ref<SyncHttpClient::ErrorStatus>(status)));

  LoopbackListener other;
  ServerOutcome otherOut;
  auto otherPeer = tlsPeer(other, ServerSetup(), otherOut);
  platform::FakeSocketOps otherOps;
  Ptr<SyncHttpClient> strict = SyncHttpClient::newInstance(
      platform::Socket::newInstance(testing::connectLoopback(other.port()), otherOps), globals());
  ASSERT_EQ(strict->setupSsl(), 0);
  // Switched off after the set-up, so the handshake runs undisturbed. From here a single
  // interruption is enough to fail the request, where the first client survived two.
  strict->retryOnInterruptIs(false);
  otherOps.failNextRecv(EINTR);
  EXPECT_FALSE(strict->sendRequest(rpcRequest(), Ref<SyncHttpClient::ErrorStatus>(status)));
  EXPECT_EQ(status, SyncHttpClient::DataError);
}

TEST_F(SslContextTest, CloseNotifyFromThePeer) {
  PeerThread peer(listener_, [](int fd) {
    Ptr<platform::Socket> socket = platform::Socket::newUnowned(fd);
    SslContext::Policy policy;
    Ptr<SslContext> ctx = SslContext::newInstance(socket, SslContext::MODE_SERVER, certFile("server.pem"),
                                                  certFile("server.key"), 1, policy);
    if (acceptFully(*ctx) != SslContext::OP_SUCCESS) return;
    ctx = nullptr;  // sends close_notify
    // Keeps the descriptor open until the client closes, so that the client meets the close_notify
    // and not merely the end of the socket.
    testing::readUntilClose(fd);
  });
  Ptr<platform::Socket> socket = platform::Socket::newInstance(testing::connectLoopback(listener_.port()));
  SslContext::Policy policy;
  policy.trustedCAFileName = certFile("ca.pem");
  policy.serverHostName = String("localhost");
  Ptr<SslContext> ctx = SslContext::newInstance(socket, SslContext::MODE_CLIENT, String(), String(), 1, policy);
  SslContext::SslStatus s;
  do {
    s = ctx->connect();
  } while (s == SslContext::OP_NEED_RETRY);
  ASSERT_EQ(s, SslContext::OP_SUCCESS);
  EXPECT_EQ(ctx->sslHandshakeStatus(), SslContext::HS_DONE);
  char buf[16];
  // A value that a read does not return, so the later check for 0 shows that the end of the stream
  // was really stored.
  int n = -7;
  do {
    s = ctx->read(buf, sizeof buf, Ref<int>(n));
  } while (s == SslContext::OP_NEED_RETRY);
  EXPECT_EQ(s, SslContext::OP_CONNTERMINATED);
  EXPECT_EQ(n, 0);
  socket->close();  // TLS shut down and freed first
  // The context object is still alive through its pointer although its TLS session is gone. Using
  // it has to give OP_FAIL, not touch freed memory.
  EXPECT_EQ(ctx->read(buf, sizeof buf, Ref<int>(n)), SslContext::OP_FAIL);
}

TEST_F(SslContextTest, InterruptedHandshakeStepIsRetried) {
  ServerOutcome out;
  auto peer = tlsPeer(listener_, ServerSetup(), out);
  platform::FakeSocketOps ops;
  Ptr<platform::Socket> socket = platform::Socket::newInstance(testing::connectLoopback(listener_.port()), ops);
  SslContext::Policy policy;
  policy.trustedCAFileName = certFile("ca.pem");
  policy.serverHostName = String("localhost");
  Ptr<SslContext> ctx = SslContext::newInstance(socket, SslContext::MODE_CLIENT, String(), String(), 1, policy);
  ops.failNextRecv(EINTR);  // the first read of the server's hello
  // Unlike the helper loops, this makes a single call, so that the interrupted step and its
  // HS_PENDING state can be observed.
  EXPECT_EQ(ctx->connect(), SslContext::OP_NEED_RETRY);
  EXPECT_EQ(ctx->sslHandshakeStatus(), SslContext::HS_PENDING);
  SslContext::SslStatus s;
  do {
    // Further calls continue the handshake already under way on the same context; no new one has
    // to be built after an interruption.
    s = ctx->connect();
  } while (s == SslContext::OP_NEED_RETRY);
  EXPECT_EQ(s, SslContext::OP_SUCCESS);
  EXPECT_EQ(ctx->sslHandshakeStatus(), SslContext::HS_DONE);
  ctx = nullptr;
  socket->close();
}

TEST_F(SslContextTest, NoDataBeforeTheHandshake) {
  PeerThread peer(listener_, [](int fd) { testing::readUntilClose(fd); });
  Ptr<platform::Socket> socket = platform::Socket::newInstance(testing::connectLoopback(listener_.port()));
  SslContext::Policy policy;
  policy.serverHostName = String("localhost");
  Ptr<SslContext> ctx = SslContext::newInstance(socket, SslContext::MODE_CLIENT, String(), String(), 1, policy);
  EXPECT_EQ(ctx->sslHandshakeStatus(), SslContext::HS_INIT);
  int n = -7;
  char buf[4];
  EXPECT_EQ(ctx->read(buf, 4, Ref<int>(n)), SslContext::OP_FAIL);
  EXPECT_EQ(ctx->write("abcd", 4, Ref<int>(n)), SslContext::OP_FAIL);
  // Neither the refused read nor the refused write may touch the count, so the start value is
  // still there after both.
  EXPECT_EQ(n, -7);
  EXPECT_EQ(ctx->accept(), SslContext::OP_FAIL);  // a client context does not accept
  ctx = nullptr;
  socket->close();
}

TEST_F(SslContextTest, AnyOtherModeBuildsAServerContext) {
  PeerThread peer(listener_, [](int fd) { testing::readUntilClose(fd); });
  Ptr<platform::Socket> socket = platform::Socket::newInstance(testing::connectLoopback(listener_.port()));
  SslContext::Policy policy;
  // Mode 7 is used as a value other than the client mode. That connect is refused on the result
  // shows that a server context was built.
  Ptr<SslContext> ctx = SslContext::newInstance(socket, 7, String(certFile("server.pem")),
                                                String(certFile("server.key")), 1, policy);
  EXPECT_EQ(ctx->connect(), SslContext::OP_FAIL);
  // A server context cannot do without a certificate, so empty file names throw here, while the
  // client contexts in other tests are built with them.
  EXPECT_THROW(SslContext::newInstance(socket, SslContext::MODE_SERVER, String(), String(), 1, policy), IoException);
  ctx = nullptr;
  socket->close();
}

TEST_F(SslContextTest, RealServerOverTls) {
  testing::NginxServer server("    ssl_certificate " + certFile("server.pem") + ";\n    ssl_certificate_key " +
                                  certFile("server.key") + ";\n",
                              " ssl");
  // nginx may be absent from the machine, in which case the test is skipped and not failed.
  if (!server.started()) GTEST_SKIP() << "nginx did not start";
  testing::writeFile(server.root() + "/hello.txt", "over tls\n");
  // Both rounds talk to the same server with the same certificate, so the name asked for is what
  // separates acceptance from refusal.
  for (char const* host : {"localhost", "db.example"}) {
    Ptr<SyncHttpClient> client =
        SyncHttpClient::newInstance(platform::Socket::newInstance(testing::connectLoopback(server.port())), [&] {
          Ptr<SyncHttpClient::SslGlobals> g = globals();
          g->serverHostName_ = String(host);
          return g;
        }());
    bool expected = std::string(host) == "localhost";
    ASSERT_EQ(client->setupSsl() == 0, expected) << host << " " << client->sslSetupError();
    // After a refusal there is no usable connection to send the request on.
    if (!expected) continue;
    Ptr<HttpRequest> req = HttpRequest::newInstance(0);
    req->uriIs(String("/hello.txt"));
    SyncHttpClient::ErrorStatus status;
    Ptr<HttpResponse> r = client->sendRequest(req, Ref<SyncHttpClient::ErrorStatus>(status));
    ASSERT_TRUE(r) << server.errorLog();
    EXPECT_EQ(bodyOf(r), "over tls\n");
  }
}

TEST_F(SslContextTest, ServerGoneWithoutASignal) {
  PeerThread peer(listener_, [](int fd) {
    Ptr<platform::Socket> socket = platform::Socket::newUnowned(fd);
    SslContext::Policy policy;
    Ptr<SslContext> ctx = SslContext::newInstance(socket, SslContext::MODE_SERVER, certFile("server.pem"),
                                                  certFile("server.key"), 1, policy);
    acceptFully(*ctx);
    ctx->shutdownAndFree();
    // Linger switched on with a time of zero makes the closing of the descriptor send a reset
    // instead of an orderly end.
    struct linger l = {1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);  // reset on close
  });
  Ptr<SyncHttpClient> client = clientWith(globals());
  ASSERT_EQ(client->setupSsl(), 0);
  // Waits until the server's side is finished, so that the request below is written to a
  // connection the peer has already given up.
  peer.join();
  SyncHttpClient::ErrorStatus status;
  // One mebibyte, 1048576 bytes. A small request could vanish into the socket's buffer without an
  // error, whereas this much needs further writes after the reset. Such a write raises SIGPIPE by
  // default, which would end the whole test process.
  std::string big(1 << 20, 'b');
  Ptr<HttpRequest> req = rpcRequest();
  Ptr<String> body(new String(big));
  req->bodyIs(Ref<Ptr<String>>(body));
  EXPECT_FALSE(client->sendRequest(req, Ref<SyncHttpClient::ErrorStatus>(status)));
  EXPECT_EQ(status, SyncHttpClient::DataError);
}

// A peer's end of stream with a stale EAGAIN in errno, as an earlier non-blocking call of the
// same thread leaves it. A reader that takes that end for an interrupted call keeps asking: after
// 20 ends the connection is reset so that such a reader stops.
class StaleErrnoAtEndOps : public platform::SocketOps {
 public:
  ssize_t recv(int fd, void* buf, size_t len, int recvFlags) override {
    ssize_t n = SocketOps::recv(fd, buf, len, recvFlags);
    // Data, real errors and peeks pass through unchanged; only a consuming read that finds the end
    // of the stream is counted and altered.
    if (n != 0 || (recvFlags & platform::RecvPeek) != 0) return n;
    ++ends;
    if (ends > 20) {
      errno = ECONNRESET;
      return -1;
    }
    // A return of 0 does not set errno, so callers must not look at it. This value makes one that
    // does so visible.
    errno = EAGAIN;
    return 0;
  }
  int ends = 0;
};

TEST_F(SslContextTest, EndOfStreamUnderTlsIsAFailureWhateverErrnoHolds) {
  struct Case {
    char const* what;
    bool duringHandshake;
  };
  Case const cases[] = {
      {"peer gone during the handshake", true},
      {"peer gone without close_notify before its answer", false},
  };
  for (Case const& c : cases) {
    LoopbackListener listener;
    bool duringHandshake = c.duringHandshake;
    // The flag is copied into the thread's function, which therefore does not refer to the row
    // being iterated.
    PeerThread peer(listener, [duringHandshake](int fd) {
      if (duringHandshake) {
        // Taking some of the hello first means that the client has begun its handshake and is
        // waiting for an answer when the end comes.
        char hello[512];
        ::recv(fd, hello, sizeof hello, 0);
        return;
      }
      Ptr<platform::Socket> socket = platform::Socket::newUnowned(fd);
      SslContext::Policy policy;
      Ptr<SslContext> ctx = SslContext::newInstance(socket, SslContext::MODE_SERVER, certFile("server.pem"),
                                                    certFile("server.key"), 1, policy);
      if (acceptFully(*ctx) != SslContext::OP_SUCCESS) return;
      // The request is read before the connection is cut, so the client meets the end while
      // waiting for the answer and not while sending.
      readTlsRequest(*ctx);
      ::shutdown(fd, SHUT_RDWR);  // gone without close_notify
    });
    StaleErrnoAtEndOps ops;
    Ptr<SyncHttpClient> client = SyncHttpClient::newInstance(
        platform::Socket::newInstance(testing::connectLoopback(listener.port()), ops), globals());
    int rc = client->setupSsl();
    if (c.duringHandshake) {
      EXPECT_EQ(rc, -1) << c.what;
    } else {
      ASSERT_EQ(rc, 0) << c.what << " " << client->sslSetupError();
      SyncHttpClient::ErrorStatus status;
      EXPECT_FALSE(client->sendRequest(rpcRequest(), Ref<SyncHttpClient::ErrorStatus>(status))) << c.what;
      EXPECT_EQ(status, SyncHttpClient::DataError) << c.what;
    }
    // One end seen means that the client stopped at the first. A reader misled by errno would ask
    // again and raise the count, up to the forced reset.
    EXPECT_EQ(ops.ends, 1) << c.what;
    client = nullptr;
    peer.join();
  }
}

// The peer is gone by the time the client reads the connection's addresses.
class NoPeerAddressOps : public platform::SocketOps {
 public:
  // Only this call is replaced; connecting and transferring data use the real socket functions.
  // ENOTCONN is what getpeername reports once the peer has gone.
  int peerAddress(int, platform::Ipv4SocketAddress&) override {
    errno = ENOTCONN;
    return -1;
  }
};

TEST_F(SslContextTest, PeerGoneBeforeTheSetUpIsAFailedSetUp) {
  PeerThread peer(listener_, [](int fd) { testing::readUntilClose(fd); });
  NoPeerAddressOps ops;
  Ptr<platform::Socket> socket = platform::Socket::newInstance(testing::connectLoopback(listener_.port()), ops);
  Ptr<SyncHttpClient> client = SyncHttpClient::newInstance(socket, globals());
  // The failure occurs while the client is being built and closes the socket there, yet no
  // exception leaves newInstance. The error is kept and reported by setupSsl.
  EXPECT_TRUE(socket->isClosed());
  EXPECT_EQ(client->setupSsl(), -1);
  // Only the beginning is compared, because the text goes on with a descriptor number that differs
  // from run to run.
  EXPECT_EQ(client->sslSetupError().rfind("getpeername failed on socket ", 0), 0u) << client->sslSetupError();
  SyncHttpClient::ErrorStatus status;
  EXPECT_FALSE(client->sendRequest(rpcRequest(), Ref<SyncHttpClient::ErrorStatus>(status)));
  EXPECT_EQ(status, SyncHttpClient::DataError);
}

TEST_F(SslContextTest, AStalledHandshakeDoesNotHoldUpOtherConnections) {
  // The first server takes the client's hello and then says nothing until released.
  LoopbackListener silent;
  std::atomic<bool> gotHello{false};
  std::atomic<bool> release{false};
  PeerThread silentPeer(silent, [&](int fd) {
    char hello[2048];
    if (::recv(fd, hello, sizeof hello, 0) > 0) gotHello = true;
    // Holds the stall for up to 3000 times 10 ms, or 30 seconds. That is longer than the 20
    // seconds allowed to the second connection, so the stall cannot end on its own during the
    // measurement.
    for (int i = 0; i < 3000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  // Starts at 1, which is neither the success nor the failure value of setupSsl.
  std::atomic<int> stalledResult{1};
  std::thread stalled([&] {
    Ptr<SyncHttpClient> client = SyncHttpClient::newInstance(
        platform::Socket::newInstance(testing::connectLoopback(silent.port())), globals());
    stalledResult = client->setupSsl();
  });
  for (int i = 0; i < 500 && !gotHello; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // FAIL returns from the test, and destroying a thread that was not joined ends the process. The
  // silent server is therefore released and the thread joined first.
  if (!gotHello) {
    release = true;
    stalled.join();
    FAIL() << "the first server never received the client's hello";
  }

  ServerOutcome out;
  auto peer = tlsPeer(listener_, ServerSetup(), out);
  Ptr<SyncHttpClient> client = clientWith(globals());
  // Needs a thread of its own: with a deferred launch the timed wait below would not run the
  // set-up at all.
  std::future<int> other = std::async(std::launch::async, [&] { return client->setupSsl(); });
  // Generous for a loaded machine: without the stall it is ready at once.
  bool done = other.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // Comes before the checks so that both set-ups can finish even if the second was blocked;
  // otherwise the get below would wait for the stall to run out.
  release = true;
  EXPECT_TRUE(done) << "the second connection waited for the first one's handshake";
  EXPECT_EQ(other.get(), 0) << client->sslSetupError();
  stalled.join();
  // The silent server closes without having answered the hello, so the stalled set-up has to end
  // as a failure and not hang.
  EXPECT_EQ(stalledResult, -1);
}

}  // namespace
}  // namespace vorel::net
