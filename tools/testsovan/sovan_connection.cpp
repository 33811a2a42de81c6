/*
 * Serves one client socket from its opening byte to its end. run takes that byte raw, does the TLS
 * handshake if the context has a certificate, then alternates readRequest and serveRpc until a
 * read fails or open_ turns false. Received HTTP bytes gather in in_, from which readRequest takes
 * one whole request at a time; serveRpc decodes the call, hands it to the service and sends the
 * encoded answer from one buffer. Log lines are held and written together, the call's own line
 * before its answer. Work stored in afterAnswer_ runs last and may use the raw socket functions.
 */
#include "sovan_connection.h"

#include <openssl/err.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <string_view>

#include "base/exception.h"
#include "log_mask.h"
#include "rpc/rpc_headers.h"
#include "row_encoding.h"
#include "sovan_service.h"

namespace testsovan {

namespace {

using vorel::Ptr;
using vorel::String;
using RpcStatus = vorel::net::RpcResponseHeader::RpcStatus;
using namespace std::string_view_literals;

constexpr char kRpcPath[] = "/rpc/ClientsRpcService/";
constexpr size_t kMaxHeaderBlock = 4095;
// 256 MiB, or 268435456 bytes. This limit also keeps the sizes of a request within int32, to which
// serveRpc casts them.
constexpr size_t kMaxBody = size_t{256} << 20;
constexpr size_t kFrameFlush = 64 * 1024;
constexpr size_t kKeptAnswerRoom = 64 * 1024;
constexpr std::string_view kContentLength = "content-length";

// True when text, upper-case ASCII letters taken as lower-case, is lower (all lower-case).
bool equalsLowerAscii(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char const c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != lower[i]) return false;
  }
  return true;
}

// A carriage return is cut only at the end, because lines are split at the line feed and may still
// carry one there.
std::string_view trimBlanks(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r')) --end;
  return text.substr(begin, end - begin);
}

// Where the header block at the start of in ends (the position of the line break pair that
// ends it), and in separator the length of that pair: the first "\r\n\r\n" or "\n\n", whichever
// comes first. npos while the block is not complete. One pass over the line breaks.
size_t headerBlockEnd(std::string_view in, size_t* separator) {
  for (size_t at = in.find('\n'); at != std::string_view::npos; at = in.find('\n', at + 1)) {
    if (at + 1 < in.size() && in[at + 1] == '\n') {
      *separator = 2;
      return at;
    }
    // For "A\r\n\r\nB" the first line feed is at 2, so the block ends at 1 and the separator is 4
    // long, which puts the body at 5. When the bytes after the line feed have not arrived yet, the
    // test fails and the caller searches again after its next read.
    if (at >= 1 && in[at - 1] == '\r' && at + 2 < in.size() && in[at + 1] == '\r' && in[at + 2] == '\n') {
      *separator = 4;
      return at - 1;
    }
  }
  return std::string_view::npos;
}

std::string bigEndian32(uint32_t value) {
  std::string out;
  appendInt32(out, static_cast<int32_t>(value));
  return out;
}

}  // namespace

// service_ is the last member declared, so the other members are already initialised when the
// SovanService constructor receives this.
SovanConnection::SovanConnection(std::shared_ptr<ServerContext> context, int fd, int64_t id)
    : context_(std::move(context)),
      fd_(fd),
      id_(id),
      logPrefix_("conn " + std::to_string(id) + ": "),
      service_(new SovanService(this)) {}

SovanConnection::~SovanConnection() {
  // Formatting the held lines may allocate: a failure loses them, never the server.
  try {
    flushLog();
  } catch (...) {
  }
  service_ = nullptr;  // its PostgreSQL session ends first
  if (ssl_ != nullptr) SSL_free(ssl_);
  // The server closes the socket.
}

void SovanConnection::log(std::string const& text) {
  holdLog(text);
  flushLog();
}

void SovanConnection::holdLog(std::string const& text) {
  // A statement line still waiting goes into heldLog_ first, so that the lines keep the order in
  // which they were handed over.
  formatHeldStatement();
  ServerLog::append(heldLog_, logPrefix_, text);
}

