/*
 * Checks printf-like formatting and the texts for system error codes. The rows of the table are
 * formatted while the parameter list is built, so the parameterised body only compares two
 * finished strings. The tests after it go one level down, to the argument list that vformat reads
 * from and to the replacement of a single tag.
 */
#include "wallet/fmt_msg.h"

#include <gtest/gtest.h>
#include <utf8cpp/utf8.h>

#include <cerrno>
#include <string>

namespace {

using namespace Corvanta_CvWallet::PrivateStuff;

struct FormatCase {
  std::string name;
  std::string result;
  std::string expected;
};

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, Formats) {
  EXPECT_EQ(GetParam().result, GetParam().expected);
}

std::string fmt(const char* format) {
  return FmtMsg_t(format).str();
}

// An unknown conversion is copied as it stands and takes no argument, so in "%q%d" the 7 goes to
// %d and the result is "%q7". Text given to %d is inserted as text, while %u turns -1 into the
// 32-bit value 4294967295. Row names become part of the test names, so they must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatTest,
    ::testing::Values(
        FormatCase{"FinalPercentStays", fmt("100%"), "100%"},
        FormatCase{"DoublePercent", fmt("%%"), "%"},
        FormatCase{"UnknownConversionStays", FmtMsg_t("%q%d", 7).str(), "%q7"},
        FormatCase{"LowerHexIsNoConversion", FmtMsg_t("%x %d", 3).str(), "%x 3"},
        FormatCase{"LongUnsignedIsNoConversion", FmtMsg_t("%lu %s", "a").str(), "%lu a"},
        FormatCase{"LAtTheEnd", FmtMsg_t("%l").str(), "%l"},
        FormatCase{"LongNegative", FmtMsg_t("%ld", -5).str(), "-5"},
        FormatCase{"LongOfALongValue", FmtMsg_t("%ld", -5L).str(), "-5"},
        FormatCase{"Hex", FmtMsg_t("%X", 255u).str(), "FF"},
        FormatCase{"HexZero", FmtMsg_t("%X", 0u).str(), "0"},
        FormatCase{"UnsignedMaximum", FmtMsg_t("%u", 4294967295u).str(), "4294967295"},
        FormatCase{"UnsignedOfMinusOne", FmtMsg_t("%u", -1).str(), "4294967295"},
        FormatCase{"DecimalZero", FmtMsg_t("%d", 0).str(), "0"},
        FormatCase{"DecimalMinimum", FmtMsg_t("%d", -2147483647 - 1).str(), "-2147483648"},
        FormatCase{"InsertedTextIsNotScanned", FmtMsg_t("%s and %d", "%d", 4).str(), "%d and 4"},
        FormatCase{"StdString", FmtMsg_t("[%s]", std::string("x y")).str(), "[x y]"},
        FormatCase{"NullTextIsEmpty", FmtMsg_t("[%s]", static_cast<const char*>(nullptr)).str(),
                   "[]"},
        FormatCase{"MissingArgumentIsEmpty", FmtMsg_t("a%sb%d").str(), "ab"},
        FormatCase{"NumberForText", FmtMsg_t("%s", 42).str(), "42"},
        FormatCase{"TextForNumber", FmtMsg_t("%d", "many").str(), "many"},
        FormatCase{"NonAsciiAroundConversions",
                   FmtMsg_t("\xc3\xa9t\xc3\xa9 %s \xf0\x9f\x94\x91", "\xe2\x82\xac").str(),
                   "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91"},
        FormatCase{"NullFormat", FmtMsg_t(nullptr).str(), ""}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

TEST(FmtMsgTest, InvalidUtf8RaisesTheUtf8LibrarysError) {
  // The constructor itself throws, before any call of str(). The byte 0xff cannot occur in UTF-8,
  // and in the argument below 0xc3 lacks its second byte.
  EXPECT_THROW(FmtMsg_t("bad \xff"), utf8::exception);
  EXPECT_THROW(FmtMsg_t("%s", "bad \xc3"), utf8::exception);
}

TEST(FmtMsgTest, ArgumentsAreConsumedInOrder) {
  const FmtArg_t args[] = {FmtArg_t("a"), FmtArg_t(2), FmtArg_t(3u)};
  FmtArgList_t list(args, 3);
  // The list keeps its position between calls: "%s%d" takes "a" and 2, "%X" takes the 3, and the
  // last "%d" finds nothing left and gives an empty text.
  EXPECT_EQ(vformat("%s%d", list), "a2");
  EXPECT_EQ(vformat("%X", list), "3");
  EXPECT_EQ(vformat("%d", list), "");
  EXPECT_EQ(vformat_with_args("%s-%s", "x", "y"), "x-y");
}

TEST(FmtMsgTest, ReplacementOfAnUnknownTagIsEmpty) {
  FmtArgList_t none(nullptr, 0);
  EXPECT_EQ(ReplacementGenerator_t::makeReplacement(kPercent, none), "%");
  EXPECT_EQ(ReplacementGenerator_t::makeReplacement(static_cast<eFormatTag>(9), none), "");
}

TEST(SystemMessageTest, ErrorTextsComeWithoutTrailingLineBreak) {
  EXPECT_EQ(getMessageForErrorCode(ENOENT), "No such file or directory");
  // Set directly before the call, because other library calls may change errno.
  errno = EACCES;
  EXPECT_EQ(getMessageForLastError(), "Permission denied");
  EXPECT_EQ(getMessageForErrorCode(999999), "Unknown error 999999");
}

TEST(SystemMessageTest, TheOutOfMemoryTokenIsOneAddress) {
  EXPECT_EQ(&getOutOfMemoryRef<int>(), &getOutOfMemoryRef<int>());
}

}  // namespace
