// SovanConnection: one client connection of the loopback sovan, on its own thread.
//
// Bytes: the opening "Z"; TLS (when the server has a certificate) right after it on the same
// socket, OpenSSL's read-ahead off so that no raw byte is taken into TLS; then HTTP requests.
// With --tls-plain-answers the answers go unencrypted, as a client that reads in plain text
// expects. COPY frames always go raw on the socket, outside HTTP and TLS, after the HTTP answer
// of the COPY statement has been flushed.
//
// One request: "POST /rpc/ClientsRpcService/" with Content-Length; its body is the big-endian
// length of the request header, the header, the request message and the payload. The call is
// made by the service's allocateRpc for the header's method tag and handed to handleRequest,
// which runs the method of SovanService. The answer's body is the big-endian header length, the
// response header (the request's rpcId, the status, responseSize = the bytes that follow,
// payloadSize), the response message and the payload. A request that cannot be decoded is
// answered with the status MethodError and the reason, never by ending the server.
#ifndef TESTSOVAN_SOVAN_CONNECTION_H
#define TESTSOVAN_SOVAN_CONNECTION_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <openssl/ssl.h>

#include "base/ptr.h"
#include "base/string.h"
#include "rpc/rpc_headers.h"
#include "sovan_server.h"

namespace testsovan {

class SovanService;

class SovanConnection {
 public:
  SovanConnection(std::shared_ptr<ServerContext> context, int fd, int64_t id);
  ~SovanConnection();
  SovanConnection(SovanConnection const&) = delete;
  SovanConnection& operator=(SovanConnection const&) = delete;

  // Serves the connection until the client leaves or breaks the protocol. The socket stays open
  // for its owner (the server) to close.
  void run();

  int64_t id() const { return id_; }
  int socket() const { return fd_; }
  ServerContext& context() { return *context_; }
  // Writes the line (behind the lines held so far) with one write of the log.
  void log(std::string const& text);
  // Keeps the line, stamped now, for the log's next write: it goes out with the next line that
  // log writes (at the latest the call's own line, which precedes its answer), or with
  // flushLog, whichever comes first.
  void holdLog(std::string const& text);
  // Keeps the line of a statement about to run, "<verb> <statement masked>" (or, with
  // planParameters >= 0, "<verb> plan <name masked> with <planParameters> parameters"), as
  // holdLog does; but it is masked and stamped only when the lines held are next written or
  // another line is held, so that the masking is done while PostgreSQL runs the statement.
  void holdStatementLine(char const* verb, std::string const& statement, int planParameters);
  // Writes the lines held, if any: called while PostgreSQL works on a statement just sent.
  void flushLog();

  // The payload of the answer of the current call (a fetch's row data), empty at the start of
  // each call; the method fills it, and it goes out behind the response message.
  std::string& answerPayload() { return payload_; }

  // What the current call leaves to do once its HTTP answer is out (a COPY relay, or work that
  // need not delay the answer).
  void afterAnswerIs(std::function<void()> action) { afterAnswer_ = std::move(action); }

  // Raw socket I/O for COPY frames (never through TLS). False when the peer is gone.
  bool rawReadExact(char* data, size_t length);
  bool rawWriteAll(char const* data, size_t length);
  // Ends the connection once the current call is done (the stream can no longer be trusted).
  void endAfterCall() { open_ = false; }
  // False once the peer is gone or the connection is to end.
  bool isOpen() const { return open_; }
  // Buffered raw frames: writeFrame appends, flushFrames sends.
  void writeFrame(char type, std::string const& body);
  bool flushFrames();

 private:
  bool handshake();
  // Reads one HTTP request; false when the connection is to end.
  bool readRequest(std::string* path, std::string* body);
  bool httpReadSome();
  bool answerWrite(char const* data, size_t length);
  void answerHttp(int code, char const* reason, std::string const& body);
  // Decodes and serves one RPC body; the answer's bytes go out from here.
  void serveRpc(std::string const& body);

  std::shared_ptr<ServerContext> context_;
  int const fd_;
  int64_t const id_;
  std::string const logPrefix_;  // "conn <id>: "
  SSL* ssl_ = nullptr;
  bool open_ = true;
  // The statement line of holdStatementLine becomes a whole line of heldLog_.
  void formatHeldStatement();

  std::string in_;  // received HTTP bytes not yet used
  std::string frames_;
  // Kept from call to call, so that a small call allocates none of them anew: the request
  // header (when the last call has let go of it), the encoded response message and header, and
  // the bytes of the answer being sent.
  vorel::Ptr<vorel::net::RpcRequestHeader> requestHeader_;
  vorel::String encodedMessage_;
  vorel::String encodedHeader_;
  // The answer's payload: a fetch swaps in the buffer its rows were built in (no copy of them).
  std::string payload_;
  std::string answer_;
  std::string statusLine_;  // the log line of the call being answered
  std::string heldLog_;  // whole log lines not yet written
  // The statement line held by holdStatementLine (heldVerb_ null: none).
  char const* heldVerb_ = nullptr;
  std::string heldStatement_;
  int heldPlanParameters_ = -1;
  std::function<void()> afterAnswer_;
  vorel::Ptr<SovanService> service_;
};

}  // namespace testsovan

#endif  // TESTSOVAN_SOVAN_CONNECTION_H
