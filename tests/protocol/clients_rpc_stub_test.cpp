// The client stub of ClientsRpcService over a real connection: the RPC client posts each call
// through the HTTP client to a loopback server that dispatches it with handleRequest.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/assert.h"
#include "net/sync_http_client.h"
#include "protocol/clients.h"
#include "protocol/clients_rpc_service.h"
#include "protocol/loopback_server.h"
#include "rpc/rpc_client.h"

namespace vorel::sovan {
namespace {

using net::Rpc;
using net::RpcBase;
using net::RpcResponseHeader;
using testing::LoopbackServer;

// Overrides nothing: every method answers MethodError "Method with tag N not implemented".
class BareService : public ClientsRpcService {
 public:
  // The constructor is protected, so this factory is how the tests obtain an instance; the raw
  // pointer goes straight into a Ptr and is never held bare.
  static Ptr<BareService> newInstance() { return Ptr<BareService>(new BareService()); }

 protected:
  BareService() : ClientsRpcService(kServiceName) {}
  ~BareService() override {}
};

// Answers systemInfo, execute and fetch.
class AnsweringService : public ClientsRpcService {
 public:
  static Ptr<AnsweringService> newInstance() { return Ptr<AnsweringService>(new AnsweringService()); }

  // Each handler here keeps one order: fill the answer, attach it with responseIs, then call
  // sendResponse once. An answer attached after sendResponse would come too late for the reply.
  void systemInfo(Rpc<ClientsVoidMsg, ClientsSystemInfo>::Ptr rpc) override {
    Ptr<ClientsSystemInfo> answer = ClientsSystemInfo::newInstance();
    answer->databaseNameIs("Vorel");
    answer->databaseVersionIs("v15.1.0");
    rpc->responseIs(answer);
    rpc->sendResponse();
  }
  // A failing statement is still a successful call: the error travels inside ClientsErrorInfo and
  // the RPC status stays Ok. For "selec 1" the answer carries sqlStateCode "42601" and the message
  // syntax error at or near "selec 1".
  void execute(Rpc<ClientsExecMsg, ClientsErrorInfo>::Ptr rpc) override {
    Ptr<ClientsErrorInfo> answer = ClientsErrorInfo::newInstance();
    // The whole text is compared, so just the exact statement "select 1" succeeds. On that path
    // the error state is never touched, and its absence is what tells the client that there was no
    // error.
    if (rpc->request()->statement() != "select 1") {
      // errStateMutable creates the state and marks it present, so it must stay inside the failure
      // branch; calling it earlier would turn success into an error answer.
      Ptr<ClientsErrorState> state = answer->errStateMutable();
      state->errorMsgIs("syntax error at or near \"" + rpc->request()->statement() + "\"");
      state->sqlStateCodeIs("42601");
      state->severityIs("ERROR");
    }
    rpc->responseIs(answer);
    rpc->sendResponse();
  }
  // Produces as many rows as the request asks for, each holding its own index as text: rows = 3
  // gives "0", "1", "2". With rows = 0 the list stays empty, but the end marker and command status
  // are still sent.
  void fetch(Rpc<ClientsFetchMsg, ClientsFetchRet>::Ptr rpc) override {
    Ptr<ClientsFetchRet> answer = ClientsFetchRet::newInstance();
    for (uint32 i = 0; i < rpc->request()->rows(); ++i) answer->rowsMutable()->push_back(String(std::to_string(i)));
    answer->endOfDataIs(true);
    answer->commandStatusIs("SELECT 1");
    rpc->responseIs(answer);
    rpc->sendResponse();
  }

