#include "base/assert.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <locale>
#include <new>
#include <sstream>
#include <string>
#include <vector>

// Counts the allocations made on the current thread, to show that a passing assertion allocates
// nothing. Every form of the global operators is replaced so that they stay paired.
namespace {
thread_local long tAllocations = 0;

void* countedAlloc(std::size_t n) {
  ++tAllocations;
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void* countedAlignedAlloc(std::size_t n, std::align_val_t al) {
  ++tAllocations;
  std::size_t const a = static_cast<std::size_t>(al);
  void* p = std::aligned_alloc(a, (n + a - 1) / a * a);
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t n) { return countedAlloc(n); }
void* operator new[](std::size_t n) { return countedAlloc(n); }
void* operator new(std::size_t n, std::nothrow_t const&) noexcept {
  try {
    return countedAlloc(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, std::nothrow_t const&) noexcept {
  try {
    return countedAlloc(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t n, std::align_val_t al) { return countedAlignedAlloc(n, al); }
void* operator new[](std::size_t n, std::align_val_t al) { return countedAlignedAlloc(n, al); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::nothrow_t const&) noexcept { std::free(p); }
void operator delete[](void* p, std::nothrow_t const&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace vorel {
namespace {

// What a failing assertion handed to the hook.
struct Failure {
  std::string message;
  std::string function;
  std::string file;
  int line;
  std::string detail;
};

// A test hook that records the failure and throws it, so that one process can check many
// failures. The library's own hook never returns.
void throwingHook(String const& expr, char const* function, char const* file, int line, String const& extraMsg) {
  throw Failure{expr, function, file, line, extraMsg};
}

class AssertTest : public ::testing::Test {
 protected:
  void SetUp() override { detail::testAssertionFailureHookIs(&throwingHook); }
  void TearDown() override { detail::testAssertionFailureHookIs(nullptr); }

  static Failure failureOf(std::function<void()> const& body) {
    try {
      body();
    } catch (Failure const& f) {
      return f;
    }
    ADD_FAILURE() << "the assertion passed";
    return Failure{};
  }
};

enum class Color { Red = 1, Green = 2 };
enum Small : unsigned char { SmallA = 65 };

int gCalls = 0;
int countedValue(int v) {
  ++gCalls;
  return v;
}

void checkPositive(int x) { VOREL_ASSERT(x > 0); }

TEST_F(AssertTest, FailureTextsOfEveryForm) {
  struct Case {
    char const* name;
    std::function<void()> body;
    char const* message;
  };
  int a = 3, b = 4, big = 9, small = 2;
  String left("abc"), right("abd");
  std::vector<Case> const cases = {
      {"plain", [&] { VOREL_ASSERT(a > b); }, "a > b"},
      {"EQ", [&] { VOREL_ASSERT_EQ(a, b); }, "a == b (3 vs 4)"},
      {"LT", [&] { VOREL_ASSERT_LT(big, small); }, "big < small (9 vs 2)"},
      {"LE", [&] { VOREL_ASSERT_LE(big, small); }, "big <= small (9 vs 2)"},
      {"GT", [&] { VOREL_ASSERT_GT(small, big); }, "small > big (2 vs 9)"},
      {"GE", [&] { VOREL_ASSERT_GE(small, big); }, "small >= big (2 vs 9)"},
      {"expressions as written", [&] { VOREL_ASSERT_EQ(a + 1, b * 2); }, "a + 1 == b * 2 (4 vs 8)"},
      {"negative", [&] { VOREL_ASSERT_EQ(-a, a); }, "-a == a (-3 vs 3)"},
      {"strings", [&] { VOREL_ASSERT_EQ(left, right); }, "left == right (abc vs abd)"},
      {"enumeration", [&] { VOREL_ASSERT_EQ(Color::Red, Color::Green); }, "Color::Red == Color::Green (1 vs 2)"},
      {"byte enumeration", [&] { VOREL_ASSERT_EQ(SmallA, Small(66)); }, "SmallA == Small(66) (65 vs 66)"},
      {"mixed signedness as written", [&] { VOREL_ASSERT_LT(size_t{5}, 2); }, "size_t{5} < 2 (5 vs 2)"},
      {"null text", [&] { VOREL_ASSERT_EQ(static_cast<char const*>(nullptr), "x"); },
       "static_cast<char const*>(nullptr) == \"x\" ((null) vs x)"},
      {"unreachable", [&] { VOREL_NOT_REACHED(); }, "NOT_REACHED"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Failure f = failureOf(c.body);
    EXPECT_EQ(f.message, c.message);
    EXPECT_EQ(f.detail, "");
  }
}

TEST_F(AssertTest, HandlesAreWrittenAsAddresses) {
  Ptr<String> held = new String("x");
  Ptr<String> empty;
  Failure f = failureOf([&] { VOREL_ASSERT_EQ(held, empty); });
  std::ostringstream address;
  address << static_cast<void const*>(held.ptr());
  EXPECT_EQ(f.message, "held == empty (" + address.str() + " vs 0)");
}

TEST_F(AssertTest, DetailGoesToTheFifthArgument) {
  int code = 32;
  Failure f = failureOf([&] { VOREL_ASSERT_EQ(code, 0) << "system error " << code << ' ' << String("EPIPE"); });
  EXPECT_EQ(f.message, "code == 0 (32 vs 0)");
  EXPECT_EQ(f.detail, "system error 32 EPIPE");

  Failure g = failureOf([&] { VOREL_NOT_REACHED() << "state " << 5; });
  EXPECT_EQ(g.message, "NOT_REACHED");
  EXPECT_EQ(g.detail, "state 5");
}

TEST_F(AssertTest, FunctionFileAndLine) {
  int const line = __LINE__;
  Failure f = failureOf([] { checkPositive(-1); });
  EXPECT_EQ(f.message, "x > 0");
  EXPECT_EQ(f.function, "checkPositive");
  EXPECT_NE(f.file.find("tests/base/assert_test.cpp"), std::string::npos) << f.file;
  // checkPositive is defined above this test.
  EXPECT_GT(f.line, 0);
  EXPECT_LT(f.line, line);
}

TEST_F(AssertTest, ExplicitLocation) {
  int tag = 2;
  bool typed = false;
  Failure f = failureOf([&] {
    VOREL_ASSERT_AT(typed, "rpcTyped", "handleRequest", "build/src/common/tovo/cpp/Clients.pm", 3669 + 7 * (tag - 1));
  });
  EXPECT_EQ(f.message, "rpcTyped");
  EXPECT_EQ(f.function, "handleRequest");
  EXPECT_EQ(f.file, "build/src/common/tovo/cpp/Clients.pm");
  EXPECT_EQ(f.line, 3676);
  typed = true;
  VOREL_ASSERT_AT(typed, "rpcTyped", "handleRequest", "x", 1);
}

TEST_F(AssertTest, OperandsAreEvaluatedOnce) {
  gCalls = 0;
  VOREL_ASSERT_EQ(countedValue(1), countedValue(1));
  EXPECT_EQ(gCalls, 2);
  gCalls = 0;
  Failure f = failureOf([] { VOREL_ASSERT_LT(countedValue(5), countedValue(1)); });
  EXPECT_EQ(gCalls, 2);
  EXPECT_EQ(f.message, "countedValue(5) < countedValue(1) (5 vs 1)");
  gCalls = 0;
  VOREL_ASSERT(countedValue(1) == 1);
  EXPECT_EQ(gCalls, 1);
}

TEST_F(AssertTest, PassingAssertionEvaluatesNoDetailAndAllocatesNothing) {
  gCalls = 0;
  int x = 3;
  String big(std::string(100, 'z'));
  long const before = tAllocations;
  VOREL_ASSERT(x == 3) << countedValue(1) << big;
  VOREL_ASSERT_EQ(x, 3) << countedValue(2);
  VOREL_ASSERT_LT(x, 4) << countedValue(3);
  VOREL_ASSERT_LE(x, 3) << countedValue(4);
  VOREL_ASSERT_GT(x, 2) << countedValue(5);
  VOREL_ASSERT_GE(x, 3) << countedValue(6);
  VOREL_ASSERT_EQ(big, big) << countedValue(7);
  long const after = tAllocations;
  EXPECT_EQ(after, before);
  EXPECT_EQ(gCalls, 0);
  // The counter itself works: a failing assertion does allocate its record.
  failureOf([] { VOREL_ASSERT(false); });
  EXPECT_GT(tAllocations, after);
}

TEST_F(AssertTest, DetailOfAFailureIsEvaluated) {
  gCalls = 0;
  Failure f = failureOf([] { VOREL_ASSERT(false) << countedValue(7); });
  EXPECT_EQ(gCalls, 1);
  EXPECT_EQ(f.detail, "7");
}

// An assertion is one statement: it nests in an unbraced if/else.
TEST_F(AssertTest, IsOneStatement) {
  int x = 1;
  if (x == 1)
    VOREL_ASSERT_EQ(x, 1) << "never";
  else
    VOREL_ASSERT_EQ(x, 2);
  // Under an unbraced if without an else, and with the caller's else after it: the else belongs
  // to the caller's if (compiled with every warning an error).
  for (int y : {1, 2}) {
    bool elseTaken = false;
    if (y == 1)
      VOREL_ASSERT(y == 1);
    else
      elseTaken = true;
    EXPECT_EQ(elseTaken, y != 1);
    elseTaken = false;
    if (y == 1)
      VOREL_ASSERT_EQ(y, 1) << "never";
    else
      elseTaken = true;
    EXPECT_EQ(elseTaken, y != 1);
    if (y == 2) VOREL_ASSERT_GE(y, 2);
    if (y == 2) VOREL_ASSERT(y > 1);
  }
}

// Numbers are written without the process locale, even when the host installs one that groups
// digits.
struct GroupingPunct : std::numpunct<char> {
  char do_thousands_sep() const override { return ','; }
  std::string do_grouping() const override { return "\3"; }
};

TEST_F(AssertTest, ValuesIgnoreTheGlobalLocale) {
  std::locale previous = std::locale::global(std::locale(std::locale::classic(), new GroupingPunct));
  int big = 1234567;
  Failure f = failureOf([&] { VOREL_ASSERT_EQ(big, 1) << big; });
  std::locale::global(previous);
  EXPECT_EQ(f.message, "big == 1 (1234567 vs 1)");
  EXPECT_EQ(f.detail, "1234567");
}

// An exception that leaves the detail statement frees the record on its way out.
TEST_F(AssertTest, ExceptionInDetailReleasesTheRecord) {
  auto throwing = []() -> int { throw 5; };
  try {
    VOREL_ASSERT(false) << throwing();
    FAIL() << "unreachable";
  } catch (int v) {
    EXPECT_EQ(v, 5);
  }
}

// Death tests: the real hook ends the process.
using AssertDeathTest = AssertTest;

TEST_F(AssertDeathTest, DefaultHookAbortsSilently) {
  EXPECT_DEATH(
      {
        detail::testAssertionFailureHookIs(nullptr);
        int a = 3;
        int b = 4;
        VOREL_ASSERT_EQ(a, b) << "detail";
      },
      "^$");
}

TEST_F(AssertDeathTest, StderrHookShowsTheFormattedText) {
  EXPECT_DEATH(
      {
        detail::testAssertionFailureHookIs(&detail::stderrAssertionFailureHook);
        int a = 3;
        int b = 4;
        VOREL_ASSERT_EQ(a, b) << "more";
      },
      "Assertion failed: a == b \\(3 vs 4\\) \\[more\\] in TestBody at .*assert_test.cpp:[0-9]+");
  EXPECT_DEATH(
      {
        detail::testAssertionFailureHookIs(&detail::stderrAssertionFailureHook);
        VOREL_NOT_REACHED();
      },
      "Assertion failed: NOT_REACHED \\[\\] in TestBody");
}

int gHookCalls = 0;
void returningHook(String const&, char const*, char const*, int, String const&) { ++gHookCalls; }

TEST_F(AssertDeathTest, AHookThatReturnsDoesNotLetTheProgramContinue) {
  EXPECT_DEATH(
      {
        detail::AssertionDumper dumper(false, "cond", "f", "file.cpp", 1, &returningHook);
        dumper.done();
        std::fputs("continued\n", stderr);
        std::exit(0);
      },
      "^$");
}

TEST_F(AssertTest, DumperOfAHoldingCondition) {
  detail::AssertionDumper ok(true, "cond", "f", "file.cpp", 1, &returningHook);
  EXPECT_FALSE(ok.hasFailure());
  ok.done();
  detail::AssertionDumperEQ eq(2, 2, "2 == 2", "f", "file.cpp", 1, &returningHook);
  EXPECT_FALSE(eq.hasFailure());
  detail::AssertionDumperGE ge(1, 2, "1 >= 2", "f", "file.cpp", 1, &returningHook);
  EXPECT_TRUE(ge.hasFailure());
  EXPECT_EQ(gHookCalls, 0);  // done() was not called
}

}  // namespace
}  // namespace vorel
