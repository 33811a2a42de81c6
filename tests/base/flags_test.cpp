#include "base/flags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/exception.h"

namespace vorel {
namespace testflags {

char const kTestFile[] = "tests/flags";

VOREL_DEFINE_FLAG(int16, tShort, 1, "A short number", kTestFile)
VOREL_DEFINE_FLAG(uint32, tCount, 2, "A count", kTestFile)
VOREL_DEFINE_FLAG(String, tName, "unnamed", "A name", kTestFile)
VOREL_DEFINE_FLAG(double, tRatio, 0.5, "A ratio", kTestFile)
VOREL_DEFINE_FLAG_WITH_ALIASES(bool, tVerbose, false, "Talk more", kTestFile, "tverb, tv")
VOREL_DEFINE_FLAG_WITH_ALIASES(int64, tBig, 0, "A big number", kTestFile, "tb")

}  // namespace testflags

namespace {

using testflags::_bool_::FLAG_tVerbose;
using testflags::_double_::FLAG_tRatio;
using testflags::_int16_::FLAG_tShort;
using testflags::_int64_::FLAG_tBig;
using testflags::_String_::FLAG_tName;
using testflags::_uint32_::FLAG_tCount;

using FlagValues = ConfigFlags::FlagValues;
using Pairs = std::vector<std::pair<std::string, std::optional<std::string>>>;

template <class E>
void expectThrows(std::function<void()> const& fn, std::string const& message) {
  try {
    fn();
    ADD_FAILURE() << "nothing thrown, expected: " << message;
  } catch (E const& e) {
    EXPECT_EQ(typeid(e), typeid(E));
    EXPECT_EQ(std::string(e.message()), message);
  }
}

Ptr<FlagValues const> valuesOf(Pairs const& pairs) {
  Ptr<FlagValues> values = FlagValues::newInstance();
  for (auto const& [name, value] : pairs) {
    (*values)[String(name)] = value ? Ptr<String>(new String(*value)) : Ptr<String>();
  }
  return values;
}

// The map as sorted (name, value) pairs, for comparison.
Pairs pairsOf(Ptr<FlagValues const> const& values) {
  Pairs out;
  for (auto const& entry : *values) {
    out.emplace_back(entry.first, entry.second ? std::optional<std::string>(*entry.second) : std::nullopt);
  }
  std::sort(out.begin(), out.end());
  return out;
}

Ptr<FlagValues const> parse(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return ConfigFlags::commandLineFlagValues(static_cast<int>(args.size()), argv.data());
}

// ---- command line ----

TEST(ConfigFlagsCommandLineTest, SplitsArgumentsIntoNamesAndValues) {
  struct Case {
    char const* name;
    std::vector<std::string> args;
    Pairs expected;
  };
  Case const cases[] = {
      {"program name only", {"prog"}, {}},
      {"mixed forms",
       {"prog", "--a=1", "--b", "-c", "5", "-d", "-7", "-e", "-.5", "-f", "-g"},
       {{"a", "1"}, {"b", std::nullopt}, {"c", "5"}, {"d", "-7"}, {"e", "-.5"}, {"f", std::nullopt},
        {"g", std::nullopt}}},
      {"empty value after equals", {"prog", "--a="}, {{"a", ""}}},
      {"later equals signs belong to the value", {"prog", "--a=b=c"}, {{"a", "b=c"}}},
      {"one dash keeps the equals sign in the name", {"prog", "-a=1"}, {{"a=1", std::nullopt}}},
      {"one dash takes an empty next argument", {"prog", "-a", ""}, {{"a", ""}}},
      {"one dash takes a value with equals sign", {"prog", "-a", "x=y"}, {{"a", "x=y"}}},
      {"a dash followed by a letter is the next flag", {"prog", "-a", "-b", "--c"},
       {{"a", std::nullopt}, {"b", std::nullopt}, {"c", std::nullopt}}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Ptr<FlagValues const> values = parse(c.args);
    ASSERT_TRUE(values);
    Pairs expected = c.expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(pairsOf(values), expected);
  }
}

TEST(ConfigFlagsCommandLineTest, NoArgumentsGiveAnEmptyMap) {
  char* none[] = {nullptr};
  Ptr<FlagValues const> values = ConfigFlags::commandLineFlagValues(0, none);
  ASSERT_TRUE(values);
  EXPECT_TRUE(values->empty());
}

TEST(ConfigFlagsCommandLineTest, RejectsMalformedArguments) {
  for (char const* bad : {"x", "-", "--", "--=1", "", "a=1"}) {
    SCOPED_TRACE(bad);
    expectThrows<InvalidInput>([bad] { parse({"prog", "--ok", bad}); },
                               std::string("Invalid command line input ") + bad);
  }
  // A lone dash after a flag is not taken as its value.
  expectThrows<InvalidInput>([] { parse({"prog", "-a", "-"}); }, "Invalid command line input -");
}

TEST(ConfigFlagsCommandLineTest, RejectsANameGivenTwice) {
  expectThrows<Duplicate>([] { parse({"prog", "--a=1", "-a", "2"}); }, "Flag a specified multiple times");
  expectThrows<Duplicate>([] { parse({"prog", "-b", "--b"}); }, "Flag b specified multiple times");
  // Names are taken as spelled: a name and an alias of one flag both pass here.
  EXPECT_EQ(parse({"prog", "--tVerbose", "--tv"})->size(), 2u);
}

// ---- update ----

class ConfigFlagsUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    FLAG_tShort = 1;
    FLAG_tCount = 2;
    FLAG_tName = "unnamed";
    FLAG_tRatio = 0.5;
    FLAG_tVerbose = false;
    FLAG_tBig = 0;
    _bool_::FLAG_help = false;
    _String_::FLAG_description = "";
  }
};

TEST_F(ConfigFlagsUpdateTest, AppliesValuesByNameAndAlias) {
  ConfigFlags::flagValuesUpdate(valuesOf({{"tShort", "-5"},
                                          {"tCount", "4294967295"},
                                          {"tName", "hello world"},
                                          {"tRatio", "2.25"},
                                          {"tv", std::nullopt},
                                          {"tb", "-9223372036854775808"}}));
  EXPECT_EQ(FLAG_tShort, -5);
  EXPECT_EQ(FLAG_tCount, 4294967295u);
  EXPECT_EQ(FLAG_tName, "hello world");
  EXPECT_EQ(FLAG_tRatio, 2.25);
  EXPECT_TRUE(FLAG_tVerbose);
  EXPECT_EQ(FLAG_tBig, INT64_MIN);
}

TEST_F(ConfigFlagsUpdateTest, NullOrEmptyValuesChangeNothing) {
  ConfigFlags::flagValuesUpdate(Ptr<FlagValues const>());
  ConfigFlags::flagValuesUpdate(valuesOf({}));
  EXPECT_EQ(FLAG_tShort, 1);
  EXPECT_EQ(FLAG_tName, "unnamed");
}

TEST_F(ConfigFlagsUpdateTest, ReportsBadPairsWithTheSpellingGiven) {
  struct Case {
    char const* name;
    std::optional<std::string> value;
    char const* message;
  };
  Case const notPresent[] = {{"nope", "1", "Input flag nope not defined"},
                             {"TSHORT", "1", "Input flag TSHORT not defined"}};
  for (Case const& c : notPresent) {
    SCOPED_TRACE(c.message);
    expectThrows<NotPresent>([&c] { ConfigFlags::flagValuesUpdate(valuesOf({{c.name, c.value}})); }, c.message);
  }
  Case const noValue[] = {{"tShort", std::nullopt, "No value specified for non-boolean flag tShort"},
                          {"tName", std::nullopt, "No value specified for non-boolean flag tName"},
                          {"tb", std::nullopt, "No value specified for non-boolean flag tb"}};
  for (Case const& c : noValue) {
    SCOPED_TRACE(c.message);
    expectThrows<InvalidInput>([&c] { ConfigFlags::flagValuesUpdate(valuesOf({{c.name, c.value}})); }, c.message);
  }
  Case const badValue[] = {
      {"tShort", "32768", "Invalid value 32768 specified for int16 flag tShort"},
      {"tShort", "+5", "Invalid value +5 specified for int16 flag tShort"},
      {"tShort", "05", "Invalid value 05 specified for int16 flag tShort"},
      {"tShort", "-0", "Invalid value -0 specified for int16 flag tShort"},
      {"tShort", "1x", "Invalid value 1x specified for int16 flag tShort"},
      {"tShort", " 1", "Invalid value  1 specified for int16 flag tShort"},
      {"tShort", "1 ", "Invalid value 1  specified for int16 flag tShort"},
      {"tShort", "", "Invalid value  specified for int16 flag tShort"},
      {"tCount", "-1", "Invalid value -1 specified for uint32 flag tCount"},
      {"tRatio", "half", "Invalid value half specified for double flag tRatio"},
      {"tv", "yes", "Invalid value yes specified for bool flag tv"},
      {"tVerbose", "TRUE", "Invalid value TRUE specified for bool flag tVerbose"},
      {"help", "maybe", "Invalid value maybe specified for bool flag help"},
  };
  for (Case const& c : badValue) {
    SCOPED_TRACE(c.message);
    expectThrows<InvalidArgument>([&c] { ConfigFlags::flagValuesUpdate(valuesOf({{c.name, c.value}})); },
                                  c.message);
  }
  EXPECT_EQ(FLAG_tShort, 1);
  EXPECT_EQ(FLAG_tCount, 2u);
  EXPECT_EQ(FLAG_tRatio, 0.5);
  EXPECT_FALSE(FLAG_tVerbose);
}

TEST_F(ConfigFlagsUpdateTest, OneFlagUnderTwoSpellingsIsADuplicateNamingTheSecond) {
  Ptr<FlagValues const> values = valuesOf({{"tVerbose", "true"}, {"tv", "false"}});
  // The pairs are applied in the map's order; the second of the two is the one reported, and
  // its value has been applied.
  String const second = std::next(values->begin())->first;
  expectThrows<Duplicate>([&values] { ConfigFlags::flagValuesUpdate(values); },
                          "Flag " + second + " was previously specified as another alias");
  EXPECT_EQ(FLAG_tVerbose, second != "tv");
}

TEST_F(ConfigFlagsUpdateTest, ValuesAppliedBeforeAnErrorKeepTheirNewValues) {
  Ptr<FlagValues const> values = valuesOf({{"tShort", "3"}, {"tCount", "9"}, {"nope", "1"}});
  std::vector<String> before;
  for (auto const& entry : *values) {
    if (entry.first == "nope") break;
    before.push_back(entry.first);
  }
  expectThrows<NotPresent>([&values] { ConfigFlags::flagValuesUpdate(values); }, "Input flag nope not defined");
  bool const shortApplied = std::find(before.begin(), before.end(), String("tShort")) != before.end();
  bool const countApplied = std::find(before.begin(), before.end(), String("tCount")) != before.end();
  EXPECT_EQ(FLAG_tShort, shortApplied ? 3 : 1);
  EXPECT_EQ(FLAG_tCount, countApplied ? 9u : 2u);
}

TEST_F(ConfigFlagsUpdateTest, HelpFalseAppliesTheOtherPairs) {
  ConfigFlags::flagValuesUpdate(valuesOf({{"help", "false"}, {"tShort", "4"}, {"description", "A tool"}}));
  EXPECT_FALSE(_bool_::FLAG_help);
  EXPECT_EQ(FLAG_tShort, 4);
  EXPECT_EQ(_String_::FLAG_description, "A tool");
}

TEST_F(ConfigFlagsUpdateTest, HelpTrueEndsTheProcessWithStatusZero) {
  EXPECT_EXIT(
      {
        std::cout.rdbuf(std::cerr.rdbuf());
        ConfigFlags::flagValuesUpdate(valuesOf({{"help", std::nullopt}, {"tShort", "4"}}));
        std::cerr << "update returned" << std::endl;
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "Flags from file base/flags:");
}

// ---- lookup and listing ----

TEST_F(ConfigFlagsUpdateTest, LookupDescribesTheBuiltInFlags) {
  struct Case {
    char const* name;
    char const* type;
    char const* docstr;
    char const* value;
  };
  Case const cases[] = {
      {"help", "bool", "Show information about all config flags", "false"},
      {"description", "String", "Description of the program.", ""},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Ptr<ConfigFlags::FlagInfo const> info = ConfigFlags::flagLookup(c.name);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, c.name);
    EXPECT_EQ(info->type, c.type);
    EXPECT_EQ(info->docstr, c.docstr);
    EXPECT_EQ(info->file, "base/flags");
    EXPECT_FALSE(info->aliases);
    EXPECT_EQ(info->flagvalue, c.value);
  }
  EXPECT_FALSE(_bool_::FLAG_help);
  EXPECT_TRUE(_String_::FLAG_description.empty());
}

TEST_F(ConfigFlagsUpdateTest, LookupByAliasGivesTheFlagWithItsCurrentValue) {
  FLAG_tVerbose = true;
  FLAG_tRatio = 1234567;
  Ptr<ConfigFlags::FlagInfo const> info = ConfigFlags::flagLookup("tv");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->name, "tVerbose");
  EXPECT_EQ(info->type, "bool");
  EXPECT_EQ(info->docstr, "Talk more");
  EXPECT_EQ(info->file, "tests/flags");
  EXPECT_EQ(info->flagvalue, "true");
  ASSERT_TRUE(info->aliases);
  EXPECT_EQ(std::vector<std::string>(info->aliases->begin(), info->aliases->end()),
            (std::vector<std::string>{"tv", "tverb"}));
  EXPECT_EQ(ConfigFlags::flagLookup("tRatio")->flagvalue, "1.23457e+06");
  EXPECT_EQ(ConfigFlags::flagLookup("tName")->flagvalue, "unnamed");
  EXPECT_FALSE(ConfigFlags::flagLookup("nope"));
  EXPECT_FALSE(ConfigFlags::flagLookup(""));
}

TEST(ConfigFlagsListTest, ListsEveryFlagOnceWithoutAliases) {
  Ptr<Vector<String>> all = ConfigFlags::allFlags();
  ASSERT_TRUE(all);
  std::vector<std::string> names(all->begin(), all->end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"description", "help", "tBig", "tCount", "tName", "tRatio", "tShort",
                                             "tVerbose"}));
}

}  // namespace
}  // namespace vorel
