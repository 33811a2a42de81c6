/*
 * Pins the exact results of Hash64 for strings and integers, so a change to the function shows up
 * as a changed number. Strings run through a table of precomputed hashes, integers are checked at
 * the ends of their ranges, and a standard set then uses the functor as its hasher.
 */
#include "base/hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <unordered_set>

#include "base/string.h"

namespace vorel {
namespace {

// The name only labels a failing row, since several keys hold unprintable bytes.
struct StringHashCase {
  char const* name;
  String key;
  uint64 hash;
};

TEST(Hash64Test, StringIsDjb2OverSignedBytesMaskedTo31Bits) {
  StringHashCase const cases[] = {
      {"empty", String(""), 5381},
      {"one letter", String("a"), 177670},
      {"three letters", String("abc"), 193485963},
      // 0xE9 counts as -23, not 233.
      {"high byte is negative", String("\xE9"), 177550},
      // A NUL byte inside the string is hashed like any other byte.
      {"embedded NUL", String("a\0b", 3), 193482728},
      // Long enough to wrap the 32-bit arithmetic and to need the top bit cleared.
      {"wraps 32 bits", String("abcdefghij"), 932199388},
      {"header name", String("content-length"), 365526383},
      {"run of 0xFF", String("\xFF\xFF\xFF\xFF\xFF\xFF\xFF"), 878546622},
  };
  Hash64<String> hash;
  for (StringHashCase const& c : cases) {
    EXPECT_EQ(hash(c.key), c.hash) << c.name;
    EXPECT_LE(hash(c.key), 0x7FFFFFFFu) << c.name;
  }
}

// Signed -1 becomes all 64 one bits, while an unsigned 255 stays 255.
TEST(Hash64Test, IntegerIsItsValueWidenedWithItsSign) {
  EXPECT_EQ(Hash64<int>()(-1), std::numeric_limits<uint64>::max());
  EXPECT_EQ(Hash64<int>()(0), 0u);
  EXPECT_EQ(Hash64<int>()(193), 193u);
  EXPECT_EQ(Hash64<int8>()(-1), std::numeric_limits<uint64>::max());
  EXPECT_EQ(Hash64<int16>()(-2), std::numeric_limits<uint64>::max() - 1);
  EXPECT_EQ(Hash64<uint8>()(255), 255u);
  EXPECT_EQ(Hash64<uint16>()(65535), 65535u);
  EXPECT_EQ(Hash64<uint32>()(0xFFFFFFFFu), 0xFFFFFFFFull);
  EXPECT_EQ(Hash64<int64>()(std::numeric_limits<int64>::min()), 9223372036854775808ull);
  EXPECT_EQ(Hash64<long long>()(-3), std::numeric_limits<uint64>::max() - 2);
  EXPECT_EQ(Hash64<uint64>()(std::numeric_limits<uint64>::max()), std::numeric_limits<uint64>::max());
}

TEST(Hash64Test, ServesStandardContainers) {
  std::unordered_set<String, Hash64<String>> names;
  names.insert("help");
  // The repeated key must hash and compare equal to the first, which leaves two entries.
  names.insert("help");
  names.insert("description");
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(names.count("description"), 1u);
}

}  // namespace
}  // namespace vorel
