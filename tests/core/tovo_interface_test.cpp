// The connection object against a scripted peer: exact requests on the wire, the outcome mapping
// of every kind of answer (including answers a real server does not give), the transaction
// state, the prefetch hand-over and what reaches the log.
#include "core/tovo_interface.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log_collector.h"
#include "core/result_fetcher.h"
#include "core/scripted_sovan.h"
#include "protocol/clients.h"

namespace vorel::tovo {
namespace {

using namespace sovan;
using testing::LogCollector;
using testing::ScriptedAnswer;
using testing::ScriptedCall;
using testing::ScriptedSovan;
using testing::answerWith;
using testing::serverError;
using RpcStatus = net::RpcResponseHeader::RpcStatus;
using net::ProtocolMessage;

// The numbers are what the scripted peer finds in ScriptedCall::methodTag, so they must equal the
// tags the connection puts on the wire. They key three things here: the responders set by
// onMethod, the switch in defaultAnswer and the call lists returned by sovan_.calls. With a wrong
// number a responder would never be picked and a count would stay at 0. Some names differ from the
// operation that sends them: primaryKeys goes out under kConstraints and tableTypes under
// kRelationTypes.
enum MethodTag : int32_t {
  kAuthenticate = 2,
  kPrepare = 3,
  kExecute = 4,
  kFetch = 5,
  kDiscardFetchResults = 6,
  kDataTypes = 7,
  kConstraints = 8,
  kSchemas = 9,
  kColumns = 10,
  kRelationTypes = 11,
  kCatalogs = 12,
  kRelations = 13,
  kIndexes = 14,
  kConnectionAttrs = 15,
  kColumnPrivileges = 16,
  kProcedures = 17,
  kProcedureColumns = 18,
  kRelationPrivileges = 19,
  kDescribeParameters = 20,
  kSystemInfo = 21,
  kNodeInfo = 22,
  kStatementInfo = 24,
};

// The text has to be one that no ordinary log line contains, because several tests search the
// whole log for it. The quote inside it also shows that a credential travels as plain message
// data, without any SQL quoting: the second leg is compared with exactly these characters.
constexpr char kPassword[] = "pw-Secret'42";

// A first-leg answer of a server speaking protocol major.minor.
Ptr<ClientsAuthRet> firstLegAnswer(uint64 major, uint64 minor, AuthMsgType expected) {
  // The release fields come back through the getters as "9.1.2" and "9.1.2 rev:42", so changing a
  // number here changes the texts expected in the password tests. Only the protocol version and
  // the expected authentication type vary between callers, since these two decide whether the
  // client goes on to send the credential.
  Ptr<ClientsAuthRet> ret = ClientsAuthRet::newInstance();
  ret->tovoProtocolVersionMajorIs(major);
  ret->tovoProtocolVersionMinorIs(minor);
  ret->tovoReleaseNumberMajorIs(9);
  ret->tovoReleaseNumberMinorIs(1);
  ret->tovoReleaseNumberSubMinorIs(2);
  ret->tovoReleaseRevNumberIs(42);
  ret->serverTypeIs("Scripted Sovan");
  ret->expectedAuthTypeIs(expected);
  // All 32 bits are set, so the features both sides share are exactly those the client announces.
  // With the client's word 0x7F the result is 0xFFFFFFFF & 0x7F = 0x7F, that is bits 0 to 6.
  ret->tovoFeatureVectorMutable()->push_back(0xFFFFFFFFu);
  return ret;
}

bool isFirstLeg(ScriptedCall const& call) {
  // The two authentication requests share one method tag and one message type, so they are told
  // apart by content: the first carries user and database, the second only the credential. The
  // call must be an authenticate call, because its bytes are decoded as ClientsAuthMsg.
  return ScriptedSovan::decodeAs<ClientsAuthMsg>(call)->authData()->userInfoExists();
}

// An empty result has three possible causes: no info, no error state, or an error state with an
// empty message. A test that must know whether something failed therefore also looks at errorState
// or isError.
std::string errorText(Ptr<ClientsErrorInfo const> const& info) {
  return info && info->errState() ? std::string(info->errState()->errorMsg()) : std::string();
}

// An empty string stands both for a missing error state and for one without a SQLSTATE, which
// matches the rule of isError that neither of them is an error.
std::string errorState(Ptr<ClientsErrorInfo const> const& info) {
  return info && info->errState() ? std::string(info->errState()->sqlStateCode()) : std::string();
}

// Each test gets its own peer, log and set of responders, so call counts and log lines start at
// zero. The connection under test runs in the test thread, or in its prefetch worker, and blocks
// until the peer answers. The answers are therefore made on another thread, and what a responder
// shares with the test body has to be synchronised or left alone while a call is under way.
class TovoInterfaceTest : public ::testing::Test {
 protected:
  using Responder = std::function<ScriptedAnswer(ScriptedCall const&)>;

  // The peer is given one fixed callback that looks the responder up anew on each call. This is
  // what lets a test change the answers with onMethod while a connection is already open.
  TovoInterfaceTest() : sovan_([this](ScriptedCall const& call) { return answer(call); }) {}

  // Replaces the answers of one method.
  void onMethod(int32_t tag, Responder responder) {
    // The change counts for calls looked up after it; a responder that is already running finishes
    // with its old behaviour. Whatever a responder captures by reference must live until the last
    // call of its method, which matters most for kFetch, where a prefetch worker calls on its own.
    std::lock_guard<std::mutex> guard(mutex_);
    responders_[tag] = std::move(responder);
  }

  // No socket is opened here; that happens in connectToDataSource or in the first authenticate.
  // The token flag selects which flow authenticate runs, password or token, and a null ssl means a
  // plain connection.
  Ptr<TovoInterface> newConnection(bool token = false, Ptr<SslClientContext const> ssl = nullptr) {
    return TovoInterface::newInstance("127.0.0.1", sovan_.port(), ssl, nullptr, token, log_.logger());
  }

  // With the default answers this costs two authenticate calls on the peer, which tests that count
  // kAuthenticate calls have to include. A failure is reported with EXPECT because the ASSERT
  // macros return without a value and so cannot stand in a function that returns one. The caller
  // then carries on with the unauthenticated connection.
  Ptr<TovoInterface> authenticated() {
    Ptr<TovoInterface> connection = newConnection();
    Ptr<ClientsErrorInfo const> result = connection->authenticate("db", "alice", kPassword);
    EXPECT_FALSE(TovoInterface::isError(result)) << errorText(result);
    return connection;
  }

  // A fetch answer with a command status and rows in its payload.
  static ScriptedAnswer fetchAnswer(std::string const& commandStatus, bool endOfData, int rows = 0) {
    // commandStatus drives the transaction state of the connection and endOfData tells a prefetch
    // whether to go on. An error info is not set, so the answer counts as a success whatever the
    // command status says.
    Ptr<ClientsFetchRet> ret = ClientsFetchRet::newInstance();
    ret->commandStatusIs(commandStatus);
    ret->endOfDataIs(endOfData);
    ret->rowDescIs("desc");
    ScriptedAnswer answer = answerWith(ret);
    // The length 5 is given explicitly because the literal begins with zero bytes and would
    // otherwise be cut to an empty string. Each row adds 5 bytes, so 2 rows make the 10 bytes and
    // 3 rows the 15 bytes that later tests calculate with.
    for (int i = 0; i < rows; ++i) answer.payload += std::string("\0\0\0\1x", 5);
    return answer;
  }

  ScriptedAnswer defaultAnswer(ScriptedCall const& call) {
    // These answers let every operation succeed, so a test only has to replace the method it is
    // about. A fetch ends at once with a single row, which means that a prefetch against the
    // defaults makes one call and stops.
    switch (call.methodTag) {
      case kAuthenticate:
        if (isFirstLeg(call)) return answerWith(firstLegAnswer(1, 1, CRED_PASSWD));
        return answerWith(ClientsAuthRet::newInstance());
      case kFetch:
        return fetchAnswer("SELECT 1", true, 1);
      case kSystemInfo: {
        Ptr<ClientsSystemInfo> info = ClientsSystemInfo::newInstance();
        info->databaseNameIs("db");
        info->databaseVersionIs("15");
        return answerWith(info);
      }
      case kDescribeParameters:
        return answerWith(ClientsDescribeParams::newInstance());
      case kStatementInfo:
        return answerWith(ClientsSovanStatementInfo::newInstance());
      default:
        // Execute, prepare and the plain catalog calls land here. An error info without an error
        // state has no SQLSTATE and is therefore a success.
        return answerWith(ClientsErrorInfo::newInstance());
    }
  }

  ScriptedAnswer answer(ScriptedCall const& call) {
    // The responder is copied out under the lock and run after the lock is released. Some
    // responders block on purpose, such as the gated peer of the last prefetch test, and running
    // them under mutex_ would hold up onMethod and the answers to other calls. The copy also stays
    // valid when onMethod replaces the map entry in the meantime. An empty function means that
    // nothing was registered for the tag.
    Responder responder;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      auto found = responders_.find(call.methodTag);
      if (found != responders_.end()) responder = found->second;
    }
    return responder ? responder(call) : defaultAnswer(call);
  }

  LogCollector log_;
  std::mutex mutex_;
  std::map<int32_t, Responder> responders_;
  // Declared last so that it is built after, and destroyed before, the log, the mutex and the map.
  // Its callback reaches mutex_ and responders_ through this, and with another order a late call
  // could touch members that are already gone.
  ScriptedSovan sovan_;
};

// ---- Connection set-up -----------------------------------------------------------------------------

TEST_F(TovoInterfaceTest, FirstByteOnTheWireIsZAndSetUpMakesTheStateIdle) {
  Ptr<TovoInterface> connection = newConnection();
  // Before connecting, the state is unknown and the releases are empty strings, even the client's
  // own: it is filled in by the authentication flow, as the password test shows.
  EXPECT_EQ(connection->transactionState(), TovoInterface::XACT_STATE_UNKNOWN);
  EXPECT_EQ(connection->getServerRelease(), "");
  EXPECT_EQ(connection->getClientReleaseRevision(), "");
  Ptr<ClientsErrorInfo const> connected = connection->connectToDataSource();
  EXPECT_FALSE(TovoInterface::isError(connected));
  // A successful connect returns an info that does hold an error state. Callers must therefore ask
  // isError, which looks at the SQLSTATE, and not whether an error state exists.
  EXPECT_TRUE(connected->errStateExists());
  EXPECT_TRUE(connection->isConnected());
  // The state turns idle with the connection itself; no authentication has taken place at this
  // point.
  EXPECT_EQ(connection->transactionState(), TovoInterface::XACT_STATE_IDLE);
  EXPECT_TRUE(log_.has("TovoInterface connectToDataSource - begin", TOVOLOG_DEBUG));
  EXPECT_TRUE(log_.has("TovoInterface connectToDataSource - end. Connected", TOVOLOG_DEBUG));
  // One call on the connection, so that the peer has read what came before it.
  EXPECT_FALSE(TovoInterface::isError(connection->catalogs("")));
  // The list has one entry for the one connection made, so this checks both the byte and that the
  // set-up opened a single socket.
  EXPECT_EQ(sovan_.openingBytes(), std::vector<std::string>{"Z"});
  connection->disconnect();
}

TEST_F(TovoInterfaceTest, DisconnectClosesOnceAndLaterOperationsFindNoSocket) {
  Ptr<TovoInterface> connection = authenticated();
  connection->disconnect();
  EXPECT_FALSE(connection->isConnected());
  EXPECT_EQ(connection->transactionState(), TovoInterface::XACT_STATE_UNKNOWN);
  // The second disconnect finds no socket and has to return quietly. The call after it must not
  // reconnect by itself: it gets an error made by the client, with empty severity and detail, and
  // the peer sees no request.
  connection->disconnect();
  Ptr<ClientsErrorInfo const> result = connection->catalogs("");
  EXPECT_EQ(errorText(result), "Transport disconnected");
  EXPECT_EQ(errorState(result), "08006");
  EXPECT_EQ(result->errState()->severity(), "");
  EXPECT_EQ(result->errState()->detail(), "");
  EXPECT_TRUE(log_.has("Transport disconnected", TOVOLOG_ERROR));
  EXPECT_EQ(sovan_.calls(kCatalogs).size(), 0u);
}

TEST_F(TovoInterfaceTest, UnresolvableHostFailsAndTheNextAttemptTriesAgain) {
  Ptr<TovoInterface> connection =
      TovoInterface::newInstance("no-such-host%s.invalid", 5433, nullptr, nullptr, false, log_.logger());
  std::string const expected = "Failed to resolve address of no-such-host%s.invalid. Please check the host address.";
  // The second round shows that a failed attempt leaves nothing behind: were the object to count
  // as connected, the next authenticate would skip the address look-up and give another error. The
  // .invalid domain is reserved and never resolves, so the test does not depend on the network.
  // The "%s" in the name would be replaced or misread if a message were used as a format string.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Ptr<ClientsErrorInfo const> result = connection->authenticate("db", "alice", kPassword);
    EXPECT_EQ(errorText(result), expected);
    EXPECT_EQ(errorState(result), "08006");
    EXPECT_FALSE(connection->isConnected());
  }
  // The per-cent sign of the host reaches the log as it stands.
  EXPECT_TRUE(log_.has(expected, TOVOLOG_ERROR));
  EXPECT_TRUE(log_.has("Failed to connect to data source", TOVOLOG_ERROR));
}