 protected:
  AnsweringService() : ClientsRpcService(kServiceName) {}
  ~AnsweringService() override {}
};

// Holds one server and one client chain per test. A test must call start() with its service before
// it uses stub_, which is null until then.
class StubOverTheWire : public ::testing::Test {
 protected:
  // Builds the chain from the bottom up, since each part needs the one before: server, HTTP client
  // for its port, RPC client, stub. It returns void because ASSERT_NE can only be used in a
  // function without a return value.
  void start(Ptr<ClientsRpcService> service) {
    server_ = std::make_unique<LoopbackServer>(service);
    ASSERT_NE(server_->port(), 0);
    Ptr<net::SyncHttpClient> http = net::SyncHttpClient::newInstance("127.0.0.1", server_->port(), nullptr);
    rpcClient_ = net::RpcClient::newInstance(http);
    // The stub has the same type as the service, so calling a method on it looks like a local call
    // but sends a request to server_.
    stub_ = ClientsRpcService::clientStub(rpcClient_, ClientsRpcService::kServiceName);
  }

  // Members are destroyed in reverse order of declaration, so stub_ and rpcClient_ release their
  // references before the server goes away. Keep server_ first.
  std::unique_ptr<LoopbackServer> server_;
  Ptr<net::RpcClient> rpcClient_;
  Ptr<ClientsRpcService> stub_;
};

// One sending of each method, with a request that can be encoded.
struct StubCall {
  // The number expected in the request header, in the server's error text and in the server's
  // record of the request.
  int32 tag;
  // Used just to label a failed expectation, so that a failure inside the loop names the method
  // concerned.
  char const* method;
  // Performs the complete call and returns the finished rpc. The result is typed as RpcBase so
  // that calls with different request and response messages fit in one table.
  std::function<Ptr<RpcBase>(ClientsRpcService&)> send;
};

// Wraps one stub method as a StubCall::send function. Request and Response have to be written out
// at each use because the compiler cannot deduce them from lambdas. For execute the result
// allocates with executeAllocateRpc, sets the statement "select 1", attaches the request and calls
// execute.
template <class Request, class Response>
std::function<Ptr<RpcBase>(ClientsRpcService&)> sender(
    std::function<typename Rpc<Request, Response>::Ptr(ClientsRpcService&)> allocate,
    void (ClientsRpcService::*method)(typename Rpc<Request, Response>::Ptr),
    std::function<void(Request&)> fill = [](Request&) {}) {
  // Captures by copy, because the returned function is stored in kStubCalls and runs long after
  // the parameters of sender() are gone.
  return [allocate, method, fill](ClientsRpcService& stub) {
    typename Rpc<Request, Response>::Ptr rpc = allocate(stub);
    Ptr<Request> request = Request::newInstance();
    // The default fill leaves the message as created, which is enough when nothing in it is
    // required. A message such as ClientsExecMsg refuses to encode without its statement and so
    // needs a fill of its own.
    fill(*request);
    // The request must be attached before the stub method runs, since that method encodes and
    // sends it.
    rpc->requestIs(request);
    (stub.*method)(rpc);
    return Ptr<RpcBase>(rpc);
  };
}

using S = ClientsRpcService;

// Entries must stay in tag order without gaps, because the test matches the i-th request seen by
// the server with the i-th entry. Several methods share their message types: columns (10) and
// columnPrivileges (16) both take ClientsColumnMsg and return ClientsErrorInfo, so the compiler
// would accept a mix-up and the tag is what reveals it.
std::vector<StubCall> const kStubCalls = {
    {1, "dummyMethod",
     sender<ClientsVoidMsg, ClientsSomeRet>([](S& s) { return s.dummyMethodAllocateRpc(); }, &S::dummyMethod)},
    {2, "authenticate",
     sender<ClientsAuthMsg, ClientsAuthRet>([](S& s) { return s.authenticateAllocateRpc(); }, &S::authenticate,
                                            [](ClientsAuthMsg& m) { m.authDataMutable()->auxAuthInfoIs("pw"); })},
    {3, "prepare",
     sender<ClientsPrepareMsg, ClientsErrorInfo>([](S& s) { return s.prepareAllocateRpc(); }, &S::prepare,
                                                 [](ClientsPrepareMsg& m) {
                                                   // ClientsPrepareMsg needs both texts; with either
                                                   // one missing it fails to encode and no request
                                                   // would reach the server.
                                                   m.statementIs("select 1");
                                                   m.planNameIs("p1");
                                                 })},
    {4, "execute",
     sender<ClientsExecMsg, ClientsErrorInfo>([](S& s) { return s.executeAllocateRpc(); }, &S::execute,
                                              [](ClientsExecMsg& m) { m.statementIs("select 1"); })},
    {5, "fetch", sender<ClientsFetchMsg, ClientsFetchRet>([](S& s) { return s.fetchAllocateRpc(); }, &S::fetch)},
    {6, "discardFetchResults",
     sender<ClientsVoidMsg, ClientsErrorInfo>([](S& s) { return s.discardFetchResultsAllocateRpc(); },
                                              &S::discardFetchResults)},
    {7, "dataTypes",
     sender<ClientsDataTypeMsg, ClientsErrorInfo>([](S& s) { return s.dataTypesAllocateRpc(); }, &S::dataTypes)},
    {8, "constraints",
     sender<ClientsConstraintMsg, ClientsErrorInfo>([](S& s) { return s.constraintsAllocateRpc(); }, &S::constraints)},
    {9, "schemas",
     sender<ClientsSchemaMsg, ClientsErrorInfo>([](S& s) { return s.schemasAllocateRpc(); }, &S::schemas)},
    {10, "columns",
     sender<ClientsColumnMsg, ClientsErrorInfo>([](S& s) { return s.columnsAllocateRpc(); }, &S::columns)},
    {11, "relationTypes",
     sender<ClientsVoidMsg, ClientsErrorInfo>([](S& s) { return s.relationTypesAllocateRpc(); }, &S::relationTypes)},
    {12, "catalogs",
     sender<ClientsCatalogMsg, ClientsErrorInfo>([](S& s) { return s.catalogsAllocateRpc(); }, &S::catalogs)},
    {13, "relations",
     sender<ClientsRelationMsg, ClientsErrorInfo>([](S& s) { return s.relationsAllocateRpc(); }, &S::relations)},
    {14, "indexes",
     sender<ClientsIndexMsg, ClientsErrorInfo>([](S& s) { return s.indexesAllocateRpc(); }, &S::indexes)},
    {15, "connectionAttrs",
     sender<ClientsConnectionAttrMsg, ClientsErrorInfo>([](S& s) { return s.connectionAttrsAllocateRpc(); },
                                                        &S::connectionAttrs)},
    {16, "columnPrivileges",
     sender<ClientsColumnMsg, ClientsErrorInfo>([](S& s) { return s.columnPrivilegesAllocateRpc(); },
                                                &S::columnPrivileges)},
    {17, "procedures",
     sender<ClientsProcedureMsg, ClientsErrorInfo>([](S& s) { return s.proceduresAllocateRpc(); }, &S::procedures)},
    {18, "procedureColumns",
     sender<ClientsProcedureColumnMsg, ClientsErrorInfo>([](S& s) { return s.procedureColumnsAllocateRpc(); },
                                                         &S::procedureColumns)},
    {19, "relationPrivileges",
     sender<ClientsRelationMsg, ClientsErrorInfo>([](S& s) { return s.relationPrivilegesAllocateRpc(); },
                                                  &S::relationPrivileges)},
    {20, "describeParameters",
     sender<ClientsPlanMsg, ClientsDescribeParams>([](S& s) { return s.describeParametersAllocateRpc(); },
                                                   &S::describeParameters,
                                                   [](ClientsPlanMsg& m) { m.planNameIs("p1"); })},
    {21, "systemInfo",
     sender<ClientsVoidMsg, ClientsSystemInfo>([](S& s) { return s.systemInfoAllocateRpc(); }, &S::systemInfo)},
    {22, "nodeInfo",
     sender<ClientsNodeInfoMsg, ClientsErrorInfo>([](S& s) { return s.nodeInfoAllocateRpc(); }, &S::nodeInfo)},
    {23, "cancelQuery",
     sender<CancelQueryMsg, ClientsErrorInfo>([](S& s) { return s.cancelQueryAllocateRpc(); }, &S::cancelQuery,
                                              [](CancelQueryMsg& m) {
                                                m.curStatementIdIs(1);
                                                m.sovanProcessIdIs(2);
                                              })},
    {24, "statementInfo",
     sender<ClientsVoidMsg, ClientsSovanStatementInfo>([](S& s) { return s.statementInfoAllocateRpc(); },
                                                       &S::statementInfo)},
};

// Calls the methods one after another on one stub, then compares what the client got with what the
// server recorded. BareService suits this because its error text repeats the tag it dispatched on.
TEST_F(StubOverTheWire, EveryMethodSendsItsTagToTheServicePath) {
  start(BareService::newInstance());
  // Guards the table itself: an entry that was dropped would otherwise just shorten the loop and
  // go unnoticed.
  ASSERT_EQ(kStubCalls.size(), 24u);
  for (StubCall const& c : kStubCalls) {
    Ptr<RpcBase> rpc = c.send(*stub_);
    EXPECT_EQ(rpc->responseStatus(), RpcResponseHeader::MethodError) << c.method;
    // The text is composed on the server, so it shows that the tag survived the trip, while the
    // header check below looks at the client's side alone.
    EXPECT_EQ(rpc->responseErrorReason(), "Method with tag " + std::to_string(c.tag) + " not implemented") << c.method;
    EXPECT_EQ(rpc->requestHeader()->methodTag(), c.tag) << c.method;
    // An answer without a message and with a failure status leaves the call without one.
    EXPECT_FALSE(rpc->responseProto()) << c.method;
  }
  std::vector<LoopbackServer::Request> const seen = server_->requests();
  // Exactly one request per call, so nothing was sent twice. The fatal form also protects the
  // indexing of kStubCalls below.
  ASSERT_EQ(seen.size(), 24u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // The path names the service and stays the same for the different methods; the tag alone
    // selects the method.
    EXPECT_EQ(seen[i].uri, "/rpc/ClientsRpcService/");
    EXPECT_EQ(seen[i].contentType, "application/x-vorelrpc");
    EXPECT_EQ(seen[i].methodTag, kStubCalls[i].tag);
    EXPECT_EQ(seen[i].answers, 1);  // sendResponse ran exactly once
  }
}

// relations has tag 13 and relationPrivileges has tag 19, and both use the same rpc type. An rpc
// allocated for the first but sent through the second goes out as 19, so the sending method
// decides, not the allocating one.
TEST_F(StubOverTheWire, TagIsFixedWhenTheCallIsSent) {
  start(BareService::newInstance());
  Rpc<ClientsRelationMsg, ClientsErrorInfo>::Ptr rpc = stub_->relationsAllocateRpc();
  rpc->requestIs(ClientsRelationMsg::newInstance());
  stub_->relationPrivileges(rpc);
  EXPECT_EQ(rpc->responseErrorReason(), "Method with tag 19 not implemented");
  ASSERT_EQ(server_->requests().size(), 1u);
  EXPECT_EQ(server_->requests()[0].methodTag, 19);
}

TEST_F(StubOverTheWire, AnswersAreDecodedIntoTheCall) {
  start(AnsweringService::newInstance());
  Rpc<ClientsVoidMsg, ClientsSystemInfo>::Ptr info = stub_->systemInfoAllocateRpc();
  info->requestIs(ClientsVoidMsg::newInstance());
  stub_->systemInfo(info);
  ASSERT_EQ(info->responseStatus(), RpcResponseHeader::Ok) << info->responseErrorReason();
  ASSERT_TRUE(info->response());
  EXPECT_EQ(info->response()->databaseName(), "Vorel");
  EXPECT_EQ(info->response()->databaseVersion(), "v15.1.0");

  Rpc<ClientsExecMsg, ClientsErrorInfo>::Ptr bad = stub_->executeAllocateRpc();
  Ptr<ClientsExecMsg> statement = ClientsExecMsg::newInstance();
  // The misspelt keyword differs from "select 1" and so takes the failing branch of
  // AnsweringService::execute.
  statement->statementIs("selec 1");
  bad->requestIs(statement);
  stub_->execute(bad);
  // The status tells whether the call was carried out, not whether the statement was accepted.
  // Callers have to look at errStateExists() as well.
  ASSERT_EQ(bad->responseStatus(), RpcResponseHeader::Ok);
  ASSERT_TRUE(bad->response()->errStateExists());
  EXPECT_EQ(bad->response()->errState()->sqlStateCode(), "42601");
  EXPECT_EQ(bad->response()->errState()->errorMsg(), "syntax error at or near \"selec 1\"");

  Rpc<ClientsFetchMsg, ClientsFetchRet>::Ptr fetch = stub_->fetchAllocateRpc();
  Ptr<ClientsFetchMsg> ask = ClientsFetchMsg::newInstance();
  ask->rowsIs(3);
  fetch->requestIs(ask);
  stub_->fetch(fetch);
  ASSERT_EQ(fetch->responseStatus(), RpcResponseHeader::Ok);
  ASSERT_EQ(fetch->response()->rows()->size(), 3u);
  // Rows count from zero, so the last of three rows holds "2".
  EXPECT_EQ(fetch->response()->rows()->at(2), "2");
  EXPECT_TRUE(fetch->response()->endOfData());

  // Methods the server does not serve still answer, on the same connection.
  Rpc<ClientsVoidMsg, ClientsErrorInfo>::Ptr other = stub_->relationTypesAllocateRpc();
  other->requestIs(ClientsVoidMsg::newInstance());
  stub_->relationTypes(other);
  EXPECT_EQ(other->responseStatus(), RpcResponseHeader::MethodError);
  EXPECT_EQ(other->responseErrorReason(), "Method with tag 11 not implemented");
}

TEST_F(StubOverTheWire, StubHoldsItsClientUntilItGoes) {
  start(BareService::newInstance());
  // Taken after start(), when stub_ already holds its own reference; the test therefore compares
  // differences and not fixed counts.
  uint32 const before = rpcClient_->references();
  Ptr<ClientsRpcService> second = ClientsRpcService::clientStub(rpcClient_, "ClientsRpcService");
  EXPECT_EQ(rpcClient_->references(), before + 1);
  EXPECT_EQ(second->name(), "ClientsRpcService");
  // Drops the last reference to the second stub, whose destruction gives back its hold on the RPC
  // client. The count falling back to its earlier value shows that nothing leaks.
  second = nullptr;
  EXPECT_EQ(rpcClient_->references(), before);
}

TEST(ClientsRpcServiceStub, TransportFailureIsAStatusNotAnException) {
  // A port nothing listens on: the stub returns normally and the call carries the failure.
  uint16 port = 0;
  {
    // Started merely to obtain a port number that was free a moment ago. The block ends the
    // server's life before the client is made, and port is declared outside so that it survives.
    LoopbackServer closed(BareService::newInstance());
    port = closed.port();
  }
  // Creating the client succeeds although nobody listens on the port; the failure shows up when a
  // call is made.
  Ptr<net::SyncHttpClient> http = net::SyncHttpClient::newInstance("127.0.0.1", port, nullptr);
  Ptr<ClientsRpcService> stub = ClientsRpcService::clientStub(net::RpcClient::newInstance(http), "ClientsRpcService");
  Rpc<ClientsVoidMsg, ClientsErrorInfo>::Ptr rpc = stub->discardFetchResultsAllocateRpc();
  rpc->requestIs(ClientsVoidMsg::newInstance());
  stub->discardFetchResults(rpc);
  EXPECT_EQ(rpc->responseStatus(), RpcResponseHeader::TransportError);
  // The header is filled in before the transport is tried, so the tag of discardFetchResults is
  // there even though no answer came.
  EXPECT_EQ(rpc->requestHeader()->methodTag(), 6);
}

TEST(ClientsRpcServiceStubDeathTest, EmptyRpcClientIsRefused) {
  // EXPECT_DEATH runs the block in a child process, so the hook installed there does not affect
  // other tests. The hook writes the failed assertion to stderr, where the pattern "rpcClient" is
  // searched.
  EXPECT_DEATH(
      {
        detail::testAssertionFailureHookIs(&detail::stderrAssertionFailureHook);
        ClientsRpcService::clientStub(Ptr<net::RpcClient>(), "ClientsRpcService");
      },
      "rpcClient");
}

}  // namespace
}  // namespace vorel::sovan
