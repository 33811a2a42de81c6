// Every TLS refusal of tovo_authenticate says why: the record keeps the one text and SQLSTATE of
// a failed TLS set-up ("Transport Error: Failed to setup SSL", "08006"), and its detail, like a
// line of the log at TOVOLOG_ERROR, carries the reason (OpenSSL's verification result, the
// handshake's error, or the set-up step that failed). The peers are real TLS servers on
// loopback with certificates made at test time; each case gives a reason of its own.
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <set>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "net/test_support.h"
#include "tovo/tovo.h"

namespace e2e {
namespace {

using vorel::testing::LoopbackListener;
using vorel::testing::PeerThread;
using vorel::testing::TestCertificates;

// The server side of one connection: it reads the opening byte, then answers the handshake with
// the certificate, offering only the protocol versions from minVersion to maxVersion.
void tlsServer(int fd, std::string const& certificate, std::string const& key, int minVersion, int maxVersion) {
  char opening = 0;
  if (recv(fd, &opening, 1, 0) != 1) return;
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr) return;
  // Security level 0 lets a server speak TLS 1.0 and 1.1 at all.
  SSL_CTX_set_security_level(context, 0);
  SSL_CTX_set_min_proto_version(context, minVersion);
  SSL_CTX_set_max_proto_version(context, maxVersion);
  SSL* ssl = nullptr;
  if (SSL_CTX_use_certificate_file(context, certificate.c_str(), SSL_FILETYPE_PEM) == 1 &&
      SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) == 1) {
    ssl = SSL_new(context);
  }
  if (ssl != nullptr && SSL_set_fd(ssl, fd) == 1) SSL_accept(ssl);
  SSL_free(ssl);
  SSL_CTX_free(context);
  ERR_clear_error();
}

struct Case {
  char const* name;
  char const* certificate;  // the server's, with its key beside it (".key" for ".pem")
  int minVersion;
  int maxVersion;
  char const* trustedCa;  // the client's CA file
  char const* reason;     // the detail, in OpenSSL's words
};

TEST(TlsRefusal, EachRefusalGivesItsOwnReasonInTheDetailAndTheLog) {
  TestCertificates certificates;
  ASSERT_TRUE(certificates.ok()) << "openssl could not make the certificates";
  vorel::testing::writeFile(certificates.file("bad-ca.pem"), "-----BEGIN CERTIFICATE-----\nnot base64 at all\n");
  int const tls12 = TLS1_2_VERSION;
  int const tls13 = TLS1_3_VERSION;
  Case const cases[] = {
      {"self-signed server", "self.pem", tls12, tls13, "ca.pem", "self-signed certificate"},
      {"server of a CA the client does not trust", "server.pem", tls12, tls13, "self.pem",
       "unable to get local issuer certificate"},
      {"certificate of another host", "wrong.pem", tls12, tls13, "ca.pem", "hostname mismatch"},
      {"expired certificate", "expired.pem", tls12, tls13, "ca.pem", "certificate has expired"},
      {"server that speaks only TLS 1.0 and 1.1", "server.pem", TLS1_VERSION, TLS1_1_VERSION, "ca.pem",
       "tlsv1 alert protocol version"},
      {"CA file that holds no certificate", "server.pem", tls12, tls13, "bad-ca.pem",
       "SSL_CTX_load_verify_locations(sslCtx_, caFile, caPath) == 1: error:"},
  };
  std::set<std::string> reasons;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackListener listener;
    std::string const certificate = certificates.file(c.certificate);
    std::string const key = certificate.substr(0, certificate.size() - 4) + ".key";
    PeerThread peer(listener, [&](int fd) { tlsServer(fd, certificate, key, c.minVersion, c.maxVersion); });

    LogCapture log;
    void* conn = tovo_getConnectionContext();
    tovo_registerLogger(conn, &log, &LogCapture::record);
    std::string caFile = certificates.file(c.trustedCa);
    tovoConnectionParams params{};
    params.sslEnabled = true;
    params.sslEncryptReads = true;
    params.sslTrustedCAFileName = caFile.data();
    tovo_setConnectionParameters(conn, &params);
    tovoErrorInfo* err = tovo_authenticate(conn, "localhost", listener.port(), "db", "user", "password");
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err->errorMsg, "Transport Error: Failed to setup SSL");
    EXPECT_STREQ(err->sqlStateCode, "08006");
    EXPECT_STREQ(err->severity, "");
    std::string const detail = err->detail;
    tovo_freeErrorInfo(err);
    EXPECT_EQ(detail.rfind(c.reason, 0), 0u) << detail;
    EXPECT_TRUE(log.has(TOVOLOG_ERROR, detail)) << detail;
    reasons.insert(detail);
    tovo_disconnect(conn);
    peer.join();
  }
  EXPECT_EQ(reasons.size(), std::size(cases));
}

}  // namespace
}  // namespace e2e
