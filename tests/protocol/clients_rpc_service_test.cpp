// ClientsRpcService: the method table, the allocation of call objects and the server-side
// dispatch (the stub over a real connection is in clients_rpc_stub_test.cpp).
#include "protocol/clients_rpc_service.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "base/assert.h"
#include "protocol/clients.h"

namespace vorel::sovan {
namespace {

using net::Rpc;
using net::RpcBase;
using net::RpcResponseHeader;

// A server of the protocol that overrides nothing, and so answers every method with its
// default body.
class BareService : public ClientsRpcService {
 public:
  // The constructor is protected, so this factory is how the tests obtain an instance, and the
  // object is held by a counted pointer from the start.
  static Ptr<BareService> newInstance() { return Ptr<BareService>(new BareService()); }

 protected:
  BareService() : ClientsRpcService("ClientsRpcService") {}
  // A protected destructor keeps the service from being created as a local variable or deleted
  // directly by a test.
  ~BareService() override {}
};

// A server that serves systemInfo and the two methods that share the pair ClientsVoidMsg to
// ClientsErrorInfo, and records what it was given.
class RecordingService : public ClientsRpcService {
 public:
  static Ptr<RecordingService> newInstance() { return Ptr<RecordingService>(new RecordingService()); }

  // The override records what it sees before it answers, then attaches the response and sends it,
  // in that order, so that the answer carries the message.
  void systemInfo(Rpc<ClientsVoidMsg, ClientsSystemInfo>::Ptr rpc) override {
    ran_.push_back("systemInfo");
    systemInfoCall_ = rpc;
    // This has to be read before the answer is prepared, since it is meant to show the header as
    // the dispatch handed it over.
    statusSetBeforeAnswer_ = rpc->responseHeader()->statusExists();
    Ptr<ClientsSystemInfo> answer = ClientsSystemInfo::newInstance();
    answer->databaseNameIs("Vorel");
    answer->databaseVersionIs("15");
    rpc->responseIs(answer);
    rpc->sendResponse();
  }
  // This method and relationTypes take the same call class, so the name added to the list is the
  // only sign of which of them was run.
  void discardFetchResults(Rpc<ClientsVoidMsg, ClientsErrorInfo>::Ptr rpc) override {
    ran_.push_back("discardFetchResults");
    rpc->responseIs(ClientsErrorInfo::newInstance());
    rpc->sendResponse();
  }
  void relationTypes(Rpc<ClientsVoidMsg, ClientsErrorInfo>::Ptr rpc) override {
    ran_.push_back("relationTypes");
    rpc->responseIs(ClientsErrorInfo::newInstance());
    rpc->sendResponse();
  }

  std::vector<std::string> ran_;
  Rpc<ClientsVoidMsg, ClientsSystemInfo>::Ptr systemInfoCall_;
  // It starts as true so that the later check for false can succeed only if systemInfo really ran
  // and found no status.
  bool statusSetBeforeAnswer_ = true;

