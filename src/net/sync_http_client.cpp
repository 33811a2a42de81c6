#include "net/sync_http_client.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>

#include "base/assert.h"
#include "base/exception.h"
#include "base/io_buffer.h"
#include "base/wipe.h"
#include "net/ip_address.h"

namespace vorel::net {

namespace {

constexpr std::string_view kContentLength = "Content-Length";
char const kHost[] = "Host";
// The end of a head that needs the Host line: the length line's end, the Host line, the empty line.
char const kHostTail[] = "\r\nHost: www\r\n\r\n";
// Bodies up to this size are copied behind the headers and sent with them.
constexpr int32 kCoalesceBodyLimit = 64 * 1024;
char const kGetsocknameFailed[] = "getsockname failed on socket ";
char const kGetpeernameFailed[] = "getpeername failed on socket ";
char const kWithErrno[] = " with errno = ";

// A TLS read or write outcome in the form of the socket call it stands in for: the byte count,
// 0 when the peer ended the connection, or -1 with errno EINTR (call again) or EPROTO.
int asSocketResult(SslContext::SslStatus status, int count) {
  switch (status) {
    case SslContext::OP_SUCCESS:
      return count;
    case SslContext::OP_CONNTERMINATED:
      return 0;
    case SslContext::OP_NEED_RETRY:
      errno = EINTR;
      return -1;
    case SslContext::OP_FAIL:
      break;
  }
  errno = EPROTO;
  return -1;
}

// The announced body length: decimal digits only (the header parser has trimmed the blanks
// around the value), 0 .. 2^31-1. Anything else is refused: a length that cannot be trusted
// leaves no way to find the end of the answer.
bool parseContentLength(std::string_view text, int64& length) {
  if (text.empty()) return false;
  uint64 value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    // Below the bound before each digit, so the next step cannot overflow.
    value = value * 10 + static_cast<uint64>(c - '0');
    if (value > static_cast<uint64>(SyncHttpClient::kMaxContentLength)) return false;
  }
  length = static_cast<int64>(value);
  return true;
}

// The end of the header block in buf (after its empty line), or -1: the first CR LF CR LF or
// LF LF, whichever comes first. The search for LFs starts at from: an earlier call over the
// first bytes of the same block has found no end at an LF before it.
int64 headerEnd(char const* buf, int64 len, int64 from) {
  // Every candidate holds an LF: at each LF in turn, a CR LF CR LF that starts just before it
  // comes before an LF LF that starts at it, and both before any that a later LF starts.
  char const* const end = buf + len;
  for (char const* lf = buf + from; (lf = static_cast<char const*>(std::memchr(lf, '\n', end - lf))) != nullptr;
       ++lf) {
    if (lf > buf && lf + 2 < end && lf[-1] == '\r' && lf[1] == '\r' && lf[2] == '\n') return lf + 3 - buf;
    if (lf + 1 < end && lf[1] == '\n') return lf + 2 - buf;
  }
  return -1;
}

// Whether headerEnd stops where a parse of the same bytes found its head to end (headSize, after
// the first empty line: an LF or a CR LF after the LF of the line before). headerEnd finds no
// end before that empty line, since every earlier line is neither empty nor a lone CR, and
// stops at it when it follows an LF (LF LF) or a CR LF (CR LF CR LF); after a line that ends in
// a bare LF, a CR LF is no end for it.
bool endSearchStopsAt(char const* buf, int64 headSize) {
  if (buf[headSize - 2] == '\n') return true;
  return buf[headSize - 4] == '\r';
}

}  // namespace

Ptr<SyncHttpClient> SyncHttpClient::newInstance(Ptr<platform::Socket> socket, Ptr<SslGlobals const> sslGlobals) {
  VOREL_ASSERT(socket);
  return Ptr<SyncHttpClient>(new SyncHttpClient(String(), 0, socket, sslGlobals, socket->ops()));
}

