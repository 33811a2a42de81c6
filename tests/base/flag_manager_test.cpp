#include "base/flag_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <typeinfo>
#include <vector>

#include "base/assert.h"
#include "base/exception.h"
#include "flag_manager_test_peer.h"

namespace vorel {
namespace {

using Peer = FlagManagerTestPeer;

// Runs fn and expects it to throw exactly E (not only a subclass) with the given message.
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

std::vector<std::string> aliasList(Ptr<Vector<String>> const& aliases) {
  std::vector<std::string> out;
  if (aliases) out.assign(aliases->begin(), aliases->end());
  return out;
}

// ---- alias text ----

TEST(FlagManagerAliasesTest, ParsesCommaSeparatedNamesIntoSortedList) {
  struct Case {
    char const* text;
    std::vector<std::string> aliases;
  };
  Case const cases[] = {
      {"a, b ,c", {"a", "b", "c"}},
      {",a,,b,", {"a", "b"}},
      {"zeta,alpha,_x1", {"_x1", "alpha", "zeta"}},
      {" \t single \r\n", {"single"}},
      {"B,a", {"B", "a"}},  // byte order: upper case first
      {"x , y", {"x", "y"}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.text);
    Ptr<Vector<String>> aliases = Peer::parseAliases(c.text);
    ASSERT_TRUE(aliases);
    EXPECT_EQ(aliasList(aliases), c.aliases);
  }
}

TEST(FlagManagerAliasesTest, TextWithoutAliasesGivesNull) {
  for (char const* text : {"", " ", ",", " , ,\t"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Peer::parseAliases(text));
  }
}

TEST(FlagManagerAliasesTest, RejectsWhitespaceInsideAndInvalidBytes) {
  expectThrows<InvalidInput>([] { Peer::parseAliases("a b"); }, "Aliases in a b contain whitespace");
  expectThrows<InvalidInput>([] { Peer::parseAliases("x, a b,c"); },
                             "Aliases in x, a b,c contain whitespace");
  expectThrows<InvalidInput>([] { Peer::parseAliases("a;b"); }, "Aliases a;bhave an invalid character ;");
  expectThrows<InvalidInput>([] { Peer::parseAliases("a-b"); }, "Aliases a-bhave an invalid character -");
  // Bytes from 0x80 up are not letters.
  expectThrows<InvalidInput>([] { Peer::parseAliases("\xC3\xA9"); },
                             "Aliases \xC3\xA9have an invalid character \xC3");
}

// ---- value text to variable ----

template <class T>
struct IntCase {
  char const* text;
  bool accepted;
  T value;
};

template <class T>
void checkIntegerCases(char const* type, std::vector<IntCase<T>> const& cases) {
  for (IntCase<T> const& c : cases) {
    SCOPED_TRACE(std::string(type) + " '" + c.text + "'");
    T const untouched = 42;
    T variable = untouched;
    EXPECT_EQ(Peer::stringToFlagValue(type, &variable, Ptr<String const>(new String(c.text))), c.accepted);
    EXPECT_EQ(variable, c.accepted ? c.value : untouched);
  }
}

TEST(FlagManagerValueTest, IntegersAcceptOnlyTheCanonicalDecimalFormInRange) {
  checkIntegerCases<int16>("int16", {{"32767", true, 32767},
                                     {"-32768", true, -32768},
                                     {"0", true, 0},
                                     {"-7", true, -7},
                                     {"32768", false, 0},
                                     {"-32769", false, 0},
                                     {"+5", false, 0},
                                     {"05", false, 0},
                                     {"-0", false, 0},
                                     {"1x", false, 0},
                                     {" 1", false, 0},
                                     {"1 ", false, 0},
                                     {"", false, 0},
                                     {"-", false, 0},
                                     {"0x10", false, 0},
                                     {"99999999999999999999999", false, 0}});
  checkIntegerCases<uint16>("uint16", {{"65535", true, 65535}, {"65536", false, 0}, {"-1", false, 0}});
  checkIntegerCases<int32>("int32", {{"2147483647", true, INT32_MAX},
                                     {"-2147483648", true, INT32_MIN},
                                     {"2147483648", false, 0},
                                     {"-2147483649", false, 0}});
  checkIntegerCases<uint32>("uint32",
                            {{"4294967295", true, UINT32_MAX}, {"4294967296", false, 0}, {"-1", false, 0}});
  checkIntegerCases<int64>("int64", {{"9223372036854775807", true, INT64_MAX},
                                     {"-9223372036854775808", true, INT64_MIN},
                                     {"9223372036854775808", false, 0},
                                     {"-9223372036854775809", false, 0}});
  checkIntegerCases<uint64>("uint64", {{"18446744073709551615", true, UINT64_MAX},
                                       {"18446744073709551616", false, 0},
                                       {"99999999999999999999999999", false, 0},
                                       {"-1", false, 0},
                                       {"007", false, 0}});
}

TEST(FlagManagerValueTest, DoubleAcceptsOneNumberWithNothingAfterIt) {
  struct Case {
    char const* text;
    bool accepted;
    double value;
  };
  Case const cases[] = {
      {"1.5", true, 1.5},
      {"-2", true, -2},
      {"+2.5", true, 2.5},
      {" \t3", true, 3},  // leading whitespace is skipped like a formatted scan does
      {"1e3", true, 1000},
      {"1E-2", true, 0.01},
      {".5", true, 0.5},
      {"5.", true, 5},
      {"007", true, 7},
      {"0x1p3", true, 8},
      {"-0X10", true, -16},
      {"0x.8", true, 0.5},
      {"inf", true, std::numeric_limits<double>::infinity()},
      {"-Infinity", true, -std::numeric_limits<double>::infinity()},
      {"3 ", false, 0},
      {"1e999", false, 0},  // outside the range of a double
      {"-1e999", false, 0},
      {"abc", false, 0},
      {"", false, 0},
      {"  ", false, 0},
      {".", false, 0},
      {"1e", false, 0},
      {"1,5", false, 0},
      {"+-1", false, 0},
      {"--1", false, 0},
      {"0x", false, 0},
      {"0xinf", false, 0},
      {"0x-1", false, 0},
      {"1.5x", false, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    double variable = 42;
    EXPECT_EQ(Peer::stringToFlagValue("double", &variable, Ptr<String const>(new String(c.text))), c.accepted);
    EXPECT_EQ(variable, c.accepted ? c.value : 42.0);
  }
  double variable = 0;
  EXPECT_TRUE(Peer::stringToFlagValue("double", &variable, Ptr<String const>(new String("nan"))));
  EXPECT_TRUE(std::isnan(variable));
}

TEST(FlagManagerValueTest, BoolAcceptsNoValueTrueOneFalseZero) {
  struct Case {
    char const* text;  // null: no value given
    bool accepted;
    bool value;
  };
  Case const cases[] = {
      {nullptr, true, true}, {"true", true, true},  {"1", true, true},    {"false", true, false},
      {"0", true, false},    {"yes", false, false}, {"TRUE", false, false}, {"", false, false},
      {"01", false, false},  {"true ", false, false},
  };
  for (bool const start : {false, true}) {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.text ? c.text : "(no value)");
      bool variable = start;
      Ptr<String const> value = c.text ? Ptr<String const>(new String(c.text)) : Ptr<String const>();
      EXPECT_EQ(Peer::stringToFlagValue("bool", &variable, value), c.accepted);
      EXPECT_EQ(variable, c.accepted ? c.value : start);
    }
  }
}

TEST(FlagManagerValueTest, StringTakesAnyTextAndNonBooleanTypesNeedAValue) {
  String variable("old");
  EXPECT_TRUE(Peer::stringToFlagValue("String", &variable, Ptr<String const>(new String(" a b=c "))));
  EXPECT_EQ(variable, " a b=c ");
  EXPECT_TRUE(Peer::stringToFlagValue("String", &variable, Ptr<String const>(new String(""))));
  EXPECT_EQ(variable, "");

  variable = "kept";
  EXPECT_FALSE(Peer::stringToFlagValue("String", &variable, Ptr<String const>()));
  EXPECT_EQ(variable, "kept");
  int32 number = 5;
  EXPECT_FALSE(Peer::stringToFlagValue("int32", &number, Ptr<String const>()));
  EXPECT_EQ(number, 5);
}

TEST(FlagManagerValueDeathTest, UnsupportedTypeOrNullVariableFailsAnAssertion) {
  int32 variable = 0;
  EXPECT_DEATH(
      {
        detail::testAssertionFailureHookIs(&detail::stderrAssertionFailureHook);
        Peer::stringToFlagValue("float", &variable, Ptr<String const>(new String("1")));
      },
      "Assertion failed: supportedTypes_\\.find\\(type\\) != supportedTypes_\\.end\\(\\) ");
  EXPECT_DEATH(
      {
        detail::testAssertionFailureHookIs(&detail::stderrAssertionFailureHook);
        Peer::stringToFlagValue("int32", nullptr, Ptr<String const>(new String("1")));
      },
      "Assertion failed: ref ");
  EXPECT_DEATH(
      {
        detail::testAssertionFailureHookIs(&detail::stderrAssertionFailureHook);
        Peer::flagValueToString("float", &variable);
      },
      "Assertion failed: supportedTypes_\\.find\\(type\\) != supportedTypes_\\.end\\(\\) ");
}

// ---- variable to text ----

TEST(FlagManagerValueTest, RendersEachTypeAsText) {
  bool const yes = true;
  bool const no = false;
  int16 const i16 = -32768;
  uint16 const u16 = 65535;
  int32 const i32 = INT32_MIN;
  uint32 const u32 = UINT32_MAX;
  int64 const i64 = INT64_MIN;
  uint64 const u64 = UINT64_MAX;
  String const text(" x \"y\" ");
  struct Case {
    char const* type;
    void const* ref;
    char const* expected;
  };
  Case const cases[] = {
      {"bool", &yes, "true"},
      {"bool", &no, "false"},
      {"int16", &i16, "-32768"},
      {"uint16", &u16, "65535"},
      {"int32", &i32, "-2147483648"},
      {"uint32", &u32, "4294967295"},
      {"int64", &i64, "-9223372036854775808"},
      {"uint64", &u64, "18446744073709551615"},
      {"String", &text, " x \"y\" "},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(Peer::flagValueToString(c.type, c.ref), c.expected);
  }
}

TEST(FlagManagerValueTest, RendersDoubleWithSixSignificantDigitsInGeneralNotation) {
  struct Case {
    double value;
    char const* expected;
  };
  Case const cases[] = {
      {1.5, "1.5"},           {0, "0"},
      {-2, "-2"},             {0.1, "0.1"},
      {100000, "100000"},     {1234567, "1.23457e+06"},
      {0.0001, "0.0001"},     {0.00001, "1e-05"},
      {3.14159265, "3.14159"}, {1e300, "1e+300"},
      {std::numeric_limits<double>::infinity(), "inf"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(Peer::flagValueToString("double", &c.value), c.expected);
  }
}

// ---- documentation text ----

std::string words(int count, std::string const& word) {
  std::string out;
  for (int i = 0; i < count; ++i) out += (i ? " " : "") + word;
  return out;
}

std::string indented(std::string const& text) { return std::string(8, ' ') + text + "\n"; }

TEST(FlagManagerDocStringTest, BreaksLinesBeforeTheWordThatDoesNotFit) {
  struct Case {
    char const* name;
    std::string doc;
    std::string expected;
  };
  Case const cases[] = {
      {"empty", "", ""},
      {"short", "Show information", indented("Show information")},
      {"whitespace becomes blanks", "a\tb\nc", indented("a b c")},
      {"only blanks", " ", indented(" ")},
      // 14 words fit with their blanks (78 bytes); the 15th is carried to the next line.
      {"four-letter words", words(20, "abcd"), indented(words(14, "abcd") + " ") + indented(words(6, "abcd"))},
      // The blank after the twelfth word makes 80 bytes: only the blank is removed, and the
      // next line starts with it.
      {"five-letter words", words(20, "abcde"),
       indented(words(12, "abcde")) + indented(" " + words(8, "abcde"))},
      // A punctuation byte at the limit is carried over alone.
      {"punctuation at the limit", std::string(71, 'x') + ",y",
       indented(std::string(71, 'x')) + indented(",y")},
      {"exactly 71 bytes", std::string(71, 'a'), indented(std::string(71, 'a'))},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Peer::printDocString(c.doc), c.expected);
  }
}

// A run of more than 71 letters and digits can never fit after the indent; it is cut at the
// line width instead of being carried to the next line forever.
TEST(FlagManagerDocStringTest, CutsARunTooLongForOneLineAtTheLineWidth) {
  std::string const run100 = std::string(50, 'a') + std::string(50, '7');
  struct Case {
    char const* name;
    std::string doc;
    std::string expected;
  };
  Case const cases[] = {
      {"72 letters", std::string(72, 'q'), indented(std::string(71, 'q')) + indented("q")},
      {"100 letters and digits", run100, indented(run100.substr(0, 71)) + indented(run100.substr(71))},
      {"after a word", "ab " + run100 + " end",
       indented("ab ") + indented(run100.substr(0, 71)) + indented(run100.substr(71) + " end")},
      {"after a carried blank", std::string(71, 'b') + " " + std::string(80, 'c'),
       indented(std::string(71, 'b')) + indented(" ") + indented(std::string(71, 'c')) +
           indented(std::string(9, 'c'))},
      {"several lines", std::string(200, 'z'),
       indented(std::string(71, 'z')) + indented(std::string(71, 'z')) + indented(std::string(58, 'z'))},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Peer::printDocString(c.doc), c.expected);
  }
}

