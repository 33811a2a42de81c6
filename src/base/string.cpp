#include "base/string.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <streambuf>

#include "base/exception.h"

namespace vorel {

namespace {

// Fixed failure texts of the stream forms.
constexpr char kTxtOutBadStream[] = "String:106";
constexpr char kTxtOutWriteFailed[] = "String:115";
constexpr char kBinOutBadStream[] = "String:137";
constexpr char kBinOutHeaderFailed[] = "String:151";
constexpr char kBinOutPayloadFailed[] = "String:162";
constexpr char kBinInBadStream[] = "String:176";
constexpr char kBinInNoStartMarker[] = "String:184";
constexpr char kBinInNoVersion[] = "String:192";
constexpr char kBinInNoLength[] = "String:202";
constexpr char kBinInShortPayload[] = "String:232";
constexpr char kBinInNoEndMarker[] = "String:245";

constexpr unsigned char kStartMarker = 0xFC;
constexpr unsigned char kVersion = 0x01;
constexpr unsigned char kEndMarker = 0xFD;
// Payload bytes are read through a scratch buffer of this size.
constexpr uint32 kReadChunk = 10240;

bool isAsciiSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

namespace detail {

void onStringConversionFailed() {}

}  // namespace detail

char const* String::ConversionException::message() const { return "string conversion failed"; }
char const* String::ConversionException::what() const { return message(); }

String::String(int64 value) : std::string(toString<long long>(value)) {}

int String::intValue() const { return fromString<int>(*this); }

String String::utf8SubStr(size_t start, size_t count) const {
  size_t const n = size();
  char const* bytes = data();
  // Stop at the first NUL byte.
  size_t walkEnd = 0;
  while (walkEnd < n && bytes[walkEnd] != '\0') ++walkEnd;

  // A byte that is not a continuation byte starts a code point. Continuation bytes before the
  // first lead byte belong to no code point and are never taken.
  size_t const last = count > SIZE_MAX - start ? SIZE_MAX : start + count;  // exclusive code point bound
  size_t codePoint = 0;
  bool started = false;
  size_t from = walkEnd;
  size_t to = walkEnd;
  bool inside = false;
  for (size_t i = 0; i < walkEnd; ++i) {
    if (isContinuationByte(static_cast<unsigned char>(bytes[i]))) continue;
    if (started) ++codePoint;
    started = true;
    if (codePoint >= last) {
      to = i;
      break;
    }
    if (codePoint == start && !inside) {
      from = i;
      inside = true;
    }
  }
  if (!inside) return String();
  return String(std::string(bytes + from, to - from));
}

void String::outputForTxtRepIs(TxtOutStream& os) const {
  if (os.rdstate() != std::ios_base::goodbit) throw IoException(kTxtOutBadStream);
  // Written in one call: a failing write leaves exactly the accepted prefix in the stream, as
  // writing byte by byte does.
  if (!empty()) {
    os.write(data(), static_cast<std::streamsize>(size()));
    if (os.fail()) throw IoException(kTxtOutWriteFailed);
  }
}

void String::fromTxtRep(TxtInStream& is) {
  clear();
  // One word as the standard string extraction reads it, with ASCII whitespace whatever locale
  // the stream carries.
  std::istream::sentry guard(is, true);
  if (!guard) return;
  std::streambuf* sb = is.rdbuf();
  std::ios_base::iostate state = std::ios_base::goodbit;
  using Traits = std::char_traits<char>;
  int c = sb->sgetc();
  while (c != Traits::eof() && isAsciiSpace(c)) c = sb->snextc();
  std::streamsize const width = is.width();
  size_t const limit = width > 0 ? static_cast<size_t>(width) : max_size();
  size_t taken = 0;
  while (taken < limit) {
    if (c == Traits::eof()) {
      state |= std::ios_base::eofbit;
      break;
    }
    if (isAsciiSpace(c)) break;
    push_back(Traits::to_char_type(c));
    ++taken;
    c = sb->snextc();
  }
  is.width(0);
  if (taken == 0) state |= std::ios_base::failbit;
  if (state != std::ios_base::goodbit) is.setstate(state);
}

void String::outputForBinRepIs(BinOutStream& os) const {
  if (os.rdstate() != std::ios_base::goodbit) throw IoException(kBinOutBadStream);
  uint32 const n = length();
  char const header[6] = {static_cast<char>(kStartMarker),
                          static_cast<char>(kVersion),
                          static_cast<char>((n >> 24) & 0xFF),
                          static_cast<char>((n >> 16) & 0xFF),
                          static_cast<char>((n >> 8) & 0xFF),
                          static_cast<char>(n & 0xFF)};
  os.write(header, sizeof header);
  if (os.rdstate() != std::ios_base::goodbit) throw IoException(kBinOutHeaderFailed);
  if (n > 0) {
    os.write(data(), static_cast<std::streamsize>(n));
    if (os.fail()) throw IoException(kBinOutPayloadFailed);
  }
  // The end marker's outcome shows in the stream's state.
  os.put(static_cast<char>(kEndMarker));
}

void String::fromBinRep(BinInStream& is) {
  using Traits = std::char_traits<char>;
  if (is.rdstate() != std::ios_base::goodbit) throw IoException(kBinInBadStream);
  if (is.get() != kStartMarker) throw InvalidInput(kBinInNoStartMarker);
  if (is.get() != kVersion) throw InvalidInput(kBinInNoVersion);
  unsigned char lengthBytes[4];
  is.read(reinterpret_cast<char*>(lengthBytes), sizeof lengthBytes);
  if (is.rdstate() != std::ios_base::goodbit) throw IoException(kBinInNoLength);
  uint32 remaining = (uint32(lengthBytes[0]) << 24) | (uint32(lengthBytes[1]) << 16) |
                     (uint32(lengthBytes[2]) << 8) | uint32(lengthBytes[3]);

  // The announced length is not reserved up front: a corrupt or hostile length would allocate
  // up to 4 GiB before a byte arrived. The string grows with the chunks actually read.
  clear();
  char scratch[kReadChunk];
  while (remaining > 0) {
    uint32 const chunk = std::min(remaining, kReadChunk);
    is.read(scratch, chunk);
    if (is.rdstate() != std::ios_base::goodbit) throw IoException(kBinInShortPayload);
    append(scratch, chunk);
    remaining -= chunk;
  }
  int const end = is.get();
  if (end == Traits::eof() || end != kEndMarker) throw InvalidInput(kBinInNoEndMarker);
}

template <>
int fromString<int>(String const& text, meta::Identity<int>) {
  char const* p = text.data();
  char const* const end = p + text.size();
  while (p != end && isAsciiSpace(static_cast<unsigned char>(*p))) ++p;
  // std::from_chars takes a minus sign but no plus sign.
  if (p != end && *p == '+') {
    ++p;
    if (p == end || *p < '0' || *p > '9') throw String::ConversionException();
  }
  int value = 0;
  auto [stop, ec] = std::from_chars(p, end, value);
  (void)stop;
  if (ec != std::errc()) throw String::ConversionException();
  return value;
}

void PrintTo(String const& s, std::ostream* os) {
  *os << '"';
  os->write(s.data(), static_cast<std::streamsize>(s.size()));
  *os << '"';
}

}  // namespace vorel