void SovanConnection::holdStatementLine(char const* verb, std::string const& statement, int planParameters) {
  formatHeldStatement();
  // Only the pointer to the verb is kept, while the statement is copied. The verb must stay valid
  // until formatHeldStatement has used it, as a string literal does.
  heldVerb_ = verb;
  heldStatement_ = statement;
  heldPlanParameters_ = planParameters;
}

void SovanConnection::formatHeldStatement() {
  if (heldVerb_ == nullptr) return;
  std::string line = heldVerb_;
  line += ' ';
  // Zero parameters still means a plan, written as "plan ... with 0 parameters"; a negative count
  // means a plain statement.
  if (heldPlanParameters_ >= 0) {
    line += "plan ";
    line += maskedStatement(heldStatement_);
    line += " with ";
    line += std::to_string(heldPlanParameters_);
    line += " parameters";
  } else {
    line += maskedStatement(heldStatement_);
  }
  heldVerb_ = nullptr;
  ServerLog::append(heldLog_, logPrefix_, line);
}

void SovanConnection::flushLog() {
  formatHeldStatement();
  if (heldLog_.empty()) return;
  context_->log->write(heldLog_);
  heldLog_.clear();
}

bool SovanConnection::rawReadExact(char* data, size_t length) {
  // Without TLS, bytes that arrived behind the last request are the stream's next bytes.
  if (ssl_ == nullptr && !in_.empty()) {
    // With 10 bytes wanted and 3 held, 3 are copied and the loop below receives the other 7. With
    // 20 held, 10 are copied, the loop does not run and the remaining 10 stay in in_.
    size_t const take = in_.size() < length ? in_.size() : length;
    std::memcpy(data, in_.data(), take);
    in_.erase(0, take);
    data += take;
    length -= take;
  }
  while (length > 0) {
    ssize_t const got = ::recv(fd_, data, length, 0);
    if (got < 0 && errno == EINTR) continue;
    // A result of 0 means that the peer has closed its side. It is handled like an error, and data
    // may then be only partly filled.
    if (got <= 0) {
      open_ = false;
      return false;
    }
    data += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}

bool SovanConnection::rawWriteAll(char const* data, size_t length) {
  while (length > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error result; without it SIGPIPE would
    // by default end the whole process. send may also take fewer bytes than offered, hence the
    // loop.
    ssize_t const sent = ::send(fd_, data, length, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) {
      open_ = false;
      return false;
    }
    data += sent;
    length -= static_cast<size_t>(sent);
  }
  return true;
}

void SovanConnection::writeFrame(char type, std::string const& body) {
  frames_.push_back(type);
  // The length counts its own 4 bytes but not the type byte: a body of 10 bytes is announced as
  // 14.
  frames_ += bigEndian32(static_cast<uint32_t>(body.size() + 4));
  frames_ += body;
  // The result is not passed on here, but a failed write has set open_ to false, which a caller
  // sees through isOpen.
  if (frames_.size() >= kFrameFlush) flushFrames();
}

bool SovanConnection::flushFrames() {
  bool const ok = frames_.empty() || rawWriteAll(frames_.data(), frames_.size());
  // The frames are dropped even after a failed write: some of their bytes may already be out, and
  // sending them again would repeat those in the stream.
  frames_.clear();
  return ok;
}

bool SovanConnection::handshake() {
  ssl_ = SSL_new(context_->tls);
  // After a failure ssl_ stays set, and the destructor frees it.
  if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1) return false;
  int const result = SSL_accept(ssl_);
  if (result != 1) {
    unsigned long const code = ERR_get_error();
    char text[256] = "";
    if (code != 0) ERR_error_string_n(code, text, sizeof text);
    log(std::string("TLS handshake failed: ") + text);
    // OpenSSL keeps its errors in a queue for each thread. An entry left there could be taken for
    // the cause of a later failure by SSL_get_error.
    ERR_clear_error();
    return false;
  }
  log(std::string("TLS ") + SSL_get_version(ssl_));
  return true;
}