// ---- registration ----

// Flag variables registered by the tests below; registrations are never removed, so they live
// as long as the process.
int32 gRegisteredInt = 11;
bool gRegisteredBool = false;
double gUnsupported = 0;
int32 gFirstOfClash = 1;
int32 gSecondOfClash = 2;
int32 gBadAliases = 3;

TEST(FlagManagerRegistrationTest, RegistersNameAndAliases) {
  FlagManager::manager()->registerFlag("int32", "regInt", "An int", "tests/reg", "ri, regI", &gRegisteredInt);
  Ptr<ConfigFlags::FlagInfo const> byName = ConfigFlags::flagLookup("regInt");
  Ptr<ConfigFlags::FlagInfo const> byAlias = ConfigFlags::flagLookup("ri");
  ASSERT_TRUE(byName);
  ASSERT_TRUE(byAlias);
  EXPECT_EQ(byAlias->name, "regInt");
  EXPECT_EQ(byAlias->type, "int32");
  EXPECT_EQ(byAlias->docstr, "An int");
  EXPECT_EQ(byAlias->file, "tests/reg");
  EXPECT_EQ(byAlias->flagvalue, "11");
  ASSERT_TRUE(byAlias->aliases);
  EXPECT_EQ(std::vector<std::string>(byAlias->aliases->begin(), byAlias->aliases->end()),
            (std::vector<std::string>{"regI", "ri"}));
  // Both descriptions share the flag's own alias list.
  EXPECT_EQ(byName->aliases.ptr(), byAlias->aliases.ptr());

  Ptr<Vector<String>> all = ConfigFlags::allFlags();
  EXPECT_EQ(std::count(all->begin(), all->end(), String("regInt")), 1);
  EXPECT_EQ(std::count(all->begin(), all->end(), String("ri")), 0);
}

