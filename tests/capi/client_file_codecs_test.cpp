#include "capi/client_file_codecs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace vorel::tovo {
namespace {

struct FreeDeleter {
  void operator()(unsigned char* p) const { std::free(p); }
};
using Malloced = std::unique_ptr<unsigned char, FreeDeleter>;

std::string escaped(std::string const& bytes) {
  size_t length = 12345;
  Malloced out(escapeBytea(reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(), &length, true));
  EXPECT_TRUE(out);
  if (!out) return "";
  EXPECT_EQ(out.get()[length], '\0');
  return std::string(reinterpret_cast<char const*>(out.get()), length);
}

std::string unescaped(std::string const& text) {
  size_t length = 12345;
  Malloced out(unescapeBytea(reinterpret_cast<unsigned char const*>(text.data()), text.size(), &length));
  EXPECT_TRUE(out);
  if (!out) return "";
  EXPECT_EQ(out.get()[length], '\0');
  return std::string(reinterpret_cast<char const*>(out.get()), length);
}

TEST(ClientFileCodecs, EveryByteIsABackslashAndThreeOctalDigits) {
  EXPECT_EQ(escaped(std::string("A\0\xff", 3)), "\\101\\000\\377");
  EXPECT_EQ(escaped(""), "");
  EXPECT_EQ(escaped("\\'"), "\\134\\047");
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::string const text = escaped(all);
  ASSERT_EQ(text.size(), 1024u);
  for (int b = 0; b < 256; ++b) {
    char expected[5];
    std::snprintf(expected, sizeof expected, "\\%.3o", b);
    EXPECT_EQ(text.substr(static_cast<size_t>(b) * 4, 4), expected) << b;
  }
  EXPECT_EQ(unescaped(text), all);
}

TEST(ClientFileCodecs, TheEscapeFormatOfByteStringText) {
  struct Case {
    std::string text;
    std::string bytes;
  } const cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"\\\\", "\\"},
      {"\\101", "A"},
      {"a\\000b", std::string("a\0b", 3)},
      {"\\377\\200", "\xff\x80"},
      // 4 is no first digit: only the backslash goes.
      {"\\400", "400"},
      {"\\18", "18"},
      {"x\\", "x"},
      {"\\12", "12"},
      {"\\\\101", "\\101"},
      {"\\q", "q"},
  };
  for (auto const& c : cases) EXPECT_EQ(unescaped(c.text), c.bytes) << c.text;
}

TEST(ClientFileCodecs, SizesThatCannotBeMadeAreRefused) {
  size_t length = 7;
  unsigned char byte = 0;
  EXPECT_EQ(escapeBytea(&byte, SIZE_MAX / 2, &length, true), nullptr);
  EXPECT_EQ(length, 7u);
  EXPECT_EQ(unescapeBytea(&byte, SIZE_MAX, &length), nullptr);
}

}  // namespace
}  // namespace vorel::tovo
