#include "base/serialization.h"

#include <charconv>
#include <ios>
#include <limits>
#include <streambuf>
#include <type_traits>

#include "base/exception.h"
#include "base/string.h"

namespace vorel {

namespace {

// The fixed texts of the four families' failures.
constexpr char kBinaryWriteFailed[] = "Serializable:29";
constexpr char kBinaryReadFailed[] = "Serializable:41";
constexpr char kTextWriteFailed[] = "Serializable:53";
constexpr char kTextReadNotGood[] = "Serializable:63";

// More significant digits than any 64-bit number has.
constexpr int kMaxSignificantDigits = 20;

bool failedOrBad(std::ios const& stream) {
  return (stream.rdstate() & (std::ios_base::failbit | std::ios_base::badbit)) != 0;
}

// White space of the classic locale: blank, \t, \n, \v, \f, \r.
bool isAsciiSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

template <class T>
void primitiveSerialize(BinOutStream& out, T value) {
  uint64 bits = static_cast<uint64>(static_cast<std::make_unsigned_t<T>>(value));
  char bytes[sizeof(T)];
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    bytes[i] = static_cast<char>(static_cast<unsigned char>(bits & 0xFFu));
    bits >>= 8;
  }
  out.write(bytes, sizeof(T));
  if (failedOrBad(out)) throw IoException(String(kBinaryWriteFailed));
}

template <class T>
T primitiveDeserialize(BinInStream& in) {
  char bytes[sizeof(T)];
  in.read(bytes, sizeof(T));
  if (failedOrBad(in)) throw IoException(String(kBinaryReadFailed));
  uint64 bits = 0;
  for (std::size_t i = sizeof(T); i > 0; --i) {
    bits = (bits << 8) | static_cast<unsigned char>(bytes[i - 1]);
  }
  // Two's complement for the signed types.
  return static_cast<T>(static_cast<std::make_unsigned_t<T>>(bits));
}

template <class T>
void primitiveTxtSerialize(TxtOutStream& out, T value) {
  if constexpr (sizeof(T) == 1) {
    // The 8-bit types are written as the character whose code is the value.
    out.put(static_cast<char>(value));
  } else {
    char text[24];
    std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
    out.write(text, r.ptr - text);
  }
  if (failedOrBad(out)) throw IoException(String(kTextWriteFailed));
}

// What a text read gives when it finds no number: the value passed in for the 16 and 32-bit
// signed types, 0 for the others.
template <class T>
T noNumberResult(T value) {
  if constexpr (std::is_signed_v<T> && sizeof(T) <= 4) {
    return value;
  } else {
    return 0;
  }
}

// The number of the given sign and magnitude as a T, or, when it is outside T's range, what the
// read gives then (with the fail flag added to state): the value passed in for the 16 and
// 32-bit signed types, else the largest value (the smallest for a too small signed number).
template <class T>
T numberResult(bool negative, uint64 magnitude, bool magnitudeOverflow, T value,
               std::ios_base::iostate& state) {
  using Limits = std::numeric_limits<T>;
  if constexpr (std::is_unsigned_v<T>) {
    if (magnitudeOverflow || magnitude > Limits::max()) {
      state |= std::ios_base::failbit;
      return Limits::max();
    }
    // A minus sign negates in the type's arithmetic, as strtoull does: "-1" is the largest value.
    return negative ? static_cast<T>(0 - magnitude) : static_cast<T>(magnitude);
  } else {
    uint64 limit = negative ? static_cast<uint64>(Limits::max()) + 1 : static_cast<uint64>(Limits::max());
    if (magnitudeOverflow || magnitude > limit) {
      state |= std::ios_base::failbit;
      if constexpr (sizeof(T) <= 4) {
        return value;
      } else {
        return negative ? Limits::min() : Limits::max();
      }
    }
    return negative ? static_cast<T>(0 - magnitude) : static_cast<T>(magnitude);
  }
}

template <class T>
T extractText(std::istream& in, std::streambuf* sb, T value, std::ios_base::iostate& state) {
  using Traits = std::istream::traits_type;
  Traits::int_type const eof = Traits::eof();
  Traits::int_type c = sb->sgetc();
  if (in.flags() & std::ios_base::skipws) {
    while (!Traits::eq_int_type(c, eof) && isAsciiSpace(c)) c = sb->snextc();
  }
  if (Traits::eq_int_type(c, eof)) {
    state |= std::ios_base::eofbit | std::ios_base::failbit;
    return sizeof(T) == 1 ? value : noNumberResult(value);
  }
  if constexpr (sizeof(T) == 1) {
    sb->sbumpc();
    return static_cast<T>(static_cast<unsigned char>(Traits::to_char_type(c)));
  } else {
    bool negative = false;
    if (c == '+' || c == '-') {
      negative = c == '-';
      c = sb->snextc();
    }
    bool anyDigit = false;
    int significant = 0;
    char digits[kMaxSignificantDigits];
    while (!Traits::eq_int_type(c, eof) && c >= '0' && c <= '9') {
      anyDigit = true;
      // Leading zeros are not kept; digits beyond any 64-bit number only count.
      if (significant > 0 || c != '0') {
        if (significant < kMaxSignificantDigits) digits[significant] = static_cast<char>(c);
        ++significant;
      }
      c = sb->snextc();
    }
    if (Traits::eq_int_type(c, eof)) state |= std::ios_base::eofbit;
    if (!anyDigit) {
      state |= std::ios_base::failbit;
      return noNumberResult(value);
    }
    uint64 magnitude = 0;
    bool overflow = significant > kMaxSignificantDigits;
    if (!overflow && significant > 0) {
      std::from_chars_result r = std::from_chars(digits, digits + significant, magnitude);
      overflow = r.ec == std::errc::result_out_of_range;
    }
    return numberResult<T>(negative, magnitude, overflow, value, state);
  }
}

template <class T>
T primitiveTxtDeserialize(TxtInStream& in, T value) {
  if (!in.good()) throw IoException(String(kTextReadNotGood));
  if (in.tie()) in.tie()->flush();
  std::ios_base::iostate state = std::ios_base::goodbit;
  T result = value;
  try {
    result = extractText(in, in.rdbuf(), value, state);
  } catch (...) {
    // As the standard extractors do: the stream goes bad, and the stream buffer's exception
    // leaves only when the stream asks for exceptions on badbit.
    if (in.exceptions() & std::ios_base::badbit) {
      try {
        in.setstate(std::ios_base::badbit);
      } catch (std::ios_base::failure const&) {
      }
      throw;
    }
    in.setstate(std::ios_base::badbit);
    return value;
  }
  if (state != std::ios_base::goodbit) in.setstate(state);
  return result;
}

}  // namespace

