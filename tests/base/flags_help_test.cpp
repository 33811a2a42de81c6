// The help text of the flag registry, in a process of its own so that the set of registered
// flags is exactly the one defined here and by the library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "base/flags.h"
#include "flag_manager_test_peer.h"

namespace vorel {
namespace helptest {

char const kFileA[] = "tests/help_a";
char const kFileB[] = "tests/help_b";

VOREL_DEFINE_FLAG(String, alpha, "hi", "Alpha text", kFileA)
VOREL_DEFINE_FLAG(uint64, mid, 5,
                  "abcde abcde abcde abcde abcde abcde abcde abcde abcde abcde abcde abcde abcde abcde "
                  "abcde abcde abcde abcde abcde abcde",
                  kFileA)
VOREL_DEFINE_FLAG_WITH_ALIASES(int32, zeta, 7, "Zeta number", kFileA, "z1, z0")
VOREL_DEFINE_FLAG_WITH_ALIASES(double, beta, 2.5, "Beta ratio", kFileB, "b")

}  // namespace helptest

namespace {

// The blocks after the library's own, for the flags above at their defaults. Within a file a
// flag with aliases is set off by an empty line, except as the first flag of its file.
std::string const kTestBlocks =
    "  Flags from file tests/help_a:\n"
    "    -alpha type: String default: \"hi\"\n"
    "        Alpha text\n"
    "    -mid type: uint64 default: 5\n"
    "        abcde abcde abcde abcde abcde abcde abcde abcde abcde abcde abcde abcde\n"
    "         abcde abcde abcde abcde abcde abcde abcde abcde\n"
    "\n"
    "    -z0\n"
    "    -z1\n"
    "    -zeta type: int32 default: 7\n"
    "        Zeta number\n"
    "  Flags from file tests/help_b:\n"
    "    -b\n"
    "    -beta type: double default: 2.5\n"
    "        Beta ratio\n";

std::string const kLibraryBlock =
    "  Flags from file base/flags:\n"
    "    -description type: String default: \"\"\n"
    "        Description of the program.\n"
    "    -help type: bool default: false\n"
    "        Show information about all config flags\n";

class FlagsHelpTest : public ::testing::Test {
 protected:
  void TearDown() override {
    _String_::FLAG_description = "";
    helptest::_String_::FLAG_alpha = "hi";
    helptest::_int32_::FLAG_zeta = 7;
  }
};

TEST_F(FlagsHelpTest, ListsFlagsByFileThenName) {
  EXPECT_EQ(FlagManagerTestPeer::showHelp(), kLibraryBlock + kTestBlocks);
}

TEST_F(FlagsHelpTest, ShowsTheDescriptionFirstAndCurrentValues) {
  _String_::FLAG_description = "A tool\tthat does things";
  helptest::_String_::FLAG_alpha = "changed";
  helptest::_int32_::FLAG_zeta = -3;
  std::string expected = "  Description:\n"
                         "        A tool that does things\n"
                         "\n" +
                         kLibraryBlock + kTestBlocks;
  // The description flag's own value is left out of its line.
  expected.replace(expected.find("\"hi\""), 4, "\"changed\"");
  expected.replace(expected.find("default: 7"), 10, "default: -3");
  EXPECT_EQ(FlagManagerTestPeer::showHelp(), expected);
}

TEST_F(FlagsHelpTest, HelpTrueInAnUpdatePrintsTheHelpAndExitsWithStatusZero) {
  EXPECT_EXIT(
      {
        std::cout.rdbuf(std::cerr.rdbuf());
        Ptr<ConfigFlags::FlagValues> values = ConfigFlags::FlagValues::newInstance();
        (*values)["help"] = Ptr<String>(new String("true"));
        (*values)["zeta"] = Ptr<String>(new String("99"));
        ConfigFlags::flagValuesUpdate(values);
        std::cerr << "update returned" << std::endl;
        std::exit(3);
      },
      ::testing::ExitedWithCode(0),
      "  Flags from file tests/help_b:\n    -b\n    -beta type: double default: 2\\.5\n        Beta ratio\n$");
}

}  // namespace
}  // namespace vorel
