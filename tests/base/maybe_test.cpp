#include "base/maybe.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "base/exception.h"
#include "base/function.h"
#include "base/ptr.h"
#include "base/string.h"

namespace vorel {
namespace {

// Runs f, which must throw LogicException, and gives its message.
template <class F>
String logicMessage(F f) {
  try {
    f();
  } catch (LogicException const& e) {
    return e.message();
  }
  ADD_FAILURE() << "no LogicException";
  return String();
}

TEST(MaybeTest, EmptyThenPresentThenEmptyAgain) {
  Maybe<int> m;
  EXPECT_FALSE(m.hasValue());
  EXPECT_EQ(logicMessage([&] { (void)m.value(); }), "Maybe:24");
  m.valueIs(5);
  EXPECT_TRUE(m.hasValue());
  EXPECT_EQ(m.value(), 5);
  m.valueIs(6);
  EXPECT_EQ(m.value(), 6);
  m.valueIsNone();
  EXPECT_FALSE(m.hasValue());
  EXPECT_EQ(logicMessage([&] { (void)m.value(); }), "Maybe:24");
}

TEST(MaybeTest, EveryReadOfAnEmptyOneThrowsAndLeavesItEmpty) {
  Maybe<String> m;
  Maybe<String> const& c = m;
  EXPECT_EQ(logicMessage([&] { (void)c.value(); }), "Maybe:24");
  EXPECT_EQ(logicMessage([&] { (void)m->size(); }), "Maybe:24");
  EXPECT_EQ(logicMessage([&] { (void)c->size(); }), "Maybe:24");
  EXPECT_FALSE(m.hasValue());
  // The failure is a LogicException, so an InternalException handler catches it.
  EXPECT_THROW((void)c.value(), InternalException);
}

TEST(MaybeTest, ConstructionAndAssignment) {
  Maybe<String> fromLiteral("abc");
  EXPECT_EQ(fromLiteral.value(), "abc");
  EXPECT_EQ(fromLiteral->size(), 3u);
  Maybe<String> copy = fromLiteral;
  copy.value() += "d";
  EXPECT_EQ(fromLiteral.value(), "abc");
  EXPECT_EQ(copy.value(), "abcd");

  Maybe<String> target;
  target = String("x");
  EXPECT_EQ(target.value(), "x");
  target = "y";
  EXPECT_EQ(target.value(), "y");
  target = Maybe<String>();
  EXPECT_FALSE(target.hasValue());
  target = copy;
  EXPECT_EQ(target.value(), "abcd");

  Maybe<uint32> limit = 100;
  EXPECT_EQ(limit.value(), 100u);
}

// An optional argument, as the buffer and service calls take them.
int lengthOr(Maybe<int> len, int whole) { return len.hasValue() ? len.value() : whole; }

TEST(MaybeTest, AbsentMeansTheDefaultOfTheOperation) {
  EXPECT_EQ(lengthOr(Maybe<int>(), 9), 9);
  EXPECT_EQ(lengthOr(4, 9), 4);
}

class Counted : public PtrInterface<Counted> {
 public:
  static Ptr<Counted> newInstance() { return Ptr<Counted>(new Counted()); }

 private:
  Counted() = default;
};

TEST(MaybeTest, HoldsAndReleasesAHandle) {
  Ptr<Counted> object = Counted::newInstance();
  {
    Maybe<Ptr<Counted const>> m(object);
    EXPECT_EQ(object->references(), 2u);
    m.valueIsNone();
    EXPECT_EQ(object->references(), 1u);
    m.valueIs(object);
    Maybe<Ptr<Counted const>> copy = m;
    EXPECT_EQ(object->references(), 3u);
  }
  EXPECT_EQ(object->references(), 1u);
}

TEST(MaybeTest, ACopiedFunctionStaysCallableAfterTheCopyGoes) {
  int calls = 0;
  Maybe<Function<void(Ptr<Counted>)>> callback(Function<void(Ptr<Counted>)>([&](Ptr<Counted>) { ++calls; }));
  {
    Maybe<Function<void(Ptr<Counted>)>> copy = callback;
    copy.value()(Counted::newInstance());
  }
  ASSERT_TRUE(callback.hasValue());
  Function<void(Ptr<Counted>)> f = callback.value();
  f(Counted::newInstance());
  EXPECT_EQ(calls, 2);
}

TEST(MaybeTest, Comparison) {
  EXPECT_TRUE(Maybe<int>() == Maybe<int>());
  EXPECT_TRUE(Maybe<int>(1) == Maybe<int>(1));
  EXPECT_TRUE(Maybe<int>(1) != Maybe<int>(2));
  EXPECT_TRUE(Maybe<int>(0) != Maybe<int>());
  EXPECT_FALSE(Maybe<int>() != Maybe<int>());
}

std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

TEST(MaybeTest, BinaryFormIsAPresenceFlagThenTheValue) {
  struct Case {
    char const* name;
    std::string (*write)();
    std::string expected;
  } const cases[] = {
      {"absent int",
       [] {
         std::ostringstream os;
         Maybe<int32>().outputForBinRepIs(os);
         return os.str();
       },
       bytes({0, 0, 0, 0})},
      {"present int",
       [] {
         std::ostringstream os;
         Maybe<int32>(0x01020304).outputForBinRepIs(os);
         return os.str();
       },
       bytes({1, 0, 0, 0, 4, 3, 2, 1})},
      {"present String",
       [] {
         std::ostringstream os;
         Maybe<String>("ab").outputForBinRepIs(os);
         return os.str();
       },
       bytes({1, 0, 0, 0, 0xFC, 0x01, 0, 0, 0, 2, 'a', 'b', 0xFD})},
  };
  for (auto const& c : cases) EXPECT_EQ(c.write(), c.expected) << c.name;
}

TEST(MaybeTest, BinaryFormReadsBack) {
  std::istringstream present(bytes({1, 0, 0, 0, 0xFC, 0x01, 0, 0, 0, 2, 'a', 'b', 0xFD}));
  Maybe<String> s(present);
  EXPECT_EQ(s.value(), "ab");

  std::istringstream absent(bytes({0, 0, 0, 0}));
  Maybe<int32> i(7);
  i.fromBinRep(absent);
  EXPECT_FALSE(i.hasValue());

  std::istringstream number(bytes({1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Maybe<int32>(number).value(), -1);

  enum class Code : int32 { Ok = 200, NotFound = 404 };
  std::ostringstream os;
  Maybe<Code>(Code::NotFound).outputForBinRepIs(os);
  EXPECT_EQ(os.str(), bytes({1, 0, 0, 0, 0x94, 0x01, 0, 0}));
  std::istringstream code(os.str());
  EXPECT_TRUE(Maybe<Code>(code) == Maybe<Code>(Code::NotFound));

  // A short value leaves the Maybe as it was.
  std::istringstream shortValue(bytes({1, 0, 0, 0, 0xFF}));
  Maybe<int32> unchanged(3);
  EXPECT_THROW(unchanged.fromBinRep(shortValue), IoException);
  EXPECT_EQ(unchanged.value(), 3);
}

}  // namespace
}  // namespace vorel
