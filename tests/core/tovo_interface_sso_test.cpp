// The single-sign-on flow of the connection object against a scripted peer, with the GSS-API and
// the user look-up scripted too: the exact requests of every leg, the token rule that ends the
// exchange, and every failure with its text, SQLSTATE and log line, including those that no real
// KDC or user database can be made to give (a failed look-up, failed allocations).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/log_collector.h"
#include "core/scripted_sovan.h"
#include "core/tovo_interface.h"
#include "platform/fake_gss_api.h"
#include "platform/fake_logged_in_user.h"
#include "platform/gss_api.h"
#include "protocol/clients.h"

namespace vorel::tovo {
namespace {

using namespace sovan;
using platform::FakeGssApi;
using platform::FakeLoggedInUser;
using testing::LogCollector;
using testing::ScriptedAnswer;
using testing::ScriptedCall;
using testing::ScriptedSovan;
using testing::answerWith;
using RpcStatus = net::RpcResponseHeader::RpcStatus;

// The method tag by which the scripted peer and the call counts tell authenticate calls from all
// others.
constexpr int32_t kAuthenticate = 2;
constexpr char kMutualFailure[] =
    "Failed to initialize gss for authentication: The principal that received the authentication request is not the "
    "same as the one specified. This indicates a mutual authentication failure";
// Tokens are bytes, NULs included.
std::string const kClientToken("AP-REQ\0\x01\xff", 9);
// The length is given because the token holds a NUL: 6 letters, the NUL and one more byte make 8.
// Built from the literal alone, the string would end after "AP-REP", and a client that cut tokens
// at a NUL would go unnoticed.
std::string const kServerToken("AP-REP\0\x02", 8);

// The defaults describe a server that is accepted: protocol 1.1, release 9.1.2, revision 42.
// Passing 0 as the minor version gives protocol 1.0, which the client must refuse.
Ptr<ClientsAuthRet> firstReply(AuthMsgType expected, uint64 minorVersion = 1) {
  Ptr<ClientsAuthRet> ret = ClientsAuthRet::newInstance();
  ret->tovoProtocolVersionMajorIs(1);
  ret->tovoProtocolVersionMinorIs(minorVersion);
  ret->tovoReleaseNumberMajorIs(9);
  ret->tovoReleaseNumberMinorIs(1);
  ret->tovoReleaseNumberSubMinorIs(2);
  ret->tovoReleaseRevNumberIs(42);
  ret->expectedAuthTypeIs(expected);
  ret->tovoFeatureVectorMutable()->push_back(0x05);
  return ret;
}

ScriptedAnswer tokenReply(std::string const& token) {
  Ptr<ClientsAuthRet> ret = ClientsAuthRet::newInstance();
  // An empty token leaves the field unset instead of setting it to an empty value. This is how a
  // test plays a server that answers the call but sends no token back.
  if (!token.empty()) ret->auxAuthInfoIs(String(token));
  return answerWith(ret);
}

// The error sits in the body and the status is AppError. The client is expected to report the
// body's text and SQLSTATE, in contrast to failedCall, which has no body and leaves only the
// call's reason to report.
ScriptedAnswer refusal(std::string const& message, std::string const& sqlState) {
  Ptr<ClientsAuthRet> ret = ClientsAuthRet::newInstance();
  Ptr<ClientsErrorState> state = ret->errInfoMutable()->errStateMutable();
  state->errorMsgIs(message);
  state->sqlStateCodeIs(sqlState);
  state->severityIs("FATAL");
  ScriptedAnswer answer = answerWith(ret);
  answer.status = RpcStatus::AppError;
  return answer;
}

ScriptedAnswer failedCall(RpcStatus status, std::string const& reason) {
  ScriptedAnswer answer;
  answer.status = status;
  answer.errorReason = reason;
  return answer;
}

// The legs are told apart by content, not by counting: user info travels in the opening message
// only, and a token message comes without it. The peer therefore needs no state between calls, and
// one instance can serve many logins.
bool isFirstLeg(ScriptedCall const& call) {
  return ScriptedSovan::decodeAs<ClientsAuthMsg>(call)->authData()->userInfoExists();
}

// Gives an empty string for success, otherwise the SQLSTATE, a space and the text, such as "08006
// Transport disconnected". The code and the space take 6 characters, which the failure table
// relies on when it cuts out the message.
std::string outcome(Ptr<ClientsErrorInfo const> const& info) {
  if (!TovoInterface::isError(info)) return "";
  return std::string(info->errState()->sqlStateCode()) + " " + std::string(info->errState()->errorMsg());
}

FakeGssApi::Leg continueWith(std::string token) {
  FakeGssApi::Leg leg;
  // Tells the client to send this token and to come back with the peer's reply. A default Leg, by
  // contrast, stands for a context that is complete and has no token to send.
  leg.major = GSS_S_CONTINUE_NEEDED;
  leg.token = std::move(token);
  return leg;
}

class SsoFlowTest : public ::testing::Test {
 public:
  using Responder = std::function<ScriptedAnswer(ScriptedCall const&)>;

