#pragma once

// The wallet client's own message formatter, system error texts and the out-of-memory token.
//
// A format is UTF-8 text with six conversions: %% (a percent sign), %s (a text), %u (unsigned
// decimal), %d and %ld (signed decimal) and %X (upper-case hexadecimal). The scan works on code
// points; anything else after a "%" is kept as written and takes no argument. Arguments are typed
// values, not a C variable argument list, so a conversion never reads an argument of another
// type: a number given to %s is written in decimal, a text given to a number conversion is
// inserted as it stands, a null text is empty and a missing argument gives no text.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace Corvanta_CvWallet::PrivateStuff {

enum eFormatTag { kPercent = 0, kString = 1, kUnsigned = 2, kDecimal = 3, kLong = 4, kHex = 5 };

// One argument of a message: a text or an integer.
class FmtArg_t {
 public:
  FmtArg_t(const char* text) : m_isText(true), m_text(text == nullptr ? "" : text) {}  // NOLINT
  FmtArg_t(const std::string& text) : m_isText(true), m_text(text) {}                  // NOLINT
  template <class T, class = std::enable_if_t<std::is_integral_v<T>>>
  FmtArg_t(T value)  // NOLINT
      : m_isText(false),
        m_isSigned(std::is_signed_v<T>),
        m_bits(static_cast<std::uint64_t>(value)) {}

  bool isText() const { return m_isText; }
  std::string_view text() const { return m_text; }
  // The value cut to 32 bits, as the conversions take it.
  std::uint32_t asUnsigned32() const { return static_cast<std::uint32_t>(m_bits); }
  std::int32_t asSigned32() const { return static_cast<std::int32_t>(asUnsigned32()); }
  // The decimal text of the value in its own type.
  std::string asDecimal() const;

 private:
  bool m_isText = false;
  bool m_isSigned = false;
  std::uint64_t m_bits = 0;
  std::string_view m_text;
};

// The arguments of one formatting, consumed from the front.
class FmtArgList_t {
 public:
  FmtArgList_t(const FmtArg_t* first, std::size_t count) : m_next(first), m_left(count) {}
  // The next argument, or null when none is left.
  const FmtArg_t* take();

 private:
  const FmtArg_t* m_next;
  std::size_t m_left;
};

// Makes the text of one conversion.
class ReplacementGenerator_t {
 public:
  static std::string makeReplacement(eFormatTag tag, FmtArgList_t& argptr);
};

// Formats fmt with the arguments of argptr, which it advances past those used. Invalid UTF-8 in
// the format or in an inserted text raises the UTF-8 library's error.
std::string vformat(const char* fmt, FmtArgList_t& argptr);

template <class... Args>
std::string vformat_with_args(const char* fmt, const Args&... args) {
  const FmtArg_t list[] = {FmtArg_t(args)..., FmtArg_t(0)};
  FmtArgList_t argptr(list, sizeof...(Args));
  return vformat(fmt, argptr);
}

// A message formatted at construction.
class FmtMsg_t {
 public:
  template <class... Args>
  explicit FmtMsg_t(const char* fmt, const Args&... args)
      : m_MyString(vformat_with_args(fmt, args...)) {}
  const std::string& str() const { return m_MyString; }

 private:
  std::string m_MyString;
};

// The system's text for an error number, as UTF-8 without its trailing line break.
std::string getMessageForErrorCode(int errorCode);
// The text of the calling thread's errno.
std::string getMessageForLastError();

// The reserved error token that stands for an exhausted memory is the address of this integer.
template <class T>
T& getOutOfMemoryRef();
template <>
int& getOutOfMemoryRef<int>();

}  // namespace Corvanta_CvWallet::PrivateStuff
