// The call object RpcBase and the typed call Rpc<Request, Response>.
#include "rpc/rpc_base.h"

#include <gtest/gtest.h>

#include <boost/function.hpp>
#include <memory>

#include "rpc/rpc.h"
#include "rpc/rpc_test_service.h"
#include "rpc/wire_test_util.h"

namespace vorel::net {
namespace {

using sample::Leaf;
using sample::Sample;
using testing::LeafCall;
using testing::SampleCall;
using testing::TestService;

// GoogleTest builds a new fixture object for each test, so no call, callback or service state
// carries over from one test to the next.
class RpcCallTest : public ::testing::Test {
 public:
  // Builds a new client call for method 1 each time it runs, so two uses give two unrelated calls.
  // It is public, like server(), because the death test lambdas reach it through a RpcCallTest
  // reference, which protected access would not allow from the derived test class.
  LeafCall::Ptr client() { return service_->leafCall(1, true); }
  LeafCall::Ptr server() { return service_->leafCall(1, false); }

 protected:

  // Allocates the typed calls and, through allocateRpc, the untyped ones that are cast back to
  // them.
  Ptr<TestService> service_ = TestService::newInstance();
};

using RpcCallDeathTest = RpcCallTest;

// A client call starts with both headers and an empty answer to decode into, but without a
// request, which the caller has to supply.
TEST_F(RpcCallTest, NewClientCall) {
  LeafCall::Ptr rpc = client();
  EXPECT_TRUE(rpc->isClient());
  ASSERT_TRUE(rpc->requestHeader());
  // The getter answers -1 while the field is unset; the check of rcidExists() below shows that
  // nothing was stored.
  EXPECT_EQ(rpc->requestRcid(), -1);
  EXPECT_FALSE(rpc->requestHeader()->rcidExists());
  EXPECT_FALSE(rpc->requestHeader()->payloadSizeExists());
  EXPECT_EQ(rpc->responseStatus(), RpcResponseHeader::Ok);
  EXPECT_EQ(rpc->responseErrorReason(), "");
  EXPECT_EQ(rpc->connectionId(), -1);
  EXPECT_EQ(rpc->txReqId(), -1);
  EXPECT_EQ(rpc->rpcClient(), nullptr);
  EXPECT_TRUE(rpc->exponentialTimeoutBackoff());
  EXPECT_FALSE(rpc->sendRcid());
  EXPECT_EQ(rpc->maxRetries(), 0);
  EXPECT_EQ(rpc->numRetries(), 0);
  EXPECT_EQ(rpc->timeoutMsecs(), 0);
  EXPECT_FALSE(rpc->requestProto());
  EXPECT_FALSE(rpc->request());
  ASSERT_TRUE(rpc->response());
  EXPECT_FALSE(rpc->response()->smallExists());
  // An unset field reads as its default, here 7, so the value alone does not tell whether the
  // field was set.
  EXPECT_EQ(rpc->response()->small(), 7);
  EXPECT_FALSE(rpc->requestPayload());
  EXPECT_FALSE(rpc->responsePayload());
  // A call counts as blocking as long as no client callback is installed.
  EXPECT_TRUE(rpc->isBlocking());
}

// The server side is the mirror image: the request message is there to be decoded into, while the
// answer stays empty until the method supplies one.
TEST_F(RpcCallTest, NewServerCall) {
  LeafCall::Ptr rpc = server();
  EXPECT_FALSE(rpc->isClient());
  EXPECT_FALSE(rpc->requestHeader());
  ASSERT_TRUE(rpc->request());
  EXPECT_FALSE(rpc->request()->labelExists());
  EXPECT_FALSE(rpc->response());
  ASSERT_TRUE(rpc->responseHeader());
  EXPECT_EQ(rpc->responseStatus(), RpcResponseHeader::Ok);
  EXPECT_FALSE(rpc->responseHeader()->statusExists());
}

// The call stores a handle to the message rather than a copy, so a later change to the message
// shows through the call.
TEST_F(RpcCallTest, RequestIsSharesTheMessage) {
  LeafCall::Ptr rpc = client();
  Ptr<Leaf> first = Leaf::newInstance();
  Ptr<Leaf> second = Leaf::newInstance();
  rpc->requestIs(first);
  rpc->requestIs(second);
  EXPECT_EQ(rpc->request().ptr(), second.ptr());
  // Replacing the request released the call's reference to the first message, which leaves only
  // the local handle.
  EXPECT_EQ(first->references(), 1u);
  second->idIs(5);
  EXPECT_EQ(rpc->request()->id(), 5);
  rpc->requestIs(nullptr);
  EXPECT_FALSE(rpc->requestProto());
}

TEST_F(RpcCallTest, ResponseIsACheckedDowncast) {
  LeafCall::Ptr rpc = client();
  EXPECT_EQ(rpc->response().ptr(), rpc->response().ptr());
  EXPECT_EQ(static_cast<ProtocolMessage*>(rpc->response().ptr()), rpc->responseProto().ptr());
  // The untyped call of a service converts back only to its own typed call.
  Ptr<RpcBase> untyped = service_->allocateRpc(1, true);
  EXPECT_TRUE(dynamicPtrCast<LeafCall>(untyped));
  EXPECT_FALSE(dynamicPtrCast<SampleCall>(untyped));
  // An unknown method number gives an empty handle, so callers of allocateRpc have to test the
  // result.
  EXPECT_FALSE(service_->allocateRpc(3, true));
}

// Clearing gives up only the call's own reference: a message held by someone else lives on with a
// count of 1. Clearing a second time does nothing.
TEST_F(RpcCallTest, ClearResponseProtoLeavesNoResponse) {
  LeafCall::Ptr rpc = client();
  Ptr<Sample> held = rpc->response();
  rpc->clearResponseProto();
  EXPECT_FALSE(rpc->response());
  EXPECT_FALSE(rpc->responseProto());
  EXPECT_EQ(held->references(), 1u);
  rpc->clearResponseProto();
  EXPECT_FALSE(rpc->response());
}

// A finished client call that only its holder keeps, with its headers and answer, becomes a new
// call again; one whose answer or header is still held elsewhere is left exactly as it was.
TEST_F(RpcCallTest, RecycleForNextCallOnlyWhenNothingElseHoldsTheCall) {
  LeafCall::Ptr rpc = client();
  rpc->requestIs(Leaf::newInstance());
  rpc->requestHeader()->rpcIdIs(41);
  rpc->requestHeader()->payloadSizeIs(3);
  rpc->requestCarriesSecretIs(true);
  rpc->responseHeader()->rpcIdIs(41);
  rpc->responseStatusIs(RpcResponseHeader::AppError);
  rpc->responseErrorReasonIs("refused");
  rpc->response()->smallIs(9);
  rpc->responsePayloadIs(IOBuffer::newInstance());
  // These are raw pointers on purpose. A Ptr would count as another holder and make
  // recycleForNextCall() refuse; the addresses serve only to recognise the same objects later.
  Sample* const answer = rpc->response().ptr();
  IOBuffer* const payload = rpc->responsePayload().ptr();

  // Whatever a caller still keeps of the finished call keeps it from being reused.
  {
    // One extra reference to the answer is enough for a refusal, and the refusal must come before
    // anything is reset: the 9 and the error text are still there.
    Ptr<Sample> heldAnswer = rpc->response();
    EXPECT_FALSE(rpc->recycleForNextCall());
    EXPECT_EQ(heldAnswer->small(), 9);
    EXPECT_EQ(rpc->responseErrorReason(), "refused");
  }
  {
    Ptr<RpcResponseHeader> heldHeader = rpc->responseHeader();
    EXPECT_FALSE(rpc->recycleForNextCall());
    EXPECT_EQ(heldHeader->errorReason(), "refused");
  }
  {
    Ptr<RpcRequestHeader> heldHeader = rpc->requestHeader();
    EXPECT_FALSE(rpc->recycleForNextCall());
    EXPECT_EQ(heldHeader->rpcId(), 41);
  }
  {
    // A second handle to the call itself blocks reuse too, just like a handle to one of its parts.
    LeafCall::Ptr second = rpc;
    EXPECT_FALSE(rpc->recycleForNextCall());
    EXPECT_EQ(rpc->requestRpcId(), 41);
  }

  // All the extra handles went out of scope with their blocks, so rpc is the sole holder and the
  // reset goes ahead.
  ASSERT_TRUE(rpc->recycleForNextCall());
  // As a new client call: the same answer object, reset; no request, payloads or secret flag.
  EXPECT_EQ(rpc->response().ptr(), answer);
  // Same object, but the stored 9 is gone: the field is unset again and reads as its default.
  EXPECT_FALSE(rpc->response()->smallExists());
  EXPECT_EQ(rpc->response()->small(), 7);
  EXPECT_FALSE(rpc->requestProto());
  EXPECT_FALSE(rpc->requestPayload());
  EXPECT_FALSE(rpc->responsePayload());
  EXPECT_FALSE(rpc->requestCarriesSecret());
  EXPECT_EQ(rpc->requestRpcId(), 0);
  EXPECT_FALSE(rpc->requestHeader()->payloadSizeExists());
  EXPECT_EQ(rpc->requestRcid(), -1);
  EXPECT_EQ(rpc->responseRpcId(), 0);
  EXPECT_FALSE(rpc->responseHeader()->statusExists());
  EXPECT_EQ(rpc->responseStatus(), RpcResponseHeader::Ok);
  EXPECT_EQ(rpc->responseErrorReason(), "");
  EXPECT_EQ(rpc->rpcClient(), nullptr);

  // The next payload is placed in the buffer of the last one, which nothing held any more; one
  // still held when the call is made new again stays with its holder.
  Ptr<IOBuffer> body = IOBuffer::newInstance();
  body->append("abcdef", 6);
  // The arguments are an offset and a length, not an end position: 1 and 3 select "bcd", hence a
  // size of 3.
  rpc->responsePayloadIsRangeOf(*body, 1, 3);
  EXPECT_EQ(rpc->responsePayload().ptr(), payload);
  EXPECT_EQ(rpc->responsePayload()->size(), 3);
  // Unlike a held answer, a held payload does not stop the recycling. The call leaves that buffer
  // to its holder and uses a different one for the next payload, so the 3 bytes seen here are not
  // overwritten by the 6 that follow.
  Ptr<IOBuffer> heldPayload = rpc->responsePayload();
  ASSERT_TRUE(rpc->recycleForNextCall());
  EXPECT_FALSE(rpc->responsePayload());
  EXPECT_EQ(heldPayload->size(), 3);
  rpc->responsePayloadIsRangeOf(*body, 0, 6);
  EXPECT_NE(rpc->responsePayload().ptr(), payload);
  EXPECT_EQ(rpc->responsePayload()->size(), 6);
  EXPECT_EQ(heldPayload->size(), 3);

  // A call whose answer the RPC client dropped has nothing to reuse.
  rpc->clearResponseProto();
  EXPECT_FALSE(rpc->recycleForNextCall());
}

TEST_F(RpcCallTest, HeaderAccessors) {
  LeafCall::Ptr rpc = client();
  rpc->requestRcidIs(12);
  EXPECT_EQ(rpc->requestRcid(), 12);
  EXPECT_TRUE(rpc->requestHeader()->rcidExists());
  // The header keeps only the low 32 bits: 2^33 is a multiple of 2^32 and vanishes, which leaves
  // 5.
  rpc->requestClusterIncarnationIs((uint64(1) << 33) + 5);
  EXPECT_EQ(rpc->requestClusterIncarnation(), 5u);
  EXPECT_TRUE(rpc->requestHeader()->clusterIncarnationExists());
  // Values written directly to the header show up in the call's getters, so the call keeps no
  // second copy that could disagree.
  rpc->requestHeader()->rpcIdIs(41);
  rpc->requestHeader()->deadlineUsecsIs(99);
  EXPECT_EQ(rpc->requestRpcId(), 41);
  EXPECT_EQ(rpc->requestDeadlineUsecs(), 99);
  rpc->responseStatusIs(RpcResponseHeader::MethodError);
  rpc->responseAppStatusIs(-4);
  rpc->responseErrorReasonIs("why");
  rpc->responseHeader()->rpcIdIs(42);
  EXPECT_EQ(rpc->responseStatus(), RpcResponseHeader::MethodError);
  EXPECT_EQ(rpc->responseAppStatus(), -4);
  EXPECT_EQ(rpc->responseErrorReason(), "why");
  EXPECT_EQ(rpc->responseRpcId(), 42);
  EXPECT_TRUE(rpc->responseHeader()->errorReasonExists());
  // The static getter is independent of any one call: it still gives 0 although this call's header
  // now holds 5.
  EXPECT_EQ(RpcBase::getClusterIncarnation(), 0u);
  Ptr<RpcResponseHeader> first = rpc->responseHeader();
  Ptr<RpcResponseHeader> again = rpc->responseHeader();
  EXPECT_EQ(again.ptr(), first.ptr());
  EXPECT_EQ(again->references(), 3u);  // the call's own handle and these two
}

// Negative values are neither rejected nor clamped, so code that reads these options has to cope
// with them.
TEST_F(RpcCallTest, OptionSettersStoreUnchanged) {
  LeafCall::Ptr rpc = client();
  rpc->maxRetriesIs(-1);
  rpc->timeoutMsecsIs(-20);
  rpc->sendRcidIs(true);
  rpc->incNumRetries();
  EXPECT_EQ(rpc->maxRetries(), -1);
  EXPECT_EQ(rpc->timeoutMsecs(), -20);
  EXPECT_TRUE(rpc->sendRcid());
  EXPECT_EQ(rpc->numRetries(), 1);
}

TEST_F(RpcCallTest, ClientCallbackRunsOnceOnTheSameCall) {
  LeafCall::Ptr rpc = client();
  int calls = 0;
  // Capturing by reference adds no handle to the call. A Ptr captured by value would be owned by
  // the callback that the call itself owns, and the two would keep each other alive until the
  // callback is removed.
  rpc->clientResponseCallbackIs([&](LeafCall::Ptr received) {
    ++calls;
    EXPECT_EQ(received.ptr(), rpc.ptr());
    // The callback is taken out of the call before it runs, so the call already counts as blocking
    // here.
    EXPECT_TRUE(received->isBlocking());
  });
  EXPECT_FALSE(rpc->isBlocking());
  rpc->invokeClientResponseCallback();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(rpc->isBlocking());
}

TEST_F(RpcCallTest, CallbackMayInstallANewOneAndKeepsTheCallAlive) {
  LeafCall::Ptr rpc = client();
  // The handle is emptied while the callback runs, so the call is started through a raw pointer.
  // That pointer holds no reference and must not be used once the invocation returns.
  LeafCall* raw = rpc.ptr();
  rpc->clientResponseCallbackIs([&](LeafCall::Ptr received) {
    rpc = nullptr;  // drops the caller's handle: the call lives on through received
    // This works because the slot was emptied before the callback started; the new callback is
    // stored and not run by the current invocation.
    received->clientResponseCallbackIs([](LeafCall::Ptr) {});
  });
  raw->invokeClientResponseCallback();
  EXPECT_FALSE(rpc);
}

TEST_F(RpcCallTest, DroppingACallDestroysItsCallbackUncalled) {
  // The token is owned by the callback's captures, so the weak pointer expires exactly when the
  // last copy of the callable is destroyed.
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  bool called = false;
  {
    LeafCall::Ptr rpc = client();
    rpc->clientResponseCallbackIs([token, &called](LeafCall::Ptr) { called = true; });
    // From here on the installed callback is the only owner of the token.
    token.reset();
    EXPECT_FALSE(watch.expired());
    rpc->invalidateClientResponseCallback();
    EXPECT_TRUE(watch.expired());
    // Invalidating without an installed callback is allowed and has no effect.
    rpc->invalidateClientResponseCallback();
    auto second = std::make_shared<int>(0);
    watch = second;
    rpc->clientResponseCallbackIs([second, &called](LeafCall::Ptr) { called = true; });
  }
  // The block ended with a callback still installed; destroying the call destroyed it without
  // running it.
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(called);
}

TEST_F(RpcCallTest, EmptyCallableThrowsAfterTheCallbackWasTaken) {
  LeafCall::Ptr rpc = client();
  // An empty callable still counts as an installed callback, so the invocation passes the
  // assertion and fails only when calling it, with an exception. The slot was emptied by then and
  // stays empty.
  rpc->clientResponseCallbackIs(LeafCall::ClientResponseCallback());
  EXPECT_THROW(rpc->invokeClientResponseCallback(), boost::bad_function_call);
  EXPECT_TRUE(rpc->isBlocking());
}

TEST_F(RpcCallTest, ServerAnswersThroughItsCallbackOnce) {
  LeafCall::Ptr rpc = server();
  Ptr<RpcBase> answered;
  rpc->serverResponseCallbackIs([&](Ptr<RpcBase> call) { answered = call; });
  Ptr<Sample> response = Sample::newInstance();
  rpc->responseIs(response);
  // Sending hands the call to the callback as an untyped RpcBase and uses the callback up. The
  // answer stays in the call, where the callback's owner can read it.
  rpc->sendResponse();
  EXPECT_EQ(answered.ptr(), static_cast<RpcBase*>(rpc.ptr()));
  EXPECT_FALSE(rpc->serverResponseCallbackExists());
  EXPECT_EQ(rpc->response().ptr(), response.ptr());
}

TEST_F(RpcCallTest, CancelOnClientAndServer) {
  LeafCall::Ptr c = client();
  EXPECT_FALSE(c->cancel());
  EXPECT_EQ(c->responseStatus(), RpcResponseHeader::Ok);
  // An unset status also reads as Ok, so this check is what shows that the refused cancel wrote
  // nothing.
  EXPECT_FALSE(c->responseHeader()->statusExists());

  LeafCall::Ptr s = server();
  int answers = 0;
  s->serverResponseCallbackIs([&](Ptr<RpcBase>) { ++answers; });
  s->responseIs(Sample::newInstance());
  s->responsePayloadIs(IOBuffer::newInstance());
  // Cancelling a server call is itself an answer: the message and payload set above are dropped,
  // an error status and reason take their place, and the callback runs once.
  EXPECT_TRUE(s->cancel());
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(s->responseStatus(), RpcResponseHeader::AppError);
  EXPECT_EQ(s->responseErrorReason(), "Server cancelled the RPC");
  EXPECT_TRUE(s->responseHeader()->statusExists());
  EXPECT_FALSE(s->responseProto());
  EXPECT_FALSE(s->responsePayload());
}

TEST_F(RpcCallDeathTest, MisuseIsFatal) {
  // In this style the child process starts the test program again and runs just this test up to
  // the death statement, instead of continuing from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    char const* what;
    std::function<void(RpcCallTest&)> action;
    // A regular expression matched against the child's error output, so literal brackets and
    // parentheses need escaping.
    char const* text;
  };
  Case const cases[] = {
      {"requestIs on a server call", [](RpcCallTest& t) { t.server()->requestIs(Leaf::newInstance()); },
       "Assertion failed: isClient_ \\[\\] in requestIs"},
      {"sendRcidIs on a server call", [](RpcCallTest& t) { t.server()->sendRcidIs(true); },
       "Assertion failed: isClient_ \\[\\] in sendRcidIs"},
      {"maxRetriesIs on a server call", [](RpcCallTest& t) { t.server()->maxRetriesIs(1); },
       "Assertion failed: isClient_ \\[\\] in maxRetriesIs"},
      {"timeoutMsecsIs on a server call", [](RpcCallTest& t) { t.server()->timeoutMsecsIs(1); },
       "Assertion failed: isClient_ \\[\\] in timeoutMsecsIs"},
      {"clearResponseProto on a server call", [](RpcCallTest& t) { t.server()->clearResponseProto(); },
       "Assertion failed: isClient_ \\[\\] in clearResponseProto"},
      {"invalidate on a server call", [](RpcCallTest& t) { t.server()->invalidateClientResponseCallback(); },
       "Assertion failed: isClient_"},
      {"invoke without a callback", [](RpcCallTest& t) { t.client()->invokeClientResponseCallback(); },
       "Assertion failed: clientResponseCallback_.hasValue\\(\\)"},
      {"sendResponse on a client call", [](RpcCallTest& t) { t.client()->sendResponse(); },
       "Assertion failed: !isClient_"},
      {"sendResponse without a callback", [](RpcCallTest& t) { t.server()->sendResponse(); },
       "Assertion failed: serverResponseCallback_.hasValue\\(\\)"},
      {"answering twice",
       [](RpcCallTest& t) {
         LeafCall::Ptr s = t.server();
         s->serverResponseCallbackIs([](Ptr<RpcBase>) {});
         s->sendResponse();
         // The first answer used up the callback, so this second one finds none and ends the
         // process.
         s->sendResponse();
       },
       "Assertion failed: serverResponseCallback_.hasValue\\(\\)"},
  };
  for (Case const& c : cases) {
    // The action runs in a child process, so the cases do not affect each other and the parent
    // carries on with the next one.
    EXPECT_DEATH(
        {
          testing::showAssertionFailures();
          c.action(*this);
        },
        c.text)
        << c.what;
  }
}

}  // namespace
}  // namespace vorel::net