TEST(FlagManagerRegistrationTest, RejectsAnUnsupportedType) {
  expectThrows<InvalidInput>(
      [] { FlagManager::manager()->registerFlag("float", "regFloat", "doc", "tests/reg", "", &gUnsupported); },
      "Flag regFloat defined in file tests/reg has unsupported type float");
  EXPECT_FALSE(ConfigFlags::flagLookup("regFloat"));
}

TEST(FlagManagerRegistrationTest, RejectsMalformedAliasTextAndLeavesTheFlagUnregistered) {
  expectThrows<InvalidInput>(
      [] { FlagManager::manager()->registerFlag("int32", "regBad", "doc", "tests/reg", "p q", &gBadAliases); },
      "Aliases in p q contain whitespace");
  EXPECT_FALSE(ConfigFlags::flagLookup("regBad"));
  EXPECT_FALSE(ConfigFlags::flagLookup("p"));
}

TEST(FlagManagerRegistrationTest, AnAliasInUseIsADuplicateAndEarlierEntriesStay) {
  FlagManager::manager()->registerFlag("int32", "clashA", "doc", "tests/a", "shared", &gFirstOfClash);
  expectThrows<Duplicate>(
      [] {
        FlagManager::manager()->registerFlag("int32", "clashB", "doc", "tests/b", "early, shared, zlate",
                                             &gSecondOfClash);
      },
      "Multiple definitions of flag shared found in files tests/a and tests/b");
  // The flag and the alias entered before the clash stay; the one after it was not entered.
  ASSERT_TRUE(ConfigFlags::flagLookup("clashB"));
  ASSERT_TRUE(ConfigFlags::flagLookup("early"));
  EXPECT_EQ(ConfigFlags::flagLookup("early")->name, "clashB");
  EXPECT_EQ(ConfigFlags::flagLookup("shared")->name, "clashA");
  EXPECT_FALSE(ConfigFlags::flagLookup("zlate"));

  // The same alias twice in one text fails the same way, naming the flag's own file twice.
  static int32 twice = 0;
  expectThrows<Duplicate>(
      [] { FlagManager::manager()->registerFlag("int32", "twiceFlag", "doc", "tests/c", "tw, tw", &twice); },
      "Multiple definitions of flag tw found in files tests/c and tests/c");
}

TEST(FlagManagerRegistrationDeathTest, ANameRegisteredTwiceFailsAnAssertion) {
  FlagManager::manager()->registerFlag("bool", "regTwice", "doc", "tests/reg", "regAlias", &gRegisteredBool);
  for (char const* name : {"regTwice", "regAlias"}) {
    SCOPED_TRACE(name);
    EXPECT_DEATH(
        {
          detail::testAssertionFailureHookIs(&detail::stderrAssertionFailureHook);
          FlagManager::manager()->registerFlag("bool", name, "doc", "tests/other", "", &gRegisteredBool);
        },
        "Assertion failed: flagMap_->find\\(name\\) == flagMap_->end\\(\\) ");
  }
}

}  // namespace
}  // namespace vorel