  SsoFlowTest() : user_("alice"), sovan_([this](ScriptedCall const& call) { return answer(call); }) {}

  // The first leg answers CRED_GSS; the token call answers the server's token.
  ScriptedAnswer answer(ScriptedCall const& call) {
    // Calls other than authenticate get an error info without an error, which the client reads as
    // success.
    if (call.methodTag != kAuthenticate) return answerWith(ClientsErrorInfo::newInstance());
    // An unset responder falls back to the normal reply, so a test overrides just the leg it wants
    // to break, and assigning nullptr restores the normal behaviour.
    if (isFirstLeg(call)) return first_ ? first_(call) : answerWith(firstReply(CRED_GSS));
    return token_ ? token_(call) : tokenReply(kServerToken);
  }

  // A connection with single sign-on on, over the fakes.
  Ptr<TovoInterface> connection(std::string const& libraryPath = "") {
    Ptr<TovoInterface> c = TovoInterface::newInstance("127.0.0.1", sovan_.port(), nullptr,
                                                      SsoClientContext::newInstance(String(libraryPath)), false,
                                                      log_.logger());
    // Has to come before authenticate, so that the exchange runs on the scripted GSS-API and user
    // look-up instead of the machine's own.
    c->platformSecurityIs(gss_, user_);
    return c;
  }

  // The initiator's usual two legs: a token, then completion on the server's token.
  void twoLegs() {
    gss_.addLeg(continueWith(kClientToken));
    gss_.addLeg(FakeGssApi::Leg{});
  }

  // Logs in on a new connection each time, because one that is already authenticated would send
  // nothing. The user and password are marked as ignored since single sign-on takes the name from
  // the look-up.
  std::string authenticate(std::string const& libraryPath = "") {
    return outcome(connection(libraryPath)->authenticate("db", "ignored-user", "ignored-password"));
  }

  // Checked after successes and failures alike: every name, credential, context and token obtained
  // from the GSS-API must have been given back by the time authenticate returns.
  void expectNothingHeld() {
    EXPECT_EQ(gss_.liveHandles(), 0);
    EXPECT_EQ(gss_.liveTokens(), 0);
    EXPECT_EQ(gss_.liveAllocations(), 0);
  }