 protected:
  RecordingService() : ClientsRpcService("ClientsRpcService") {}
  ~RecordingService() override {}
};

// A server-side call of the tag, as a server would hand it over: made by allocateRpc, with a
// decoded request header naming the tag and a response callback that counts its runs.
struct ReceivedCall {
  Ptr<RpcBase> rpc;
  // Tests expect exactly 1 after a handled request, which rules out both a request left unanswered
  // and one answered twice.
  int answers = 0;
};

// The two tags are separate so that a test can pair a call of one class with a header naming
// another method. The first decides the class of the object, the second what the dispatch reads.
std::shared_ptr<ReceivedCall> receive(ClientsRpcService const& service, int32 allocationTag, int32 headerTag) {
  auto received = std::make_shared<ReceivedCall>();
  received->rpc = service.allocateRpc(allocationTag, false);
  // A tag outside the table allocates nothing, yet a call is needed to carry the bad header. Tag 1
  // supplies one, while the header below still holds the invalid number.
  if (!received->rpc) received->rpc = service.allocateRpc(1, false);
  Ptr<net::RpcRequestHeader> header = net::RpcRequestHeader::newInstance();
  header->rpcIdIs(3);
  header->requestSizeIs(5);
  header->methodTagIs(headerTag);
  received->rpc->requestHeaderIs(header);
  // The callback captures a plain pointer on purpose. A shared pointer would form a cycle from the
  // record to the call to the callback and back, and none of them would be released. The caller
  // must therefore keep the returned record alive while the call can still be answered.
  ReceivedCall* raw = received.get();
  received->rpc->serverResponseCallbackIs([raw](Ptr<RpcBase>) { ++raw->answers; });
  return received;
}

// The method table, written out: each row checks the classes of the calls made for its tag.
struct MethodRow {
  int32 tag;
  char const* method;
  // The checks are stored as functions on the base pointer because the rows concern different call
  // classes, which one vector could not hold otherwise.
  std::function<bool(Ptr<RpcBase> const&)> isCallOfPair;
  std::function<bool(Ptr<RpcBase> const&)> clientHasResponse;
  std::function<bool(Ptr<RpcBase> const&)> serverHasRequest;
  std::function<Ptr<RpcBase>(ClientsRpcService const&)> allocate;
};

// Both message types must be written out in each row. They occur in the parameter only inside a
// nested type name, from which the compiler cannot deduce them, and naming them also lets a
// generic lambda convert to the function type.
template <class Request, class Response>
MethodRow methodRow(int32 tag, char const* method,
                    std::function<typename Rpc<Request, Response>::Ptr(ClientsRpcService const&)> allocate) {
  using Call = Rpc<Request, Response>;
  return {tag,
          method,
          [](Ptr<RpcBase> const& rpc) { return bool(dynamicPtrCast<Call>(rpc)); },
          [](Ptr<RpcBase> const& rpc) {
            // The cast gives an empty pointer for a call of another class, and the chain of
            // conditions then ends in false before anything is dereferenced.
            Ptr<Call> call = dynamicPtrCast<Call>(rpc);
            // A client call starts with an empty response ready to be filled and with a request
            // header, but without a request, which the caller has yet to supply.
            return call && call->response() && !call->requestProto() && call->requestHeader();
          },
          [](Ptr<RpcBase> const& rpc) {
            Ptr<Call> call = dynamicPtrCast<Call>(rpc);
            // A server call is the mirror image: the request object exists to be filled, while the
            // response and the request header are still absent.
            return call && call->request() && !call->responseProto() && !call->requestHeader();
          },
          [allocate](ClientsRpcService const& s) { return Ptr<RpcBase>(allocate(s)); }};
}

// The tags run from 1 to 24 without a gap. Three pairs of message types occur twice, at 6 and 11,
// 10 and 16, and 13 and 19, so a call's class alone does not identify its method.
std::vector<MethodRow> const kMethods = {
    methodRow<ClientsVoidMsg, ClientsSomeRet>(1, "dummyMethod", [](auto& s) { return s.dummyMethodAllocateRpc(); }),
    methodRow<ClientsAuthMsg, ClientsAuthRet>(2, "authenticate", [](auto& s) { return s.authenticateAllocateRpc(); }),
    methodRow<ClientsPrepareMsg, ClientsErrorInfo>(3, "prepare", [](auto& s) { return s.prepareAllocateRpc(); }),
    methodRow<ClientsExecMsg, ClientsErrorInfo>(4, "execute", [](auto& s) { return s.executeAllocateRpc(); }),
    methodRow<ClientsFetchMsg, ClientsFetchRet>(5, "fetch", [](auto& s) { return s.fetchAllocateRpc(); }),
    methodRow<ClientsVoidMsg, ClientsErrorInfo>(6, "discardFetchResults",
                                                [](auto& s) { return s.discardFetchResultsAllocateRpc(); }),
    methodRow<ClientsDataTypeMsg, ClientsErrorInfo>(7, "dataTypes", [](auto& s) { return s.dataTypesAllocateRpc(); }),
    methodRow<ClientsConstraintMsg, ClientsErrorInfo>(8, "constraints",
                                                      [](auto& s) { return s.constraintsAllocateRpc(); }),
    methodRow<ClientsSchemaMsg, ClientsErrorInfo>(9, "schemas", [](auto& s) { return s.schemasAllocateRpc(); }),
    methodRow<ClientsColumnMsg, ClientsErrorInfo>(10, "columns", [](auto& s) { return s.columnsAllocateRpc(); }),
    methodRow<ClientsVoidMsg, ClientsErrorInfo>(11, "relationTypes",
                                                [](auto& s) { return s.relationTypesAllocateRpc(); }),
    methodRow<ClientsCatalogMsg, ClientsErrorInfo>(12, "catalogs", [](auto& s) { return s.catalogsAllocateRpc(); }),
    methodRow<ClientsRelationMsg, ClientsErrorInfo>(13, "relations", [](auto& s) { return s.relationsAllocateRpc(); }),
    methodRow<ClientsIndexMsg, ClientsErrorInfo>(14, "indexes", [](auto& s) { return s.indexesAllocateRpc(); }),
    methodRow<ClientsConnectionAttrMsg, ClientsErrorInfo>(15, "connectionAttrs",
                                                          [](auto& s) { return s.connectionAttrsAllocateRpc(); }),
    methodRow<ClientsColumnMsg, ClientsErrorInfo>(16, "columnPrivileges",
                                                  [](auto& s) { return s.columnPrivilegesAllocateRpc(); }),
    methodRow<ClientsProcedureMsg, ClientsErrorInfo>(17, "procedures",
                                                     [](auto& s) { return s.proceduresAllocateRpc(); }),
    methodRow<ClientsProcedureColumnMsg, ClientsErrorInfo>(18, "procedureColumns",
                                                           [](auto& s) { return s.procedureColumnsAllocateRpc(); }),
    methodRow<ClientsRelationMsg, ClientsErrorInfo>(19, "relationPrivileges",
                                                    [](auto& s) { return s.relationPrivilegesAllocateRpc(); }),
    methodRow<ClientsPlanMsg, ClientsDescribeParams>(20, "describeParameters",
                                                     [](auto& s) { return s.describeParametersAllocateRpc(); }),
    methodRow<ClientsVoidMsg, ClientsSystemInfo>(21, "systemInfo", [](auto& s) { return s.systemInfoAllocateRpc(); }),
    methodRow<ClientsNodeInfoMsg, ClientsErrorInfo>(22, "nodeInfo", [](auto& s) { return s.nodeInfoAllocateRpc(); }),
    methodRow<CancelQueryMsg, ClientsErrorInfo>(23, "cancelQuery", [](auto& s) { return s.cancelQueryAllocateRpc(); }),
    methodRow<ClientsVoidMsg, ClientsSovanStatementInfo>(24, "statementInfo",
                                                         [](auto& s) { return s.statementInfoAllocateRpc(); }),
};

TEST(ClientsRpcServiceAllocation, TagsOutsideTheTableGiveNothing) {
  Ptr<BareService> service = BareService::newInstance();
  // 0 and 25 are the direct neighbours of the valid range 1 to 24, and the extreme integers would
  // expose a lookup that computes an index without checking it. Both sides, client and server,
  // must return an empty pointer.
  for (int32 tag : {0, 25, -1, 26, 1000, INT_MAX, INT_MIN}) {
    EXPECT_FALSE(service->allocateRpc(tag, true)) << tag;
    EXPECT_FALSE(service->allocateRpc(tag, false)) << tag;
  }
}

TEST(ClientsRpcServiceAllocation, EveryTagGivesACallOfItsPair) {
  // The loop below checks only the rows it finds, so the count makes sure that no method was
  // dropped from the table.
  ASSERT_EQ(kMethods.size(), 24u);
  Ptr<BareService> service = BareService::newInstance();
  for (MethodRow const& m : kMethods) {
    // The second argument picks the side: true makes a client call, false a server call, and each
    // has its own starting state to check.
    Ptr<RpcBase> client = service->allocateRpc(m.tag, true);
    Ptr<RpcBase> server = service->allocateRpc(m.tag, false);
    EXPECT_TRUE(m.isCallOfPair(client)) << m.method;
    EXPECT_TRUE(m.clientHasResponse(client)) << m.method;
    EXPECT_TRUE(client->isClient()) << m.method;
    EXPECT_TRUE(m.isCallOfPair(server)) << m.method;
    EXPECT_TRUE(m.serverHasRequest(server)) << m.method;
    EXPECT_FALSE(server->isClient()) << m.method;
    // The method's own allocation function takes no tag or side, and must give the same as
    // allocateRpc with this tag on the client side.
    Ptr<RpcBase> allocated = m.allocate(*service);
    EXPECT_TRUE(m.isCallOfPair(allocated)) << m.method;
    EXPECT_TRUE(m.clientHasResponse(allocated)) << m.method;
    // The dynamic types are compared for equality, which is stricter than the casts above: those
    // would also accept a derived class.
    EXPECT_EQ(typeid(*allocated), typeid(*client)) << m.method;
    // No option is registered: every call keeps the defaults.
    EXPECT_FALSE(allocated->sendRcid());
    EXPECT_EQ(allocated->maxRetries(), 0);
    EXPECT_EQ(allocated->timeoutMsecs(), 0);
    EXPECT_TRUE(allocated->exponentialTimeoutBackoff());
    // The request header is fresh: the tag is written only when the call is sent.
    EXPECT_EQ(allocated->requestHeader()->methodTag(), 0);
  }
}

// The class depends on the pair of message types and not on the tag, so two tags with one pair
// must give objects of the same dynamic type.
TEST(ClientsRpcServiceAllocation, TagsSharingAPairGiveTheSameType) {
  Ptr<BareService> service = BareService::newInstance();
  for (auto [a, b] : {std::pair{6, 11}, std::pair{10, 16}, std::pair{13, 19}}) {
    Ptr<RpcBase> first = service->allocateRpc(a, true);
    Ptr<RpcBase> second = service->allocateRpc(b, true);
    EXPECT_EQ(typeid(*first), typeid(*second)) << a << " and " << b;
  }
  // Tags 6 and 21 share the request type and differ only in the response, which is enough to make
  // the call classes different.
  EXPECT_NE(typeid(*service->allocateRpc(6, true)), typeid(*service->allocateRpc(21, true)));
  Ptr<RpcBase> sixteen = service->allocateRpc(16, true);
  using ColumnCall = Rpc<ClientsColumnMsg, ClientsErrorInfo>;
  EXPECT_TRUE(dynamicPtrCast<ColumnCall>(sixteen));
  Ptr<RpcBase> fetch = service->allocateRpc(5, false);
  Ptr<Rpc<ClientsFetchMsg, ClientsFetchRet>> typed = dynamicPtrCast<Rpc<ClientsFetchMsg, ClientsFetchRet>>(fetch);
  // The assertions stop the test here because the lines below dereference both the typed call and
  // its request.
  ASSERT_TRUE(typed);
  ASSERT_TRUE(typed->request());
  // The request made for the server is blank: no rows count is set until something is decoded into
  // it.
  EXPECT_FALSE(typed->request()->rowsExists());
  EXPECT_FALSE(typed->response());
}

TEST(ClientsRpcServiceAllocation, ServiceNameIsTheInstanceName) {
  // This name comes from the string that BareService passes to its base constructor, and it must
  // agree with the constant checked below.
  EXPECT_EQ(BareService::newInstance()->name(), "ClientsRpcService");
  EXPECT_EQ(std::string(ClientsRpcService::kServiceName), "ClientsRpcService");
}

// Every method of the table goes through its default body. The expected result is a complete error
// answer: the callback runs once, status and reason are set, and no response message is attached.
TEST(ClientsRpcServiceDispatch, MethodsNotOverriddenAnswerNotImplemented) {
  Ptr<BareService> service = BareService::newInstance();
  for (MethodRow const& m : kMethods) {
    auto call = receive(*service, m.tag, m.tag);
    service->handleRequest(call->rpc);
    EXPECT_EQ(call->answers, 1) << m.method;
    EXPECT_EQ(call->rpc->responseStatus(), RpcResponseHeader::MethodError) << m.method;
    EXPECT_TRUE(call->rpc->responseHeader()->statusExists());
    EXPECT_TRUE(call->rpc->responseHeader()->errorReasonExists());
    // The reason carries the number of the tag, not the method name, so prepare, for example,
    // answers "Method with tag 3 not implemented".
    EXPECT_EQ(call->rpc->responseErrorReason(), "Method with tag " + std::to_string(m.tag) + " not implemented")
        << m.method;
    EXPECT_FALSE(call->rpc->responseProto()) << m.method;
    // The callback is gone once it has run, which is what lets a second answer to the same call be
    // detected.
    EXPECT_FALSE(call->rpc->serverResponseCallbackExists()) << m.method;
    EXPECT_FALSE(call->rpc->responseHeader()->appStatusExists());
  }
}

// The expected text is spelled out in full here, so it does not depend on the string building used
// in the loop over all methods.
TEST(ClientsRpcServiceDispatch, TagTwentyOneNotImplemented) {
  Ptr<BareService> service = BareService::newInstance();
  auto call = receive(*service, 21, 21);
  service->handleRequest(call->rpc);
  EXPECT_EQ(call->rpc->responseErrorReason(), "Method with tag 21 not implemented");
  EXPECT_EQ(call->answers, 1);
}

// An unknown tag must still be answered, once and with a reason, so that the caller is not left
// waiting. Its wording differs from that for a valid tag without an override.
TEST(ClientsRpcServiceDispatch, InvalidTagsAreAnswered) {
  Ptr<BareService> service = BareService::newInstance();
  struct Case {
    int32 tag;
    char const* reason;
  };
  for (Case const& c : {Case{0, "Invalid method tag 0"}, Case{25, "Invalid method tag 25"},
                        Case{-1, "Invalid method tag -1"}, Case{INT_MIN, "Invalid method tag -2147483648"}}) {
    // These tags cannot be allocated, so the call is really one for tag 1. The reason must
    // nevertheless name the number from the header.
    auto call = receive(*service, c.tag, c.tag);
    service->handleRequest(call->rpc);
    EXPECT_EQ(call->answers, 1) << c.tag;
    EXPECT_EQ(call->rpc->responseStatus(), RpcResponseHeader::MethodError) << c.tag;
    EXPECT_EQ(call->rpc->responseErrorReason(), c.reason);
    EXPECT_FALSE(call->rpc->responseProto());
  }
}

TEST(ClientsRpcServiceDispatch, UnsetHeaderTagReadsZero) {
  Ptr<BareService> service = BareService::newInstance();
  auto call = receive(*service, 1, 0);
  // The header made by receive had 0 written into it. This one has never had a tag set, and
  // reading it must lead to the same result.
  call->rpc->requestHeaderIs(net::RpcRequestHeader::newInstance());
  service->handleRequest(call->rpc);
  EXPECT_EQ(call->rpc->responseErrorReason(), "Invalid method tag 0");
}

TEST(ClientsRpcServiceDispatch, OverrideReceivesTheTypedCall) {
  Ptr<RecordingService> service = RecordingService::newInstance();
  auto call = receive(*service, 21, 21);
  service->handleRequest(call->rpc);
  // Stops the test if the method did not run, because the checks below rely on what it recorded.
  ASSERT_EQ(service->ran_, std::vector<std::string>{"systemInfo"});
  using SystemInfoCall = Rpc<ClientsVoidMsg, ClientsSystemInfo>;
  // Comparing addresses shows that the override was given the very call that was handled, seen
  // through its typed class, and not a copy.
  EXPECT_EQ(service->systemInfoCall_.ptr(), dynamicPtrCast<SystemInfoCall>(call->rpc).ptr());
  EXPECT_FALSE(service->statusSetBeforeAnswer_);  // handleRequest itself writes nothing
  EXPECT_EQ(call->answers, 1);
  EXPECT_EQ(call->rpc->responseStatus(), RpcResponseHeader::Ok);
  // Success is not written into the header: the status reads as Ok above although the field is
  // absent.
  EXPECT_FALSE(call->rpc->responseHeader()->statusExists());
}

TEST(ClientsRpcServiceDispatch, TheTagAloneChoosesAmongMethodsOfOnePair) {
  Ptr<RecordingService> service = RecordingService::newInstance();
  // One call class, Rpc<ClientsVoidMsg, ClientsErrorInfo>, for both tags.
  auto six = receive(*service, 11, 6);
  service->handleRequest(six->rpc);
  auto eleven = receive(*service, 6, 11);
  service->handleRequest(eleven->rpc);
  EXPECT_EQ(service->ran_, (std::vector<std::string>{"discardFetchResults", "relationTypes"}));
  EXPECT_EQ(six->answers, 1);
  EXPECT_EQ(eleven->answers, 1);
}

// The header selects systemInfo, but the object is a call with other message types, so the
// conversion to the typed call fails and the assertion ends the process.
TEST(ClientsRpcServiceDispatchDeathTest, CallOfAnotherClassIsABrokenContract) {
  Ptr<BareService> service = BareService::newInstance();
  auto call = receive(*service, 5, 21);  // a fetch call whose header names systemInfo
  // The statement runs in a child process, so the hook installed in it does not affect other
  // tests. It reports to standard error, where the death test looks for the name of the failed
  // condition.
  EXPECT_DEATH(
      {
        detail::testAssertionFailureHookIs(&detail::stderrAssertionFailureHook);
        service->handleRequest(call->rpc);
      },
      "rpcTyped");
}

TEST(ClientsRpcServiceDispatchDeathTest, AnsweringTwiceIsABrokenContract) {
  Ptr<BareService> service = BareService::newInstance();
  auto call = receive(*service, 3, 3);
  // The first handling is a normal one: the default body answers and uses up the callback, leaving
  // the call with nothing to answer through.
  service->handleRequest(call->rpc);
  EXPECT_DEATH(
      {
        detail::testAssertionFailureHookIs(&detail::stderrAssertionFailureHook);
        service->handleRequest(call->rpc);
      },
      "serverResponseCallback_");
}

}  // namespace
}  // namespace vorel::sovan
