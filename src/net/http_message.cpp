#include "net/http_message.h"

#include <atomic>
#include <charconv>
#include <cstring>
#include <utility>

#include "base/assert.h"
#include "base/hash_table.h"

VOREL_DEFINE_FLAG(bool, httpVerboseLogging, false, "Whether or not to print out verbose logging message",
                  "common/networking/cpp/HttpMessage")

namespace vorel::net {

namespace {

char const kContentType[] = "Content-Type";
char const kTextHtml[] = "text/html";
char const kTextPlain[] = "text/plain";

// ASCII case folding, independent of the process locale.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// [begin, end) without the blanks at either end (inline: twice for every header line).
[[gnu::always_inline]] inline std::string_view trimBlanks(char const* begin, char const* end) {
  while (begin < end && isBlank(*begin)) ++begin;
  while (end > begin && isBlank(end[-1])) --end;
  return std::string_view(begin, static_cast<size_t>(end - begin));
}

// The value of the decimal digits [begin, end) (at least one) as a signed 64-bit number,
// saturating at its largest value like the C conversion.
int64 saturatingDecimal(char const* begin, char const* end) {
  // Up to 18 digits cannot overflow; a status code has three.
  if (end - begin <= 18) {
    int64 value = 0;
    for (char const* p = begin; p < end; ++p) value = value * 10 + (*p - '0');
    return value;
  }
  int64 value = 0;
  auto const [last, ec] = std::from_chars(begin, end, value);
  (void)last;
  return ec == std::errc::result_out_of_range ? INT64_MAX : value;
}

// The hasher and comparator over byte ranges: the list compares names before they are Strings.
uint32 headerNameHash(std::string_view name) {
  uint32 h = 5381;
  for (char c : name) h = h * 33 + static_cast<uint32>(static_cast<int32>(static_cast<signed char>(asciiLower(c))));
  return h & 0x7FFFFFFFu;
}

bool sameHeaderName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Names are mostly written the same way: the byte comparison settles those at once.
  if (std::memcmp(a.data(), b.data(), a.size()) == 0) return true;
  for (size_t i = 0; i < a.size(); ++i) {
    if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
  }
  return true;
}

// The bucket count of a new header map.
uint64 newHeaderMapBuckets() {
  static uint64 const buckets = detail::hashBucketCountFor(HttpMessage::HeaderMap::kDefaultBucketHint);
  return buckets;
}

}  // namespace

uint64 HttpMessage::HeaderKeyHasher::operator()(String const& name) const { return headerNameHash(name); }

bool HttpMessage::HeaderKeyComparator::operator()(String const& a, String const& b) const {
  return sameHeaderName(a, b);
}

HttpMessage::HttpMessage(int64 id)
    : headRevision_(newHeadRevision()), body_(IOBuffer::newInstance()), httpVersion_("1.1"), id_(id) {}

