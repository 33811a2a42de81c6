// RpcService: allocation of typed calls and the call options applied to them.
#include "rpc/rpc_service.h"

#include <gtest/gtest.h>

#include "rpc/rpc_test_service.h"
#include "rpc/wire_test_util.h"

namespace vorel::net {
namespace {

using testing::LeafCall;
using testing::TestService;

TEST(RpcServiceTest, NameAndDefaults) {
  Ptr<TestService> service = TestService::newInstance("ClientsRpcService");
  EXPECT_EQ(service->name(), "ClientsRpcService");
  // leafCall builds the typed call for whatever tag it is given, so 4 and 24 work here although
  // allocateRpc of the test service answers only tags 1 and 2.
  for (int32 tag : {1, 4, 24}) {
    LeafCall::Ptr rpc = service->leafCall(tag, true);
    EXPECT_FALSE(rpc->sendRcid());
    EXPECT_EQ(rpc->maxRetries(), 0);
    EXPECT_EQ(rpc->timeoutMsecs(), 0);
    // Backoff is the one switch that is on by default, so an option is needed only to turn it off.
    EXPECT_TRUE(rpc->exponentialTimeoutBackoff());
  }
}

// exactCallCast answers the call itself for a call of that typed class and an empty handle for
// a call of another class or none, as a checked downcast would.
TEST(RpcServiceTest, ExactCallCastFindsOnlyTheCallsOwnClass) {
  Ptr<TestService> service = TestService::newInstance();
  using testing::SampleCall;
  // Each row states the result of both casts, so a cast that succeeds for any call at all would be
  // caught by the row of the other class. The client and server rows for tag 1 show that the side
  // does not influence the match.
  struct Case {
    char const* what;
    Ptr<RpcBase> call;
    bool asLeafCall;
    bool asSampleCall;
  };
  Case const cases[] = {
      {"leaf call, client side", service->allocateRpc(1, true), true, false},
      {"leaf call, server side", service->allocateRpc(1, false), true, false},
      {"sample call, server side", service->allocateRpc(2, false), false, true},
      {"no call", Ptr<RpcBase>(), false, false},
  };
  for (Case const& c : cases) {
    LeafCall::Ptr leaf = exactCallCast<LeafCall>(c.call);
    SampleCall::Ptr sample = exactCallCast<SampleCall>(c.call);
    EXPECT_EQ(static_cast<bool>(leaf), c.asLeafCall) << c.what;
    EXPECT_EQ(static_cast<bool>(sample), c.asSampleCall) << c.what;
    if (leaf) {
      // The cast must hand back the same call object and not a new one. Both sides are brought to
      // RpcBase* because the typed pointer has another static type.
      EXPECT_EQ(static_cast<RpcBase*>(leaf.ptr()), c.call.ptr()) << c.what;
    }
    if (sample) {
      EXPECT_EQ(static_cast<RpcBase*>(sample.ptr()), c.call.ptr()) << c.what;
    }
  }
}

// An empty Maybe stores the option for the whole service, a tag stores it for that method only.
// Tag 4 has its own value and gets 20; tag 5 has none and falls back to 500.
TEST(RpcServiceTest, MethodOptionsOverrideServiceOptions) {
  Ptr<TestService> service = TestService::newInstance();
  service->addOption("timeoutMsecs", "500", Maybe<int>());
  service->addOption("timeoutMsecs", "20", Maybe<int>(4));
  EXPECT_EQ(service->leafCall(4, true)->timeoutMsecs(), 20);
  EXPECT_EQ(service->leafCall(5, true)->timeoutMsecs(), 500);
}

// Each row sets a single option but checks all four settings, so an option that is applied to the
// wrong setting fails too. The row " -2x" shows how lenient the number parsing is: the leading
// blank is skipped, reading stops at the x, and -2 is accepted although it is negative.
TEST(RpcServiceTest, OptionValues) {
  struct Case {
    char const* key;
    char const* value;
    bool sendRcid;
    int maxRetries;
    bool backoff;
    int32 timeout;
  };
  Case const cases[] = {
      {"sendRcid", "true", true, 0, true, 0},
      {"sendRcid", "1", true, 0, true, 0},
      {"sendRcid", "false", false, 0, true, 0},
      {"sendRcid", "0", false, 0, true, 0},
      {"maxRetries", "3", false, 3, true, 0},
      {"maxRetries", " -2x", false, -2, true, 0},
      {"exponentialTimeoutBackoff", "0", false, 0, false, 0},
      {"exponentialTimeoutBackoff", "false", false, 0, false, 0},
      {"exponentialTimeoutBackoff", "true", false, 0, true, 0},
      {"timeoutMsecs", "-7", false, 0, true, -7},
  };
  for (Case const& c : cases) {
    Ptr<TestService> service = TestService::newInstance();
    // Options are applied while a call is allocated, so this has to come before leafCall.
    service->addOption(c.key, c.value, Maybe<int>(1));
    LeafCall::Ptr rpc = service->leafCall(1, true);
    EXPECT_EQ(rpc->sendRcid(), c.sendRcid) << c.key << "=" << c.value;
    EXPECT_EQ(rpc->maxRetries(), c.maxRetries) << c.key << "=" << c.value;
    EXPECT_EQ(rpc->exponentialTimeoutBackoff(), c.backoff) << c.key << "=" << c.value;
    EXPECT_EQ(rpc->timeoutMsecs(), c.timeout) << c.key << "=" << c.value;
  }
}

// A later value replaces an earlier one only within its own level. Tag 1 ends with 6 from its
// method options, and tag 2 sees the service-wide 2, untouched by what was stored for tag 1.
TEST(RpcServiceTest, OptionStoredTwiceKeepsTheSecond) {
  Ptr<TestService> service = TestService::newInstance();
  service->addOption("maxRetries", "1", Maybe<int>());
  service->addOption("maxRetries", "2", Maybe<int>());
  service->addOption("maxRetries", "5", Maybe<int>(1));
  service->addOption("maxRetries", "6", Maybe<int>(1));
  EXPECT_EQ(service->leafCall(1, true)->maxRetries(), 6);
  EXPECT_EQ(service->leafCall(2, true)->maxRetries(), 2);
}

// Both stored values would end the process on a client call. That the server call is created at
// all shows that known options are not even parsed on that side.
TEST(RpcServiceTest, ServerCallsIgnoreTheKnownOptions) {
  Ptr<TestService> service = TestService::newInstance();
  service->addOption("timeoutMsecs", "not a number", Maybe<int>());
  service->addOption("sendRcid", "TRUE", Maybe<int>(1));
  LeafCall::Ptr rpc = service->leafCall(1, false);
  EXPECT_EQ(rpc->timeoutMsecs(), 0);
  // A server call starts with an empty request message to be filled, but without a request header
  // or a response.
  EXPECT_FALSE(rpc->requestHeader());
  EXPECT_TRUE(rpc->request());
  EXPECT_FALSE(rpc->response());
  // The same holds for the other call class when it is seen through the untyped base handle.
  Ptr<RpcBase> untyped = service->allocateRpc(2, false);
  EXPECT_FALSE(untyped->responseProto());
  EXPECT_TRUE(untyped->requestProto());
}

// addOption accepts anything; name and value are judged only when a call is allocated. An unknown
// name is fatal on both sides, a bad value is shown here for client calls, and names are
// case-sensitive, so "TimeoutMsecs" counts as unknown.
TEST(RpcServiceDeathTest, BadOptionsAreFatalAtTheFirstCall) {
  // In this style the child process runs the test binary again from the start instead of going on
  // from a plain fork, which is the more reliable way when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    char const* key;
    char const* value;
    bool isClient;
    // This is a regular expression matched against stderr, hence the escaped square brackets. The
    // empty maxRetries value leaves two blanks in a row in the message.
    char const* text;
  };
  Case const cases[] = {
      {"sendRcid", "TRUE", true, "Assertion failed: !errStr \\[Unable to parse option value TRUE for sendRcid\\]"},
      {"timeoutMsecs", "abc", true,
       "Assertion failed: !errStr \\[Unable to parse option value abc for timeoutMsecs\\]"},
      {"maxRetries", "", true, "Assertion failed: !errStr \\[Unable to parse option value  for maxRetries\\]"},
      {"exponentialTimeoutBackoff", "yes", true,
       "Assertion failed: !errStr \\[Unable to parse option value yes for exponentialTimeoutBackoff\\]"},
      {"bogus", "1", true, "Assertion failed: !errStr \\[Unrecognized option bogus\\]"},
      {"bogus", "1", false, "Assertion failed: !errStr \\[Unrecognized option bogus\\]"},
      {"TimeoutMsecs", "1", true, "Assertion failed: !errStr \\[Unrecognized option TimeoutMsecs\\]"},
  };
  for (Case const& c : cases) {
    Ptr<TestService> service = TestService::newInstance();
    service->addOption(c.key, c.value, Maybe<int>());
    // The hook is installed inside the statement, so it takes effect in the dying child only. It
    // is what brings the assertion text to stderr, where EXPECT_DEATH looks for it.
    EXPECT_DEATH(
        {
          testing::showAssertionFailures();
          service->allocateRpc(1, c.isClient);
        },
        c.text)
        << c.key << "=" << c.value;
  }
}

}  // namespace
}  // namespace vorel::net