// Appends the bytes of one successful read, however few, so callers loop until they have enough.
// Appending may move the buffer of in_, so no view into it may be used after this call. A failure
// leaves open_ alone; run stops because readRequest returns false.
bool SovanConnection::httpReadSome() {
  char buffer[16384];
  for (;;) {
    int got = 0;
    if (ssl_ != nullptr) {
      got = SSL_read(ssl_, buffer, sizeof buffer);
      if (got <= 0) {
        int const error = SSL_get_error(ssl_, got);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) continue;
        ERR_clear_error();
        return false;
      }
    } else {
      ssize_t const n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      got = static_cast<int>(n);
    }
    in_.append(buffer, static_cast<size_t>(got));
    return true;
  }
}

bool SovanConnection::answerWrite(char const* data, size_t length) {
  // With plain answers the client reads in plain text although it writes through TLS.
  if (ssl_ == nullptr || context_->options.tlsPlainAnswers) return rawWriteAll(data, length);
  while (length > 0) {
    // SSL_write takes its length as an int, so a longer text goes out in pieces of at most 1 GiB.
    int const chunk = length > (1u << 30) ? (1 << 30) : static_cast<int>(length);
    int const sent = SSL_write(ssl_, data, chunk);
    if (sent <= 0) {
      int const error = SSL_get_error(ssl_, sent);
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) continue;
      ERR_clear_error();
      open_ = false;
      return false;
    }
    data += sent;
    length -= static_cast<size_t>(sent);
  }
  return true;
}

// Answers problems of the HTTP request itself. A call that fails is reported by serveRpc instead,
// inside an answer with code 200.
void SovanConnection::answerHttp(int code, char const* reason, std::string const& body) {
  std::string text = "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\n";
  text += "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  text += body;
  answerWrite(text.data(), text.size());
}

bool SovanConnection::readRequest(std::string* path, std::string* body) {
  size_t headerEnd = std::string::npos;
  size_t separator = 0;
  for (;;) {
    headerEnd = headerBlockEnd(in_, &separator);
    if (headerEnd != std::string::npos) break;
    if (ssl_ == nullptr && !in_.empty() && in_[0] == '\x16') {
      // A TLS handshake to a sovan without a certificate: nothing to answer it with.
      log("a TLS handshake arrived, but this sovan has no certificate; closing");
      return false;
    }
    if (in_.size() > kMaxHeaderBlock) {
      answerHttp(400, "Bad Request", "header block too long\n");
      return false;
    }
    if (!httpReadSome()) return false;
  }
  // The header block is read in place; nothing is read into in_ until it has been parsed.
  std::string_view const block(in_.data(), headerEnd);

  size_t const lineEnd = block.find('\n');
  std::string_view const requestLine = trimBlanks(block.substr(0, lineEnd));
  size_t const firstSpace = requestLine.find(' ');
  size_t const lastSpace = requestLine.rfind(' ');
  // Two separate spaces are needed: "POST /x HTTP/1.1" gives the path "/x", while in "POST /x" the
  // first space is also the last, and the line is refused.
  if (firstSpace == std::string_view::npos || lastSpace == firstSpace) {
    in_.erase(0, headerEnd + separator);
    answerHttp(400, "Bad Request", "bad request line\n");
    return false;
  }
  bool const post = requestLine.substr(0, firstSpace) == "POST";
  // The path is copied out because the reads for the body below may move in_, and with it the text
  // that block points to.
  path->assign(trimBlanks(requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1)));
  long long contentLength = -1;
  size_t at = lineEnd == std::string_view::npos ? block.size() : lineEnd + 1;
  while (at < block.size()) {
    size_t const next = block.find('\n', at);
    std::string_view const line = block.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
    at = next == std::string_view::npos ? block.size() : next + 1;
    size_t const colon = line.find(':');
    // A name shorter than "content-length" before its blanks are trimmed is another header's.
    if (colon == std::string_view::npos || colon < kContentLength.size()) continue;
    if (equalsLowerAscii(trimBlanks(line.substr(0, colon)), kContentLength)) {
      std::string_view const value = trimBlanks(line.substr(colon + 1));
      auto const [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), contentLength);
      // The whole value must be a number: "12a" stops at the "a" and counts as no length, which
      // leads to the 411 below. If the header comes more than once, the last one decides.
      if (ec != std::errc() || ptr != value.data() + value.size()) contentLength = -1;
    }
  }
  // The body follows the block; block and body leave in_ together once the body is whole.
  size_t const bodyAt = headerEnd + separator;
  // The refusals from here on leave the request in in_. That does no harm to the framing, since
  // false ends the loop in run and nothing is parsed after it.
  if (!post) {
    answerHttp(400, "Bad Request", "only POST is served\n");
    return false;
  }
  if (contentLength < 0) {
    answerHttp(411, "Length Required", "Content-Length is required\n");
    return false;
  }
  if (static_cast<unsigned long long>(contentLength) > kMaxBody) {
    answerHttp(400, "Bad Request", "body too large\n");
    return false;
  }
  size_t const length = static_cast<size_t>(contentLength);
  // in_ already holds the block and its separator, so the subtraction cannot wrap below zero.
  while (in_.size() - bodyAt < length) {
    if (!httpReadSome()) return false;
  }
  body->assign(in_, bodyAt, length);
  // Bytes behind the body stay in in_. They start the next request or, without TLS, are the first
  // that rawReadExact hands out.
  in_.erase(0, bodyAt + length);
  return true;
}