Ptr<SyncHttpClient> SyncHttpClient::newInstance(int sock, Ptr<SslGlobals const> sslGlobals) {
  return newInstance(platform::Socket::newInstance(sock), sslGlobals);
}

Ptr<SyncHttpClient> SyncHttpClient::newInstance(String const& serverIp, uint16 serverPort,
                                                Ptr<SslGlobals const> sslGlobals, platform::SocketOps& ops) {
  return Ptr<SyncHttpClient>(new SyncHttpClient(serverIp, serverPort, nullptr, sslGlobals, ops));
}

SyncHttpClient::SyncHttpClient(String const& serverIp, uint16 serverPort, Ptr<platform::Socket> socket,
                               Ptr<SslGlobals const> sslGlobals, platform::SocketOps& ops)
    : serverIp_(serverIp),
      serverPort_(serverPort),
      ops_(ops),
      socket_(socket),
      lastError_(Completed),
      retryOnInterrupt_(true),
      headRevision_(0),
      headHasHost_(false),
      readSoFar_(0),
      headScanFrom_(0),
      readState_(NotReading),
      readResponseState_(Reading),
      sslGlobals_(sslGlobals),
      hasUnprocessed_(false) {
  VOREL_ASSERT(!socket_ || serverIp_.empty());
  if (socket_) {
    if (socket_->isClosed()) {
      handleConnectionClose(DataError);
      return;
    }
    setSocketOptions();
    initializeTcpEndPointPair();
  }
}

SyncHttpClient::~SyncHttpClient() {
  if (socket_) {
    sslContext_ = nullptr;
    socket_->close();
  }
}

bool SyncHttpClient::wantTls(bool forReads) const {
  return sslGlobals_ && (forReads ? sslGlobals_->encryptedReads_ : sslGlobals_->encryptWrites_);
}

Ptr<HttpResponse> SyncHttpClient::sendRequest(Ptr<HttpRequest const> request, Ref<ErrorStatus> status) {
  RequestBody body;
  body.buffer = request->body();
  body.size = body.buffer->size();
  body.secret = body.buffer->wipeOnRelease();
  return exchange(std::move(request), body, status);
}

Ptr<HttpResponse> SyncHttpClient::sendRequest(Ptr<HttpRequest const> request, char const* body, int32 bodySize,
                                              Ref<ErrorStatus> status) {
  VOREL_ASSERT(request->body()->size() == 0);
  VOREL_ASSERT(bodySize >= 0);
  RequestBody range;
  range.bytes = body;
  range.size = bodySize;
  return exchange(std::move(request), range, status);
}

Ptr<HttpResponse> SyncHttpClient::exchange(Ptr<HttpRequest const> request, RequestBody const& body,
                                           Ref<ErrorStatus> status) {
  *status = Completed;
  if (!socket_ && !serverIp_.empty()) {
    if (!attemptConnection()) {
      *status = lastError_;
      return nullptr;
    }
  }
  currentRequest_ = std::move(request);
  bool written = false;
  {
    // The request text holds the body too when it went out with the headers: a body that carries
    // a secret is wiped from it once written, on every way out.
    WipeOnExit const wipeText(writeHdr_, body.secret);
    prepareRequestHeaders(body.size);
    written = writeData(body);
  }
  releaseRequestBytes(body.secret);
  if (!written) {
    currentRequest_ = nullptr;
    *status = lastError_;
    return nullptr;
  }
  Ptr<HttpResponse> response = readData();
  currentRequest_ = nullptr;
  if (!response) {
    *status = lastError_;
    return nullptr;
  }
  return response;
}

