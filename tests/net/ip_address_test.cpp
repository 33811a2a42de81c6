/*
 * Checks that an IPv4 address keeps its text and its number in step across the text, binary and
 * numeric forms. Addresses are set from strings or streams and read back through stringRep, the
 * stream writers or the numeric getters. Equality goes by the number, while the text stays as it
 * was given.
 */
#include "net/ip_address.h"

#include <sstream>

#include <gtest/gtest.h>

#include "base/exception.h"

namespace vorel {
namespace {

// Returns the raw bytes as written to the stream, zero bytes included, so byte order can be
// compared directly.
std::string binaryOf(IpAddress const& ip) {
  std::ostringstream out;
  ip.outputForBinRepIs(out);
  return out.str();
}

TEST(IpAddressTest, DefaultIsAllZeros) {
  IpAddress ip;
  EXPECT_EQ(ip.stringRep(), "0.0.0.0");
  EXPECT_EQ(ip.numericRepNet(), 0u);
}

TEST(IpAddressTest, FromStringKeepsTheTextAndStoresNetworkOrder) {
  IpAddress ip;
  ip.fromString(String("10.1.2.3"));
  EXPECT_EQ(ip.stringRep(), "10.1.2.3");
  EXPECT_EQ(binaryOf(ip), std::string("\x0A\x01\x02\x03", 4));
  EXPECT_EQ(ip.numericRepHost(), 0x0A010203u);
}

// A leading zero makes a part octal, so 010 is 8 and both addresses are equal although their texts
// differ.
TEST(IpAddressTest, OctalTextIsKeptButComparesByNumber) {
  IpAddress ip;
  ip.fromString(String("010.0.0.1"));
  EXPECT_EQ(ip.stringRep(), "010.0.0.1");
  IpAddress eight;
  eight.fromString(String("8.0.0.1"));
  EXPECT_TRUE(ip == eight);
  EXPECT_FALSE(ip != eight);
}

TEST(IpAddressTest, RefusedTextsLeaveTheAddressAlone) {
  struct Case {
    char const* text;
    char const* message;
  };
  Case const cases[] = {
      {"255.255.255.255", "IpAddress:55"},
      {"", "IpAddress:55"},
      {"not an address", "IpAddress:55"},
      {"10.1.2", "IpAddress:64"},
  };
  for (Case const& c : cases) {
    IpAddress ip;
    // A valid address is set first, so the checks after the failure can show that neither text nor
    // number was touched.
    ip.fromString(String("192.168.7.9"));
    try {
      ip.fromString(String(c.text));
      ADD_FAILURE() << "accepted " << c.text;
    } catch (InvalidArgument const& e) {
      EXPECT_EQ(e.message(), c.message) << c.text;
    }
    EXPECT_EQ(ip.stringRep(), "192.168.7.9");
    EXPECT_EQ(binaryOf(ip), std::string("\xC0\xA8\x07\x09", 4));
  }
}

TEST(IpAddressTest, BinaryAndTextForms) {
  // The explicit length is needed: the third byte is zero and would otherwise end the string after
  // two bytes.
  std::istringstream in(std::string("\xC0\xA8\x00\x01", 4));
  IpAddress ip;
  ip.fromBinRep(in);
  EXPECT_EQ(ip.stringRep(), "192.168.0.1");
  std::ostringstream text;
  ip.outputForTxtRepIs(text);
  EXPECT_EQ(text.str(), "192.168.0.1");

  // Leading blanks are skipped and reading stops at the next blank, so "rest" is not taken as part
  // of the address.
  std::istringstream words("  10.0.0.7 rest");
  IpAddress fromText;
  fromText.fromTxtRep(words);
  EXPECT_EQ(fromText.stringRep(), "10.0.0.7");
  EXPECT_EQ(IpAddress(fromText.numericRepNet()).stringRep(), "10.0.0.7");
}

// Two bytes are too few for an address. fromBinRep does not throw here, so a caller has to test
// the stream before using the result.
TEST(IpAddressTest, ShortBinaryReadLeavesTheStreamFailed) {
  std::istringstream in(std::string("\x01\x02", 2));
  IpAddress ip;
  ip.fromBinRep(in);
  EXPECT_TRUE(in.fail());
}

}  // namespace
}  // namespace vorel
