// HTTP/1.x messages: HttpMessage (a case-insensitive header map, a body and a version), its
// request form (method and path) and its response form (status code, the endpoints of the
// connection, a connection id and an optional send function), with the parsers that fill a
// message from a received start line and header block.
//
// The parsers never throw: unacceptable bytes make them return false, and the caller decides
// (the HTTP client closes the connection). They read only inside the range they are given.
//
// A message carries a handful of headers, so it keeps them in a short list and makes the header
// map only when it is asked for (headers()); from then on the map is their only store. Either
// way the headers are walked in the map's order (forEachHeader), the order of written lines.
#ifndef VOREL_NET_HTTP_MESSAGE_H
#define VOREL_NET_HTTP_MESSAGE_H

#include <string_view>

#include "base/fixed_buffer.h"
#include "base/flags.h"
#include "base/function.h"
#include "base/hash_map.h"
#include "base/io_buffer.h"
#include "base/maybe.h"
#include "base/ptr.h"
#include "base/string.h"
#include "base/types.h"
#include "net/tcp_endpoint_pair.h"

namespace vorel::net {

class HttpMessage : public PtrInterface<HttpMessage> {
 public:
  // DJB2 over the name folded to lower case (bytes as signed chars), low 31 bits.
  struct HeaderKeyHasher {
    uint64 operator()(String const& name) const;
  };
  // Same length and equal bytes after folding to upper case.
  struct HeaderKeyComparator {
    bool operator()(String const& a, String const& b) const;
  };
  using HeaderMap = HashMap<String, String, HeaderKeyHasher, HeaderKeyComparator>;

  int64 id() const { return id_; }
  String const& httpVersion() const { return httpVersion_; }
  void httpVersionIs(String version) {
    httpVersion_ = version;
    headChanged();
  }

  // The header map, made from the list on the first call. Handing it out counts as a change of
  // the head (headRevision): the caller may change the headers through the handle.
  Ptr<HeaderMap> headers() const;
  // A name already present in another letter case keeps its stored spelling and takes the
  // new value.
  void addHeader(String const& name, String const& value);
  // The value of the header of that name in any letter case, valid until the headers change;
  // false when there is none.
  bool headerValue(std::string_view name, std::string_view& value) const;
  // Calls fn(name, value) (two std::string_view) for every header in the order of the header
  // map's iteration.
  template <class Fn>
  void forEachHeader(Fn&& fn) const;
  // A number that changes with every change of the start line's fields or of the headers, and
  // that no other message ever had: a writer that keeps the text of a head can tell by it that
  // the head is still the same.
  uint64 headRevision() const { return headRevision_; }

  Ptr<IOBuffer> body() const { return body_; }
  // The whole body as one range: a pointer into it when it lies in one piece, else a copy in
  // scratch.
  void body(char const** data, int64* size, Ref<String> scratch) const;
  // Each form takes the caller's handle over and leaves it empty; an empty handle gives an
  // empty body.
  void bodyIs(Ref<Ptr<IOBuffer>> body);
  void bodyIs(Ref<Ptr<String>> body);
  void bodyIs(Ref<Ptr<FixedBuffer>> body);
  // The first length bytes of the block (0 <= length <= its size) are the body.
  void bodyIs(Ref<Ptr<FixedBuffer>> body, int32 length);

  void contentTypeIs(String const& contentType);
  void contentTypeIsHTML();
  void contentTypeIsPlain();

  // Parses a start line and the header block after it, which must end with its empty line
  // inside the range. What was stored before a failure stays.
  virtual bool parseHeaders(char const* data, int64 dataSize) = 0;
  // Parses the header block alone.
  bool parseGenericHeaders(char const* data, int64 dataSize);
  // The same for a block that may go on past its empty line (e.g. with the first bytes of a
  // body): on success *blockSize is the length up to and including the empty line, and only
  // that part is kept. Null blockSize: parseGenericHeaders.
  bool parseGenericHeaders(char const* data, int64 dataSize, int64* blockSize);

 protected:
  explicit HttpMessage(int64 id);
  ~HttpMessage() override {}

  // Moves the cursor forward by incr; the caller has checked that incr bytes are left.
  static void advanceHeaderPtr(char const** data, int64* dataSize, int incr);

  // Marks the head changed (a new revision).
  void headChanged() { headRevision_ = newHeadRevision(); }
  // Back to the state of a new message (version "1.1", no headers, an empty body) keeping the
  // memory of the header list, and of the body buffer when nothing else holds it.
  void clearForReuse();

 private:
  // One header of the list: where the name (as first stored) and the value lie in listedBytes_,
  // and the bucket the name has in a new header map (kUnknownBucket until asked for).
  struct ListedHeader {
    uint32 nameAt = 0;
    uint32 nameLength = 0;
    uint32 valueAt = 0;
    uint32 valueLength = 0;
    mutable uint64 bucket = 0;
  };
  // The list holds at most this many names, and their bytes at most kListedBytesLimit bytes; more
  // moves them all into the map. A new map holds far more names without growing, so its order is
  // the order of buckets of a new map.
  static constexpr size_t kListedHeaderLimit = 16;
  static constexpr size_t kListedBytesLimit = 8192;
  static constexpr uint64 kUnknownBucket = ~uint64(0);