int SyncHttpClient::setupSsl() {
  VOREL_ASSERT(sslGlobals_);
  // The connection may be gone already: the constructor closes it when the peer has left before
  // its addresses could be read (sslSetupError_ then says so).
  if (!socket_ || socket_->isClosed()) {
    if (sslSetupError_.empty()) sslSetupError_ = String("the connection is closed");
    if (socket_) handleConnectionClose(DataError);
    return -1;
  }
  {
    std::lock_guard<std::mutex> lock(SslContext::setupMutex());
    FLAG_allowSelfSignedPeer = sslGlobals_->allowSelfSignedPeer_;
    FLAG_sslFileType = sslGlobals_->keyType_;
    FLAG_trustedCAFileName = sslGlobals_->trustedCAFileName_;
    FLAG_trustedCAPath = sslGlobals_->trustedCADirPath_;
    FLAG_sslCertificatePath = sslGlobals_->certificateFilePath_;
    FLAG_sslPrivateKeyPath = sslGlobals_->pvtKeyFilePath_;
  }
  if (!wantTls(true) && !wantTls(false)) return 0;
  return createSslContext();
}

int SyncHttpClient::createSslContext() {
  // Building the context is serialised; the handshake is not: the context decides by its own
  // copy of the policy, and a server that stalls one handshake must not hold up the TLS set-up
  // of every other connection of the process.
  std::unique_lock<std::mutex> lock(SslContext::setupMutex());
  SslContext::Policy policy;
  policy.disallowPeerWithoutCertificates = FLAG_disallowPeerWithoutCertificates;
  policy.allowSelfSignedPeer = sslGlobals_->allowSelfSignedPeer_;
  policy.trustedCAFileName = sslGlobals_->trustedCAFileName_;
  policy.trustedCAPath = sslGlobals_->trustedCADirPath_;
  policy.serverHostName = sslGlobals_->serverHostName_;
  policy.maxTls12 = !sslGlobals_->encryptedReads_;
  policy.warningSink = sslGlobals_->warningLog_;
  try {
    sslContext_ = SslContext::newInstance(socket_, SslContext::MODE_CLIENT, sslGlobals_->certificateFilePath_,
                                          sslGlobals_->pvtKeyFilePath_, sslGlobals_->keyType_, policy);
  } catch (Exception const& e) {
    lock.unlock();
    sslSetupError_ = e.message();
    handleConnectionClose(DataError);
    return -1;
  }
  lock.unlock();
  return initializeSslConnection();
}

int SyncHttpClient::initializeSslConnection() {
  SslContext::SslStatus status;
  do {
    status = sslContext_->connect();
  } while (status == SslContext::OP_NEED_RETRY || sslContext_->sslHandshakeStatus() == SslContext::HS_PENDING);
  if (status == SslContext::OP_SUCCESS && sslContext_->sslHandshakeStatus() >= SslContext::HS_SELFSIGNEDCERT) {
    return 0;
  }
  // A refused or unfinished handshake ends the connection: nothing may later travel over a TLS
  // layer that never authenticated the server, nor fall back to the plain socket.
  sslSetupError_ = sslContext_->failureReason();
  if (sslSetupError_.empty()) {
    sslSetupError_ = status == SslContext::OP_CONNTERMINATED ? String("the server ended the TLS handshake")
                                                             : String("the TLS handshake failed");
  }
  handleConnectionClose(DataError);
  return -1;
}

bool SyncHttpClient::attemptConnection() {
  int fd = ops_.tcpSocket();
  if (fd < 0) {
    lastError_ = DataError;
    return false;
  }
  socket_ = platform::Socket::newInstance(fd, ops_);
  setSocketOptions();
  platform::Ipv4SocketAddress address;
  address.addressNet = platform::inetAddr(serverIp_.c_str());
  address.portHost = serverPort_;
  if (ops_.connect(fd, address) != 0) {
    handleConnectionClose(ConnRefused);
    return false;
  }
  if (!initializeTcpEndPointPair()) return false;
  if (wantTls(true) || wantTls(false)) return createSslContext() == 0;
  return true;
}

void SyncHttpClient::setSocketOptions() {
  VOREL_ASSERT(socket_);
  socket_->setNoDelay(1);
  socket_->setKeepAlive(1);
}

