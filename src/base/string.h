// vorel::String, the byte string of the library, and the integer/text conversions toString and
// fromString.
//
// A String is a std::string (every standard operation is used directly; `+` yields a std::string
// that the constructor turns back into a String) that can also be shared through Ptr<String> and
// written to and read from streams in a text and a framed binary form. It holds bytes, never
// converts encodings, and reports its length as 32 bits.
#ifndef VOREL_BASE_STRING_H
#define VOREL_BASE_STRING_H

#include <charconv>
#include <concepts>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "base/ptr.h"
#include "base/serializable.h"
#include "base/types.h"

namespace vorel {

class String : public std::string, public Serializable<String>, public PtrInterface<String> {
 public:
  // Thrown by toString and fromString. Deliberately outside the Exception family and
  // std::exception.
  class ConversionException {
   public:
    ConversionException() {}
    char const* message() const;
    char const* what() const;
  };

  // Every constructor starts the reference count at 0 with the current counting mode; copies
  // take the bytes only.
  String() {}
  String(char const* s) : std::string(s) {}
  String(char const* s, uint32 len) : std::string(s, len) {}
  String(uint32 n, char c) : std::string(n, c) {}
  String(String const& other) : std::string(other), Serializable<String>(), PtrInterface<String>() {}
  String(String&& other) noexcept
      : std::string(std::move(static_cast<std::string&>(other))), Serializable<String>(), PtrInterface<String>() {}
  // At most len bytes of other from pos (by default up to the end); pos beyond the length throws
  // std::out_of_range.
  String(String const& other, uint32 pos, uint32 len = 0xFFFFFFFFu) : std::string(other, pos, len) {}
  String(std::string const& s) : std::string(s) {}
  String(std::string&& s) noexcept : std::string(std::move(s)) {}
  // The decimal text of value.
  explicit String(int64 value);

  ~String() override {}

  // Assignment replaces the bytes and leaves this object's count and mode alone.
  String& operator=(String const& other) {
    std::string::operator=(other);
    return *this;
  }
  String& operator=(String&& other) noexcept {
    std::string::operator=(std::move(static_cast<std::string&>(other)));
    return *this;
  }

  uint32 length() const { return static_cast<uint32>(size()); }
  // fromString<int>(*this).
  int intValue() const;
  char const* chars() const { return c_str(); }

  // The bytes of the code points numbered start .. start+count-1 (count == SIZE_MAX: to the
  // end), counting up to the first NUL byte; continuation bytes belong to the code point before.
  String utf8SubStr(size_t start, size_t count) const;

  // Text form: the bytes as they are; fromTxtRep reads one whitespace-delimited word.
  void outputForTxtRepIs(TxtOutStream& os) const override;
  void fromTxtRep(TxtInStream& is);

  // Binary form: 0xFC 0x01, the length as 4 big-endian bytes, the bytes, 0xFD.
  void outputForBinRepIs(BinOutStream& os) const override;
  void fromBinRep(BinInStream& is) override;
};

namespace detail {

// Called just before a conversion throws String::ConversionException. Does nothing.
void onStringConversionFailed();

}  // namespace detail

// The decimal text of an integer (classic formatting: no grouping, no padding, "-" before a
// negative value); bool gives "1" or "0". The character types are written as the character
// itself, as a stream insertion does.
template <std::integral T>
String toString(T const& value) {
  static_assert(!std::is_same_v<T, wchar_t> && !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> &&
                    !std::is_same_v<T, char32_t>,
                "toString takes integers");
  if constexpr (std::is_same_v<T, bool>) {
    return String(value ? "1" : "0");
  } else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, signed char> ||
                       std::is_same_v<T, unsigned char>) {
    return String(1u, static_cast<char>(value));
  } else {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec != std::errc()) {
      detail::onStringConversionFailed();
      throw String::ConversionException();
    }
    return String(buf, static_cast<uint32>(end - buf));
  }
}

// Text to integer: leading whitespace skipped, an optional sign, decimal digits up to the first
// byte that cannot continue the number (the rest is ignored). No digits or a value outside the
// type's range throws String::ConversionException. Only int is provided.
template <class T>
T fromString(String const& /*text*/, meta::Identity<T>) {
  static_assert(std::is_same_v<T, int>, "fromString is provided for int only");
  return T();
}
template <>
int fromString<int>(String const& text, meta::Identity<int>);

template <class T>
T fromString(String const& text) {
  return fromString(text, meta::Identity<T>());
}

// Lets GoogleTest print a String as text rather than as a sequence of characters.
void PrintTo(String const& s, std::ostream* os);

}  // namespace vorel

template <>
struct std::hash<vorel::String> {
  std::size_t operator()(vorel::String const& s) const noexcept { return std::hash<std::string_view>()(s); }
};

#endif  // VOREL_BASE_STRING_H