  static uint64 newHeadRevision();
  void storeHeader(std::string_view name, std::string_view value);
  // Stores a header whose name and value already lie in listedBytes_ (list form only); the
  // caller marks the head changed.
  void storeListed(uint32 nameAt, uint32 nameLength, uint32 valueAt, uint32 valueLength);
  ListedHeader* findListed(std::string_view name) const;
  std::string_view listedName(ListedHeader const& entry) const {
    return std::string_view(listedBytes_.data() + entry.nameAt, entry.nameLength);
  }
  std::string_view listedValue(ListedHeader const& entry) const {
    return std::string_view(listedBytes_.data() + entry.valueAt, entry.valueLength);
  }
  uint64 listedBucket(ListedHeader const& entry) const;
  void makeHeaderMap() const;
  // Empties the body buffer in place when only this message holds it, else gives the message a
  // new one.
  void emptyBody();
  // The two forms of bodyIs for a block: all of it (no length) or its first length bytes.
  void insertBody(Ref<Ptr<FixedBuffer>> body, Maybe<int> length);

  // While headers_ is null, the headers are the first listedCount_ entries, whose bytes lie in
  // listedBytes_ (which keeps its memory when the message is reused).
  mutable ListedHeader listed_[kListedHeaderLimit];
  mutable size_t listedCount_ = 0;
  mutable String listedBytes_;
  mutable Ptr<HeaderMap> headers_;
  mutable uint64 headRevision_;
  Ptr<IOBuffer> body_;
  String httpVersion_;
  int64 const id_;
};

class HttpRequest : public HttpMessage {
 public:
  enum RequestType : int32 { Get = 0, Post = 1 };

  static Ptr<HttpRequest> newInstance(int64 id);

  RequestType requestType() const { return requestType_; }
  void requestTypeIs(RequestType type) {
    requestType_ = type;
    headChanged();
  }
  String const& uri() const { return uri_; }
  void uriIs(String uri) {
    uri_ = uri;
    headChanged();
  }

  // "GET " or "POST ", a path starting with '/', "HTTP/1.0" or "HTTP/1.1", the line end, the
  // header block.
  bool parseHeaders(char const* data, int64 dataSize) override;

 protected:
  explicit HttpRequest(int64 id) : HttpMessage(id), requestType_(Get) {}
  ~HttpRequest() override {}

 private:
  RequestType requestType_;
  String uri_;
};

class HttpResponse : public HttpMessage {
 public:
  enum ResponseCode : int32 {
    RequestOk = 200,
    BadRequest = 400,
    Forbidden = 403,
    NotFound = 404,
    RequestTimeout = 408,
    LengthRequired = 411,
    URITooLarge = 414,
    InternalError = 500,
  };
  using SendFunction = Function<void(Ptr<HttpResponse>)>;

  static Ptr<HttpResponse> newInstance(int64 id, Ptr<TcpEndpointPair const> tcpEndpointPair, int64 connectionId,
                                       Maybe<SendFunction> sendFunc);

  ResponseCode responseCode() const { return responseCode_; }
  void responseCodeIs(ResponseCode code) { responseCode_ = code; }
  int64 connectionId() const { return connectionId_; }
  Ptr<TcpEndpointPair const> tcpEndpointPair() const { return tcpEndpointPair_; }
  String localIp() const { return tcpEndpointPair_->localIp().stringRep(); }
  String remoteIp() const { return tcpEndpointPair_->remoteIp().stringRep(); }
  uint16 localPort() const { return tcpEndpointPair_->localPort(); }
  uint16 remotePort() const { return tcpEndpointPair_->remotePort(); }

  // The reason text of one of the eight named codes; any other value is a consistency failure.
  static char const* responseCodeString(ResponseCode code);

  // Sets the code when given, then hands this response to the send function, at most once.
  void send(Maybe<ResponseCode> code);

  // "HTTP/1.0" or "HTTP/1.1", a blank, a decimal code followed by a blank, the rest of the line,
  // the header block.
  bool parseHeaders(char const* data, int64 dataSize) override;
  // The same for a head at the start of [data, data + dataSize) that may be followed by body
  // bytes: on success headSize is the head's length, up to and including its first empty line
  // (an LF or a CR LF), and only the head's bytes are kept.
  bool parseHeadAtStart(char const* data, int64 dataSize, int64& headSize);

  // For the client that read it, once nothing else holds it: the response becomes a new one again
  // (code 200, version "1.1", no headers, an empty body) for the next answer on its connection,
  // keeping its memory. Its id, endpoints, connection id and send function stay.
  void recycle();

 protected:
  HttpResponse(int64 id, Ptr<TcpEndpointPair const> tcpEndpointPair, int64 connectionId,
               Maybe<SendFunction> sendFunc);
  ~HttpResponse() override {}

 private:
  // parseHeaders, or parseHeadAtStart when headSize is given.
  bool parseStatusAndHeaders(char const* data, int64 dataSize, int64* headSize);

  ResponseCode responseCode_;
  Ptr<TcpEndpointPair const> tcpEndpointPair_;
  int64 connectionId_;
  Maybe<SendFunction> sendFunc_;
};

template <class Fn>
void HttpMessage::forEachHeader(Fn&& fn) const {
  if (headers_) {
    for (auto const& entry : *headers_) fn(std::string_view(entry.first), std::string_view(entry.second));
    return;
  }
  // The map's order: buckets in increasing index, within a bucket the latest name first.
  uint8 order[kListedHeaderLimit];
  size_t const n = listedCount_;
  for (size_t i = 0; i < n; ++i) {
    uint64 const bucket = listedBucket(listed_[i]);
    size_t j = i;
    for (; j > 0 && listedBucket(listed_[order[j - 1]]) >= bucket; --j) order[j] = order[j - 1];
    order[j] = static_cast<uint8>(i);
  }
  for (size_t k = 0; k < n; ++k) fn(listedName(listed_[order[k]]), listedValue(listed_[order[k]]));
}

}  // namespace vorel::net

VOREL_DECLARE_FLAG(bool, httpVerboseLogging)

#endif  // VOREL_NET_HTTP_MESSAGE_H