bool SyncHttpClient::initializeTcpEndPointPair() {
  platform::Ipv4SocketAddress local;
  platform::Ipv4SocketAddress remote;
  int fd = socket_->fd();
  if (socket_->localAddress(local) != 0) {
    sslSetupError_ = String(kGetsocknameFailed + toString(fd) + kWithErrno + platform::errorText(errno));
    handleConnectionClose(DataError);
    return false;
  }
  if (socket_->peerAddress(remote) != 0) {
    sslSetupError_ = String(kGetpeernameFailed + toString(fd) + kWithErrno + platform::errorText(errno));
    handleConnectionClose(DataError);
    return false;
  }
  tcpEndpointPair_ =
      TcpEndpointPair::newInstance(IpAddress(local.addressNet), local.portHost, IpAddress(remote.addressNet),
                                   remote.portHost);
  return true;
}

void SyncHttpClient::prepareRequestHeaders(int32 bodySize) {
  HttpRequest const* writeMessage = currentRequest_.ptr();
  VOREL_ASSERT(bodySize == 0 || writeMessage->requestType() == HttpRequest::Post);
  if (writeMessage->headRevision() != headRevision_) {
    headText_.clear();
    VOREL_ASSERT(writeMessage->requestType() == HttpRequest::Post || writeMessage->requestType() == HttpRequest::Get);
    headText_ += writeMessage->requestType() == HttpRequest::Post ? "POST " : "GET ";
    VOREL_ASSERT(!writeMessage->uri().empty());
    headText_ += writeMessage->uri();
    headText_ += " ";
    VOREL_ASSERT(writeMessage->httpVersion() == "1.0" || writeMessage->httpVersion() == "1.1");
    headText_ += "HTTP/";
    headText_ += writeMessage->httpVersion();
    headText_ += "\r\n";
    headHasHost_ = false;
    HttpMessage::HeaderKeyComparator sameName;
    String const host(kHost);
    writeMessage->forEachHeader([&](std::string_view name, std::string_view value) {
      headText_ += name;
      headText_ += ": ";
      headText_ += value;
      headText_ += "\r\n";
      if (name.size() == host.size() && sameName(String(std::string(name)), host)) headHasHost_ = true;
    });
    // What follows every header line: the length line (its number differs per request), the
    // Host line when the request has none of its own, and the empty line.
    headText_ += kContentLength;
    headText_ += ": ";
    headRevision_ = writeMessage->headRevision();
    writeHdrHoldsHead_ = false;
  }
  char digits[16];
  auto const [end, ec] = std::to_chars(digits, digits + sizeof digits, bodySize);
  VOREL_ASSERT(ec == std::errc());
  if (!writeHdrHoldsHead_) writeHdr_.assign(headText_);
  writeHdrHoldsHead_ = false;
  writeHdr_.append(digits, end);
  // The end of the length line, the Host line when the request has none of its own, the empty
  // line.
  writeHdr_ += headHasHost_ ? std::string_view("\r\n\r\n") : std::string_view(kHostTail);
}

bool SyncHttpClient::writeData(RequestBody const& body) {
  if (!socket_ || socket_->isClosed()) {
    // Closed by an earlier failure (lastError_ says why) or by the connection's owner.
    if (socket_) handleConnectionClose(DataError);
    if (lastError_ == Completed) lastError_ = DataError;
    return false;
  }
  int32 const bodySize = body.size;
  size_t const headerSize = writeHdr_.size();
  // Calls fn(data, len) for each slot of the body, in order.
  auto eachBodySlot = [&](auto&& fn) {
    if (bodySize <= 0) return true;
    if (!body.buffer) return fn(body.bytes, bodySize);
    Ptr<IOBuffer::Accessor> accessor = body.buffer->accessor();
    int len = 0;
    char const* data = accessor->data(Ref<int>(len));
    int64 total = 0;
    while (total < bodySize && data != nullptr) {
      if (!fn(data, len)) return false;
      total += len;
      if (total < bodySize) accessor->peekNext(Ref<char const*>(data), Ref<int>(len));
    }
    return true;
  };
  // A small body goes out with the headers in one send: with TCP_NODELAY every send is a segment
  // of its own, and the peer would otherwise wake once per segment.
  bool const coalesced = bodySize > 0 && bodySize <= kCoalesceBodyLimit;
  if (coalesced) {
    eachBodySlot([&](char const* data, int len) {
      writeHdr_.append(data, static_cast<size_t>(len));
      return true;
    });
    VOREL_ASSERT(writeHdr_.size() == headerSize + static_cast<size_t>(bodySize));
  }
  if (!writeFully(writeHdr_.data(), writeHdr_.size(), headerSize)) return false;
  if (coalesced) return true;
  return eachBodySlot(
      [&](char const* data, int len) { return writeFully(data, static_cast<size_t>(len), 0); });
}