  FakeGssApi gss_;
  FakeLoggedInUser user_;
  LogCollector log_;
  Responder first_;
  Responder token_;
  // Declared last so that it is destroyed first. Its callback uses the responders above through
  // this, so they have to exist before the peer starts and remain until it has stopped.
  ScriptedSovan sovan_;
};

TEST_F(SsoFlowTest, TheLoggedInUserIsProvenTokenByToken) {
  twoLegs();
  Ptr<TovoInterface> c = connection();
  EXPECT_EQ(outcome(c->authenticate("db", "ignored-user", "ignored-password")), "");

  std::vector<ScriptedCall> const calls = sovan_.calls(kAuthenticate);
  ASSERT_EQ(calls.size(), 2u);
  Ptr<ClientsAuthMsg> first = ScriptedSovan::decodeAs<ClientsAuthMsg>(calls[0]);
  // The opening message has no message type and no token, only the user and database. The server's
  // reply to it then names the kind of credential it wants.
  EXPECT_FALSE(first->authMsgTypeExists());
  EXPECT_EQ(first->authData()->userInfo()->userName(), "alice");
  EXPECT_EQ(first->authData()->userInfo()->dbName(), "db");
  EXPECT_FALSE(first->authData()->auxAuthInfoExists());
  ASSERT_EQ(first->tovoFeatureVector()->size(), 1u);
  EXPECT_EQ(first->tovoFeatureVector()->at(0), 0x7Fu);
  EXPECT_EQ(first->tovoReleaseRevNumber(), 63672u);

  Ptr<ClientsAuthMsg> token = ScriptedSovan::decodeAs<ClientsAuthMsg>(calls[1]);
  EXPECT_EQ(token->authMsgType(), CRED_GSS);
  EXPECT_FALSE(token->authData()->userInfoExists());
  EXPECT_EQ(std::string(token->authData()->auxAuthInfo()), kClientToken);
  // The release, feature and user fields belong to the opening message alone; the token message
  // repeats none of them.
  EXPECT_FALSE(token->tovoReleaseNumberMajorExists());
  EXPECT_TRUE(token->tovoFeatureVector()->empty());

  // The server's token reached the initiator's second leg; the target is the server's host.
  EXPECT_EQ(gss_.inputTokens(), (std::vector<std::string>{"", kServerToken}));
  EXPECT_EQ(gss_.importedNames(), std::vector<std::string>{"zentrav/127.0.0.1"});
  // Put together from the numbers in firstReply: release 9, 1 and 2, revision 42.
  EXPECT_EQ(c->getServerReleaseRevision(), "9.1.2 rev:42");
  EXPECT_EQ(c->isFeatureSupportedByBothEndpoints(FeatureBitVector::NODE_INFO), FeatureBitVector::FEATURE_EXISTS);

  EXPECT_TRUE(log_.has("TovoInterface authenticateSso - begin", TOVOLOG_INFO));
  EXPECT_TRUE(log_.has("Authenticating using sso for user alice for database db", TOVOLOG_INFO));
  EXPECT_TRUE(log_.has("TovoInterface authenticateSso - end. Authenticated", TOVOLOG_INFO));
  for (std::string const& line : log_.texts()) {
    // "AP-RE" is the common start of the client's and the server's token, so this one search
    // catches either of them leaking into the log.
    EXPECT_EQ(line.find("AP-RE"), std::string::npos) << line;
  }
  // Authenticated: another authenticate sends nothing.
  EXPECT_EQ(outcome(c->authenticate("db", "", "")), "");
  // The count is still the two calls of the first login, which proves that the repeated
  // authenticate was answered locally.
  EXPECT_EQ(sovan_.calls(kAuthenticate).size(), 2u);
  expectNothingHeld();
  // The initiator produced one token, kClientToken, in its first leg; the completing leg had none.
  // So exactly one has to be wiped.
  EXPECT_EQ(gss_.wipedTokens(), 1);
}

TEST_F(SsoFlowTest, AServerThatStopsAnsweringTokensHasNotProvenItself) {
  twoLegs();
  token_ = [](ScriptedCall const&) { return tokenReply(""); };
  // The initiator still needed a reply when the server's tokens ran out. Treating this as success
  // would accept a server that has not proven who it is, so it is reported as a failed mutual
  // authentication.
  EXPECT_EQ(authenticate(), "08006 " + std::string(kMutualFailure));
  EXPECT_TRUE(log_.has(kMutualFailure, TOVOLOG_ERROR));
  // The second scripted leg is never used, because there is no server token to feed into it.
  EXPECT_EQ(gss_.initCalls(), 1);
  expectNothingHeld();
}

TEST_F(SsoFlowTest, AnInitiatorCompleteWithoutATokenNeedsNoTokenCall) {
  gss_.addLeg(FakeGssApi::Leg{});
  EXPECT_EQ(authenticate(), "");
  // Only the opening call is made. The context was complete at once and had nothing to send, so a
  // token call would have had no content.
  EXPECT_EQ(sovan_.calls(kAuthenticate).size(), 1u);
  expectNothingHeld();
}

TEST_F(SsoFlowTest, FailuresBeforeAnyTokenIsSent) {
  // The process id keeps the directories of test runs side by side apart.
  std::string const dir = ::testing::TempDir() + "sso_flow_" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  std::string const file = dir + "/a-file";
  std::ofstream(file) << "x";
  struct Case {
    char const* what;
    std::function<void(SsoFlowTest&)> arrange;
    std::string libraryPath;
    std::string expected;
    // Shows how far the login got. It is 0 when the user look-up fails, since that comes before
    // any traffic, and 1 for the rest, which fail on the server's first reply or while the GSS-API
    // is set up. It is never 2, as that would mean a token was sent.
    size_t authenticateCalls;
    std::string logLine;  // logged at the error level; the message itself when empty
  } const cases[] = {
      {"user look-up fails", [](SsoFlowTest& t) { t.user_.failLookups(); }, "",
       "08006 Failed to get logged in username", 0, ""},
      {"user name too long", [](SsoFlowTest& t) { t.user_ = FakeLoggedInUser(std::string(1024, 'u')); }, "",
       "08006 Failed to get logged in username", 0, ""},
      {"server expects a password",
       [](SsoFlowTest& t) { t.first_ = [](ScriptedCall const&) { return answerWith(firstReply(CRED_PASSWD)); }; }, "",
       "08006 Server does not support single sign on authentication:Username: alice Database: db", 1, ""},
      {"server below protocol 1.1",
       [](SsoFlowTest& t) { t.first_ = [](ScriptedCall const&) { return answerWith(firstReply(CRED_GSS, 0)); }; }, "",
       "08006 Version mismatch detected between Zentrav server and this client. Please upgrade your client to the "
       "same version as the Zentrav server you are connecting to.\nIf you are still having difficulties, please "
       "contact either your Zentrav Administrator or Vorel Technical Support.",
       1, "Tovo Protocol Version Mismatch"},
      {"first call refused",
       [](SsoFlowTest& t) { t.first_ = [](ScriptedCall const&) { return refusal("no such database", "3D000"); }; },
       "", "3D000 no such database", 1, "authenticate RPC returned AppError"},
      {"first call refused without an error state",
       [](SsoFlowTest& t) {
         // The body has no error state, so the client has to fall back on the call's reason and
         // its own state, which gives "08006 refused".
         t.first_ = [](ScriptedCall const&) {
           ScriptedAnswer a = answerWith(ClientsAuthRet::newInstance());
           a.status = RpcStatus::AppError;
           a.errorReason = "refused";
           return a;
         };
       },
       "", "08006 refused", 1, "authenticate RPC returned AppError"},
      {"first call fails", [](SsoFlowTest& t) {
         t.first_ = [](ScriptedCall const&) { return failedCall(RpcStatus::MethodError, "no such method"); };
       },
       "", "08006 no such method", 1, "authenticate RPC returned unknown error"},
      {"library path names a file", [](SsoFlowTest&) {}, file,
       "08006 Specified GSS shared library path " + file + " does not exist", 1, "Specified GSS shared library path " + file + " does not exist"},
      {"library path names nothing", [](SsoFlowTest&) {}, dir + "/none",
       "08006 Specified GSS shared library path " + dir + "/none does not exist", 1, "Specified GSS shared library path " + dir + "/none does not exist"},
      {"no credentials", [](SsoFlowTest& t) { t.gss_.acquireStatusIs(GSS_S_NO_CRED); }, "",
       "08006 Failed to initialize gss for authentication: No credentials available.", 1, ""},
      {"an allocation fails", [](SsoFlowTest& t) { t.gss_.failAllocationAfter(1); }, "",
       "08006 Failed to initialize gss for authentication: Insufficient memory.", 1, ""},
      {"even the error text cannot be allocated", [](SsoFlowTest& t) { t.gss_.failAllocationAfter(0, true); }, "",
       "08006 Failed to initialize gss for authentication: Unknown Error", 1, ""},
      {"first leg fails",
       [](SsoFlowTest& t) {
         FakeGssApi::Leg leg;
         leg.major = GSS_S_FAILURE;
         leg.minor = platform::KerberosMinor::kServerNotFound;
         t.gss_.addLeg(leg);
       },
       "", "08006 Failed to initialize gss for authentication: The target was not recognized.", 1, ""},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one fixture, so the fakes, the responder and the log are put back first.
    // Arranging comes after this, or the reset would undo it.
    gss_ = FakeGssApi();
    user_ = FakeLoggedInUser("alice");
    first_ = nullptr;
    log_.clear();
    // The peer keeps the calls of earlier cases, so what a case sent is the difference between the
    // counts after and before it.
    size_t const before = sovan_.calls(kAuthenticate).size();
    c.arrange(*this);
    std::string const result = authenticate(c.libraryPath);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(sovan_.calls(kAuthenticate).size() - before, c.authenticateCalls);
    // Drops the SQLSTATE and the space: "08006 Failed to get logged in username" becomes the bare
    // message, which is what the log holds.
    std::string const logLine = c.logLine.empty() ? c.expected.substr(6) : c.logLine;
    EXPECT_TRUE(log_.has(logLine, TOVOLOG_ERROR)) << logLine;
    expectNothingHeld();
  }
  // A directory is a library location, accepted and not used.
  gss_ = FakeGssApi();
  user_ = FakeLoggedInUser("alice");
  first_ = nullptr;
  twoLegs();
  EXPECT_EQ(authenticate(dir), "");
  std::filesystem::remove_all(dir);
}

TEST_F(SsoFlowTest, TokenCallFailuresAreTheServersErrorOrTheCallsReason) {
  struct Case {
    char const* what;
    ScriptedAnswer answer;
    std::string expected;
    // The log texts are compared as they stand. A refused token call is logged with "App error" in
    // two words, while the same status on the opening call is logged as "AppError".
    char const* logLine;
  } const cases[] = {
      {"refused", refusal("role \"alice\" does not exist", "28000"), "28000 role \"alice\" does not exist",
       "authenticate RPC returned App error"},
      {"timed out", failedCall(RpcStatus::Timeout, "timed out after 30 s"), "08006 timed out after 30 s",
       "authenticate RPC returned unknown error"},
      {"method error", failedCall(RpcStatus::MethodError, "bad method"), "08006 bad method",
       "authenticate RPC returned unknown error"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the initiator's script and the log are renewed. The opening leg keeps its normal reply,
    // so every case gets as far as the token call before it fails.
    gss_ = FakeGssApi();
    twoLegs();
    log_.clear();
    ScriptedAnswer const answer = c.answer;
    token_ = [answer](ScriptedCall const&) { return answer; };
    EXPECT_EQ(authenticate(), c.expected);
    EXPECT_TRUE(log_.has(c.logLine, TOVOLOG_ERROR));
    expectNothingHeld();
  }
}

TEST_F(SsoFlowTest, AFailedSecondLegIsReportedAndReleasesTheContext) {
  gss_.addLeg(continueWith(kClientToken));
  // The server did send a token this time, but the initiator rejects it. The caller sees the same
  // text as when no token came, since in both cases the server has not proven itself.
  FakeGssApi::Leg bad;
  bad.major = GSS_S_DEFECTIVE_TOKEN;
  gss_.addLeg(bad);
  EXPECT_EQ(authenticate(), "08006 " + std::string(kMutualFailure));
  // The first leg left a half-built context behind, and the failure in the second must release it
  // along with the tokens.
  expectNothingHeld();
}

TEST_F(SsoFlowTest, WithoutASocketNothingStarts) {
  Ptr<TovoInterface> c = connection();
  // Calls the single sign-on step directly. On a new connection no transport is open at this
  // point, so it must stop with an error before it touches the GSS-API, which the empty list of
  // imported names confirms.
  EXPECT_EQ(outcome(c->authenticateSso("db")), "08006 Transport disconnected");
  EXPECT_EQ(gss_.importedNames().size(), 0u);
}

}  // namespace
}  // namespace vorel::tovo
