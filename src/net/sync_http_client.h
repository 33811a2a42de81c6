// SyncHttpClient: one HTTP/1.x request at a time over one TCP socket, optionally under TLS,
// blocking until the response is complete or the connection has failed.
//
// Framing: a request line, header lines and a body whose length is always announced; in the
// response a status line, header lines (at most 4095 bytes with the empty line), a mandatory
// Content-Length of 0 .. 2^31-1 and a body of exactly that length. No chunked coding, no
// keep-alive negotiation, no redirect, no time-out.
//
// A failure closes the connection (TLS shut down and freed first, then the socket), records an
// ErrorStatus and returns no response; nothing is thrown for network failures. A response comes
// back with Completed, or no response with a failure status, never both.
//
// The socket is the connection's shared platform::Socket: bytes that arrive behind a response
// (the first COPY frame often shares a segment with the answer that starts COPY) are handed back
// to it, so the exact-length reader on the same Socket reads them next; with answers under TLS
// they stay with this client for the next response. One thread at a time.
#ifndef VOREL_NET_SYNC_HTTP_CLIENT_H
#define VOREL_NET_SYNC_HTTP_CLIENT_H

#include "base/fixed_buffer.h"
#include "base/function.h"
#include "base/ptr.h"
#include "base/string.h"
#include "base/types.h"
#include "net/http_message.h"
#include "net/ssl_context.h"
#include "net/tcp_endpoint_pair.h"
#include "platform/socket.h"
#include "platform/socket_ops.h"

namespace vorel::net {

class SyncHttpClient : public PtrInterface<SyncHttpClient> {
 public:
  enum ErrorStatus : int32 {
    Completed = 0,
    Timeout = 1,
    ConnRefused = 2,
    ConnTimedOut = 3,
    DataError = 4,
    ServerClosedConnection = 5,
    IdleTimeout = 6,
    StatusCount = 7,
  };
  enum ReadState : int32 { NotReading = 0, ReadingHeader = 1, ReadingBody = 2 };
  enum ReadResponseState : int32 { Reading = 0, Errored = 1, ReadDone = 2 };

  // The TLS settings of one connection.
  class SslGlobals : public PtrInterface<SslGlobals> {
   public:
    static Ptr<SslGlobals> newInstance() { return Ptr<SslGlobals>(new SslGlobals()); }

    bool encryptedReads_ = false;  // responses arrive under TLS
    bool encryptWrites_ = true;    // requests are sent under TLS
    String certificateFilePath_;   // client certificate; empty: none presented
    String pvtKeyFilePath_;
    int keyType_ = 1;  // 1 PEM, 2 ASN.1
    String trustedCADirPath_;      // both CA settings empty: the system trust store
    String trustedCAFileName_;
    bool allowSelfSignedPeer_ = false;  // a self-signed server is not authenticated
    // The name (or IPv4 address text) the server's certificate must carry, also sent as SNI.
    // Empty: the certificate must carry the peer's IP address.
    String serverHostName_;
    // Receives the warnings of weakened protection (self-signed server accepted, answers read
    // without TLS); the connection logs them at the warning level.
    SslContext::WarningSink warningLog_;

   private:
    SslGlobals() {}
    ~SslGlobals() override {}
  };

  // On the connection's socket (shared with the exact-length reader); sslGlobals may be null.
  static Ptr<SyncHttpClient> newInstance(Ptr<platform::Socket> socket, Ptr<SslGlobals const> sslGlobals);
  // On a connected descriptor, which the client takes over (it closes it).
  static Ptr<SyncHttpClient> newInstance(int sock, Ptr<SslGlobals const> sslGlobals);
  // Connects to a dotted IPv4 address and port on the first request, and again after a failure.
  static Ptr<SyncHttpClient> newInstance(String const& serverIp, uint16 serverPort, Ptr<SslGlobals const> sslGlobals,
                                         platform::SocketOps& ops = platform::SocketOps::system());

  // Sends the request and reads its response; null with a failure status when the connection
  // failed (it is then closed).
  virtual Ptr<HttpResponse> sendRequest(Ptr<HttpRequest const> request, Ref<ErrorStatus> status);
  // The same with the body given as one range of bodySize bytes, sent in place of the request's
  // own body (which must be empty): the RPC client encodes every call that carries no secret
  // into one buffer it reuses.
  Ptr<HttpResponse> sendRequest(Ptr<HttpRequest const> request, char const* body, int32 bodySize,
                                Ref<ErrorStatus> status);

  // Puts TLS over the socket as the settings ask: 0 on success, -1 on failure, which closes the
  // connection. sslSetupError() then says why: OpenSSL's verification result or handshake error
  // (SslContext::failureReason), or the set-up step that failed.
  int setupSsl();

  bool retryOnInterrupt() const { return retryOnInterrupt_; }
  void retryOnInterruptIs(bool retry) { retryOnInterrupt_ = retry; }

  // The connection's socket; null once the client has closed it.
  Ptr<platform::Socket> socket() const { return socket_; }
  ErrorStatus lastError() const { return lastError_; }
  String const& sslSetupError() const { return sslSetupError_; }
  Ptr<TcpEndpointPair const> tcpEndpointPair() const { return tcpEndpointPair_; }
  // Set when bytes beyond a response's body arrived with it (they were kept for the next reader).
  bool hasUnprocessed() const { return hasUnprocessed_; }

  // "DataError (4)" and so on; an empty text for other values.
  static String errorStatusToString(ErrorStatus status);

