/*
 * Checks the functions that write and read integers and bools, as little-endian bytes and as text.
 * Most tests are tables that pair a write with its exact output, or an input with the value and
 * stream flags it must leave. Failures show in two ways: a short binary read or a stream already
 * unusable throws an IoException whose text names the operation, while text that is no valid
 * number only sets the stream's fail bit. What a failed text read returns depends on the type, so
 * the types have separate tables.
 */
#include "base/serialization.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <locale>
#include <sstream>
#include <string>

#include "base/exception.h"
#include "base/string.h"
#include "base/types.h"

namespace vorel {
namespace {

// Builds the string byte by byte, so zero bytes are kept where a C string literal would end.
// Values above 127, such as 0xFF, are narrowed to the char with the same bits.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// Runs f and hands back the text of the IoException it throws. ADD_FAILURE is used because the
// fatal assertions of GoogleTest work only in functions returning void. An exception of another
// type passes through and fails the test.
template <class F>
String ioMessage(F f) {
  try {
    f();
  } catch (IoException const& e) {
    return e.message();
  }
  ADD_FAILURE() << "no IoException";
  return String();
}

// ---- binary form --------------------------------------------------------------------------------

struct BinaryCase {
  char const* name;
  // A std::function hides the integer type, so rows of different types fit into one table.
  std::function<void(std::ostream&)> write;
  std::string expected;
};

// The lowest byte comes first: 0x1234 gives 34 12, and 258, which is 1 * 256 + 2, gives 2 1 and
// six zeros. Negative numbers are written in two's complement. A bool takes four bytes, not one.
TEST(GenericSerializeTest, WritesLittleEndianBytes) {
  BinaryCase const cases[] = {
      {"uint8", [](std::ostream& os) { genericSerialize(os, uint8{0xAB}); }, bytes({0xAB})},
      {"int8 -1", [](std::ostream& os) { genericSerialize(os, int8{-1}); }, bytes({0xFF})},
      {"uint16", [](std::ostream& os) { genericSerialize(os, uint16{0x1234}); }, bytes({0x34, 0x12})},
      {"int16 -2", [](std::ostream& os) { genericSerialize(os, int16{-2}); }, bytes({0xFE, 0xFF})},
      {"uint32", [](std::ostream& os) { genericSerialize(os, uint32{0x01020304}); }, bytes({4, 3, 2, 1})},
      {"int32 min", [](std::ostream& os) { genericSerialize(os, std::numeric_limits<int32>::min()); },
       bytes({0, 0, 0, 0x80})},
      {"uint64", [](std::ostream& os) { genericSerialize(os, uint64{0x0102030405060708ull}); },
       bytes({8, 7, 6, 5, 4, 3, 2, 1})},
      {"int64 -1", [](std::ostream& os) { genericSerialize(os, int64{-1}); },
       bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"long long", [](std::ostream& os) { genericSerialize(os, 258LL); }, bytes({2, 1, 0, 0, 0, 0, 0, 0})},
      {"true", [](std::ostream& os) { genericSerialize(os, true); }, bytes({1, 0, 0, 0})},
      {"false", [](std::ostream& os) { genericSerialize(os, false); }, bytes({0, 0, 0, 0})},
  };
  for (BinaryCase const& c : cases) {
    std::ostringstream os;
    c.write(os);
    EXPECT_EQ(os.str(), c.expected) << c.name;
  }
}

TEST(GenericDeserializeTest, ReadsLittleEndianBytes) {
  auto in = [](std::initializer_list<int> values) { return std::istringstream(bytes(values)); };
  {
    std::istringstream is = in({0x34, 0x12});
    EXPECT_EQ(genericDeserialize(is, meta::Identity<uint16>()), 0x1234);
  }
  {
    std::istringstream is = in({0xFE, 0xFF});
    EXPECT_EQ(genericDeserialize(is, meta::Identity<int16>()), -2);
  }
  {
    std::istringstream is = in({0xE9, 0xE9});
    // The same byte read under two types: 0xE9 is 233 unsigned and 233 - 256 = -23 signed.
    EXPECT_EQ(genericDeserialize(is, meta::Identity<uint8>()), 0xE9);
    EXPECT_EQ(genericDeserialize(is, meta::Identity<int8>()), -23);
  }
  {
    std::istringstream is = in({4, 3, 2, 1, 0, 0, 0, 0x80});
    // Two values in a row show that each read takes exactly its own four bytes and leaves the next
    // value in place.
    EXPECT_EQ(genericDeserialize(is, meta::Identity<uint32>()), 0x01020304u);
    EXPECT_EQ(genericDeserialize(is, meta::Identity<int32>()), std::numeric_limits<int32>::min());
  }
  {
    std::istringstream is = in({8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0x80});
    EXPECT_EQ(genericDeserialize(is, meta::Identity<uint64>()), 0x0102030405060708ull);
    EXPECT_EQ(genericDeserialize(is, meta::Identity<int64>()), std::numeric_limits<int64>::min());
  }
  {
    // Any non-zero value is true.
    std::istringstream is = in({0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0});
    // The only non-zero byte is the last of the four, so a reader that looked at the first byte
    // alone would answer false.
    EXPECT_TRUE(genericDeserialize(is, meta::Identity<bool>()));
    EXPECT_FALSE(genericDeserialize(is, meta::Identity<bool>()));
    EXPECT_TRUE(genericDeserialize(is, meta::Identity<bool>()));
  }
}

TEST(GenericDeserializeTest, ShortInputThrows) {
  std::istringstream five(bytes({1, 2, 3, 4, 5}));
  // Eight bytes are needed and five are there. The exception comes on top of the usual stream
  // flags, which the next two lines check.
  EXPECT_EQ(ioMessage([&] { genericDeserialize(five, meta::Identity<uint64>()); }), "Serializable:41");
  EXPECT_TRUE(five.eof());
  EXPECT_TRUE(five.fail());
  std::istringstream empty;
  EXPECT_EQ(ioMessage([&] { genericDeserialize(empty, meta::Identity<bool>()); }), "Serializable:41");
  std::istringstream one(bytes({1}));
  EXPECT_EQ(ioMessage([&] { genericDeserialize(one, meta::Identity<uint16>()); }), "Serializable:41");
}

TEST(GenericSerializeTest, AFailedStreamThrowsTheTextOfItsFamily) {
  std::ostringstream binary;
  binary.setstate(std::ios_base::failbit);
  EXPECT_EQ(ioMessage([&] { genericSerialize(binary, uint16{1}); }), "Serializable:29");
  EXPECT_EQ(ioMessage([&] { genericSerialize(binary, true); }), "Serializable:29");
  // The refused writes must leave nothing behind in the output.
  EXPECT_EQ(binary.str(), "");

  std::ostringstream text;
  text.setstate(std::ios_base::badbit);
  EXPECT_EQ(ioMessage([&] { genericTxtSerialize(text, int32{5}); }), "Serializable:53");
  EXPECT_EQ(ioMessage([&] { genericTxtSerialize(text, uint8{65}); }), "Serializable:53");
}

TEST(GenericSerializeTest, RoundTrips) {
  // The binary form needs no separators, because each type has a fixed width: 2 + 4 + 8 + 1 = 15
  // bytes. The reads must name the same types in the same order as the writes.
  std::stringstream ss;
  genericSerialize(ss, uint16{65535});
  genericSerialize(ss, int32{-123456});
  genericSerialize(ss, int64{std::numeric_limits<int64>::max()});
  genericSerialize(ss, uint8{0});
  EXPECT_EQ(genericDeserialize(ss, meta::Identity<uint16>()), 65535);
  EXPECT_EQ(genericDeserialize(ss, meta::Identity<int32>()), -123456);
  EXPECT_EQ(genericDeserialize(ss, meta::Identity<int64>()), std::numeric_limits<int64>::max());
  EXPECT_EQ(genericDeserialize(ss, meta::Identity<uint8>()), 0);
}

// ---- text form ----------------------------------------------------------------------------------

TEST(GenericTxtSerializeTest, WritesDecimalAndCharacters) {
  // Types of 8 bits are written as one raw character, so 65 gives "A" and -23 gives the byte E9;
  // wider types are written as decimal digits.
  BinaryCase const cases[] = {
      {"uint8 65", [](std::ostream& os) { genericTxtSerialize(os, uint8{65}); }, "A"},
      {"int8 -23", [](std::ostream& os) { genericTxtSerialize(os, int8{-23}); }, "\xE9"},
      {"int32 -12", [](std::ostream& os) { genericTxtSerialize(os, int32{-12}); }, "-12"},
      {"int16 0", [](std::ostream& os) { genericTxtSerialize(os, int16{0}); }, "0"},
      {"uint16 max", [](std::ostream& os) { genericTxtSerialize(os, uint16{65535}); }, "65535"},
      {"uint32 max", [](std::ostream& os) { genericTxtSerialize(os, uint32{4294967295u}); }, "4294967295"},
      {"int64 min", [](std::ostream& os) { genericTxtSerialize(os, std::numeric_limits<int64>::min()); },
       "-9223372036854775808"},
      {"uint64 max", [](std::ostream& os) { genericTxtSerialize(os, std::numeric_limits<uint64>::max()); },
       "18446744073709551615"},
      {"no separators", [](std::ostream& os) {
         // 1 and then 2 come out as "12", so a caller who wants to read them back must write a
         // separator.
         genericTxtSerialize(os, int32{1});
         genericTxtSerialize(os, int32{2});
       }, "12"},
  };
  for (BinaryCase const& c : cases) {
    std::ostringstream os;
    c.write(os);
    EXPECT_EQ(os.str(), c.expected) << c.name;
  }
}

// A locale that groups digits in threes with a comma.
struct Grouping : std::numpunct<char> {
  char do_thousands_sep() const override { return ','; }
  // One character with the value 3, not the digit '3': the facet reads it as a group size.
  std::string do_grouping() const override { return "\3"; }
};

TEST(GenericTxtSerializeTest, TheStreamsLocaleDoesNotChangeTheText) {
  // The locale takes ownership of the new facet and deletes it, so there is no delete here.
  std::locale grouping(std::locale::classic(), new Grouping);
  std::ostringstream os;
  os.imbue(grouping);
  // The plain << operator would follow the locale and write "1,234,567".
  genericTxtSerialize(os, int32{1234567});
  EXPECT_EQ(os.str(), "1234567");

  std::istringstream is("1,234");
  is.imbue(grouping);
  // Extraction with the grouping locale would accept the comma and give 1234. Here the number ends
  // at the comma, which stays unread.
  EXPECT_EQ(genericTxtDeserialize(is, int32{0}), 1);
  EXPECT_EQ(is.peek(), ',');
}

template <class T>
struct TextReadCase {
  char const* input;
  // Passed into the read: it selects the type and is the value that some types give back when the
  // read fails.
  T start;
  T expected;
  bool fail;
  bool eof;
};

// Each row gets a fresh stream, so flags from one input cannot reach the next. The value and both
// flags are checked even when the read fails.
template <class T>
void checkTextReads(char const* type, std::initializer_list<TextReadCase<T>> cases) {
  for (TextReadCase<T> const& c : cases) {
    std::istringstream is{std::string(c.input)};
    T got = genericTxtDeserialize(is, c.start);
    EXPECT_EQ(got, c.expected) << type << " from \"" << c.input << "\"";
    EXPECT_EQ(is.fail(), c.fail) << type << " from \"" << c.input << "\"";
    EXPECT_EQ(is.eof(), c.eof) << type << " from \"" << c.input << "\"";
  }
}

TEST(GenericTxtDeserializeTest, Int16AndInt32KeepTheStartingValueWhenNothingValidIsRead) {
  // The eof column tells how far the read went. "abc" stops at its first character, while
  // "2147483648", one above the maximum, is consumed to the end and then refused. "0x10" is read
  // as decimal: the 0 is taken and the x stays. A number's length does not matter, only its value,
  // so leading zeros are fine.
  checkTextReads<int32>("int32", {
      {"abc", 7, 7, true, false},
      {"", 7, 7, true, true},
      {"   ", 7, 7, true, true},
      {"-", 3, 3, true, true},
      {"+x", 3, 3, true, false},
      {"2147483648", 1, 1, true, true},
      {"-2147483649", 1, 1, true, true},
      {"99999999999999999999999999", 1, 1, true, true},
      {"2147483647", 0, 2147483647, false, true},
      {"-2147483648", 0, std::numeric_limits<int32>::min(), false, true},
      {"  42 ", 0, 42, false, false},
      {"\t\n\v\f\r42", 0, 42, false, true},
      {"+7", 0, 7, false, true},
      {"42abc", 0, 42, false, false},
      {"0x10", 5, 0, false, false},
      {"0000000000000000000000000042", 0, 42, false, true},
      {"-0", 5, 0, false, true},
  });
  // 40000 would fit a wider integer but not int16; it must fail and keep 5, not wrap around to
  // -25536.
  checkTextReads<int16>("int16", {
      {"abc", 7, 7, true, false},
      {"40000", 5, 5, true, true},
      {"-32769", 5, 5, true, true},
      {"32767", 0, 32767, false, true},
      {"-32768", 0, -32768, false, true},
  });
}

TEST(GenericTxtDeserializeTest, OtherTypesGiveZeroOrTheirLimit) {
  // Here the starting 7 is lost: text without a number gives 0, and a number that is too large
  // gives the type's maximum, both with the fail bit set. "-1" does not fail; it becomes
  // 4294967296 - 1 = 4294967295.
  checkTextReads<uint32>("uint32", {
      {"abc", 7, 0, true, false},
      {"4294967295", 0, 4294967295u, false, true},
      {"4294967296", 0, 4294967295u, true, true},
      // A minus sign negates in the type's arithmetic, as the standard extraction does.
      {"-1", 0, 4294967295u, false, true},
  });
  checkTextReads<uint16>("uint16", {
      {"x", 7, 0, true, false},
      {"65536", 0, 65535, true, true},
      {"65535 ", 0, 65535, false, false},
  });
  checkTextReads<uint64>("uint64", {
      {"", 7, 0, true, true},
      {"18446744073709551615", 0, std::numeric_limits<uint64>::max(), false, true},
      {"18446744073709551616", 0, std::numeric_limits<uint64>::max(), true, true},
      {"99999999999999999999999", 0, std::numeric_limits<uint64>::max(), true, true},
  });
  // Too far below zero gives the minimum instead of the maximum, so the sign decides which limit
  // comes back.
  checkTextReads<int64>("int64", {
      {"z", 7, 0, true, false},
      {"9223372036854775807", 0, std::numeric_limits<int64>::max(), false, true},
      {"9223372036854775808", 0, std::numeric_limits<int64>::max(), true, true},
      {"-9223372036854775808", 0, std::numeric_limits<int64>::min(), false, true},
      {"-9223372036854775809", 0, std::numeric_limits<int64>::min(), true, true},
  });
  // int64 may be a different type of the same width, so long long has to resolve to a working
  // overload by itself.
  checkTextReads<long long>("long long", {
      {"-12", 0, -12, false, true},
      {"q", 4, 0, true, false},
  });
}

TEST(GenericTxtDeserializeTest, EightBitTypesTakeOneCharacter) {
  // One character is taken after any white space and is never parsed as a number. Nothing is read
  // past it, so eof stays false even when it was the last one.
  checkTextReads<uint8>("uint8", {
      {"A", 0, 65, false, false},
      {"  AB", 0, 65, false, false},
      {"\xE9", 0, 0xE9, false, false},
      {"", 9, 9, true, true},
      // White space does not survive: the reader skips it.
      {" ", 9, 9, true, true},
  });
  // "7" gives the character code of '7', not the number 7.
  checkTextReads<int8>("int8", {
      {"\xE9", 0, -23, false, false},
      {"7", 0, '7', false, false},
      {"\n", 1, 1, true, true},
  });
}

TEST(GenericTxtDeserializeTest, AStreamThatIsNotGoodThrowsWithoutReading) {
  std::istringstream is("42");
  // The reader only learns that the number is over by running into the end, so a successful read
  // can still leave eof set and the stream not good.
  EXPECT_EQ(genericTxtDeserialize(is, int32{0}), 42);
  // The number ended the input, so a second read finds the stream at its end.
  EXPECT_EQ(ioMessage([&] { genericTxtDeserialize(is, int32{0}); }), "Serializable:63");

  std::istringstream failed("5");
  failed.setstate(std::ios_base::failbit);
  EXPECT_EQ(ioMessage([&] { genericTxtDeserialize(failed, uint8{0}); }), "Serializable:63");
  // Once the flags are cleared the character is still there, which shows that the refused read
  // consumed nothing.
  failed.clear();
  EXPECT_EQ(genericTxtDeserialize(failed, uint8{0}), '5');

  std::istringstream bad("5");
  bad.setstate(std::ios_base::badbit);
  EXPECT_EQ(ioMessage([&] { genericTxtDeserialize(bad, int64{0}); }), "Serializable:63");
}

TEST(GenericTxtDeserializeTest, WithoutSkipwsLeadingSpaceIsNotSkipped) {
  std::istringstream is(" 5");
  is.unsetf(std::ios_base::skipws);
  // The space is not a digit, so the read fails at once and the starting 8 comes back.
  EXPECT_EQ(genericTxtDeserialize(is, int32{8}), 8);
  EXPECT_TRUE(is.fail());
}

TEST(GenericTxtDeserializeTest, RoundTripsThroughText) {
  std::stringstream ss;
  genericTxtSerialize(ss, int32{-12});
  // The space ends the first number; without it the digits of both would run together. It also
  // keeps the first read from reaching the end of the input, which would make the next read throw.
  ss << ' ';
  genericTxtSerialize(ss, uint64{18446744073709551615ull});
  ss << ' ';
  genericTxtSerialize(ss, uint8{'Q'});
  EXPECT_EQ(genericTxtDeserialize(ss, int32{0}), -12);
  EXPECT_EQ(genericTxtDeserialize(ss, uint64{0}), 18446744073709551615ull);
  EXPECT_EQ(genericTxtDeserialize(ss, uint8{0}), 'Q');
}

// A stream buffer that fails on every read.
struct ThrowingBuffer : std::streambuf {
  // Called when the buffer has no characters, which is the case from the start here. It throws an
  // int, so a caller can tell it from the library's own exceptions.
  int_type underflow() override { throw 42; }
};

TEST(GenericTxtDeserializeTest, AFailingStreamBufferMakesTheStreamBad) {
  ThrowingBuffer buffer;
  std::istream quiet(&buffer);
  // A standard stream catches what its buffer throws and sets badbit, so the caller gets the
  // starting 6 and no exception.
  EXPECT_EQ(genericTxtDeserialize(quiet, int32{6}), 6);
  EXPECT_TRUE(quiet.bad());

  std::istream loud(&buffer);
  // With badbit in the exception mask the stream sets the bit and then rethrows the original
  // exception, so the int arrives and not an ios_base::failure.
  loud.exceptions(std::ios_base::badbit);
  EXPECT_THROW(genericTxtDeserialize(loud, int32{6}), int);
  EXPECT_TRUE(loud.bad());
}

}  // namespace
}  // namespace vorel