#define VOREL_SERIALIZATION_FOR(T)                                                                       \
  void genericSerialize(BinOutStream& out, T value) { primitiveSerialize<T>(out, value); }               \
  T genericDeserialize(BinInStream& in, meta::Identity<T>) { return primitiveDeserialize<T>(in); }       \
  void genericTxtSerialize(TxtOutStream& out, T value) { primitiveTxtSerialize<T>(out, value); }         \
  T genericTxtDeserialize(TxtInStream& in, T value) { return primitiveTxtDeserialize<T>(in, value); }

VOREL_SERIALIZATION_FOR(signed char)
VOREL_SERIALIZATION_FOR(unsigned char)
VOREL_SERIALIZATION_FOR(short)
VOREL_SERIALIZATION_FOR(unsigned short)
VOREL_SERIALIZATION_FOR(int)
VOREL_SERIALIZATION_FOR(unsigned int)
VOREL_SERIALIZATION_FOR(long)
VOREL_SERIALIZATION_FOR(unsigned long)
VOREL_SERIALIZATION_FOR(long long)
VOREL_SERIALIZATION_FOR(unsigned long long)

#undef VOREL_SERIALIZATION_FOR

// A bool travels as a 32-bit unsigned 1 or 0; any non-zero value reads as true.
void genericSerialize(BinOutStream& out, bool value) { primitiveSerialize<uint32>(out, value ? 1u : 0u); }

bool genericDeserialize(BinInStream& in, meta::Identity<bool>) { return primitiveDeserialize<uint32>(in) != 0; }

}  // namespace vorel
