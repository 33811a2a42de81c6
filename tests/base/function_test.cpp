#include "base/function.h"

#include <gtest/gtest.h>

#include <string>

#include <boost/function.hpp>

#include "base/ptr.h"

namespace vorel {
namespace {

class Call : public PtrInterface<Call> {
 public:
  static Ptr<Call> newInstance() { return Ptr<Call>(new Call()); }
  int completions = 0;

 private:
  Call() = default;
};

using Callback = Function<void(Ptr<Call>)>;

TEST(FunctionTest, CallsTheHeldFunctor) {
  Callback done([](Ptr<Call> call) { ++call->completions; });
  EXPECT_FALSE(done.empty());
  Ptr<Call> call = Call::newInstance();
  done(call);
  done(call);
  EXPECT_EQ(call->completions, 2);
}

TEST(FunctionTest, TheArgumentHoldsAReferenceForTheCallOnly) {
  Ptr<Call> call = Call::newInstance();
  uint32 during = 0;
  Callback done([&](Ptr<Call> const& c) { during = c->references(); });
  done(call);
  EXPECT_EQ(during, 2u);
  EXPECT_EQ(call->references(), 1u);
}

TEST(FunctionTest, EmptyCallThrowsBadFunctionCall) {
  Callback empty;
  EXPECT_TRUE(empty.empty());
  try {
    empty(Call::newInstance());
    ADD_FAILURE() << "an empty Function was called";
  } catch (boost::bad_function_call const& e) {
    EXPECT_EQ(std::string(e.what()), "call to empty boost::function");
  }
}

void countCompletion(Ptr<Call> call) { ++call->completions; }

TEST(FunctionTest, MadeFromABoostFunctionOrAFunctionPointer) {
  Ptr<Call> call = Call::newInstance();
  Callback fromPointer(&countCompletion);
  Callback fromBoost{boost::function<void(Ptr<Call>)>(&countCompletion)};
  fromPointer(call);
  fromBoost(call);
  EXPECT_EQ(call->completions, 2);
}

TEST(FunctionTest, CopiesCopyTheFunctor) {
  Ptr<Call> call = Call::newInstance();
  Callback copy;
  {
    int bump = 5;
    Callback original([bump](Ptr<Call> c) { c->completions += bump; });
    copy = original;
  }
  copy(call);
  EXPECT_EQ(call->completions, 5);
}

TEST(FunctionTest, DestroyingItReleasesWhatTheFunctorHolds) {
  Ptr<Call> captured = Call::newInstance();
  {
    Callback holder([captured](Ptr<Call>) {});
    EXPECT_EQ(captured->references(), 2u);
  }
  EXPECT_EQ(captured->references(), 1u);
}

}  // namespace
}  // namespace vorel