  // The largest response header block and the bound on announced body lengths.
  static constexpr int kMaxHeaderBytes = 4095;
  static constexpr int64 kMaxContentLength = 2147483647;
  // A response whose body is at most this long is read into again for the next answer once its
  // reader has let it go; the write buffer keeps its memory for the next request up to this
  // size plus the head.
  static constexpr int32 kReusedBufferBytes = 64 * 1024;
  // The block of a body of up to kReusedBufferBytes is a multiple of this size.
  static constexpr int32 kBodyBlockGranule = 256;

 protected:
  SyncHttpClient(String const& serverIp, uint16 serverPort, Ptr<platform::Socket> socket,
                 Ptr<SslGlobals const> sslGlobals, platform::SocketOps& ops);
  ~SyncHttpClient() override;

 private:
  bool attemptConnection();
  void setSocketOptions();
  bool initializeTcpEndPointPair();
  // Builds the TLS context from the connection's own settings and runs the handshake.
  int createSslContext();
  int initializeSslConnection();
  // The body of the request being written: its own buffer, or one range; secret when the buffer
  // is marked to wipe what it lets go of (a range never carries a secret).
  struct RequestBody {
    Ptr<IOBuffer> buffer;
    char const* bytes = nullptr;
    int32 size = 0;
    bool secret = false;
  };
  Ptr<HttpResponse> exchange(Ptr<HttpRequest const> request, RequestBody const& body, Ref<ErrorStatus> status);
  // Builds the request line and header block in writeHdr_; the request line and the header lines
  // are formatted again only when the request's head has changed since the last request.
  void prepareRequestHeaders(int32 bodySize);
  bool writeData(RequestBody const& body);
  // The one place where the bytes of a request are let go once written (or not): writeHdr_
  // keeps its memory for the next request unless it has grown beyond kReusedBufferBytes, and
  // keeps the head text (request line and header lines, never secret) unless a secret body has
  // been wiped from it (wiped), so that the next request of the same head starts from it.
  void releaseRequestBytes(bool wiped);
  // The response the next answer is read into: the last one again when nothing else holds it.
  Ptr<HttpResponse> newReadResponse();
  // The block a body of length bytes is read into: a kept block of an earlier small body that
  // nothing else holds any more (neither that body nor a payload or rows taken from it) and that
  // is large enough, else a new one, a small body's rounded up to whole kBodyBlockGranule bytes
  // (so that it fits the answers of other lengths that follow).
  Ptr<FixedBuffer> bodyBlockFor(int64 length);
  // Keeps the block of a small body just read (a reference besides the body's) for bodyBlockFor.
  void keepBodyBlock(FixedBuffer* block);
  // Writes all of [data, data + len). An interrupted send is repeated when retryOnInterrupt_ is
  // set, and always once alwaysRetryFrom bytes are out (body bytes are always retried). Any other
  // failure terminates the connection and returns false.
  bool writeFully(char const* data, size_t len, size_t alwaysRetryFrom);
  Ptr<HttpResponse> readData();
  Ptr<HttpResponse> processReadData();
  int sockWrite(char const* data, int len);
  int sockRead(char* buf, int capacity);
  // Closes with the status of the failed operation's error number (0: the peer closed).
  void terminateConnection(int errorNumber);
  void handleConnectionClose(ErrorStatus status);
  // Keeps the bytes after a response's body for whoever reads next.
  void keepUnprocessed(char const* data, int64 len);
  bool wantTls(bool forReads) const;

  String const serverIp_;
  uint16 const serverPort_;
  platform::SocketOps& ops_;
  Ptr<platform::Socket> socket_;
  ErrorStatus lastError_;
  bool retryOnInterrupt_;
  String writeHdr_;
  // writeHdr_ holds headText_ and nothing else.
  bool writeHdrHoldsHead_ = false;
  // The request line, the header lines and the start of the length line of the request whose
  // head revision is headRevision_ (0: none), and whether its headers hold a Host line (else one
  // follows the length line).
  uint64 headRevision_;
  String headText_;
  bool headHasHost_;
  // The last response read, kept for reuse (small bodies only).
  Ptr<HttpResponse> spareResponse_;
  Ptr<HttpRequest const> currentRequest_;
  int64 readSoFar_;
  // The block the body is read into, and the body's length (the block may be longer).
  Ptr<FixedBuffer> readBody_;
  int64 readBodyLength_ = 0;
  // The blocks of the last small bodies, also held by those bodies (and what was taken from them)
  // until they let them go: for the next small bodies. Two, because an answer often arrives while
  // what was taken from the one before still holds its block (an execute's answer while the
  // payload of the last fetch is kept). Response bodies are never marked to wipe, so these second
  // references keep no wipe from happening.
  Ptr<FixedBuffer> spareBodyBlocks_[2];
  Ptr<HttpResponse> readResponse_;
  char readHdr_[kMaxHeaderBytes + 1];
  // Where the search for the end of the header block in readHdr_ goes on after the next receive.
  int64 headScanFrom_;
  ReadState readState_;
  ReadResponseState readResponseState_;
  Ptr<TcpEndpointPair const> tcpEndpointPair_;
  Ptr<SslGlobals const> sslGlobals_;
  Ptr<SslContext> sslContext_;
  bool hasUnprocessed_;
  // Plaintext received under TLS beyond a response, served first to the next response.
  String tlsCarry_;
  String sslSetupError_;
};

}  // namespace vorel::net

#endif  // VOREL_NET_SYNC_HTTP_CLIENT_H
