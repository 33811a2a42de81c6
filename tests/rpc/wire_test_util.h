// Helpers of the message tests: bytes written as hexadecimal text, segmented buffers cut at a
// chosen point, and the text of the InvalidInput a decode throws.
#ifndef VOREL_TESTS_RPC_WIRE_TEST_UTIL_H
#define VOREL_TESTS_RPC_WIRE_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <string>

#include "base/assert.h"
#include "base/exception.h"
#include "base/io_buffer.h"
#include "base/maybe.h"
#include "base/ptr.h"
#include "base/string.h"
#include "rpc/protocol_message.h"

namespace vorel::net::testing {

// "01 0a ff" -> the three bytes; blanks, commas and line breaks are ignored.
inline String hexBytes(char const* hex) {
  String out;
  int nibbles = 0;
  unsigned value = 0;
  for (char const* p = hex; *p; ++p) {
    char c = *p;
    if (c == ' ' || c == ',' || c == '\n' || c == '|') continue;
    unsigned digit = std::isdigit(static_cast<unsigned char>(c)) ? unsigned(c - '0')
                                                                  : unsigned(std::tolower(c) - 'a' + 10);
    value = value * 16 + digit;
    if (++nibbles == 2) {
      out.push_back(static_cast<char>(value));
      nibbles = 0;
      value = 0;
    }
  }
  EXPECT_EQ(nibbles, 0) << "odd number of hex digits in " << hex;
  return out;
}

// The bytes as lower-case hexadecimal pairs separated by blanks (for readable failures).
inline std::string hexOf(std::string const& bytes) {
  std::string out;
  char pair[4];
  for (unsigned char c : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", c);
    if (!out.empty()) out += ' ';
    out += pair;
  }
  return out;
}

// A buffer holding bytes in two pieces cut after split bytes (one piece when a side is empty).
inline Ptr<IOBuffer> segmentedBuffer(String const& bytes, std::size_t split) {
  Ptr<IOBuffer> buf = IOBuffer::newInstance();
  if (split > 0) {
    Ptr<String> first = Ptr<String>(new String(bytes.substr(0, split)));
    buf->insert(buf->size(), Ref<Ptr<String>>(first), 0, Maybe<int>());
  }
  if (split < bytes.size()) {
    Ptr<String> second = Ptr<String>(new String(bytes.substr(split)));
    buf->insert(buf->size(), Ref<Ptr<String>>(second), 0, Maybe<int>());
  }
  return buf;
}

// A buffer holding every byte in a piece of its own, so that every value spans pieces.
inline Ptr<IOBuffer> bytewiseBuffer(String const& bytes) {
  Ptr<IOBuffer> buf = IOBuffer::newInstance();
  for (char c : bytes) {
    Ptr<String> piece = Ptr<String>(new String(1, c));
    buf->insert(buf->size(), Ref<Ptr<String>>(piece), 0, Maybe<int>());
  }
  return buf;
}

// The top-level encoding of message as a string.
inline String encoded(ProtocolMessage const& message) {
  String out;
  message.serialize(Ref<String>(out));
  return out;
}

// The text of the InvalidInput that action throws, or "" when it throws nothing.
inline std::string invalidInputText(std::function<void()> const& action) {
  try {
    action();
  } catch (InvalidInput const& e) {
    return e.message();
  }
  return "";
}

// For death tests: a failed assertion writes its text to stderr before the process ends.
inline void showAssertionFailures() {
  ::vorel::detail::testAssertionFailureHookIs(&::vorel::detail::stderrAssertionFailureHook);
}

}  // namespace vorel::net::testing

#endif  // VOREL_TESTS_RPC_WIRE_TEST_UTIL_H