uint64 HttpMessage::newHeadRevision() {
  static std::atomic<uint64> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

Ptr<HttpMessage::HeaderMap> HttpMessage::headers() const {
  if (!headers_) makeHeaderMap();
  headRevision_ = newHeadRevision();
  return headers_;
}

void HttpMessage::makeHeaderMap() const {
  Ptr<HeaderMap> map = HeaderMap::newInstance();
  for (size_t i = 0; i < listedCount_; ++i) {
    (*map)[String(std::string(listedName(listed_[i])))] = String(std::string(listedValue(listed_[i])));
  }
  headers_ = map;
  listedCount_ = 0;
  String().swap(listedBytes_);
}

uint64 HttpMessage::listedBucket(ListedHeader const& entry) const {
  if (entry.bucket == kUnknownBucket) entry.bucket = headerNameHash(listedName(entry)) % newHeaderMapBuckets();
  return entry.bucket;
}

HttpMessage::ListedHeader* HttpMessage::findListed(std::string_view name) const {
  for (size_t i = 0; i < listedCount_; ++i) {
    if (sameHeaderName(listedName(listed_[i]), name)) return &listed_[i];
  }
  return nullptr;
}

void HttpMessage::addHeader(String const& name, String const& value) { storeHeader(name, value); }

void HttpMessage::storeHeader(std::string_view name, std::string_view value) {
  headChanged();
  if (!headers_ && listedBytes_.size() + name.size() + value.size() <= kListedBytesLimit) {
    auto const at = static_cast<uint32>(listedBytes_.size());
    listedBytes_.append(name);
    listedBytes_.append(value);
    storeListed(at, static_cast<uint32>(name.size()), at + static_cast<uint32>(name.size()),
                static_cast<uint32>(value.size()));
    return;
  }
  if (!headers_) makeHeaderMap();
  (*headers_)[String(std::string(name))] = String(std::string(value));
}

void HttpMessage::storeListed(uint32 nameAt, uint32 nameLength, uint32 valueAt, uint32 valueLength) {
  std::string_view const name(listedBytes_.data() + nameAt, nameLength);
  if (ListedHeader* present = findListed(name)) {
    present->valueAt = valueAt;
    present->valueLength = valueLength;
    return;
  }
  if (listedCount_ == kListedHeaderLimit) {
    std::string_view const value(listedBytes_.data() + valueAt, valueLength);
    String nameText{std::string(name)};
    String valueText{std::string(value)};
    makeHeaderMap();
    (*headers_)[nameText] = valueText;
    return;
  }
  ListedHeader& entry = listed_[listedCount_];
  entry.nameAt = nameAt;
  entry.nameLength = nameLength;
  entry.valueAt = valueAt;
  entry.valueLength = valueLength;
  entry.bucket = kUnknownBucket;
  ++listedCount_;
}

bool HttpMessage::headerValue(std::string_view name, std::string_view& value) const {
  if (headers_) {
    auto found = headers_->find(String(std::string(name)));
    if (found == headers_->end()) return false;
    value = found->second;
    return true;
  }
  ListedHeader const* entry = findListed(name);
  if (entry == nullptr) return false;
  value = listedValue(*entry);
  return true;
}

void HttpMessage::clearForReuse() {
  headChanged();
  headers_ = nullptr;
  listedCount_ = 0;
  listedBytes_.clear();
  if (std::string_view(httpVersion_) != "1.1") httpVersion_ = "1.1";
  emptyBody();
}

void HttpMessage::emptyBody() {
  if (body_ && body_->references() == 1) {
    if (body_->size() != 0) body_->clear();
    return;
  }
  body_ = IOBuffer::newInstance();
}

void HttpMessage::body(char const** data, int64* size, Ref<String> scratch) const {
  if (!body_) {
    *data = nullptr;
    *size = 0;
    return;
  }
  *size = body_->size();
  if (char const* inPlace = body_->singleSlotData()) {
    scratch->clear();
    *data = inPlace;
    return;
  }
  *data = body_->accessor()->data(body_->size(), scratch);
}

void HttpMessage::bodyIs(Ref<Ptr<IOBuffer>> body) {
  body_ = *body ? *body : IOBuffer::newInstance();
  *body = nullptr;
}

void HttpMessage::bodyIs(Ref<Ptr<String>> body) {
  Ptr<IOBuffer> buffer = IOBuffer::newInstance();
  if (*body) buffer->insert(0, body, 0, Maybe<int>());
  *body = nullptr;
  body_ = buffer;
}

void HttpMessage::bodyIs(Ref<Ptr<FixedBuffer>> body) { insertBody(body, Maybe<int>()); }

void HttpMessage::bodyIs(Ref<Ptr<FixedBuffer>> body, int32 length) { insertBody(body, Maybe<int>(length)); }

void HttpMessage::insertBody(Ref<Ptr<FixedBuffer>> body, Maybe<int> length) {
  // A holder too large for a buffer throws in insert: the body must then stay as it was.
  // (so it goes into a buffer of its own, not into the emptied body).
  bool const fits = !*body || (*body)->size() <= static_cast<sizeb>(INT32_MAX);
  if (fits) emptyBody();
  Ptr<IOBuffer> target = fits ? body_ : IOBuffer::newInstance();
  if (*body) {
    Ptr<ContiguousBuffer> holder(std::move(*body));
    target->insert(0, Ref<Ptr<ContiguousBuffer>>(holder), 0, length);
  }
  *body = nullptr;
  body_ = target;
}

void HttpMessage::contentTypeIs(String const& contentType) { addHeader(String(kContentType), contentType); }
void HttpMessage::contentTypeIsHTML() { contentTypeIs(String(kTextHtml)); }
void HttpMessage::contentTypeIsPlain() { contentTypeIs(String(kTextPlain)); }

void HttpMessage::advanceHeaderPtr(char const** data, int64* dataSize, int incr) {
  VOREL_ASSERT_GE(static_cast<int64>(*dataSize), incr);
  *data += incr;
  *dataSize -= incr;
}

bool HttpMessage::parseGenericHeaders(char const* data, int64 dataSize) {
  return parseGenericHeaders(data, dataSize, nullptr);
}

bool HttpMessage::parseGenericHeaders(char const* data, int64 dataSize, int64* blockSize) {
  if (dataSize <= 0) return false;
  char const* const end = data + dataSize;
  // In the list form the block is copied once and the headers point into the copy.
  uint32 blockAt = 0;
  bool const inPlace = !headers_ && listedBytes_.size() + static_cast<uint64>(dataSize) <= kListedBytesLimit;
  if (inPlace) {
    blockAt = static_cast<uint32>(listedBytes_.size());
    listedBytes_.append(data, static_cast<size_t>(dataSize));
  }
  // One new revision for all the headers of the block, taken before the first is stored.
  bool changed = false;
  // The block ends after its empty line (at blockEnd); what follows it is not kept when the
  // caller asked for the block's size.
  auto endsAt = [&](char const* blockEnd) {
    if (blockSize != nullptr) {
      *blockSize = blockEnd - data;
      // Headers that went into the map on the way left no list to cut.
      if (inPlace && !headers_) listedBytes_.resize(blockAt + static_cast<size_t>(*blockSize));
    }
    return true;
  };
  for (char const* line = data;;) {
    if (end - line <= 0) return false;
    if (line[0] == '\n') return endsAt(line + 1);
    if (line[0] == '\r') return end - line >= 2 && line[1] == '\n' && endsAt(line + 2);

    // The line ends at its first LF, or at a CR right before that LF; a CR anywhere else, or no
    // LF at all, refuses the block.
    auto const* lf = static_cast<char const*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
    if (lf == nullptr) return false;
    auto const* cr = static_cast<char const*>(std::memchr(line, '\r', static_cast<size_t>(lf - line)));
    if (cr != nullptr && cr != lf - 1) return false;
    char const* const lineEnd = cr != nullptr ? cr : lf;
    auto const* colon = static_cast<char const*>(std::memchr(line, ':', static_cast<size_t>(lineEnd - line)));
    if (colon == nullptr) return false;
    std::string_view const name = trimBlanks(line, colon);
    std::string_view const value = trimBlanks(colon + 1, lineEnd);

    if (!changed) {
      headChanged();
      changed = true;
    }
    if (inPlace && !headers_) {
      // Offsets of the copy: the name and value ranges point into the received block.
      auto at = [&](std::string_view part) { return blockAt + static_cast<uint32>(part.data() - data); };
      storeListed(at(name), static_cast<uint32>(name.size()), at(value), static_cast<uint32>(value.size()));
    } else {
      storeHeader(name, value);
    }
    line = lf + 1;
  }
}

Ptr<HttpRequest> HttpRequest::newInstance(int64 id) { return Ptr<HttpRequest>(new HttpRequest(id)); }

bool HttpRequest::parseHeaders(char const* data, int64 dataSize) {
  if (dataSize < 4) return false;
  if (std::memcmp(data, "GET ", 4) == 0) {
    requestType_ = Get;
    advanceHeaderPtr(&data, &dataSize, 4);
  } else if (dataSize >= 5 && std::memcmp(data, "POST ", 5) == 0) {
    requestType_ = Post;
    advanceHeaderPtr(&data, &dataSize, 5);
  } else {
    return false;
  }

  while (dataSize > 0 && isBlank(data[0])) advanceHeaderPtr(&data, &dataSize, 1);
  if (dataSize <= 0) return false;
  if (data[0] != '/' || dataSize < 2) return false;
  int64 pathEnd = 0;
  while (pathEnd < dataSize && !isBlank(data[pathEnd])) ++pathEnd;
  if (pathEnd >= dataSize) return false;
  uri_ = String(data, static_cast<uint32>(pathEnd));
  advanceHeaderPtr(&data, &dataSize, static_cast<int>(pathEnd));

  while (dataSize > 0 && isBlank(data[0])) advanceHeaderPtr(&data, &dataSize, 1);
  if (dataSize <= 0) return false;
  if (dataSize < 9) return false;
  if (std::memcmp(data, "HTTP/1.0", 8) != 0 && std::memcmp(data, "HTTP/1.1", 8) != 0) return false;
  httpVersionIs(String(data + 5, 3));
  advanceHeaderPtr(&data, &dataSize, 8);

  while (dataSize > 0 && isBlank(data[0])) advanceHeaderPtr(&data, &dataSize, 1);
  if (dataSize <= 0) return false;
  if (data[0] == '\r' && dataSize >= 2 && data[1] == '\n') {
    advanceHeaderPtr(&data, &dataSize, 2);
  } else if (data[0] == '\n') {
    advanceHeaderPtr(&data, &dataSize, 1);
  } else {
    return false;
  }
  return parseGenericHeaders(data, dataSize);
}

Ptr<HttpResponse> HttpResponse::newInstance(int64 id, Ptr<TcpEndpointPair const> tcpEndpointPair, int64 connectionId,
                                            Maybe<SendFunction> sendFunc) {
  return Ptr<HttpResponse>(new HttpResponse(id, tcpEndpointPair, connectionId, std::move(sendFunc)));
}

HttpResponse::HttpResponse(int64 id, Ptr<TcpEndpointPair const> tcpEndpointPair, int64 connectionId,
                           Maybe<SendFunction> sendFunc)
    : HttpMessage(id),
      responseCode_(RequestOk),
      tcpEndpointPair_(tcpEndpointPair),
      connectionId_(connectionId),
      sendFunc_(std::move(sendFunc)) {}

char const* HttpResponse::responseCodeString(ResponseCode code) {
  switch (code) {
    case RequestOk:
      return "OK";
    case BadRequest:
      return "Bad Request";
    case Forbidden:
      return "Forbidden";
    case NotFound:
      return "Not Found";
    case RequestTimeout:
      return "Request Timeout";
    case LengthRequired:
      return "Length Required";
    case URITooLarge:
      return "Too Large";
    case InternalError:
      return "Internal Error";
  }
  VOREL_ASSERT(0);
  return "";
}

void HttpResponse::recycle() {
  clearForReuse();
  responseCode_ = RequestOk;
}

void HttpResponse::send(Maybe<ResponseCode> code) {
  if (code.hasValue()) responseCode_ = code.value();
  VOREL_ASSERT(sendFunc_.hasValue());
  SendFunction sendFunc = std::move(sendFunc_.value());
  sendFunc_.valueIsNone();
  sendFunc(Ptr<HttpResponse>(this));
}

bool HttpResponse::parseHeaders(char const* data, int64 dataSize) {
  return parseStatusAndHeaders(data, dataSize, nullptr);
}

bool HttpResponse::parseHeadAtStart(char const* data, int64 dataSize, int64& headSize) {
  return parseStatusAndHeaders(data, dataSize, &headSize);
}

bool HttpResponse::parseStatusAndHeaders(char const* data, int64 dataSize, int64* headSize) {
  if (dataSize < 9) return false;
  if (std::memcmp(data, "HTTP/1.", 7) != 0 || (data[7] != '0' && data[7] != '1') || !isBlank(data[8])) return false;
  // A response read again for the next answer mostly has its version already.
  std::string_view const version = data[7] == '0' ? std::string_view("1.0") : std::string_view("1.1");
  if (std::string_view(httpVersion()) != version) httpVersionIs(String(version.data(), 3));
  char const* const end = data + dataSize;
  char const* p = data + 9;

  while (p < end && isBlank(*p)) ++p;
  if (p == end) return false;
  if (!isDigit(*p)) return false;
  char const* digitsEnd = p;
  while (digitsEnd < end && isDigit(*digitsEnd)) ++digitsEnd;
  if (digitsEnd == end || !isBlank(*digitsEnd)) return false;
  responseCode_ = static_cast<ResponseCode>(
      static_cast<int32>(static_cast<uint32>(static_cast<uint64>(saturatingDecimal(p, digitsEnd)))));

  auto const* lf = static_cast<char const*>(std::memchr(digitsEnd, '\n', static_cast<size_t>(end - digitsEnd)));
  if (lf == nullptr) return false;
  if (headSize == nullptr) return parseGenericHeaders(lf + 1, end - (lf + 1));
  int64 blockSize = 0;
  if (!parseGenericHeaders(lf + 1, end - (lf + 1), &blockSize)) return false;
  *headSize = (lf + 1 - data) + blockSize;
  return true;
}

}  // namespace vorel::net