TEST_F(TovoInterfaceTest, RefusedConnectionFails) {
  // Binding with port 0 lets the system choose a free port, getsockname reads which one it was,
  // and closing the socket leaves a port number on which a connect is refused.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);  // nothing listens on this port now
  Ptr<TovoInterface> connection =
      TovoInterface::newInstance("127.0.0.1", ntohs(address.sin_port), nullptr, nullptr, false, log_.logger());
  Ptr<ClientsErrorInfo const> result = connection->connectToDataSource();
  EXPECT_EQ(errorText(result), "Failed to connect to 127.0.0.1. Please check the host address.");
  EXPECT_EQ(errorState(result), "08006");
  EXPECT_FALSE(connection->isConnected());
}

struct TlsCheckCase {
  char const* name;
  // The four flags say which paths are handed over; the four after them turn a given path into a
  // bad one. A flag of the second group has no effect unless its partner in the first is set, as
  // the path is then left empty.
  bool certificate, key, caDirectory, caFile;  // which settings are given
  bool certificateMissing, keyMissing, caDirectoryIsFile, caFileMissing;
  // Only the beginning is compared, since the path check messages go on with a path that differs
  // from run to run.
  char const* expectedPrefix;
};

TEST_F(TovoInterfaceTest, TlsSettingsAreCheckedBeforeAnySocketIsMade) {
  // The process id in the name keeps test programs that run at the same time out of each other's
  // directory.
  std::filesystem::path const dir = std::filesystem::temp_directory_path() / ("core-tls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string const existing = (dir / "present.pem").string();
  std::ofstream(existing) << "x";
  std::string const missing = (dir / "missing.pem").string();
  TlsCheckCase const cases[] = {
      {"certificate without key", true, false, false, false, false, false, false, false,
       "Invalid parameters to initialize SSL: Both certificate path and private key path must be specified"},
      {"key without certificate", false, true, false, false, false, false, false, false,
       "Invalid parameters to initialize SSL: Both certificate path and private key path must be specified"},
      {"certificate missing", true, true, false, false, true, false, false, false,
       "Specified ssl certificate file path "},
      {"key missing", true, true, false, false, false, true, false, false, "Specified ssl private key file path "},
      {"CA directory is a file", false, false, true, false, false, false, true, false,
       "Specified trusted CA directory path "},
      {"CA file missing", false, false, false, true, false, false, false, true, "Specified trusted CA filename "},
  };
  // An empty String stands for a setting that was not given. With a key but no certificate the
  // check fails on the missing pair before any file is looked at; with both given and one path
  // absent on disk, the message names that file.
  for (TlsCheckCase const& c : cases) {
    SCOPED_TRACE(c.name);
    // The private key path comes before the certificate path in this argument list. Swapping them
    // would make the "certificate missing" case report the key and the other way round.
    Ptr<SslClientContext> ssl = SslClientContext::newInstance(
        true, false, c.key ? String(c.keyMissing ? missing : existing) : String(),
        c.certificate ? String(c.certificateMissing ? missing : existing) : String(),
        c.caDirectory ? String(c.caDirectoryIsFile ? existing : dir.string()) : String(),
        c.caFile ? String(c.caFileMissing ? missing : existing) : String(), SslClientContext::kFileTypePem);
    Ptr<TovoInterface> connection = newConnection(false, ssl);
    Ptr<ClientsErrorInfo const> result = connection->authenticate("db", "alice", kPassword);
    // rfind with position 0 can only match at the very start, so the result 0 means "begins with
    // the prefix".
    EXPECT_EQ(errorText(result).rfind(c.expectedPrefix, 0), 0u) << errorText(result);
    EXPECT_EQ(errorState(result), "08006");
    EXPECT_FALSE(connection->isConnected());
  }
  // None of the refused settings led to an opening byte at the peer. This is checked after the
  // loop, so it covers all the cases together.
  EXPECT_TRUE(sovan_.openingBytes().empty());
  std::filesystem::remove_all(dir);
}

TEST_F(TovoInterfaceTest, CertificatePathNamingADirectoryPassesTheChecksAndTlsSetUpFailsAfterTheZ) {
  std::filesystem::path const dir = std::filesystem::temp_directory_path() / ("core-tlsdir-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string const key = (dir / "key.pem").string();
  std::ofstream(key) << "not a key";
  // The directory is passed as the certificate and a file that exists but holds no key as the
  // private key. Both paths exist, so the path checks let them through and the failure comes
  // later, when TLS is set up on the open connection.
  Ptr<SslClientContext> ssl =
      SslClientContext::newInstance(true, false, key, dir.string(), "", "", SslClientContext::kFileTypePem);
  Ptr<TovoInterface> connection = newConnection(false, ssl);
  Ptr<ClientsErrorInfo const> result = connection->authenticate("db", "alice", kPassword);
  EXPECT_EQ(errorText(result), "Transport Error: Failed to setup SSL");
  EXPECT_EQ(errorState(result), "08006");
  EXPECT_FALSE(connection->isConnected());
  EXPECT_EQ(connection->transactionState(), TovoInterface::XACT_STATE_UNKNOWN);
  EXPECT_TRUE(log_.has("TovoInterface disconnect - begin", TOVOLOG_INFO));
  // This tells the two failures apart: an error from the path checks would have left this text in
  // the log.
  EXPECT_FALSE(log_.contains("does not exist"));
  // The opening byte went out on the raw socket before any TLS traffic.
  for (int waited = 0; waited < 200 && sovan_.openingBytes().empty(); ++waited) {
    // The client can fail and return before the peer has read the byte, so the test polls for it,
    // up to 200 times 5 ms, which is one second. There is no call to wait for here, because the
    // TLS failure comes before any request.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(sovan_.openingBytes(), std::vector<std::string>{"Z"});
  EXPECT_TRUE(sovan_.calls().empty());
  std::filesystem::remove_all(dir);
}

// ---- Authentication ----------------------------------------------------------------------------------

TEST_F(TovoInterfaceTest, PasswordFlowSendsUserFeaturesAndReleaseThenThePassword) {
  Ptr<TovoInterface> connection = authenticated();
  std::vector<ScriptedCall> const calls = sovan_.calls(kAuthenticate);
  ASSERT_EQ(calls.size(), 2u);

  Ptr<ClientsAuthMsg> first = ScriptedSovan::decodeAs<ClientsAuthMsg>(calls[0]);
  // The password flow leaves its type out of the first request and names it only in the second,
  // after the server has said what it expects. The token flow names its type in both.
  EXPECT_FALSE(first->authMsgTypeExists());
  EXPECT_FALSE(first->tovoProtocolVersionExists());
  EXPECT_FALSE(first->tovoProtocolVersionMajorExists());
  EXPECT_EQ(first->authData()->userInfo()->userName(), "alice");
  EXPECT_EQ(first->authData()->userInfo()->dbName(), "db");
  EXPECT_FALSE(first->authData()->auxAuthInfoExists());
  EXPECT_EQ(first->tovoReleaseNumberMajor(), 7u);
  EXPECT_EQ(first->tovoReleaseNumberMinor(), 0u);
  EXPECT_EQ(first->tovoReleaseNumberSubMinor(), 0u);
  EXPECT_EQ(first->tovoReleaseRevNumber(), 63672u);
  // The client announces one feature word, 0x7F, which is bits 0 to 6. The feature test further
  // down relies on this limit: feature 7 is not shared even with a server that has all bits set.
  ASSERT_EQ(first->tovoFeatureVector()->size(), 1u);
  EXPECT_EQ(first->tovoFeatureVector()->at(0), 0x7Fu);
  EXPECT_TRUE(first->compressMessageExists());
  // Compression is sent as an explicit false, not left out, and a server can tell the two apart.
  EXPECT_FALSE(first->compressMessage());

  Ptr<ClientsAuthMsg> second = ScriptedSovan::decodeAs<ClientsAuthMsg>(calls[1]);
  // The second request holds only the type and the credential. Release and features were settled
  // by the first and are not sent again.
  EXPECT_EQ(second->authMsgType(), CRED_PASSWD);
  EXPECT_FALSE(second->authData()->userInfoExists());
  EXPECT_EQ(second->authData()->auxAuthInfo(), kPassword);
  EXPECT_FALSE(second->tovoReleaseNumberMajorExists());
  EXPECT_TRUE(second->tovoFeatureVector()->empty());

  EXPECT_EQ(connection->getClientReleaseRevision(), "7.0.0 rev:63672");
  EXPECT_EQ(connection->getServerRelease(), "9.1.2");
  EXPECT_EQ(connection->getServerReleaseRevision(), "9.1.2 rev:42");
  EXPECT_EQ(connection->getVorelServerType(), "Scripted Sovan");
  // This is a static member, so the revision can also be read without a connection; it has to
  // agree with the number sent in the first request.
  EXPECT_EQ(TovoInterface::CLIENT_REV_NUMBER.load(), 63672);
  EXPECT_EQ(connection->transactionState(), TovoInterface::XACT_STATE_IDLE);
  // The two spaces before "db" and the one at the end belong to the logged text and have to stay
  // in the expected string.
  EXPECT_TRUE(log_.has("Authenticating using passwd for user alice for database  db ", TOVOLOG_INFO));
  EXPECT_TRUE(log_.has("authenticate RPC returned OK/App Error", TOVOLOG_INFO));
  EXPECT_FALSE(log_.contains(kPassword));
}

TEST_F(TovoInterfaceTest, RefusedPasswordKeepsTheConnectionAndTheFirstReplysTexts) {
  onMethod(kAuthenticate, [](ScriptedCall const& call) {
    if (isFirstLeg(call)) return answerWith(firstLegAnswer(1, 1, CRED_PASSWD));
    Ptr<ClientsAuthRet> ret = ClientsAuthRet::newInstance();
    // The refusal comes as an AppError together with a message, so the server's own text, SQLSTATE
    // and hint must reach the caller unchanged. Without a message the client builds the error from
    // errorReason, as the next test shows.
    ret->errInfoMutable()->cloneFrom(serverError("password authentication failed", "28P01"));
    ScriptedAnswer answer = answerWith(ret);
    answer.status = RpcStatus::AppError;
    return answer;
  });
  Ptr<TovoInterface> connection = newConnection();
  Ptr<ClientsErrorInfo const> result = connection->authenticate("db", "alice", "wrong");
  EXPECT_EQ(errorText(result), "password authentication failed");
  EXPECT_EQ(errorState(result), "28P01");
  EXPECT_EQ(result->errState()->hint(), "a hint");
  // A refused credential is an answer and not a transport failure: the socket stays open, and what
  // the first reply told about the server's release and features remains readable.
  EXPECT_TRUE(connection->isConnected());
  EXPECT_EQ(connection->getServerRelease(), "9.1.2");
  EXPECT_EQ(connection->isFeatureSupportedByBothEndpoints(FeatureBitVector::TEST_FEATURE),
            FeatureBitVector::FEATURE_EXISTS);
}

TEST_F(TovoInterfaceTest, SecondAuthenticateAfterAFailureRunsTheWholeFlowAgain) {
  // The test changes this flag only between two authenticate calls. Each of them blocks until its
  // answer has arrived, so the responder is not running at that moment.
  bool refuse = true;
  onMethod(kAuthenticate, [&refuse](ScriptedCall const& call) {
    if (isFirstLeg(call)) return answerWith(firstLegAnswer(1, 1, CRED_PASSWD));
    if (!refuse) return answerWith(ClientsAuthRet::newInstance());
    ScriptedAnswer answer;  // AppError without a message: the RPC client drops the empty message
    answer.status = RpcStatus::AppError;
    answer.errorReason = "refused without words";
    return answer;
  });
  Ptr<TovoInterface> connection = newConnection();
  Ptr<ClientsErrorInfo const> result = connection->authenticate("db", "alice", kPassword);
  EXPECT_EQ(errorText(result), "refused without words");
  // A bare AppError during authentication gets the SQLSTATE "08006". The catalog and fetch calls
  // give "XX000" for the same kind of answer, so the mapping depends on the caller.
  EXPECT_EQ(errorState(result), "08006");
  ASSERT_EQ(sovan_.calls(kAuthenticate).size(), 2u);

  refuse = false;
  result = connection->authenticate("db", "alice", kPassword);
  EXPECT_FALSE(TovoInterface::isError(result));
  // The whole flow again on the same connection: both legs, the credential sent.
  std::vector<ScriptedCall> const calls = sovan_.calls(kAuthenticate);
  // Two calls from the refused attempt and two from this one. The single opening byte below shows
  // that all four went over the same socket.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_TRUE(isFirstLeg(calls[2]));
  EXPECT_EQ(ScriptedSovan::decodeAs<ClientsAuthMsg>(calls[3])->authData()->auxAuthInfo(), kPassword);
  EXPECT_EQ(sovan_.openingBytes().size(), 1u);

  // Once authenticated, another authenticate sends nothing.
  result = connection->authenticate("db", "alice", kPassword);
  EXPECT_FALSE(TovoInterface::isError(result));
  // Still four calls: after a success the object remembers that it is authenticated, returns a
  // success without contacting the peer and logs "Already connected".
  EXPECT_EQ(sovan_.calls(kAuthenticate).size(), 4u);
  EXPECT_TRUE(log_.has("TovoInterface authenticate - end. Already connected"));
}

TEST_F(TovoInterfaceTest, AuthenticationOnAConnectedObjectStopsARunningPrefetchFirst) {
  // A prefetch worker uses the same socket as the authentication requests, so it has to be stopped
  // before they are sent, or two threads would read and write the connection at once. The three
  // entries are the public ways into an authentication. The token entry needs a connection made
  // with the token flag, so that its first, refused attempt also runs the token flow.
  struct Case {
    char const* name;
    bool token;
    std::function<Ptr<ClientsErrorInfo const>(TovoInterface&)> authenticate;
  };
  Case const cases[] = {
      {"authenticate again", false, [](TovoInterface& t) { return t.authenticate("db", "alice", kPassword); }},
      {"authenticatePasswd", false, [](TovoInterface& t) { return t.authenticatePasswd("db", "alice", kPassword); }},
      {"authenticateWithToken", true, [](TovoInterface& t) { return t.authenticateWithToken("db", "alice", "tok"); }},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag is read by the peer's thread while the test sets it, hence the atomic.
    std::atomic<bool> refuse{true};
    onMethod(kAuthenticate, [&refuse, &c](ScriptedCall const& call) {
      // The first leg has to name the type that fits the flow; otherwise the client would refuse
      // by itself and the credential would never reach the second leg, where this responder
      // decides.
      if (isFirstLeg(call)) return answerWith(firstLegAnswer(1, 1, c.token ? CRED_TOKEN : CRED_PASSWD));
      Ptr<ClientsAuthRet> ret = ClientsAuthRet::newInstance();
      if (refuse) ret->errInfoMutable()->cloneFrom(serverError("refused", "28P01"));
      ScriptedAnswer answer = answerWith(ret);
      answer.status = refuse ? RpcStatus::AppError : RpcStatus::Ok;
      return answer;
    });
    // The result never ends, so the prefetch cannot stop on its own and the warning in the log
    // must come from the authentication.
    onMethod(kFetch, [](ScriptedCall const&) { return fetchAnswer("SELECT", false, 1); });
    Ptr<TovoInterface> connection = newConnection(c.token);
    // A refused authentication keeps the connection, on which a prefetch can then run.
    EXPECT_EQ(errorState(connection->authenticate("db", "alice", kPassword)), "28P01");
    ASSERT_FALSE(TovoInterface::isError(connection->execute("select 1", nullptr)));
    // 5000 rows is above the limit from which threadedFetch starts a worker, and the returned
    // batch proves that the worker runs.
    ASSERT_TRUE(connection->threadedFetch(5000).fetchRet_);
    refuse = false;
    log_.clear();
    Ptr<ClientsErrorInfo const> result = c.authenticate(*connection);
    EXPECT_FALSE(TovoInterface::isError(result)) << errorText(result);
    EXPECT_TRUE(log_.has("Terminating result fetcher", TOVOLOG_WARNING));
    // The fetcher is gone: nothing fetches on the connection any more.
    size_t const fetches = sovan_.calls(kFetch).size();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A worker still alive would go on fetching during the pause, or be about to, and raise the
    // count.
    EXPECT_EQ(sovan_.calls(kFetch).size(), fetches);
  }
}

TEST_F(TovoInterfaceTest, FirstLegWithoutAnswerMessageIsAnError) {
  onMethod(kAuthenticate, [](ScriptedCall const&) {
    // The status is AppError but no message comes with it, so the client knows neither the
    // server's version nor the type it expects. It must stop after this one call instead of going
    // on with the credential.
    ScriptedAnswer answer;
    answer.status = RpcStatus::AppError;
    answer.errorReason = "no words";
    return answer;
  });
  Ptr<TovoInterface> connection = newConnection();
  Ptr<ClientsErrorInfo const> result = connection->authenticate("db", "alice", kPassword);
  EXPECT_EQ(errorText(result), "no words");
  EXPECT_EQ(errorState(result), "08006");
  EXPECT_EQ(sovan_.calls(kAuthenticate).size(), 1u);
}

struct VersionCase {
  uint64 major, minor;
  // When false, the minor version is removed from the answer altogether, which is a different
  // thing from sending 0.
  bool sendMinor;
  bool accepted;
};

TEST_F(TovoInterfaceTest, ServerBelowProtocolOnePointOneIsRefused) {
  // The major version decides first: 2.0 is accepted although its minor is below 1, and 0.9 is
  // refused although its minor is above. With major 1 the minor must be at least 1, so 1.0 fails.
  // A missing minor does not count as enough either, and 1.1 without its minor is refused.
  VersionCase const cases[] = {
      {1, 1, true, true}, {1, 2, true, true}, {2, 0, true, true},
      {1, 0, true, false}, {0, 9, true, false}, {1, 1, false, false},
  };
  for (VersionCase const& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + (c.sendMinor ? "" : " without minor"));
    onMethod(kAuthenticate, [c](ScriptedCall const& call) {
      if (!isFirstLeg(call)) return answerWith(ClientsAuthRet::newInstance());
      Ptr<ClientsAuthRet> ret = firstLegAnswer(c.major, c.minor, CRED_PASSWD);
      if (!c.sendMinor) ret->tovoProtocolVersionMinorReset();
      return answerWith(ret);
    });
    Ptr<TovoInterface> connection = newConnection();
    Ptr<ClientsErrorInfo const> result = connection->authenticate("db", "alice", kPassword);
    if (c.accepted) {
      EXPECT_FALSE(TovoInterface::isError(result)) << errorText(result);
    } else {
      EXPECT_EQ(errorText(result).rfind("Version mismatch detected between Zentrav server and this client.", 0), 0u);
      EXPECT_NE(errorText(result).find(".\nIf you are still having difficulties"), std::string::npos);
      EXPECT_EQ(errorState(result), "08006");
      // The answer did contain a feature word, but the version is checked first and the features
      // of a refused server are not taken over.
      EXPECT_EQ(connection->isFeatureSupportedByBothEndpoints(FeatureBitVector::TEST_FEATURE),
                FeatureBitVector::FEATURE_UNKNOWN);
      EXPECT_TRUE(log_.has("Tovo Protocol Version Mismatch", TOVOLOG_ERROR));
    }
  }
}

TEST_F(TovoInterfaceTest, AuthenticationRefusalsAreTheExactTextsLoggedUnderTheFlowsName) {
  // The whole text is compared, the line break before the second sentence included, because the
  // user sees it as it is.
  std::string const mismatch =
      "Version mismatch detected between Zentrav server and this client. Please upgrade your client to the same "
      "version as the Zentrav server you are connecting to.\nIf you are still having difficulties, please contact "
      "either your Zentrav Administrator or Vorel Technical Support.";
  struct Case {
    bool token;
    uint64 minor;
    AuthMsgType expected;
    std::string text;
    char const* function;
  };
  Case const cases[] = {
      {false, 0, CRED_PASSWD, mismatch, "authenticatePasswd"},
      {true, 0, CRED_TOKEN, mismatch, "authenticateWithToken"},
      {false, 1, CRED_TOKEN, "Server does not support password based authentication: Username: alice Database: db",
       "authenticatePasswd"},
      {true, 1, CRED_PASSWD, "Server does not support Auth token based authentication: Username: alice Database: db",
       "authenticateWithToken"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string(c.function) + " " + c.text.substr(0, 20));
    // Every call gets a first-leg answer. A second leg is not provided for, since each case must
    // be refused by the client after the first one.
    onMethod(kAuthenticate, [c](ScriptedCall const&) { return answerWith(firstLegAnswer(1, c.minor, c.expected)); });
    log_.clear();
    // The connection is a temporary and is released at the end of this statement, while the result
    // is held by its own handle and read afterwards.
    Ptr<ClientsErrorInfo const> result = newConnection(c.token)->authenticate("db", "alice", kPassword);
    EXPECT_EQ(errorText(result), c.text);
    EXPECT_EQ(errorState(result), "08006");
    EXPECT_EQ(result->errState()->severity(), "");
    EXPECT_EQ(result->errState()->detail(), "");
    // For a version mismatch the log has only a short line while the caller gets the long text.
    // For the two type refusals the same text goes to both.
    std::string const logged = c.minor == 0 ? std::string("Tovo Protocol Version Mismatch") : c.text;
    bool found = false;
    // The lines are walked by hand because the function name is checked as well: it must be the
    // flow that refused, authenticatePasswd or authenticateWithToken, although the test called
    // authenticate.
    for (auto const& line : log_.lines()) {
      if (line.text != logged) continue;
      found = true;
      EXPECT_EQ(line.level, TOVOLOG_ERROR);
      EXPECT_EQ(line.function, c.function);
    }
    EXPECT_TRUE(found) << logged;
  }
}

TEST_F(TovoInterfaceTest, FeatureWordsAreTheServersFirstWordMaskedWithTheClients) {
  struct Case {
    std::vector<uint32> serverWords;
    FeatureBitVector::FeatureSet feature;
    FeatureBitVector::FeatureExists expected;
  };
  // Features exist where both the server's first word and the client's 0x7F have the bit. Feature
  // 7 fails with all server bits set because the client lacks it. 0x05 has bits 0 and 2;
  // ANALYTIC_TABLES is not among them, and the second word 0xFF does not help as only the first is
  // used. Feature 40 lies outside a 32-bit word and must give "does not exist" instead of an
  // out-of-range shift. Without any word the answer is "unknown".
  Case const cases[] = {
      {{0xFFFFFFFFu}, FeatureBitVector::HDFS_SUPPORT, FeatureBitVector::FEATURE_EXISTS},
      {{0xFFFFFFFFu}, static_cast<FeatureBitVector::FeatureSet>(7), FeatureBitVector::FEATURE_DOES_NOT_EXISTS},
      {{0x05u, 0xFFu}, FeatureBitVector::TEST_FEATURE, FeatureBitVector::FEATURE_EXISTS},
      {{0x05u, 0xFFu}, FeatureBitVector::ANALYTIC_TABLES, FeatureBitVector::FEATURE_DOES_NOT_EXISTS},
      {{0x05u}, FeatureBitVector::NODE_INFO, FeatureBitVector::FEATURE_EXISTS},
      {{0x05u}, static_cast<FeatureBitVector::FeatureSet>(40), FeatureBitVector::FEATURE_DOES_NOT_EXISTS},
      {{}, FeatureBitVector::TEST_FEATURE, FeatureBitVector::FEATURE_UNKNOWN},
  };
  for (Case const& c : cases) {
    onMethod(kAuthenticate, [c](ScriptedCall const& call) {
      if (!isFirstLeg(call)) return answerWith(ClientsAuthRet::newInstance());
      Ptr<ClientsAuthRet> ret = firstLegAnswer(1, 1, CRED_PASSWD);
      ret->tovoFeatureVectorMutable()->clear();
      for (uint32 word : c.serverWords) ret->tovoFeatureVectorMutable()->push_back(word);
      return answerWith(ret);
    });
    Ptr<TovoInterface> connection = newConnection();
    // Before the first reply nothing is known about the server, so the answer is "unknown" even
    // for features that turn out not to exist.
    EXPECT_EQ(connection->isFeatureSupportedByBothEndpoints(c.feature), FeatureBitVector::FEATURE_UNKNOWN);
    EXPECT_FALSE(TovoInterface::isError(connection->authenticate("db", "alice", kPassword)));
    EXPECT_EQ(connection->isFeatureSupportedByBothEndpoints(c.feature), c.expected) << c.feature;
  }
}

TEST_F(TovoInterfaceTest, TokenFlowSendsTheTokenTypeAndTheToken) {
  onMethod(kAuthenticate, [](ScriptedCall const& call) {
    if (isFirstLeg(call)) return answerWith(firstLegAnswer(1, 1, CRED_TOKEN));
    return answerWith(ClientsAuthRet::newInstance());
  });
  Ptr<TovoInterface> connection = newConnection(true);
  EXPECT_FALSE(TovoInterface::isError(connection->authenticate("db", "alice", "tok-123")));
  std::vector<ScriptedCall> const calls = sovan_.calls(kAuthenticate);
  ASSERT_EQ(calls.size(), 2u);
  // The token type is already named in the first request, so the server knows the flow before it
  // answers.
  EXPECT_EQ(ScriptedSovan::decodeAs<ClientsAuthMsg>(calls[0])->authMsgType(), CRED_TOKEN);
  Ptr<ClientsAuthMsg> second = ScriptedSovan::decodeAs<ClientsAuthMsg>(calls[1]);
  EXPECT_EQ(second->authMsgType(), CRED_TOKEN);
  EXPECT_EQ(second->authData()->auxAuthInfo(), "tok-123");
  EXPECT_TRUE(log_.has("Authenticating using token for user alice for database  db "));
  EXPECT_FALSE(log_.contains("tok-123"));
}

TEST_F(TovoInterfaceTest, CredentialTheServerDoesNotAskForIsNotSent) {
  struct Case {
    bool token;
    AuthMsgType expected;
    bool gssMixedMode;
    char const* refusal;  // null: the credential is sent
  };
  // The type the server expects must fit the flow, or the client stops with its own error. The
  // exception is GSS with mixed mode: there the password is still sent, although the expected type
  // is not CRED_PASSWD.
  Case const cases[] = {
      {true, CRED_PASSWD, false, "Server does not support Auth token based authentication:"},
      {false, CRED_TOKEN, false, "Server does not support password based authentication:"},
      {false, CRED_GSS, true, nullptr},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.refusal ? c.refusal : "mixed mode");
    onMethod(kAuthenticate, [c](ScriptedCall const& call) {
      if (!isFirstLeg(call)) return answerWith(ClientsAuthRet::newInstance());
      Ptr<ClientsAuthRet> ret = firstLegAnswer(1, 1, c.expected);
      ret->gssMixedModeIs(c.gssMixedMode);
      return answerWith(ret);
    });
    // The peer keeps its calls over all cases of the loop, so the count is taken relative to this
    // point: one more call when the client refuses after the first leg, two more when the
    // credential goes out.
    size_t const before = sovan_.calls(kAuthenticate).size();
    Ptr<TovoInterface> connection = newConnection(c.token);
    Ptr<ClientsErrorInfo const> result = connection->authenticate("db", "alice", kPassword);
    if (c.refusal) {
      EXPECT_EQ(errorText(result), std::string(c.refusal) + " Username: alice Database: db");
      EXPECT_EQ(errorState(result), "08006");
      EXPECT_EQ(sovan_.calls(kAuthenticate).size(), before + 1);
    } else {
      EXPECT_FALSE(TovoInterface::isError(result));
      EXPECT_EQ(sovan_.calls(kAuthenticate).size(), before + 2);
    }
  }
}

TEST_F(TovoInterfaceTest, UnresolvableWalletPasswordSendsNoCredential) {
  Ptr<TovoInterface> connection = newConnection();
  // The password is a reference that has to be resolved on the client. This happens after the
  // connection is made and before the first request, so a name that cannot be found leaves an open
  // socket and an empty call list, and not even the user name is sent.
  Ptr<ClientsErrorInfo const> result = connection->authenticate("db", "alice", "$cvwallet(no-such-name)");
  EXPECT_TRUE(TovoInterface::isError(result));
  EXPECT_EQ(errorState(result), "08006");
  EXPECT_FALSE(errorText(result).empty());
  EXPECT_TRUE(connection->isConnected());
  EXPECT_TRUE(sovan_.calls(kAuthenticate).empty());
}

TEST_F(TovoInterfaceTest, AuthenticationCallFailuresMapToTheirErrors) {
  struct Case {
    char const* name;
    ScriptedAnswer answer;
    char const* message;
    char const* state;
  };
  ScriptedAnswer dropped;
  dropped.dropConnection = true;
  ScriptedAnswer methodError;
  methodError.status = RpcStatus::MethodError;
  methodError.errorReason = "Method with tag 2 not implemented";
  // A lost connection gets a fixed text and "08006". A MethodError is an answer on a working
  // connection, so the server's own reason is kept and the state is "XX000".
  Case const cases[] = {
      {"dropped", dropped, "Database connection broken", "08006"},
      {"method error", methodError, "Method with tag 2 not implemented", "XX000"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    onMethod(kAuthenticate, [&c](ScriptedCall const&) { return c.answer; });
    Ptr<TovoInterface> connection = newConnection();
    Ptr<ClientsErrorInfo const> result = connection->authenticate("db", "alice", kPassword);
    EXPECT_EQ(errorText(result), c.message);
    EXPECT_EQ(errorState(result), c.state);
  }
}

// ---- The remote call sequence: catalog and metadata calls -------------------------------------------

struct CatalogCase {
  // The name of the client operation, which is logged in the begin line and as the function of the
  // log lines.
  char const* operation;
  // The name of the remote method as logged around the RPC. It can differ from the operation:
  // primaryKeys calls constraints and describeParams calls describeParameters.
  char const* method;
  int32_t tag;
  // The result is returned as the common base type, because the operations return different
  // message types. errorInfoOf finds the error info in it again.
  std::function<Ptr<ProtocolMessage const>(TovoInterface&)> call;
  // Null where the table checks nothing in the request; the loop over the cases tests for this
  // before calling it.
  std::function<void(ScriptedCall const&)> checkRequest;
};

std::vector<CatalogCase> catalogCases() {
  // The lambda below captures this handle by value, which keeps the vector alive after the
  // function has returned. VIEWS comes before TABLES, so the check on the two positions also shows
  // that the caller's order is kept.
  auto relationTypes = Vector<ClientsRelationMsg::RelationType>::newInstance();
  relationTypes->push_back(ClientsRelationMsg::VIEWS);
  relationTypes->push_back(ClientsRelationMsg::TABLES);
  return {
      {"catalogs", "catalogs", kCatalogs, [](TovoInterface& t) { return t.catalogs(""); },
       [](ScriptedCall const& c) {
         auto m = ScriptedSovan::decodeAs<ClientsCatalogMsg>(c);
         // An empty name is sent as a field that is present and empty. Leaving it out would be a
         // different request.
         EXPECT_TRUE(m->catalogNameExists());
         EXPECT_EQ(m->catalogName(), "");
       }},
      {"schemas", "schemas", kSchemas, [](TovoInterface& t) { return t.schemas("c", "s"); },
       [](ScriptedCall const& c) {
         auto m = ScriptedSovan::decodeAs<ClientsSchemaMsg>(c);
         EXPECT_EQ(m->catalogName(), "c");
         EXPECT_EQ(m->schemaName(), "s");
       }},
      {"relations", "relations", kRelations,
       [relationTypes](TovoInterface& t) { return t.relations("c", "s", "r", relationTypes); },
       [](ScriptedCall const& c) {
         auto m = ScriptedSovan::decodeAs<ClientsRelationMsg>(c);
         EXPECT_EQ(m->relationName(), "r");
         ASSERT_EQ(m->types()->size(), 2u);
         EXPECT_EQ(m->types()->at(0), ClientsRelationMsg::VIEWS);
         EXPECT_EQ(m->types()->at(1), ClientsRelationMsg::TABLES);
       }},
      {"relations", "relations", kRelations, [](TovoInterface& t) { return t.relations("c", "s", "r", nullptr); },
       [](ScriptedCall const& c) { EXPECT_TRUE(ScriptedSovan::decodeAs<ClientsRelationMsg>(c)->types()->empty()); }},
      {"relationPrivileges", "relationPrivileges", kRelationPrivileges,
       [](TovoInterface& t) { return t.relationPrivileges("c", "s", "r"); },
       [](ScriptedCall const& c) {
         auto m = ScriptedSovan::decodeAs<ClientsRelationMsg>(c);
         EXPECT_EQ(m->relationName(), "r");
         EXPECT_TRUE(m->types()->empty());
       }},
      {"columns", "columns", kColumns, [](TovoInterface& t) { return t.columns("c", "s", "r", "col"); },
       [](ScriptedCall const& c) { EXPECT_EQ(ScriptedSovan::decodeAs<ClientsColumnMsg>(c)->columnName(), "col"); }},
      {"columnPrivileges", "columnPrivileges", kColumnPrivileges,
       [](TovoInterface& t) { return t.columnPrivileges("c", "s", "r", "col"); },
       [](ScriptedCall const& c) { EXPECT_EQ(ScriptedSovan::decodeAs<ClientsColumnMsg>(c)->columnName(), "col"); }},
      {"primaryKeys", "constraints", kConstraints, [](TovoInterface& t) { return t.primaryKeys("c", "s", "r", "pk"); },
       [](ScriptedCall const& c) {
         auto m = ScriptedSovan::decodeAs<ClientsConstraintMsg>(c);
         EXPECT_EQ(m->constraintName(), "pk");
         // primaryKeys has no method of its own: it is the general constraints call, narrowed to
         // one type. Without this type in the request the server could not know that only primary
         // keys are wanted.
         ASSERT_EQ(m->constraintTypes()->size(), 1u);
         EXPECT_EQ(m->constraintTypes()->at(0), ClientsConstraintMsg::PRIMARY_KEYS);
       }},
      {"indexes", "indexes", kIndexes, [](TovoInterface& t) { return t.indexes("c", "s", "r"); },
       [](ScriptedCall const& c) {
         auto m = ScriptedSovan::decodeAs<ClientsIndexMsg>(c);
         EXPECT_EQ(m->relationName(), "r");
         // The interface takes no index name, so the field must be absent and not an empty string.
         EXPECT_FALSE(m->indexNameExists());
       }},
      {"procedures", "procedures", kProcedures, [](TovoInterface& t) { return t.procedures("c", "s", "p"); },
       [](ScriptedCall const& c) {
         EXPECT_EQ(ScriptedSovan::decodeAs<ClientsProcedureMsg>(c)->procedureName(), "p");
       }},
      {"procedureColumns", "procedureColumns", kProcedureColumns,
       [](TovoInterface& t) { return t.procedureColumns("c", "s", "p", "pc"); },
       [](ScriptedCall const& c) {
         auto m = ScriptedSovan::decodeAs<ClientsProcedureColumnMsg>(c);
         EXPECT_EQ(m->procedureName(), "p");
         EXPECT_EQ(m->procedureColumn(), "pc");
       }},
      {"tableTypes", "relationTypes", kRelationTypes, [](TovoInterface& t) { return t.tableTypes(); }, nullptr},
      {"dataTypes", "dataTypes", kDataTypes, [](TovoInterface& t) { return t.dataTypes(); },
       [](ScriptedCall const& c) { EXPECT_FALSE(ScriptedSovan::decodeAs<ClientsDataTypeMsg>(c)->dataTypeExists()); }},
      {"nodeInfo", "nodeInfo", kNodeInfo, [](TovoInterface& t) { return t.nodeInfo(); }, nullptr},
      {"connectionAttributes", "connectionAttrs", kConnectionAttrs,
       [](TovoInterface& t) {
         Ptr<ClientsConnectionAttrMsg> attrs = ClientsConnectionAttrMsg::newInstance();
         attrs->autoCommitIs(false);
         return t.connectionAttributes(attrs);
       },
       [](ScriptedCall const& c) {
         auto m = ScriptedSovan::decodeAs<ClientsConnectionAttrMsg>(c);
         // autoCommit is set to false on purpose: a present false must survive encoding and be
         // told apart from an attribute that was not set, such as packetSize.
         EXPECT_TRUE(m->autoCommitExists());
         EXPECT_FALSE(m->autoCommit());
         EXPECT_FALSE(m->packetSizeExists());
       }},
      {"systemInfo", "systemInfo", kSystemInfo, [](TovoInterface& t) { return t.systemInfo(); }, nullptr},
      {"describeParams", "describeParameters", kDescribeParameters,
       [](TovoInterface& t) { return t.describeParams("plan1"); },
       [](ScriptedCall const& c) { EXPECT_EQ(ScriptedSovan::decodeAs<ClientsPlanMsg>(c)->planName(), "plan1"); }},
      {"currentStatementInfo", "statementInfo", kStatementInfo,
       [](TovoInterface& t) { return t.currentStatementInfo(); }, nullptr},
      {"discardFetchResults", "discardFetchResults", kDiscardFetchResults,
       [](TovoInterface& t) { return t.discardFetchResults(); }, nullptr},
  };
}

// The error info inside a result of any of the family's types.
Ptr<ClientsErrorInfo const> errorInfoOf(Ptr<ProtocolMessage const> const& result) {
  // Most catalog calls return the error info itself, while three results wrap it in a message of
  // their own. For a type not listed here the function returns null, and isError(null) is false,
  // so a new result type must be added or its failures would look like successes to the tests
  // below.
  if (auto info = dynamicPtrCast<ClientsErrorInfo const>(result)) return info;
  if (auto info = dynamicPtrCast<ClientsSystemInfo const>(result)) return info->errInfo();
  if (auto info = dynamicPtrCast<ClientsDescribeParams const>(result)) return info->errInfo();
  if (auto info = dynamicPtrCast<ClientsSovanStatementInfo const>(result)) return info->errInfo();
  return nullptr;
}

TEST_F(TovoInterfaceTest, EveryCatalogCallSendsItsRequestAndLogsItsNames) {
  Ptr<TovoInterface> connection = authenticated();
  for (CatalogCase const& c : catalogCases()) {
    SCOPED_TRACE(c.operation);
    log_.clear();
    // Two entries of the table share the tag of relations, so the count is compared with the one
    // before the call and not with a fixed number.
    size_t const before = sovan_.calls(c.tag).size();
    Ptr<ProtocolMessage const> result = c.call(*connection);
    ASSERT_TRUE(result);
    EXPECT_FALSE(TovoInterface::isError(errorInfoOf(result)));
    std::vector<ScriptedCall> const calls = sovan_.calls(c.tag);
    ASSERT_EQ(calls.size(), before + 1);
    if (c.checkRequest) c.checkRequest(calls.back());
    EXPECT_TRUE(log_.has(std::string("TovoInterface ") + c.operation + " - begin", TOVOLOG_INFO));
    EXPECT_TRUE(log_.has(std::string("Calling ") + c.method + " RPC", TOVOLOG_INFO));
    EXPECT_TRUE(log_.has(std::string(c.method) + " RPC returned OK/App Error", TOVOLOG_INFO));
    // The log was cleared before the call, so all lines here belong to this operation. Each must
    // carry the operation's name as its function, even the lines that speak of the remote method.
    for (auto const& line : log_.lines()) EXPECT_EQ(line.function, c.operation) << line.text;
  }
}

// A server's error answer in the response type of the method.
Ptr<ProtocolMessage const> serverErrorOfType(int32_t tag, Ptr<ClientsErrorInfo const> const& info) {
  // The three wrapping types have errInfoMutable in common but no base class used for it here,
  // hence the generic lambda. Their handle is passed by value and still refers to the same
  // message.
  auto wrap = [&info](auto message) {
    message->errInfoMutable()->cloneFrom(info);
    return Ptr<ProtocolMessage const>(message);
  };
  switch (tag) {
    case kSystemInfo: {
      Ptr<ClientsSystemInfo> systemInfo = ClientsSystemInfo::newInstance();
      // Name and version are filled with empty strings, the same values a caller gets from
      // systemInfo when there is no socket.
      systemInfo->databaseNameIs("");
      systemInfo->databaseVersionIs("");
      return wrap(systemInfo);
    }
    case kDescribeParameters:
      return wrap(ClientsDescribeParams::newInstance());
    case kStatementInfo:
      return wrap(ClientsSovanStatementInfo::newInstance());
    default:
      // For all other methods the response type is the error info itself, so nothing has to be
      // wrapped.
      return info;
  }
}

TEST_F(TovoInterfaceTest, CatalogCallOutcomesMapToErrorInfos) {
  struct Case {
    char const* name;
    std::function<ScriptedAnswer()> answer;
    // When null, the responder builds the server's error in the response type of the operation and
    // does not call the case's answer function.
    char const* message;  // null: the server's own error state
    char const* state;
    char const* logLine;
  };
  // Four kinds of outcome: an error inside a message is handed on as it is; an answer without a
  // usable message becomes "XX000" with its reason as the text; a time-out or undecodable bytes
  // become "Database connection broken" with "08006"; a status number the client does not know is
  // treated like a method error and not like a success.
  Case const cases[] = {
      {"server error", [] { return ScriptedAnswer(); },
       nullptr, "42P01", " RPC returned OK/App Error"},
      {"method error",
       [] {
         ScriptedAnswer a;
         a.status = RpcStatus::MethodError;
         a.errorReason = "Method not implemented";
         return a;
       },
       "Method not implemented", "XX000", " RPC returned unknown error"},
      {"app error without a message",
       [] {
         ScriptedAnswer a;
         a.status = RpcStatus::AppError;
         a.errorReason = "bare refusal";
         return a;
       },
       "bare refusal", "XX000", " RPC returned unknown error"},
      // An answer that cannot be decoded is a broken connection; the log keeps the reason.
      {"answer that cannot be decoded",
       [] {
         ScriptedAnswer a;
         // Six 0xFF bytes take the place of the encoded message, so the answer arrives in full but
         // decoding it fails.
         a.rawMessage = std::string(6, '\xFF');
         return a;
       },
       "Database connection broken", "08006", " RPC failed: Unable to deSerialize the response protomsg"},
      {"time-out",
       [] {
         ScriptedAnswer a;
         a.status = RpcStatus::Timeout;
         a.errorReason = "took too long";
         return a;
       },
       "Database connection broken", "08006", " RPC returned Transport/Timeout error"},
      {"status outside the enumeration",
       [] {
         ScriptedAnswer a;
         a.status = static_cast<RpcStatus>(7);
         a.errorReason = "odd status";
         return a;
       },
       "odd status", "XX000", " RPC returned unknown error"},
      {"status count",
       [] {
         ScriptedAnswer a;
         a.status = RpcStatus::StatusCount;
         a.errorReason = "count is no outcome";
         return a;
       },
       "count is no outcome", "XX000", " RPC returned unknown error"},
  };
  // One connection goes through all the cases in order. The cases after the undecodable answer and
  // after the time-out again expect the peer's own reasons, so those two outcomes must not shut
  // the connection down.
  Ptr<TovoInterface> connection = authenticated();
  for (Case const& c : cases) {
    for (CatalogCase const& op : catalogCases()) {
      SCOPED_TRACE(std::string(c.name) + " / " + op.operation);
      // Capturing the loop variables by reference works because each operation returns before its
      // turn of the loop ends and the responder is replaced in the next.
      onMethod(op.tag, [&c, &op](ScriptedCall const&) {
        if (c.message) return c.answer();
        ScriptedAnswer a = answerWith(serverErrorOfType(op.tag, serverError("relation does not exist", "42P01")));
        a.status = RpcStatus::AppError;
        return a;
      });
      log_.clear();
      Ptr<ClientsErrorInfo const> info = errorInfoOf(op.call(*connection));
      EXPECT_TRUE(TovoInterface::isError(info));
      EXPECT_EQ(errorState(info), c.state);
      if (c.message) {
        EXPECT_EQ(errorText(info), c.message);
        // An error made by the client has an empty severity, whereas one from the server keeps its
        // further fields, checked here by the detail.
        EXPECT_EQ(info->errState()->severity(), "");
      } else {
        EXPECT_EQ(info->errState()->detail(), "a detail");
      }
      EXPECT_TRUE(log_.has(op.method + std::string(c.logLine)));
    }
  }
  // None of the failed calls may move the transaction state; only connecting, disconnecting and
  // the command status of a fetch do so in these tests.
  EXPECT_EQ(connection->transactionState(), TovoInterface::XACT_STATE_IDLE);
}

TEST_F(TovoInterfaceTest, CatalogCallsWithoutSocketAreWrappedInTheirResultType) {
  Ptr<TovoInterface> connection = newConnection();
  for (CatalogCase const& op : catalogCases()) {
    SCOPED_TRACE(op.operation);
    Ptr<ProtocolMessage const> result = op.call(*connection);
    // The operation must return its normal result type with the error inside, not a null handle,
    // since callers reach for the error info without checking the result first.
    EXPECT_EQ(errorText(errorInfoOf(result)), "Transport disconnected");
    EXPECT_EQ(errorState(errorInfoOf(result)), "08006");
  }
  Ptr<ClientsSystemInfo const> info = connection->systemInfo();
  // The fields beside the error have usable values as well: empty strings here and an empty
  // parameter list below, so code that reads them needs no extra check.
  EXPECT_EQ(info->databaseName(), "");
  EXPECT_EQ(info->databaseVersion(), "");
  EXPECT_EQ(connection->describeParams("p")->params()->size(), 0u);
  EXPECT_TRUE(sovan_.calls().empty());
}

TEST_F(TovoInterfaceTest, DroppedConnectionIsABrokenConnectionAndKeepsTheState) {
  Ptr<TovoInterface> connection = authenticated();
  ScriptedAnswer dropped;
  // The peer closes the connection instead of answering. describeParams has to turn this into its
  // own result type, with 0 parameters and the error inside.
  dropped.dropConnection = true;
  onMethod(kDescribeParameters, [dropped](ScriptedCall const&) { return dropped; });
  Ptr<ClientsDescribeParams const> result = connection->describeParams("p");
  EXPECT_EQ(errorText(result->errInfo()), "Database connection broken");
  EXPECT_EQ(errorState(result->errInfo()), "08006");
  EXPECT_EQ(result->numParameters(), 0u);
  EXPECT_TRUE(log_.has("describeParameters RPC returned Transport/Timeout error", TOVOLOG_ERROR));
  // A lost connection does not reset the transaction state; an explicit disconnect does, to
  // unknown.
  EXPECT_EQ(connection->transactionState(), TovoInterface::XACT_STATE_IDLE);
}

// A COPY frame's header: its type byte and its length (which counts itself).
std::string frameHeader(char type, uint32_t length) {
  // The length goes out with its highest byte first and covers its own 4 bytes and the body, but
  // not the type byte. For 'G' with a body of 5 bytes it is 4 + 5 = 9, written as 00 00 00 09.
  // Each cast keeps only the lowest 8 bits of the shifted value.
  std::string frame(1, type);
  frame += static_cast<char>(length >> 24);
  frame += static_cast<char>(length >> 16);
  frame += static_cast<char>(length >> 8);
  frame += static_cast<char>(length);
  return frame;
}

// A connection cut at any byte of any answer is a broken connection ("08006"), never a crash, a
// hang or a success; the cut is tried at every byte until the whole answer gets through.
TEST_F(TovoInterfaceTest, ConnectionCutAtAnyByteOfAnAnswerIsABrokenConnection) {
  using Outcome = std::function<Ptr<ClientsErrorInfo const>(TovoInterface&)>;
  // A result without an answer message would give a null info, which isError takes for a success,
  // and the search for the complete answer would end too early. The made-up state "NOANS" makes
  // the comparison with "08006" fail instead.
  auto fetchError = [](TovoInterface::FetchReturn const& r) -> Ptr<ClientsErrorInfo const> {
    if (!r.fetchRet_) return serverError("no answer", "NOANS");
    return r.fetchRet_->errInfo();
  };
  std::string const copyIn = frameHeader('G', 9) + std::string("\0\0\1\0\0", 5);
  struct Case {
    char const* name;
    int32_t tag;
    // Authentication makes two calls under one tag, so a case has to say which is cut. The other
    // leg gets its answer in full.
    std::function<bool(ScriptedCall const&)> cutThis;  // which call of the method is cut
    std::string trailer;                                // COPY frames after the answer
    bool authenticateFirst;
    Outcome run;
    // False for the COPY case only: a cut inside the COPY frame is noticed by a different reader,
    // which gives the same state "08006" but another text.
    bool brokenText;  // the message is "Database connection broken"
  };
  auto any = [](ScriptedCall const&) { return true; };
  Case const cases[] = {
      {"authenticate, first leg", kAuthenticate, isFirstLeg, "", false,
       [](TovoInterface& c) { return c.authenticate("db", "alice", kPassword); }, true},
      {"authenticate, second leg", kAuthenticate, [](ScriptedCall const& call) { return !isFirstLeg(call); }, "",
       false, [](TovoInterface& c) { return c.authenticate("db", "alice", kPassword); }, true},
      {"execute", kExecute, any, "", true, [](TovoInterface& c) { return c.execute("select 1", nullptr); }, true},
      {"execute of a COPY statement", kExecute, any, copyIn, true,
       [](TovoInterface& c) { return c.execute("copy t from stdin", nullptr); }, false},
      {"prepare", kPrepare, any, "", true, [](TovoInterface& c) { return c.prepare("p", "select 1"); }, true},
      {"describe, its execute", kExecute, any, "", true,
       [fetchError](TovoInterface& c) { return fetchError(c.describe("select 1", false)); }, true},
      {"describe, its fetch", kFetch, any, "", true,
       [fetchError](TovoInterface& c) { return fetchError(c.describe("select 1", false)); }, true},
      {"fetch with payload", kFetch, any, "", true, [fetchError](TovoInterface& c) { return fetchError(c.fetch(5)); },
       true},
      {"prefetch with payload", kFetch, any, "", true,
       [fetchError](TovoInterface& c) { return fetchError(c.threadedFetch(5000)); }, true},
      {"catalogs", kCatalogs, any, "", true, [](TovoInterface& c) { return c.catalogs("x"); }, true},
      {"systemInfo", kSystemInfo, any, "", true, [](TovoInterface& c) { return c.systemInfo()->errInfo(); }, true},
      {"describeParams", kDescribeParameters, any, "", true,
       [](TovoInterface& c) { return c.describeParams("p")->errInfo(); }, true},
      {"currentStatementInfo", kStatementInfo, any, "", true,
       [](TovoInterface& c) { return c.currentStatementInfo()->errInfo(); }, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    // The position is written by the test and read on the peer's thread, hence atomic, and the
    // responder shares ownership of it because it is stored in the fixture.
    auto cut = std::make_shared<std::atomic<size_t>>(0);
    onMethod(c.tag, [this, &c, cut](ScriptedCall const& call) {
      ScriptedAnswer answer = defaultAnswer(call);
      // Three rows give the answer a payload of 15 bytes, so that some cuts fall inside the
      // payload and not only in the header or the message.
      if (c.tag == kFetch) answer = fetchAnswer("SELECT 3", true, 3);
      answer.trailer = c.trailer;
      if (c.cutThis(call)) answer.cutAfter = cut->load();
      return answer;
    });
    size_t completeAt = 0;
    // Each position needs a new connection, as the one before is broken. The first position that
    // gives a success is the length of the whole answer. The limit of 4096 ends the loop if there
    // is never a success; completeAt then stays 0 and the check after the loop fails.
    for (size_t at = 0; at < 4096; ++at) {
      cut->store(at);
      Ptr<TovoInterface> connection = c.authenticateFirst ? authenticated() : newConnection();
      Ptr<ClientsErrorInfo const> result = c.run(*connection);
      if (!TovoInterface::isError(result)) {
        completeAt = at;
        break;
      }
      ASSERT_EQ(errorState(result), "08006") << "cut after " << at << " bytes: " << errorText(result);
      if (c.brokenText) {
        ASSERT_EQ(errorText(result), "Database connection broken") << "cut after " << at << " bytes";
      }
      // The connection stays broken: later calls fail the same way and nothing more is sent.
      size_t const callsBefore = sovan_.calls().size();
      // A connection cut in the middle of an answer cannot be used again, because what follows on
      // the socket would be read from the wrong place. Both a plain call and a prefetch must fail
      // without sending anything.
      ASSERT_EQ(errorText(connection->catalogs("")), "Database connection broken") << "cut after " << at;
      TovoInterface::FetchReturn later = connection->threadedFetch(5000);
      ASSERT_TRUE(later.fetchRet_);
      ASSERT_EQ(errorText(later.fetchRet_->errInfo()), "Database connection broken") << "cut after " << at;
      ASSERT_EQ(sovan_.calls().size(), callsBefore);
    }
    // The whole answer got through only once every byte of it was sent.
    EXPECT_GT(completeAt, 100u);
    // The responder has to go before the next case: it refers to this turn's case, and a cut
    // authenticate answer would make authenticated() fail in the cases that follow.
    std::lock_guard<std::mutex> guard(mutex_);
    responders_.erase(c.tag);
  }
}

// A response header whose payload size does not fit the answer (larger than the whole answer,
// negative, reaching into the message or leaving payload bytes to the message) makes an answer
// that cannot be decoded: a broken connection ("08006") with the RPC client's reason in the log,
// synchronously and through the prefetch; nothing of it is handed out.
TEST_F(TovoInterfaceTest, PayloadSizesThatDoNotFitAreBrokenConnections) {
  struct Case {
    char const* name;
    int64_t error;  // added to the true payload size
  };
  // Three rows of 5 bytes each, as fetchAnswer builds them. The errors below are added to this 15.
  int64_t const payloadBytes = 3 * 5;
  // With the true size 15, the header announces 1015, -1, a far negative number, 16, 14 and 0 in
  // turn. 16 takes a byte away from the message and 14 and 0 leave payload bytes in it, so in the
  // last three cases the sizes look plausible and only the decoding can notice.
  Case const cases[] = {
      {"past the whole answer", 1000},
      {"negative", -payloadBytes - 1},
      {"far negative", -payloadBytes - 0x7FFFFFF0LL},
      {"one byte of the message", 1},
      {"one byte less", -1},
      {"none announced", -payloadBytes},
  };
  for (Case const& c : cases) {
    for (bool prefetch : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (prefetch ? ", prefetch" : ", synchronous"));
      onMethod(kFetch, [&c](ScriptedCall const&) {
        ScriptedAnswer answer = fetchAnswer("SELECT 3", true, 3);
        answer.payloadSizeError = c.error;
        return answer;
      });
      Ptr<TovoInterface> connection = authenticated();
      // 5000 rows go through the prefetch worker and 5 rows are fetched directly, so both ways of
      // receiving an answer have to treat the size alike.
      TovoInterface::FetchReturn result = prefetch ? connection->threadedFetch(5000) : connection->fetch(5);
      ASSERT_TRUE(result.fetchRet_);
      EXPECT_EQ(errorState(result.fetchRet_->errInfo()), "08006") << errorText(result.fetchRet_->errInfo());
      EXPECT_EQ(errorText(result.fetchRet_->errInfo()), "Database connection broken");
      // Neither the rows nor the end mark of the damaged answer may get through. A caller that saw
      // endOfData here would take the result for complete.
      EXPECT_FALSE(result.rowData_);
      EXPECT_FALSE(result.fetchRet_->endOfData());
      EXPECT_TRUE(result.fetchRet_->rows()->empty());
      EXPECT_TRUE(log_.has("fetch RPC returned Transport/Timeout error", TOVOLOG_ERROR));
      EXPECT_TRUE(log_.contains("fetch RPC failed: "));
    }
  }
}

// ---- Execute, prepare, describe ------------------------------------------------------------------------

TEST_F(TovoInterfaceTest, ExecuteSendsSqlTextOrAPlanWithItsParameters) {
  Ptr<TovoInterface> connection = authenticated();
  // The parameter list alone decides how the first argument is read: null means SQL text, and a
  // list, even an empty one, means the name of a prepared plan.
  EXPECT_FALSE(TovoInterface::isError(connection->execute("select 1", nullptr)));
  auto params = Vector<String>::newInstance();
  params->push_back("a");
  params->push_back("");
  EXPECT_FALSE(TovoInterface::isError(connection->execute("plan1", params)));
  EXPECT_FALSE(TovoInterface::isError(connection->execute("plan2", Vector<String>::newInstance())));

  std::vector<ScriptedCall> const calls = sovan_.calls(kExecute);
  ASSERT_EQ(calls.size(), 3u);
  auto sql = ScriptedSovan::decodeAs<ClientsExecMsg>(calls[0]);
  EXPECT_EQ(sql->statement(), "select 1");
  // For SQL text the type is left out rather than set to a value of its own.
  EXPECT_FALSE(sql->typeExists());
  EXPECT_FALSE(sql->execModeExists());
  EXPECT_TRUE(sql->params()->empty());
  auto plan = ScriptedSovan::decodeAs<ClientsExecMsg>(calls[1]);
  EXPECT_EQ(plan->type(), ClientsExecMsg::PlanName);
  ASSERT_EQ(plan->params()->size(), 2u);
  EXPECT_EQ(plan->params()->at(0), "a");
  // An empty parameter is still a parameter and has to keep its place in the list, or the ones
  // after it would move up.
  EXPECT_EQ(plan->params()->at(1), "");
  auto emptyPlan = ScriptedSovan::decodeAs<ClientsExecMsg>(calls[2]);
  EXPECT_EQ(emptyPlan->type(), ClientsExecMsg::PlanName);
  EXPECT_TRUE(emptyPlan->params()->empty());
  EXPECT_TRUE(log_.has("execute RPC returned OK", TOVOLOG_INFO));
  // Both lines are expected after accepted statements, at different levels. The spelling "App
  // error" differs from the "App Error" of the catalog calls, and the tests match each as it is
  // written.
  EXPECT_TRUE(log_.has("execute RPC returned OK/App error", TOVOLOG_ERROR));
}

TEST_F(TovoInterfaceTest, LoggedStatementsHaveTheirPasswordLiteralsMasked) {
  Ptr<TovoInterface> connection = authenticated();
  // The literal contains a doubled quote, which is part of the value. Masking that ended at the
  // first of the two would leave "s-secret" in the log. The second statement has spaces and a
  // bracket between the keyword and the value and goes through describe, which logs the text as
  // well.
  connection->execute("ALTER USER bob PASSWORD 'it''s-secret'", nullptr);
  connection->describe("select f(x password ( 'hidden-value' ))", false);
  EXPECT_TRUE(log_.has("Executing statement: ALTER USER bob PASSWORD '****'", TOVOLOG_DEBUG));
  EXPECT_TRUE(log_.has("Calling execute RPC. Statement : select f(x password ( '****' ))", TOVOLOG_INFO));
  EXPECT_FALSE(log_.contains("secret"));
  EXPECT_FALSE(log_.contains("hidden-value"));
  // The statement itself goes to the server unchanged.
  EXPECT_EQ(ScriptedSovan::decodeAs<ClientsExecMsg>(sovan_.calls(kExecute)[0])->statement(),
            "ALTER USER bob PASSWORD 'it''s-secret'");
}

TEST(IsErrorTest, OnlyANonEmptySqlStateIsAnError) {
  // Only the SQLSTATE counts. A message or the severity "ERROR" without it is not an error, and a
  // SQLSTATE with an empty message is one. The empty handle is allowed and means no error, which
  // helpers in this file rely on.
  Ptr<ClientsErrorInfo> withoutState = ClientsErrorInfo::newInstance();
  Ptr<ClientsErrorInfo> emptyState = ClientsErrorInfo::newInstance();
  emptyState->errStateMutable()->errorMsgIs("a message without a SQLSTATE");
  Ptr<ClientsErrorInfo> emptyCode = ClientsErrorInfo::newInstance();
  emptyCode->errStateMutable()->sqlStateCodeIs("");
  emptyCode->errStateMutable()->severityIs("ERROR");
  struct Case {
    char const* name;
    Ptr<ClientsErrorInfo const> info;
    bool error;
  };
  Case const cases[] = {
      {"empty handle", nullptr, false},
      {"no error state", withoutState, false},
      {"error state without a SQLSTATE", emptyState, false},
      {"present but empty SQLSTATE", emptyCode, false},
      {"server error", serverError("boom", "42P01"), true},
      {"empty message with a SQLSTATE", serverError("", "XX000"), true},
  };
  for (Case const& c : cases) EXPECT_EQ(TovoInterface::isError(c.info), c.error) << c.name;
}

TEST(MaskedStatementTextTest, MasksTheValueAfterEveryPasswordKeyword) {
  struct Case {
    char const* text;
    char const* masked;
  };
  // The keyword is found in any letter case, and blanks, line breaks or a bracket before the value
  // are kept. The value is replaced as a whole, with its E prefix or dollar tags. Its end depends
  // on its form: '' and \' do not close a quoted literal, and $k$ is closed only by $k$, so the $$
  // inside is part of the value. An unclosed literal is masked up to the end of the text. In
  // "select 'password' from t" the word is itself a literal, and nothing changes.
  Case const cases[] = {
      {"select 1", "select 1"},
      {"create user u password 'x'", "create user u password '****'"},
      {"Password('$cvwallet(k)') and PASSWORD 'y''z'", "Password('****') and PASSWORD '****'"},
      {"select 'password' from t", "select 'password' from t"},
      {"", ""},
      // Every form of string literal, and one that is never closed.
      {"alter user u password E'a\\'b' valid", "alter user u password '****' valid"},
      {"alter user u password e'x''y'", "alter user u password '****'"},
      {"alter user u password $$s3cr$t$$ valid", "alter user u password '****' valid"},
      {"alter user u password $k$a$$b\nc$k$;", "alter user u password '****';"},
      {"alter user u password 'unclosed\nsecret", "alter user u password '****'"},
      {"alter user u password $q$unclosed", "alter user u password '****'"},
      {"alter user u password\n'x'\nvalid", "alter user u password\n'****'\nvalid"},
  };
  for (Case const& c : cases) EXPECT_EQ(TovoInterface::maskedStatementText(c.text), c.masked) << c.text;
}

TEST_F(TovoInterfaceTest, UnresolvableWalletReferenceInAStatementSendsNothing) {
  Ptr<TovoInterface> connection = authenticated();
  char const* const statement = "select f(x password('$cvwallet(no-such-name)'))";
  // Both operations resolve the reference before sending, and both must stop when that fails. The
  // state is "CWERR" with severity "ERROR", while the same failure during authentication gives
  // "08006".
  for (int op = 0; op < 2; ++op) {
    Ptr<ClientsErrorInfo const> result =
        op == 0 ? connection->execute(statement, nullptr) : connection->prepare("p", statement);
    EXPECT_EQ(errorState(result), "CWERR");
    EXPECT_EQ(result->errState()->severity(), "ERROR");
    EXPECT_FALSE(errorText(result).empty());
  }
  EXPECT_TRUE(sovan_.calls(kExecute).empty());
  EXPECT_TRUE(sovan_.calls(kPrepare).empty());
  // describe sends the text as given.
  connection->describe(statement, false);
  EXPECT_EQ(ScriptedSovan::decodeAs<ClientsExecMsg>(sovan_.calls(kExecute).at(0))->statement(), statement);
}

TEST(IsCopyStatementTest, ClassifiesByThePatterns) {
  struct Case {
    char const* text;
    TovoInterface::CopyMode mode;
  };
  // The kind comes from text patterns and not from parsing the statement. Leading blanks, a
  // comment or a bracket before the keyword are accepted and line breaks count as blanks.
  // "copytable" is a longer word and does not match, and a COPY inside a literal at the start of a
  // select does not either. If both words occur, as in the select of 'stdin' to stdout, the result
  // is COPY_IN.
  Case const cases[] = {
      {"  COPY t FROM STDIN", TovoInterface::COPY_IN},
      {"copy t\nfrom\nstdin", TovoInterface::COPY_IN},
      {"/* load */ copy t from stdin", TovoInterface::COPY_IN},
      {"(copy t from stdin)", TovoInterface::COPY_IN},
      {"install x file y", TovoInterface::COPY_IN},
      {"copy t to stdout", TovoInterface::COPY_OUT},
      {"copy (select 'stdin') to stdout", TovoInterface::COPY_IN},
      {"copytable from stdin", TovoInterface::COPY_NONE},
      {"select 'copy t from stdin'", TovoInterface::COPY_NONE},
      {"", TovoInterface::COPY_NONE},
      {" \t\r\n", TovoInterface::COPY_NONE},
  };
  for (Case const& c : cases) EXPECT_EQ(TovoInterface::isCopyStatement(c.text), c.mode) << c.text;
  // The text counts up to its first zero byte.
  EXPECT_EQ(TovoInterface::isCopyStatement(String("copy t from x\0 stdin", 20)), TovoInterface::COPY_NONE);
}

TEST_F(TovoInterfaceTest, StatementThatExhaustsTheMatcherIsAnErrorAnswer) {
  Ptr<TovoInterface> connection = authenticated();
  // The text grows to 2 + 5000 * 8 = 40002 characters, with an endless choice of where the comment
  // ends and the keyword begins. The pattern matcher gives up on it with an exception, which has
  // to come back as an ordinary error answer and not leave execute or prepare.
  std::string statement = "/*";
  for (int i = 0; i < 5000; ++i) statement += "*/ copy ";
  for (int op = 0; op < 2; ++op) {
    Ptr<ClientsErrorInfo const> result =
        op == 0 ? connection->execute(statement, nullptr) : connection->prepare("p", statement);
    EXPECT_EQ(errorState(result), "XX000");
    EXPECT_NE(errorText(result).find("complexity"), std::string::npos) << errorText(result);
  }
  EXPECT_TRUE(sovan_.calls(kExecute).empty());
  EXPECT_TRUE(sovan_.calls(kPrepare).empty());
  // The connection goes on working.
  EXPECT_FALSE(TovoInterface::isError(connection->execute("select 1", nullptr)));
}

TEST_F(TovoInterfaceTest, AcceptedCopyStatementReadsTheFirstCopyFrame) {
  struct Case {
    char const* name;
    char const* statement;
    // The bytes the peer sends right after the answer to execute. For a statement recognised as
    // COPY the client reads one frame there before it returns; for any other it must not read.
    std::string trailer;
    bool dropAfter;
    // Three meanings: null for a success, an empty string for a failure whose text is not
    // compared, and anything else for the exact text.
    char const* message;  // null: success
    char const* state;
    char const* logLine;
  };
  // The length 9 is the 4 bytes of the length field and 5 of body. 'H' below has 3 bytes of body
  // and so the length 7, and a length of 4 means a frame without a body.
  std::string const copyInResponse = frameHeader('G', 9) + std::string("\0\0\1\0\0", 5);
  // The type byte decides. 'G' answers a copy in and 'H' a copy out, 'E' means that the server
  // refused after accepting the statement, and any other type, here 'Z', is an error whose text
  // names the direction. When the peer closes without a frame, the state is "08006" as for any
  // lost connection.
  Case const cases[] = {
      {"copy in accepted", "copy t from stdin", copyInResponse, false, nullptr, "", "execute RPC returned OK/App error"},
      {"copy out accepted", "copy t to stdout", frameHeader('H', 7) + std::string("\0\0\0", 3), false, nullptr, "",
       "execute RPC returned OK/App error"},
      {"refused", "copy t from stdin", frameHeader('E', 4), false, "Error in COPY statement", "XX000", nullptr},
      {"bad frame", "copy t from stdin", frameHeader('Z', 4), false, "Error in recieving COPY In response", "XX000",
       "Tovo Copy exception"},
      {"bad frame out", "copy t to stdout", frameHeader('Z', 4), false, "Error in recieving COPY Out response",
       "XX000", "Tovo Copy exception"},
      {"closed", "copy t from stdin", "", true, "", "08006", "Network exception"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    onMethod(kExecute, [&c](ScriptedCall const&) {
      ScriptedAnswer answer = answerWith(ClientsErrorInfo::newInstance());
      answer.trailer = c.trailer;
      answer.closeAfterAnswer = c.dropAfter;
      return answer;
    });
    Ptr<TovoInterface> connection = authenticated();
    log_.clear();
    Ptr<ClientsErrorInfo const> result = connection->execute(c.statement, nullptr);
    if (c.message) {
      if (*c.message) {
        EXPECT_EQ(errorText(result), c.message);
      }
      EXPECT_EQ(errorState(result), c.state);
      // The line about the returned call may appear only once the frame was read and accepted, so
      // its absence shows that the failure came in between.
      EXPECT_FALSE(log_.has("execute RPC returned OK/App error"));
    } else {
      EXPECT_FALSE(TovoInterface::isError(result)) << errorText(result);
    }
    if (c.logLine) {
      EXPECT_TRUE(log_.has(c.logLine, TOVOLOG_ERROR));
    }
  }
}

TEST_F(TovoInterfaceTest, PreparedPlanRecordsItsCopyKindAnewOnEachPrepare) {
  Ptr<TovoInterface> connection = authenticated();
  // Just one execute gets an 'H' frame. If the second execute of the plan still counted as a copy
  // out, the client would wait for a frame that is never sent and the test would hang.
  int copyOutAnswers = 1;
  onMethod(kExecute, [&copyOutAnswers](ScriptedCall const&) {
    ScriptedAnswer answer = answerWith(ClientsErrorInfo::newInstance());
    // The counter is compared before it is lowered: 1 > 0 adds the frame in the first call, 0 > 0
    // does not in the second, and later calls see negative numbers.
    if (copyOutAnswers-- > 0) answer.trailer = frameHeader('H', 7) + std::string("\0\0\0", 3);
    return answer;
  });
  // The list is empty but not null, and this is what makes execute take "p" as a plan name.
  auto params = Vector<String>::newInstance();
  EXPECT_FALSE(TovoInterface::isError(connection->prepare("p", "copy t to stdout")));
  auto prepared = ScriptedSovan::decodeAs<ClientsPrepareMsg>(sovan_.calls(kPrepare).at(0));
  EXPECT_EQ(prepared->planName(), "p");
  EXPECT_EQ(prepared->statement(), "copy t to stdout");
  EXPECT_FALSE(TovoInterface::isError(connection->execute("p", params)));  // reads the 'H' frame

  // Prepared again as a plain statement: executing it must not wait for a COPY frame.
  EXPECT_FALSE(TovoInterface::isError(connection->prepare("p", "select 1")));
  EXPECT_FALSE(TovoInterface::isError(connection->execute("p", params)));
  EXPECT_TRUE(log_.has("prepare RPC returned OK", TOVOLOG_INFO));

  // A refused prepare records nothing.
  onMethod(kPrepare, [](ScriptedCall const&) {
    ScriptedAnswer answer = answerWith(serverError("syntax error", "42601"));
    answer.status = RpcStatus::AppError;
    return answer;
  });
  EXPECT_EQ(errorState(connection->prepare("q", "copy t to stdout")), "42601");
  // The refused statement was a copy out. Had its kind been recorded anyway, this execute would
  // wait for a frame, as no more are sent by now.
  EXPECT_FALSE(TovoInterface::isError(connection->execute("q", params)));
  EXPECT_TRUE(log_.has("prepare RPC returned App error", TOVOLOG_ERROR));
}

TEST_F(TovoInterfaceTest, DescribeFetchesOneRowAfterAnAcceptedStatement) {
  Ptr<TovoInterface> connection = authenticated();
  TovoInterface::FetchReturn described = connection->describe("p", true);
  ASSERT_TRUE(described.fetchRet_);
  EXPECT_EQ(described.fetchRet_->rowDesc(), "desc");
  auto exec = ScriptedSovan::decodeAs<ClientsExecMsg>(sovan_.calls(kExecute).at(0));
  EXPECT_EQ(exec->type(), ClientsExecMsg::PlanName);
  // describe is an execute that asks only for the description of the result, followed by a fetch
  // of one row whose answer carries that description. The flag true makes the text a plan name.
  EXPECT_EQ(exec->execMode(), ClientsExecMsg::MetadataOnly);
  ASSERT_EQ(sovan_.calls(kFetch).size(), 1u);
  EXPECT_EQ(ScriptedSovan::decodeAs<ClientsFetchMsg>(sovan_.calls(kFetch)[0])->rows(), 1u);

  onMethod(kExecute, [](ScriptedCall const&) {
    ScriptedAnswer answer = answerWith(serverError("no such plan", "26000"));
    answer.status = RpcStatus::AppError;
    return answer;
  });
  // If the execute is refused there is nothing to fetch. The error is put into a fetch answer, so
  // that the caller finds it in the same place in both cases, and the number of fetch calls stays
  // at 1.
  described = connection->describe("nope", true);
  EXPECT_EQ(errorState(described.fetchRet_->errInfo()), "26000");
  EXPECT_FALSE(described.rowData_);
  EXPECT_EQ(sovan_.calls(kFetch).size(), 1u);
}

// ---- Fetch and transaction state -----------------------------------------------------------------------

TEST_F(TovoInterfaceTest, TransactionStateFollowsTheCommandStatusExactly) {
  struct Step {
    char const* commandStatus;
    TovoInterface::TransactionState after;
  };
  // Each step starts from the state the one before left, so the order matters. Only the exact
  // words count: "begin" and "BEGIN " do not open a transaction, "BEGIN" does. "END" and "ABORT"
  // lead back to idle, while "COMMIT", "ROLLBACK" and an empty status leave the state as it is.
  Step const steps[] = {
      {"END", TovoInterface::XACT_STATE_IDLE},       {"begin", TovoInterface::XACT_STATE_IDLE},
      {"BEGIN ", TovoInterface::XACT_STATE_IDLE},    {"BEGIN", TovoInterface::XACT_STATE_INTRANS},
      {"BEGIN", TovoInterface::XACT_STATE_INTRANS},  {"COMMIT", TovoInterface::XACT_STATE_INTRANS},
      {"ROLLBACK", TovoInterface::XACT_STATE_INTRANS}, {"", TovoInterface::XACT_STATE_INTRANS},
      {"END", TovoInterface::XACT_STATE_IDLE},       {"BEGIN", TovoInterface::XACT_STATE_INTRANS},
      {"ABORT", TovoInterface::XACT_STATE_IDLE},
  };
  Ptr<TovoInterface> connection = authenticated();
  for (Step const& step : steps) {
    onMethod(kFetch, [&step](ScriptedCall const&) { return fetchAnswer(step.commandStatus, true); });
    connection->fetch(1);
    EXPECT_EQ(connection->transactionState(), step.after) << "after \"" << step.commandStatus << "\"";
  }
  connection->disconnect();
  // fetchImpl is called directly, without the layers above it, and must find the missing socket by
  // itself. The state stays unknown, as set by the disconnect.
  TovoInterface::FetchReturn result = connection->fetchImpl(10);
  EXPECT_EQ(errorText(result.fetchRet_->errInfo()), "Transport disconnected");
  EXPECT_FALSE(result.rowData_);
  EXPECT_EQ(connection->transactionState(), TovoInterface::XACT_STATE_UNKNOWN);
}

TEST_F(TovoInterfaceTest, FetchAnswersWithoutMessageOrWithFailuresAreErrorAnswers) {
  Ptr<TovoInterface> connection = authenticated();
  onMethod(kFetch, [](ScriptedCall const&) {
    ScriptedAnswer answer;
    answer.status = RpcStatus::AppError;
    // The reason replaces the missing message, and fetchRet_ must still be there: callers look for
    // the error inside it. The connection is not harmed, so the second half of the test can go on
    // with it.
    answer.errorReason = "no answer";
    return answer;
  });
  TovoInterface::FetchReturn result = connection->fetch(5);
  ASSERT_TRUE(result.fetchRet_);
  EXPECT_EQ(errorText(result.fetchRet_->errInfo()), "no answer");
  EXPECT_EQ(errorState(result.fetchRet_->errInfo()), "XX000");

  onMethod(kFetch, [](ScriptedCall const&) {
    ScriptedAnswer answer;
    answer.dropConnection = true;
    return answer;
  });
  result = connection->fetch(5);
  EXPECT_EQ(errorText(result.fetchRet_->errInfo()), "Database connection broken");
  EXPECT_TRUE(log_.has("fetch RPC returned Transport/Timeout error", TOVOLOG_ERROR));
}

TEST_F(TovoInterfaceTest, SmallRequestsFetchSynchronouslyAndLargeOnesThroughTheFetcher) {
  Ptr<TovoInterface> connection = authenticated();
  // The counter is lowered before the comparison: from 3 it gives 2, 1 and 0, so the third answer
  // ends the result. The direct fetch uses up one of them, and the counter is set back to 3 before
  // the prefetch starts.
  int answersLeft = 3;
  std::mutex answersMutex;
  onMethod(kFetch, [&](ScriptedCall const&) {
    std::lock_guard<std::mutex> guard(answersMutex);
    return fetchAnswer("SELECT", --answersLeft <= 0, 2);
  });

  // 999 is the largest request that is still fetched directly. The peer sees the number asked for,
  // and no worker is started.
  TovoInterface::FetchReturn small = connection->threadedFetch(999);
  ASSERT_TRUE(small.rowData_);
  EXPECT_EQ(ScriptedSovan::decodeAs<ClientsFetchMsg>(sovan_.calls(kFetch).at(0))->rows(), 999u);
  {
    std::lock_guard<std::mutex> guard(answersMutex);
    answersLeft = 3;
  }

  // 1000 rows: batches of 1000 from the fetcher, whatever later calls ask, until end of data.
  std::vector<bool> ends;
  for (int i = 0; i < 3; ++i) {
    // Only the first request sets the batch size. The later ones ask for 10 rows and still get the
    // batches the worker has fetched.
    TovoInterface::FetchReturn batch = connection->threadedFetch(i == 0 ? 1000 : 10);
    ASSERT_TRUE(batch.fetchRet_);
    // Two rows of 5 bytes; the size is in bytes and not in rows.
    EXPECT_EQ(batch.rowData_->size(), 10);
    ends.push_back(batch.fetchRet_->endOfData());
  }
  EXPECT_EQ(ends, (std::vector<bool>{false, false, true}));
  std::vector<ScriptedCall> const calls = sovan_.calls(kFetch);
  // One direct fetch and three by the worker. A fifth would mean that the worker went on after the
  // end of data.
  ASSERT_EQ(calls.size(), 4u);
  for (size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(ScriptedSovan::decodeAs<ClientsFetchMsg>(calls[i])->rows(), 1000u);
}

TEST_F(TovoInterfaceTest, PrefetchEndsWithTheAnswerThatEndsTheResult) {
  using Make = std::function<ScriptedAnswer()>;
  Make const more = [] { return fetchAnswer("SELECT", false, 2); };
  Make const end = [] { return fetchAnswer("SELECT", true, 1); };
  Make const failed = [] {
    Ptr<ClientsFetchRet> ret = ClientsFetchRet::newInstance();
    ret->errInfoMutable()->cloneFrom(serverError("relation does not exist", "42P01"));
    return answerWith(ret);
  };
  // This answer has an error state with a message but an empty SQLSTATE. By the rule of isError it
  // is not an error, so the worker has to go on fetching after it.
  Make const emptyState = [] {
    Ptr<ClientsFetchRet> ret = ClientsFetchRet::newInstance();
    ret->errInfoMutable()->cloneFrom(serverError("a notice, not an error", ""));
    return answerWith(ret);
  };
  Make const bare = [] {
    ScriptedAnswer a;
    a.status = RpcStatus::AppError;
    a.errorReason = "no answer message";
    return a;
  };
  Make const dropped = [] {
    ScriptedAnswer a;
    a.dropConnection = true;
    return a;
  };
  struct Case {
    char const* name;
    // The peer puts a "BEGIN" answer in front, so a case with n entries gives n + 1 batches, and
    // the last entry is the one that must end the prefetch.
    std::vector<Make> answers;  // after the first ("BEGIN", more to come); then end of data
    char const* lastState;      // the SQLSTATE of the batch that ends the prefetch
    // False where the peer dropped the connection: the check on a following prefetch is then left
    // out.
    bool connectionSurvives;
  };
  Case const cases[] = {
      {"end of data", {more, end}, "", true},
      {"error with a SQLSTATE", {more, failed}, "42P01", true},
      {"error state with an empty SQLSTATE goes on", {emptyState, more, end}, "", true},
      {"answer without its message", {bare}, "XX000", true},
      {"connection dropped", {more, dropped}, "08006", false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    auto served = std::make_shared<std::atomic<size_t>>(0);
    onMethod(kFetch, [served, &c](ScriptedCall const&) {
      // Call 0 gets "BEGIN", call 1 the entry 0, and so on. For {more, end} these are calls 0 to
      // 2. Call 3 is the new prefetch at the end of the test, which gets the end of data at once.
      size_t const index = (*served)++;
      if (index == 0) return fetchAnswer("BEGIN", false, 2);
      return index - 1 < c.answers.size() ? c.answers[index - 1]() : fetchAnswer("SELECT", true, 1);
    });
    Ptr<TovoInterface> connection = authenticated();
    log_.clear();
    size_t const callsBefore = sovan_.calls(kFetch).size();
    size_t const batches = c.answers.size() + 1;
    for (size_t i = 0; i < batches; ++i) {
      // Later requests take the fetcher's batches whatever they ask for.
      TovoInterface::FetchReturn batch = connection->threadedFetch(i == 0 ? 5000 : 1);
      ASSERT_TRUE(batch.fetchRet_) << "batch " << i;
      bool const last = i + 1 == batches;
      // The worker is taken down when its last batch is handed to the caller, neither earlier nor
      // only at the next operation. So the warning must be missing after each of the other
      // batches, and present after the last.
      EXPECT_EQ(log_.has("Terminating result fetcher", TOVOLOG_WARNING), last) << "batch " << i;
      for (auto const& line : log_.lines()) {
        if (line.text == "Terminating result fetcher") {
          EXPECT_EQ(line.function, "terminateResultFetcherIfActive");
        }
      }
      if (last) {
        EXPECT_EQ(errorState(batch.fetchRet_->errInfo()), c.lastState);
      }
      // The worker's answer moved the transaction state before the caller took it.
      if (i == 0) {
        // The state is set where the answer is received, in the worker, before the batch enters
        // the queue. A caller that holds the batch therefore sees the matching state.
        EXPECT_EQ(connection->transactionState(), TovoInterface::XACT_STATE_INTRANS);
      }
    }
    std::vector<ScriptedCall> const calls = sovan_.calls(kFetch);
    for (size_t i = callsBefore; i < calls.size(); ++i) {
      // The batch size of 5000 from the first request stays in force, although the later requests
      // asked for a single row.
      EXPECT_EQ(ScriptedSovan::decodeAs<ClientsFetchMsg>(calls[i])->rows(), 5000u);
    }
    if (c.connectionSurvives) {
      // Nothing was fetched beyond the last batch, and the next large request starts anew.
      EXPECT_EQ(served->load(), batches);
      log_.clear();
      TovoInterface::FetchReturn next = connection->threadedFetch(2000);
      ASSERT_TRUE(next.fetchRet_);
      EXPECT_TRUE(next.fetchRet_->endOfData());
      // The new size shows that a new worker was started and that nothing of the old one, with its
      // 5000 rows, was kept.
      EXPECT_EQ(ScriptedSovan::decodeAs<ClientsFetchMsg>(sovan_.calls(kFetch).back())->rows(), 2000u);
      EXPECT_TRUE(log_.has("Terminating result fetcher", TOVOLOG_WARNING));
    }
  }
}

TEST_F(TovoInterfaceTest, AnotherOperationDuringAPrefetchStopsItWithAWarning) {
  Ptr<TovoInterface> connection = authenticated();
  // The result never ends, so only the operation under test can stop the worker. The connection is
  // used for all three rounds, which also shows that a stop leaves it fit for another prefetch.
  onMethod(kFetch, [](ScriptedCall const&) { return fetchAnswer("SELECT", false, 1); });
  for (int op = 0; op < 3; ++op) {
    SCOPED_TRACE(op);
    log_.clear();
    TovoInterface::FetchReturn first = connection->threadedFetch(5000);
    ASSERT_TRUE(first.fetchRet_);
    EXPECT_FALSE(first.fetchRet_->endOfData());
    if (op == 0) {
      // A synchronous fetch stops the prefetch instead of failing.
      TovoInterface::FetchReturn sync = connection->fetch(3);
      ASSERT_TRUE(sync.fetchRet_);
      // The last request the peer saw is the one for 3 rows. If the worker were still running, one
      // of its own requests for 5000 rows could follow it.
      EXPECT_EQ(ScriptedSovan::decodeAs<ClientsFetchMsg>(sovan_.calls(kFetch).back())->rows(), 3u);
    } else if (op == 1) {
      EXPECT_FALSE(TovoInterface::isError(connection->execute("select 2", nullptr)));
    } else {
      connection->cancelQuery();
      EXPECT_TRUE(log_.has("TovoInterface cancelQuery - begin", TOVOLOG_INFO));
    }
    EXPECT_TRUE(log_.has("Terminating result fetcher", TOVOLOG_WARNING));
  }
}

TEST_F(TovoInterfaceTest, ReleasingTheConnectionStopsARunningPrefetchFirst) {
  onMethod(kFetch, [](ScriptedCall const&) { return fetchAnswer("SELECT", false, 1); });
  for (int i = 0; i < 3; ++i) {
    Ptr<TovoInterface> connection = authenticated();
    ASSERT_TRUE(connection->threadedFetch(2000).fetchRet_);
    // This drops the last handle. The worker uses the connection's socket, so it has to be
    // finished before the members of the connection are destroyed.
    connection = nullptr;  // the worker is still fetching (or waiting for queue room)
  }
  Ptr<TovoInterface> connection = authenticated();
  ASSERT_TRUE(connection->threadedFetch(2000).fetchRet_);
  connection->disconnect();
  EXPECT_FALSE(connection->isConnected());
}

// The prefetch of a real connection stopped at every point of its life (during a fetch call,
// with the queue full, after its last answer) by every operation
// that ends it (another call, a synchronous fetch, disconnect, release). Nothing crashes or
// races, nothing is fetched after the stop, and the connection goes on where it survives.
TEST_F(TovoInterfaceTest, PrefetchStoppedAtEveryPointOfItsLife) {
  // The values of both enumerations are used as indexes into the name tables and are produced by
  // the two counting loops, so their order and number must agree with both: 3 points times 5
  // stoppers give 15 cases.
  enum class Point { DuringAFetch, QueueFull, AfterTheLastAnswer };
  enum class Stopper { Execute, SyncFetch, Disconnect, Release, CancelQuery };
  struct Case {
    Point point;
    Stopper stopper;
  };
  std::vector<Case> cases;
  char const* const pointNames[] = {"during a fetch", "queue full", "after the last answer"};
  char const* const stopperNames[] = {"execute", "sync fetch", "disconnect", "release", "cancelQuery"};
  for (int p = 0; p < 3; ++p) {
    for (int t = 0; t < 5; ++t) cases.push_back({static_cast<Point>(p), static_cast<Stopper>(t)});
  }
  for (Case const& c : cases) {
    std::string const name = std::string(pointNames[static_cast<int>(c.point)]) + ", " +
                             stopperNames[static_cast<int>(c.stopper)];
    SCOPED_TRACE(name);
    // The peer answers each fetch with rows, holding its answer while the gate is closed; the
    // answer numbered lastAt ends the result.
    struct Peer {
      // Guards the other fields. The peer's thread, the test and the thread that opens the gate
      // all use them, and the peer is held by a shared pointer because the responder keeps it
      // beyond this turn of the loop.
      std::mutex mutex;
      std::condition_variable changed;
      size_t served = 0;
      // The number of fetch calls that have arrived and are not yet answered. With the gate
      // closed, 1 means that the worker is inside a call at this moment.
      size_t waiting = 0;
      bool gateOpen = true;
      size_t passBeforeGate = 0;  // answers that go through even while the gate is closed
    };
    auto peer = std::make_shared<Peer>();
    // Three answers are few enough to be reached at once; a million stands for a result that does
    // not end during the test.
    size_t const lastAt = c.point == Point::AfterTheLastAnswer ? 3 : 1000000;
    onMethod(kFetch, [peer, lastAt](ScriptedCall const&) {
      std::unique_lock<std::mutex> guard(peer->mutex);
      ++peer->waiting;
      peer->changed.notify_all();
      // With the gate closed and passBeforeGate at 1, the first call finds served at 0 and passes,
      // and the second finds it at 1 and waits until the gate opens.
      peer->changed.wait(guard, [&] { return peer->gateOpen || peer->served < peer->passBeforeGate; });
      --peer->waiting;
      size_t const number = ++peer->served;
      peer->changed.notify_all();
      return fetchAnswer("SELECT", number >= lastAt, 4);
    });
    Ptr<TovoInterface> connection = authenticated();
    auto waitFor = [&](std::function<bool()> condition) {
      std::unique_lock<std::mutex> guard(peer->mutex);
      // The condition runs with the peer's mutex held, so it may read the fields but must not lock
      // again. The limit of 10 seconds turns a worker that never gets there into a failed test
      // instead of a hang.
      return peer->changed.wait_for(guard, std::chrono::seconds(10), condition);
    };

    if (c.point == Point::DuringAFetch) {
      // The first answer goes through; the next fetch call hangs at the peer.
      std::lock_guard<std::mutex> guard(peer->mutex);
      // This has to be done before the prefetch starts. Closing the gate later could come too
      // late, with the worker already some answers ahead.
      peer->gateOpen = false;
      peer->passBeforeGate = 1;
    }
    ASSERT_TRUE(connection->threadedFetch(5000).fetchRet_);
    size_t const taken = 1;
    if (c.point == Point::DuringAFetch) {
      // The first call has been answered, as its batch is in the caller's hands, so the one now
      // waiting is the worker's second.
      ASSERT_TRUE(waitFor([&] { return peer->waiting == 1; }));
    } else if (c.point == Point::QueueFull) {
      // One batch was taken by the caller and the others fill the queue, so the worker has served
      // 1 + kMaxQueuedResults calls and now has no room for another.
      ASSERT_TRUE(waitFor([&] { return peer->served == taken + ResultFetcher::kMaxQueuedResults; }));
    } else {
      ASSERT_TRUE(waitFor([&] { return peer->served == lastAt; }));
    }

    // Stop it; a fetch call hanging at the peer is let go only after the stop began.
    std::thread release;
    if (c.point == Point::DuringAFetch) {
      // A stop may have to wait for the worker's running call, and the test thread is inside that
      // stop. The gate therefore has to be opened by another thread, or both sides would wait for
      // each other.
      release = std::thread([peer] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard<std::mutex> guard(peer->mutex);
        peer->gateOpen = true;
        peer->changed.notify_all();
      });
    }
    log_.clear();
    size_t servedAtStop = 0;
    switch (c.stopper) {
      case Stopper::Execute:
        EXPECT_FALSE(TovoInterface::isError(connection->execute("select 2", nullptr)));
        break;
      case Stopper::SyncFetch: {
        {
          std::lock_guard<std::mutex> guard(peer->mutex);
          // Taken before the synchronous fetch, so that this one call can be told from calls by a
          // worker that was not stopped.
          servedAtStop = peer->served;
        }
        TovoInterface::FetchReturn sync = connection->fetch(3);
        ASSERT_TRUE(sync.fetchRet_);
        EXPECT_FALSE(TovoInterface::isError(sync.fetchRet_->errInfo()));
        break;
      }
      case Stopper::Disconnect:
        connection->disconnect();
        EXPECT_FALSE(connection->isConnected());
        break;
      case Stopper::Release:
        connection = nullptr;
        break;
      case Stopper::CancelQuery:
        connection->cancelQuery();
        break;
    }
    // The thread must be joined before its object is destroyed, because the destructor of a
    // running std::thread ends the program.
    if (release.joinable()) release.join();
    if (connection) {
      EXPECT_TRUE(log_.has("Terminating result fetcher", TOVOLOG_WARNING));
    }
    size_t servedAfterStop = 0;
    {
      std::lock_guard<std::mutex> guard(peer->mutex);
      servedAfterStop = peer->served;
    }
    // Nothing more is fetched once the stop has returned (the synchronous fetch is one call).
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    {
      std::lock_guard<std::mutex> guard(peer->mutex);
      // A worker that survived the stop would be fetching during these 5 ms, as the gate is open
      // and its queue may have room.
      EXPECT_EQ(peer->served, servedAfterStop);
      // Left out for a stop during a fetch: there the worker's hanging call is also answered after
      // the first count, so the difference is not 1.
      if (c.stopper == Stopper::SyncFetch && c.point != Point::DuringAFetch) {
        EXPECT_EQ(servedAfterStop, servedAtStop + 1);
      }
    }
    if (connection && c.stopper != Stopper::Disconnect) {
      // The connection goes on: a new prefetch starts and ends with the result.
      {
        std::lock_guard<std::mutex> guard(mutex_);
        // The gated responder is replaced by one that ends the result at once, so the new prefetch
        // does not depend on the peer's counters. A disconnected or released connection is not
        // tried, as it has no socket to go on with.
        responders_[kFetch] = [](ScriptedCall const&) { return fetchAnswer("SELECT", true, 1); };
      }
      TovoInterface::FetchReturn next = connection->threadedFetch(5000);
      ASSERT_TRUE(next.fetchRet_);
      EXPECT_TRUE(next.fetchRet_->endOfData());
      EXPECT_FALSE(TovoInterface::isError(next.fetchRet_->errInfo()));
    }
    // The connection goes first, and with it any worker, while the peer and the case the responder
    // refers to still exist.
    connection = nullptr;
  }
}

TEST_F(TovoInterfaceTest, NoSecretReachesAnyLogLine) {
  Ptr<TovoInterface> connection = authenticated();
  // The two statements take different ways to the log, through execute and through prepare, and
  // each has its own literal. Searching for the part they share finds a leak from either, and the
  // test password covers the authentication lines.
  connection->execute("create user u password 'top-secret-1'", nullptr);
  connection->prepare("p", "alter user u password 'top-secret-2'");
  connection->disconnect();
  for (std::string const& text : log_.texts()) {
    EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
    EXPECT_EQ(text.find("top-secret"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace vorel::tovo
