#include "wallet/fmt_msg.h"

#include <utf8cpp/utf8.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>
#include <vector>

namespace Corvanta_CvWallet::PrivateStuff {

namespace {

constexpr const char* kCannotFormatMessage = "Cannot format message (GetLastError() returned %u).";

template <class T>
std::string numberText(T value, int base) {
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, base);
  std::string text(buffer, result.ptr);
  if (base == 16) {
    for (char& c : text) {
      if (c >= 'a' && c <= 'f') {
        c = static_cast<char>(c - 'a' + 'A');
      }
    }
  }
  return text;
}

void appendDecoded(std::string_view text, std::vector<char32_t>& out) {
  utf8::utf8to32(text.begin(), text.end(), std::back_inserter(out));
}

}  // namespace

std::string FmtArg_t::asDecimal() const {
  if (m_isSigned) {
    return numberText(static_cast<std::int64_t>(m_bits), 10);
  }
  return numberText(m_bits, 10);
}

const FmtArg_t* FmtArgList_t::take() {
  if (m_left == 0) {
    return nullptr;
  }
  --m_left;
  return m_next++;
}

std::string ReplacementGenerator_t::makeReplacement(eFormatTag tag, FmtArgList_t& argptr) {
  if (tag == kPercent) {
    return "%";
  }
  if (tag != kString && tag != kUnsigned && tag != kDecimal && tag != kLong && tag != kHex) {
    return std::string();
  }
  const FmtArg_t* arg = argptr.take();
  if (arg == nullptr) {
    return std::string();
  }
  if (arg->isText()) {
    return std::string(arg->text());
  }
  switch (tag) {
    case kString:
      return arg->asDecimal();
    case kUnsigned:
      return numberText(arg->asUnsigned32(), 10);
    case kDecimal:
    case kLong:
      return numberText(arg->asSigned32(), 10);
    case kHex:
      return numberText(arg->asUnsigned32(), 16);
    default:
      return std::string();
  }
}

std::string vformat(const char* fmt, FmtArgList_t& argptr) {
  if (fmt == nullptr) {
    return std::string();
  }
  std::vector<char32_t> source;
  appendDecoded(std::string_view(fmt), source);
  std::vector<char32_t> out;
  out.reserve(source.size());
  std::size_t i = 0;
  while (i < source.size()) {
    char32_t c = source[i];
    if (c != U'%' || i + 1 == source.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    char32_t next = source[i + 1];
    eFormatTag tag;
    std::size_t width = 2;
    switch (next) {
      case U'%': tag = kPercent; break;
      case U's': tag = kString; break;
      case U'u': tag = kUnsigned; break;
      case U'd': tag = kDecimal; break;
      case U'X': tag = kHex; break;
      case U'l':
        if (i + 2 < source.size() && source[i + 2] == U'd') {
          tag = kLong;
          width = 3;
          break;
        }
        [[fallthrough]];
      default:
        // Not a conversion: the percent sign stays and the scan goes on after it.
        out.push_back(c);
        ++i;
        continue;
    }
    appendDecoded(ReplacementGenerator_t::makeReplacement(tag, argptr), out);
    i += width;
  }
  std::string result;
  result.reserve(out.size());
  utf8::utf32to8(out.begin(), out.end(), std::back_inserter(result));
  return result;
}

std::string getMessageForErrorCode(int errorCode) {
  char buffer[256];
  const char* text = strerror_r(errorCode, buffer, sizeof buffer);
  std::string message = text == nullptr ? std::string() : std::string(text);
  std::size_t end = message.find_last_not_of("\r\n");
  message.erase(end == std::string::npos ? 0 : end + 1);
  if (message.empty()) {
    return FmtMsg_t(kCannotFormatMessage, static_cast<unsigned>(errorCode)).str();
  }
  return message;
}

std::string getMessageForLastError() {
  return getMessageForErrorCode(errno);
}

template <>
int& getOutOfMemoryRef<int>() {
  static int s_outOfMemory = 0;
  return s_outOfMemory;
}

}  // namespace Corvanta_CvWallet::PrivateStuff