// Works in three stages: decode the body into rpc, run it through the service, then encode and
// send the answer. Failures in the first two stages go through refuse, which sets a header of its
// own, so the last stage is the same for good and refused calls.
void SovanConnection::serveRpc(std::string const& body) {
  auto const started = std::chrono::steady_clock::now();
  // Set by refuse, or the answered call's own.
  Ptr<vorel::net::RpcResponseHeader> header;
  int64_t rpcId = 0;  // the answer's: the request's once its header has been decoded
  std::string method = "?";
  vorel::String& message = encodedMessage_;
  std::string& payload = payload_;
  message.clear();
  payload.clear();

  // Message and payload are cleared along with the new header, so that nothing a half-finished
  // call left in them is sent or counted in responseSize. rpcId is captured by reference: a
  // refusal before the request header is decoded carries 0, a later one the request's id.
  auto refuse = [&](std::string const& reason) {
    header = vorel::net::RpcResponseHeader::newInstance();
    header->rpcIdIs(rpcId);
    header->statusIs(RpcStatus::MethodError);
    header->errorReasonIs(String(reason));
    message.clear();
    payload.clear();
  };

  // The request header object of the last call serves again once nothing else holds it.
  if (!requestHeader_ || requestHeader_->references() != 1) requestHeader_ = vorel::net::RpcRequestHeader::newInstance();
  Ptr<vorel::net::RpcRequestHeader> const& request = requestHeader_;
  Ptr<vorel::net::RpcBase> rpc;
  // Read as unsigned, a negative length becomes a very large one (FF FF FF FF is 4294967295), and
  // the comparison below refuses it.
  uint32_t headerLength = body.size() >= 4 ? static_cast<uint32_t>(readInt32(body.data())) : 0;
  // The size is tested first; with fewer than 4 bytes the subtraction would wrap around and let
  // the length pass.
  if (body.size() < 4 || headerLength > body.size() - 4) {
    request->reset();  // the log names the rpcId of no earlier call
    refuse("Invalid request body: " + std::to_string(body.size()) + " bytes");
  } else {
    try {
      request->deSerialize(body.data() + 4, static_cast<vorel::int32>(headerLength), true);
      rpcId = request->rpcId();
      method = SovanService::methodName(request->methodTag());
      size_t const rest = body.size() - 4 - headerLength;
      int64_t const payloadSize = request->payloadSizeExists() ? request->payloadSize() : 0;
      // With a body of 100 bytes and a header of 20, rest is 76 and requestSize must be 76 too. A
      // payloadSize of 16 then leaves 60 bytes for the message. Keeping payloadSize between 0 and
      // requestSize is what stops messageSize below from wrapping.
      if (request->requestSize() < 0 || static_cast<size_t>(request->requestSize()) != rest || payloadSize < 0 ||
          payloadSize > request->requestSize()) {
        refuse("Incompatible request size in header - requestSize: " + std::to_string(request->requestSize()) +
               ", available size: " + std::to_string(rest));
      } else if (!(rpc = service_->allocateRpc(request->methodTag(), false))) {
        refuse("Invalid method tag " + std::to_string(request->methodTag()));
      } else {
        size_t const messageSize = rest - static_cast<size_t>(payloadSize);
        rpc->requestHeaderIs(request);
        rpc->requestProto()->deSerialize(body.data() + 4 + headerLength, static_cast<vorel::int32>(messageSize), true);
        if (payloadSize > 0) {
          Ptr<vorel::IOBuffer> requestPayload = vorel::IOBuffer::newInstance();
          requestPayload->append(body.data() + 4 + headerLength + messageSize, static_cast<vorel::int32>(payloadSize));
          rpc->requestPayloadIs(requestPayload);
        }
      }
    } catch (vorel::Exception const& e) {
      refuse("Unable to deSerialize the request: " + std::string(e.what()));
      // rpc may already be set when decoding its message throws; clearing it keeps a half-decoded
      // call from being run.
      rpc = nullptr;
    } catch (std::exception const& e) {
      refuse("Unable to deSerialize the request: " + std::string(e.what()));
      rpc = nullptr;
    }
  }

  if (rpc) {
    Ptr<vorel::net::RpcBase> answered;
    // The callback writes to a local variable, so the method must answer before handleRequest
    // returns. An answer that is not there by then is treated as none.
    rpc->serverResponseCallbackIs([&answered](Ptr<vorel::net::RpcBase> done) { answered = done; });
    try {
      service_->handleRequest(rpc);
    } catch (vorel::Exception const& e) {
      // An answer given before the exception still goes out; only the work planned for after it is
      // dropped.
      if (!answered) refuse(std::string("Internal error: ") + e.what());
      afterAnswer_ = nullptr;
    } catch (std::exception const& e) {
      if (!answered) refuse(std::string("Internal error: ") + e.what());
      afterAnswer_ = nullptr;
    }
    if (answered) {
      header = answered->responseHeader();
      // The id is set here whatever the method left in the header, so that the client can match
      // the answer to its request.
      header->rpcIdIs(rpcId);
      if (Ptr<vorel::net::ProtocolMessage> response = answered->responseProto()) {
        try {
          response->serialize(vorel::Ref<String>(message));
        } catch (vorel::Exception const& e) {
          refuse("Unable to serialize the response: " + std::string(e.what()));
          afterAnswer_ = nullptr;
        }
      }
    } else if (!header) {
      refuse("the method gave no answer");
    }
  }

  std::optional<MalformedKind> const malformed = context_->faults.takeMalformed(method);
  // From here on an answer may be spoiled on purpose, as the context's faults ask for this method.
  // An empty message becomes 5 bytes, so that there is something to fail on. Message faults come
  // before the sizes are computed, so the header still agrees with the bytes sent.
  if (malformed == MalformedKind::Message) message.assign(message.empty() ? 5 : message.size(), '\xFF');
  if (malformed == MalformedKind::EmptyMessage) message.clear();
  size_t const follows = message.size() + payload.size();
  header->responseSizeIs(static_cast<vorel::int32>(follows + (malformed == MalformedKind::ResponseSize ? 7 : 0)));
  if (!payload.empty()) {
    header->payloadSizeIs(static_cast<vorel::int32>(payload.size()));
  } else {
    header->payloadSizeReset();
  }
  String& encodedHeader = encodedHeader_;
  encodedHeader.clear();
  header->serialize(vorel::Ref<String>(encodedHeader));
  // The bytes are overwritten after encoding and keep their number, so the announced header length
  // stays right and only the content is unreadable.
  if (malformed == MalformedKind::Header) encodedHeader.assign(encodedHeader.size(), '\xFF');
  // For the HeaderLength fault the announced length reaches one byte past the end of the body:
  // with a header of 20 and 50 bytes following, 71 is announced where 70 are there.
  uint32_t const announced = static_cast<uint32_t>(encodedHeader.size() +
                                                   (malformed == MalformedKind::HeaderLength ? follows + 1 : 0));
  constexpr std::string_view kHead = "HTTP/1.1 200 OK\r\nContent-Type: application/x-vorelrpc\r\n";
  if (malformed == MalformedKind::Http) {
    // No Content-Length: the client cannot tell where the answer ends.
    std::string const head = std::string(kHead) + "Transfer-Encoding: chunked\r\n\r\n";
    answerWrite(head.data(), head.size());
    log("rpc " + std::to_string(request->rpcId()) + " " + method + " answered malformed (http); closing");
    open_ = false;
    afterAnswer_ = nullptr;
    return;
  }
  // The answer is made in one buffer kept from call to call.
  size_t const bodySize = 4 + encodedHeader.size() + message.size() + payload.size();
  char lengthText[24];
  auto const lengthEnd = std::to_chars(lengthText, lengthText + sizeof lengthText, bodySize).ptr;
  std::string& answer = answer_;
  answer.clear();
  // The 40 covers "Content-Length: " (16), up to 20 digits and the closing line breaks (4), so the
  // appends below need no further allocation.
  answer.reserve(kHead.size() + 40 + bodySize);
  answer += kHead;
  answer += "Content-Length: "sv;
  answer.append(lengthText, static_cast<size_t>(lengthEnd - lengthText));
  answer += "\r\n\r\n"sv;
  appendInt32(answer, static_cast<int32_t>(announced));
  answer += encodedHeader;
  answer += message;
  answer += payload;
  // The cut counts from the first byte of the HTTP head, so a cut of 10 sends just "HTTP/1.1 2". A
  // cut beyond the end sends the whole answer, and the connection is still closed.
  if (std::optional<size_t> const cut = context_->faults.takeDrop(method)) {
    size_t const keep = *cut < answer.size() ? *cut : answer.size();
    answerWrite(answer.data(), keep);
    log("rpc " + std::to_string(request->rpcId()) + " " + method + " answer cut after " + std::to_string(keep) +
        " bytes; closing");
    ::shutdown(fd_, SHUT_RDWR);
    open_ = false;
    afterAnswer_ = nullptr;
    return;
  }
  // The log line goes out before the answer, so that whoever got the answer finds it logged.
  auto const micros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
  std::string& line = statusLine_;
  auto appendDecimal = [&line](long long value) {
    char digits[24];
    line.append(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits));
  };
  line.assign("rpc "sv);
  appendDecimal(request->rpcId());
  line += ' ';
  line += method;
  line += " status "sv;
  appendDecimal(static_cast<int>(header->status()));
  if (header->errorReasonExists()) {
    line += " (";
    line += header->errorReason();
    line += ')';
  }
  line += ' ';
  // The time covers decoding, the call and encoding, but not the sending, which has not happened
  // yet.
  appendDecimal(micros);
  line += "us"sv;
  if (malformed) line += " malformed"sv;
  log(line);

  answerWrite(answer.data(), answer.size());
  // A large answer's room is not kept for the small ones that follow.
  if (answer_.capacity() > kKeptAnswerRoom) std::string().swap(answer_);
  // Swapping with a new string gives the memory back, whereas clear would normally keep it.
  if (payload_.capacity() > kKeptAnswerRoom) std::string().swap(payload_);
  if (encodedMessage_.capacity() > kKeptAnswerRoom) String().swap(encodedMessage_);

  // A failed answerWrite has set open_ to false, and a method may have called endAfterCall; in
  // both cases the action is dropped.
  if (afterAnswer_ && open_) {
    // The action runs from a local, so it may change afterAnswer_ without destroying itself.
    // Anything it stores there is discarded below and not run.
    std::function<void()> action = std::move(afterAnswer_);
    afterAnswer_ = nullptr;
    action();
  }
  afterAnswer_ = nullptr;
}

void SovanConnection::run() {
  char opening = 0;
  // Exactly one byte is taken from the socket, so that the client's first TLS bytes behind it are
  // left for SSL_accept.
  if (!rawReadExact(&opening, 1) || opening != 'Z') {
    log("no opening byte \"Z\"; closing");
    return;
  }
  if (context_->tls != nullptr && !handshake()) return;
  log("open");
  // Reused from request to request.
  std::string path;
  std::string body;
  while (open_) {
    if (!readRequest(&path, &body)) break;
    if (path != kRpcPath) {
      answerHttp(404, "Not Found", "no such service\n");
      log("request for unknown path " + path);
      // readRequest has already consumed the body, so in_ stands at the next request and the
      // connection can go on.
      continue;
    }
    serveRpc(body);
  }
  log("closed");
}

}  // namespace testsovan
