// Single sign-on: the logged-in user proven by Kerberos, the initiator's tokens carried leg by
// leg in authenticate calls.
#include <cstddef>
#include <string>
#include <utility>

#include "core/tovo_interface.h"
#include "core/tovo_interface_internal.h"
#include "net/sso_initiator.h"
#include "platform/gss_api.h"
#include "platform/logged_in_user.h"

namespace vorel::tovo {

using sovan::ClientsAuthMsg;
using sovan::ClientsAuthRet;

namespace {

constexpr char kOperation[] = "authenticateSso";
// The logged-in user name with its terminating zero fits in this many bytes, or the look-up fails.
constexpr std::size_t kUserNameSize = 1024;

constexpr char kNoLoggedInUser[] = "Failed to get logged in username";
constexpr char kNotSupported[] = "Server does not support single sign on authentication:";
constexpr char kInitiatorFailed[] = "Failed to initialize gss for authentication: ";
constexpr char kInitiatorUnknownError[] = "Unknown Error";

// Finalizes the initiator record on every way out of the flow, once it was initialised.
class InitiatorScope {
 public:
  explicit InitiatorScope(net::InitiatorContext& ctx) : ctx_(ctx) {}
  ~InitiatorScope() { net::finalizeInitiator(&ctx_); }
  InitiatorScope(InitiatorScope const&) = delete;
  InitiatorScope& operator=(InitiatorScope const&) = delete;

 private:
  net::InitiatorContext& ctx_;
};

// Overwrites the token copy that a sent request holds before the request is released.
void wipeSentToken(Ptr<ClientsAuthMsg> const& request) {
  // The request and its credential block are this flow's own, mutable objects.
  wipeSecret(const_cast<String&>(request->authDataMutable()->auxAuthInfo()));
}

}  // namespace

Ptr<ClientsErrorInfo const> TovoInterface::authenticateSso(String const& dbName) {
  TovoLogger const* logger = tovoLogger_.ptr();
  auto log = [logger](TovoLogLevel level, int line, char const* format, auto... args) {
    if (logger) logger->logMessage(level, __FILE__, kOperation, line, format, args...);
  };
  auto fail = [&log](int line, String const& text) {
    log(TOVOLOG_ERROR, line, "%s", text.c_str());
    return newErrorInfo(text, kConnectionFailureState);
  };
  log(TOVOLOG_INFO, __LINE__, "TovoInterface authenticateSso - begin");
  if (sock_ < 0) return transportDisconnected(kOperation);
  terminateResultFetcherIfActive();

  platform::LoggedInUser& users = loggedInUser_ != nullptr ? *loggedInUser_ : platform::LoggedInUser::system();
  char loggedInName[kUserNameSize];
  if (!users.nameInto(loggedInName, sizeof loggedInName)) return fail(__LINE__, kNoLoggedInUser);
  String const userName(loggedInName);

  // One authenticate call: the reply, or (in error) what to return instead. A refusal whose
  // answer carries no error state, and an answer without its message, are failures too.
  auto const method = TOVO_RPC_METHOD(authenticate, ClientsAuthMsg, ClientsAuthRet);
  auto runCall = [&](Ptr<ClientsAuthMsg> request, char const* appErrorLine, Ptr<ClientsErrorInfo const>& error) {
    // A leg that carries a token has the buffers it is encoded into wiped after the call.
    bool const carriesToken = request->authData() && request->authData()->auxAuthInfoExists();
    auto call = method.invoke(*clientStub_, std::move(request), logger, kOperation, true, carriesToken);
    RpcStatus const status = call->responseStatus();
    Ptr<ClientsAuthRet const> reply = call->response();
    if (status == RpcStatus::Ok && reply) return reply;
    if (status == RpcStatus::AppError) {
      log(TOVOLOG_ERROR, __LINE__, "%s", appErrorLine);
      error = reply && isError(reply->errInfo()) ? reply->errInfo() : failedCallError(*call, kConnectionFailureState);
    } else {
      log(TOVOLOG_ERROR, __LINE__, "authenticate RPC returned unknown error");
      error = failedCallError(*call, kConnectionFailureState);
    }
    return Ptr<ClientsAuthRet const>();
  };

  Ptr<ClientsAuthMsg> first = firstAuthRequest(userName, dbName);
  log(TOVOLOG_INFO, __LINE__, "Authenticating using sso for user %s for database %s", userName.c_str(), dbName.c_str());
  Ptr<ClientsErrorInfo const> error;
  Ptr<ClientsAuthRet const> reply = runCall(first, "authenticate RPC returned AppError", error);
  if (error) return error;
  if (Ptr<ClientsErrorInfo const> refused = acceptFirstAuthReply(kOperation, first, reply)) return refused;

  if (reply->expectedAuthType() != sovan::CRED_GSS) {
    return fail(__LINE__, String(kNotSupported) + "Username: " + userName + " Database: " + dbName);
  }
  String const libraryPath = ssoContext_ ? ssoContext_->gssSharedLibPath() : String();
  if (!libraryPath.empty() && !fileExists(libraryPath, true)) {
    log(TOVOLOG_ERROR, __LINE__, "Specified GSS shared library path %s does not exist", libraryPath.c_str());
    return newErrorInfo("Specified GSS shared library path " + libraryPath + " does not exist",
                        kConnectionFailureState);
  }

  net::InitiatorContext ctx{};
  auto initiatorFailure = [&](char const* text) {
    return fail(__LINE__, String(kInitiatorFailed) + (text != nullptr ? text : kInitiatorUnknownError));
  };
  platform::GssApi& gss = gssApi_ != nullptr ? *gssApi_ : platform::GssApi::system();
  int const started = net::initializeInitiator(&ctx, nullptr, server_.c_str(),
                                               libraryPath.empty() ? nullptr : libraryPath.c_str(), gss);
  InitiatorScope scope(ctx);
  if (started < 0) return initiatorFailure(ctx.errorInformation);

  // Each leg's token goes to the server; the server's answer token is the next leg's input. The
  // reply whose token the initiator reads is kept until the next reply replaces it.
  Ptr<ClientsAuthRet const> tokenReply;
  for (;;) {
    if (net::initiateAuth(&ctx) < 0) return initiatorFailure(ctx.errorInformation);
    if (ctx.continueNeeded == 0) break;
    Ptr<ClientsAuthMsg> request = ClientsAuthMsg::newInstance();
    request->reset();
    request->authDataMutable()->auxAuthInfoIs(
        String(static_cast<char const*>(ctx.outbuf.value), static_cast<uint32>(ctx.outbuf.length)));
    request->authMsgTypeIs(sovan::CRED_GSS);
    Ptr<ClientsAuthRet const> answer = runCall(request, "authenticate RPC returned App error", error);
    wipeSentToken(request);
    if (error) return error;
    tokenReply = answer;
    String const& serverToken = tokenReply->auxAuthInfo();
    if (serverToken.empty()) break;
    ctx.inbuf = net::InitiatorBuf{serverToken.size(), const_cast<char*>(serverToken.data())};
  }
  // Neither side has a token left: only a complete context in which the server proved itself is
  // a success (a server that stops answering tokens has not).
  if (ctx.established == 0) return initiatorFailure(net::sspiErrorInformation(net::SEC_E_WRONG_PRINCIPAL));

  log(TOVOLOG_INFO, __LINE__, "TovoInterface authenticateSso - end. Authenticated");
  return newSuccessInfo();
}

}  // namespace vorel::tovo