void SyncHttpClient::releaseRequestBytes(bool wiped) {
  if (writeHdr_.capacity() > static_cast<size_t>(kReusedBufferBytes + kMaxHeaderBytes)) {
    String().swap(writeHdr_);
  } else if (!wiped && writeHdr_.size() >= headText_.size()) {
    // What follows the head text goes; the head text stays for the next request of that head.
    writeHdr_.resize(headText_.size());
    writeHdrHoldsHead_ = true;
  } else {
    writeHdr_.clear();
  }
}

bool SyncHttpClient::writeFully(char const* data, size_t len, size_t alwaysRetryFrom) {
  size_t written = 0;
  while (written < len) {
    int n = sockWrite(data + written, static_cast<int>(len - written));
    if (n > 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    int err = n == 0 ? 0 : errno;
    if (n < 0 && err == EINTR && (retryOnInterrupt_ || written >= alwaysRetryFrom)) continue;
    terminateConnection(err);
    return false;
  }
  return true;
}

int SyncHttpClient::sockWrite(char const* data, int len) {
  if (sslContext_ && wantTls(false)) {
    VOREL_ASSERT(sslContext_->sslHandshakeStatus() >= SslContext::HS_SELFSIGNEDCERT);
    int count = 0;
    SslContext::SslStatus const status = sslContext_->write(data, len, Ref<int>(count));
    return asSocketResult(status, count);
  }
  return static_cast<int>(socket_->send(data, static_cast<size_t>(len)));
}

int SyncHttpClient::sockRead(char* buf, int capacity) {
  if (sslContext_ && wantTls(true)) {
    if (!tlsCarry_.empty()) {
      int n = static_cast<int>(std::min<size_t>(tlsCarry_.size(), static_cast<size_t>(capacity)));
      std::memcpy(buf, tlsCarry_.data(), static_cast<size_t>(n));
      tlsCarry_.erase(0, static_cast<size_t>(n));
      return n;
    }
    VOREL_ASSERT(sslContext_->sslHandshakeStatus() >= SslContext::HS_SELFSIGNEDCERT);
    int count = 0;
    SslContext::SslStatus const status = sslContext_->read(buf, capacity, Ref<int>(count));
    return asSocketResult(status, count);
  }
  return static_cast<int>(socket_->recv(buf, static_cast<size_t>(capacity)));
}

Ptr<HttpResponse> SyncHttpClient::readData() {
  readResponseState_ = Reading;
  readState_ = ReadingHeader;
  readSoFar_ = 0;
  headScanFrom_ = 0;
  for (;;) {
    char* target;
    int64 capacity;
    if (readState_ == ReadingHeader) {
      target = readHdr_;
      capacity = kMaxHeaderBytes;
    } else {
      VOREL_ASSERT(readState_ == ReadingBody);
      target = reinterpret_cast<char*>(readBody_->bytes());
      capacity = readBodyLength_;
    }
    int n = sockRead(target + readSoFar_, static_cast<int>(capacity - readSoFar_));
    if (n <= 0) {
      int err = n == 0 ? 0 : errno;
      if (n < 0 && err == EINTR && retryOnInterrupt_) continue;
      terminateConnection(err);
      return nullptr;
    }
    readSoFar_ += n;
    Ptr<HttpResponse> response = processReadData();
    if (response) {
      VOREL_ASSERT(readResponseState_ == ReadDone);
      return response;
    }
    if (readResponseState_ == Errored) return nullptr;
  }
}

void SyncHttpClient::keepUnprocessed(char const* data, int64 len) {
  if (len <= 0) return;
  hasUnprocessed_ = true;
  if (sslContext_ && wantTls(true)) {
    tlsCarry_.insert(0, data, static_cast<size_t>(len));
  } else {
    socket_->unread(data, static_cast<size_t>(len));
  }
}

Ptr<HttpResponse> SyncHttpClient::processReadData() {
  VOREL_ASSERT(readState_ == ReadingHeader || readState_ == ReadingBody);
  if (readState_ == ReadingHeader) {
    readHdr_[readSoFar_] = '\0';
    // A head mostly arrives whole with the first bytes: then the parse finds where it ends in the
    // same walk. The answer takes the end search instead, and is parsed once its end is found
    // (exactly as if the first parse had not happened), when the head is not all there, is
    // refused, or ends where the search would not stop.
    int64 end = -1;
    if (headScanFrom_ == 0) {
      if (!readResponse_) readResponse_ = newReadResponse();
      int64 headSize = 0;
      if (readResponse_->parseHeadAtStart(readHdr_, readSoFar_, headSize) && endSearchStopsAt(readHdr_, headSize)) {
        end = headSize;
      } else {
        readResponse_->recycle();
      }
    }
    if (end < 0) {
      end = headerEnd(readHdr_, readSoFar_, headScanFrom_);
      if (end < 0) {
        VOREL_ASSERT(readState_ == ReadingHeader);
        // An LF among the last two bytes was checked without the bytes that follow it.
        headScanFrom_ = std::max<int64>(readSoFar_ - 2, 0);
        if (readSoFar_ >= kMaxHeaderBytes) {
          handleConnectionClose(DataError);
          readResponseState_ = Errored;
        }
        return nullptr;
      }
      if (!readResponse_) readResponse_ = newReadResponse();
      if (!readResponse_->parseHeaders(readHdr_, end)) {
        handleConnectionClose(DataError);
        readResponseState_ = Errored;
        return nullptr;
      }
    }
    std::string_view announced;
    int64 contentLength = 0;
    if (!readResponse_->headerValue(kContentLength, announced) || !parseContentLength(announced, contentLength)) {
      handleConnectionClose(DataError);
      readResponseState_ = Errored;
      return nullptr;
    }
    readState_ = ReadingBody;
    VOREL_ASSERT(!readBody_);
    int64 afterHeader = readSoFar_ - end;
    int64 bodyBytesHere = std::min(afterHeader, contentLength);
    if (contentLength > 0) {
      try {
        readBody_ = bodyBlockFor(contentLength);
      } catch (std::bad_alloc const&) {
        handleConnectionClose(DataError);
        readResponseState_ = Errored;
        return nullptr;
      }
      if (bodyBytesHere > 0) std::memcpy(readBody_->bytes(), readHdr_ + end, static_cast<size_t>(bodyBytesHere));
    }
    readBodyLength_ = contentLength;
    readSoFar_ = bodyBytesHere;
    keepUnprocessed(readHdr_ + end + bodyBytesHere, afterHeader - bodyBytesHere);
  }
  if (readBody_ && readSoFar_ < readBodyLength_) return nullptr;

  readState_ = ReadingHeader;
  Ptr<HttpResponse> response = std::move(readResponse_);
  readResponse_ = nullptr;
  bool const small = !readBody_ || readBodyLength_ <= kReusedBufferBytes;
  if (readBody_) {
    // The block goes into the body as its only holder, and a small body's is kept besides for
    // the next small body, which it serves once nothing else holds it (bodyBlockFor).
    FixedBuffer* const block = readBody_.ptr();
    response->bodyIs(Ref<Ptr<FixedBuffer>>(readBody_), static_cast<int32>(readBodyLength_));
    if (small) keepBodyBlock(block);
  }
  readBody_ = nullptr;
  readResponseState_ = ReadDone;
  // Only a small body is kept alive by the spare until the next answer.
  spareResponse_ = small ? response : nullptr;
  return response;
}

Ptr<HttpResponse> SyncHttpClient::newReadResponse() {
  int64 const id = currentRequest_ ? currentRequest_->id() : 0;
  if (spareResponse_ && spareResponse_->references() == 1 && spareResponse_->id() == id &&
      spareResponse_->tcpEndpointPair() == tcpEndpointPair_) {
    spareResponse_->recycle();
    return spareResponse_;
  }
  spareResponse_ = nullptr;
  return HttpResponse::newInstance(id, tcpEndpointPair_, 1, Maybe<HttpResponse::SendFunction>());
}

Ptr<FixedBuffer> SyncHttpClient::bodyBlockFor(int64 length) {
  if (length > kReusedBufferBytes) return FixedBuffer::newInstance(static_cast<sizeb>(length));
  for (Ptr<FixedBuffer>& spare : spareBodyBlocks_) {
    if (spare && spare->references() == 1 && spare->size() >= static_cast<sizeb>(length)) {
      Ptr<FixedBuffer> block = std::move(spare);
      spare = nullptr;
      return block;
    }
  }
  int64 const rounded = (length + kBodyBlockGranule - 1) / kBodyBlockGranule * kBodyBlockGranule;
  return FixedBuffer::newInstance(static_cast<sizeb>(rounded));
}

void SyncHttpClient::keepBodyBlock(FixedBuffer* block) {
  // Into the place the block was taken from (empty), else in place of a block still held.
  Ptr<FixedBuffer>* place = &spareBodyBlocks_[0];
  for (Ptr<FixedBuffer>& spare : spareBodyBlocks_) {
    if (!spare) {
      place = &spare;
      break;
    }
  }
  *place = Ptr<FixedBuffer>(block);
}

void SyncHttpClient::terminateConnection(int errorNumber) {
  ErrorStatus status = DataError;
  if (errorNumber == ETIMEDOUT) {
    status = ConnTimedOut;
  } else if (errorNumber == ECONNREFUSED) {
    status = ConnRefused;
  }
  handleConnectionClose(status);
}

void SyncHttpClient::handleConnectionClose(ErrorStatus status) {
  // TLS goes first (close_notify while the descriptor is still open), then the socket.
  if (sslContext_) {
    sslContext_->shutdownAndFree();
    sslContext_ = nullptr;
  }
  if (socket_) {
    socket_->close();
    socket_ = nullptr;
  }
  readState_ = NotReading;
  readSoFar_ = 0;
  hasUnprocessed_ = false;
  tlsCarry_.clear();
  readResponse_ = nullptr;
  readBody_ = nullptr;
  readBodyLength_ = 0;
  for (Ptr<FixedBuffer>& spare : spareBodyBlocks_) spare = nullptr;
  spareResponse_ = nullptr;
  lastError_ = status;
}

String SyncHttpClient::errorStatusToString(ErrorStatus status) {
  char const* name = nullptr;
  switch (status) {
    case Completed:
      name = "Completed";
      break;
    case Timeout:
      name = "Timeout";
      break;
    case ConnRefused:
      name = "ConnRefused";
      break;
    case ConnTimedOut:
      name = "ConnTimedOut";
      break;
    case DataError:
      name = "DataError";
      break;
    case ServerClosedConnection:
      name = "ServerClosedConnection";
      break;
    case IdleTimeout:
      name = "IdleTimeout";
      break;
    default:
      return String();
  }
  return String(String(name) + " (" + toString(static_cast<int32>(status)) + ")");
}

}  // namespace vorel::net
