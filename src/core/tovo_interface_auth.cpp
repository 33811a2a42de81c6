/*
 * Runs the login side of a connection: picks one flow from the settings, exchanges two
 * authenticate calls for a password or token, and keeps what the first reply says about the
 * server. The first call names the user, database, release and features. Its reply must pass the
 * protocol version check and ask for the matching kind of credential before the second call
 * carries the secret. An empty error handle means "go on" between these steps, while the finished
 * flow hands back a non-empty info that isError has to judge. authenticate then records the
 * verdict in authenticated_, which lets a later call on the same socket return at once.
 */
#include "core/tovo_interface.h"

#include <charconv>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/assert.h"
#include "base/wipe.h"
#include "core/feature_bit_vector.h"
#include "core/tovo_interface_internal.h"
#include "wallet/cv_wallet_utils.h"

namespace vorel::tovo {

using sovan::ClientsAuthMsg;
using sovan::ClientsAuthRet;

namespace {

constexpr char kClientReleaseText[] = "07.00.00.00";
constexpr char kClientRevisionText[] = "63672";

// Returned to the caller as the error text when the version check fails; the log gets a shorter
// line of its own.
constexpr char kVersionMismatch[] =
    "Version mismatch detected between Zentrav server and this client. Please upgrade your client to the same "
    "version as the Zentrav server you are connecting to.\nIf you are still having difficulties, please contact "
    "either your Zentrav Administrator or Vorel Technical Support.";

}  // namespace

// ---- Authentication ---------------------------------------------------------------------------------

void TovoInterface::parseClientReleaseRevNumbers() {
  // The order here must match the order of the groups in the release text, since the loop pairs
  // them by position.
  std::atomic<int64>* const targets[] = {&CLIENT_RELEASE_NUMBER_MAJOR, &CLIENT_RELEASE_NUMBER_MINOR,
                                         &CLIENT_RELEASE_NUMBER_SUBMINOR};
  std::string_view release(kClientReleaseText);
  // First pass: the group is "07", from_chars reads it as decimal 7 for the major number, and
  // release becomes "00.00.00". If the text had fewer than three groups, the loop would stop early
  // and the remaining targets would keep their values.
  for (std::atomic<int64>* target : targets) {
    if (release.empty()) break;
    std::size_t const dot = release.find('.');
    std::string_view const group = release.substr(0, dot);
    int64 value = 0;
    auto const parsed = std::from_chars(group.data(), group.data() + group.size(), value);
    // A group that is not a number leaves its target as it was instead of storing zero.
    if (parsed.ec == std::errc()) target->store(value);
    // Without a further dot the group was the rest of the text, so release becomes empty and the
    // next pass ends the loop.
    release = dot == std::string_view::npos ? std::string_view() : release.substr(dot + 1);
  }
  std::string_view const revision(kClientRevisionText);
  int64 value = 0;
  if (std::from_chars(revision.data(), revision.data() + revision.size(), value).ec == std::errc()) {
    CLIENT_REV_NUMBER.store(value);
  }
}

// Reads the static release numbers, so parseClientReleaseRevNumbers must have run before; the
// constructor sees to that.
void TovoInterface::initAuthMsg(Ptr<ClientsAuthMsg> authMsg) const {
  authMsg->tovoReleaseNumberMajorIs(static_cast<uint64>(CLIENT_RELEASE_NUMBER_MAJOR.load()));
  authMsg->tovoReleaseNumberMinorIs(static_cast<uint64>(CLIENT_RELEASE_NUMBER_MINOR.load()));
  authMsg->tovoReleaseNumberSubMinorIs(static_cast<uint64>(CLIENT_RELEASE_NUMBER_SUBMINOR.load()));
  authMsg->tovoReleaseRevNumberIs(static_cast<uint64>(CLIENT_REV_NUMBER.load()));
  // This object is created without a server vector and is used just to write the local features
  // into the message. The one that can compare both sides is built later, from the reply.
  sovan::FeatureBitVector::newInstance(nullptr)->pushLocalFeature(authMsg->tovoFeatureVectorMutable());
  authMsg->compressMessageIs(false);
}

// Compares major first, and minor only when the majors are equal. Against a request of 1.1, a
// reply of 1.0 fails, while 1.1, 1.2 and 2.0 pass.
bool TovoInterface::validateProtocolVersion(Ptr<ClientsAuthMsg const> authMsg, Ptr<ClientsAuthRet const> authRet) {
  VOREL_ASSERT_AT(authMsg != nullptr, "authMsg != NULL", __func__, __FILE__, __LINE__);
  VOREL_ASSERT_AT(authRet != nullptr, "authRet != NULL", __func__, __FILE__, __LINE__);
  // A reply that leaves out either half of the version counts as a mismatch, not as version zero.
  if (!authRet->tovoProtocolVersionMajorExists() || !authRet->tovoProtocolVersionMinorExists()) return false;
  uint64 const major = authRet->tovoProtocolVersionMajor();
  uint64 const minor = authRet->tovoProtocolVersionMinor();
  if (major > authMsg->tovoProtocolVersionMajor()) return true;
  return major == authMsg->tovoProtocolVersionMajor() && minor >= authMsg->tovoProtocolVersionMinor();
}

void TovoInterface::initReleaseRevStrings(Ptr<ClientsAuthMsg const> authMsg, Ptr<ClientsAuthRet const> authRet) {
  if (authMsg) {
    // The numbers are printed without leading zeros, so 7, 0, 0 and 63672 become "7.0.0
    // rev:63672".
    tovoClientReleaseRev_ = decimal(authMsg->tovoReleaseNumberMajor()) + "." +
                            decimal(authMsg->tovoReleaseNumberMinor()) + "." +
                            decimal(authMsg->tovoReleaseNumberSubMinor()) + " rev:" +
                            decimal(authMsg->tovoReleaseRevNumber());
  }
  if (authRet) {
    tovoServerRelease_ = decimal(authRet->tovoReleaseNumberMajor()) + "." + decimal(authRet->tovoReleaseNumberMinor()) +
                         "." + decimal(authRet->tovoReleaseNumberSubMinor());
    tovoServerReleaseRev_ = tovoServerRelease_ + " rev:" + decimal(authRet->tovoReleaseRevNumber());
    serverType_ = authRet->serverType();
  }
}

sovan::FeatureBitVector::FeatureExists TovoInterface::isFeatureSupportedByBothEndpoints(
    sovan::FeatureBitVector::FeatureSet feature) const {
  // The vector is created in acceptFirstAuthReply, so before that the answer is "unknown" rather
  // than "unsupported".
  if (!tovoClientFeatureBitVectorPtr_) return sovan::FeatureBitVector::FEATURE_UNKNOWN;
  return tovoClientFeatureBitVectorPtr_->isFeatureSupportedByBothEndpoints(feature);
}

Ptr<ClientsErrorInfo const> TovoInterface::authenticate(String const& dbName, String const& userName,
                                                        String const& passwd) {
  TOVO_LOG(tovoLogger_, TOVOLOG_INFO, "TovoInterface authenticate - begin");
  {
    // A remote cancel on another thread may be reading them.
    std::lock_guard<std::mutex> stored(storedLock_);
    dbName_ = dbName;
    userName_ = userName;
    // The old secret is overwritten first, because plain assignment may release or reuse its
    // memory without clearing all of its bytes.
    wipeSecret(passwd_);
    passwd_ = passwd;
  }

  if (copyStreamBroken()) return copyStreamBrokenError("authenticate");
  // A socket alone is not enough: a failed authentication leaves the connection open, and the next
  // attempt must run the flow again on it.
  if (sock_ >= 0 && authenticated_) {
    TOVO_LOG(tovoLogger_, TOVOLOG_INFO, "TovoInterface authenticate - end. Already connected");
    return newSuccessInfo();
  }
  if (sock_ < 0) {
    transactionState_.store(XACT_STATE_UNKNOWN, std::memory_order_release);
    TOVO_LOG(tovoLogger_, TOVOLOG_DEBUG, "Establishing connection");
    Ptr<ClientsErrorInfo const> connected = connectToDataSource();
    // connectToDataSource returns an info on success too, so the test is isError and not whether
    // the handle is empty.
    if (isError(connected)) {
      TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "Failed to connect to data source");
      return connected;
    }
  }
  // Cleared before any flow runs, so the early return for an unresolved wallet reference also
  // leaves the object unauthenticated.
  authenticated_ = false;

  Ptr<ClientsErrorInfo const> result;
  // The order sets the precedence: with token authentication on, passwd is taken as the token and
  // is neither checked for a wallet reference nor replaced by single sign-on.
  if (tokenAuthEnabled_) {
    result = authenticateWithToken(dbName, userName, passwd);
  } else if (ssoContext_) {
    result = authenticateSso(dbName);
  } else if (cvwalletutils::CvWalletUtils::isCvWalletPassword(passwd)) {
    bool resolved = false;
    std::string secret = cvwalletutils::CvWalletUtils::getRealPassword(passwd, &resolved);
    WipeOnExit const wipeResolved(secret);
    // When the look-up fails, the returned string holds the reason instead of a password, and it
    // becomes the error text. Nothing has been sent to authenticate at this point.
    if (!resolved) return newErrorInfo(secret, kConnectionFailureState);
    // Copied, not moved: a moved-from short string keeps its bytes in place, unwiped. Both
    // copies are wiped on every way out, an exception included.
    String password(secret);
    WipeOnExit const wipePassword(password);
    result = authenticatePasswd(dbName, userName, password);
  } else {
    result = authenticatePasswd(dbName, userName, passwd);
  }
  authenticated_ = !isError(result);
  return result;
}

Ptr<ClientsErrorInfo const> TovoInterface::authenticatePasswd(String const& dbName, String const& userName,
                                                              String const& passwd) {
  TOVO_LOG(tovoLogger_, TOVOLOG_INFO, "TovoInterface authenticatePasswd - begin");
  TOVO_LOG(tovoLogger_, TOVOLOG_INFO, "Authenticating using passwd for user %s for database  %s ", userName.c_str(),
           dbName.c_str());
  return authenticateWithCredential("authenticatePasswd", dbName, userName, passwd, false);
}

Ptr<ClientsErrorInfo const> TovoInterface::authenticateWithToken(String const& dbName, String const& userName,
                                                                 String const& token) {
  TOVO_LOG(tovoLogger_, TOVOLOG_INFO, "TovoInterface authenticateWithToken - begin");
  TOVO_LOG(tovoLogger_, TOVOLOG_INFO, "Authenticating using token for user %s for database  %s ", userName.c_str(),
           dbName.c_str());
  return authenticateWithCredential("authenticateWithToken", dbName, userName, token, true);
}

// Holds no credential: the secret waits for the second call, after the server has said which kind
// it expects.
Ptr<ClientsAuthMsg> TovoInterface::firstAuthRequest(String const& userName, String const& dbName) const {
  Ptr<ClientsAuthMsg> first = ClientsAuthMsg::newInstance();
  first->reset();
  initAuthMsg(first);
  Ptr<sovan::ClientsUserInfo> userInfo = sovan::ClientsUserInfo::newInstance();
  userInfo->reset();
  userInfo->userNameIs(userName);
  userInfo->dbNameIs(dbName);
  Ptr<sovan::ClientsAuthData> authData = sovan::ClientsAuthData::newInstance();
  authData->reset();
  authData->userInfoMutable()->cloneFrom(userInfo);
  first->authDataMutable()->cloneFrom(authData);
  return first;
}

Ptr<ClientsErrorInfo const> TovoInterface::acceptFirstAuthReply(char const* operation, Ptr<ClientsAuthMsg const> first,
                                                                Ptr<ClientsAuthRet const> reply) {
  // The check comes before anything is stored, so a refused server changes neither the feature
  // vector nor the release texts.
  if (!validateProtocolVersion(first, reply)) {
    if (tovoLogger_) tovoLogger_->logMessage(TOVOLOG_ERROR, __FILE__, operation, __LINE__, "Tovo Protocol Version Mismatch");
    return newErrorInfo(kVersionMismatch, kConnectionFailureState);
  }
  tovoClientFeatureBitVectorPtr_ = sovan::FeatureBitVector::newInstance(reply->tovoFeatureVector());
  initReleaseRevStrings(first, reply);
  return Ptr<ClientsErrorInfo const>();
}

Ptr<ClientsErrorInfo const> TovoInterface::authenticateWithCredential(char const* operation, String const& dbName,
                                                                      String const& userName,
                                                                      String const& credential, bool isToken) {
  // Borrowed, not owned: tovoLogger_ has to keep the logger alive until this flow returns.
  TovoLogger const* logger = tovoLogger_.ptr();
  auto const method = TOVO_RPC_METHOD(authenticate, ClientsAuthMsg, ClientsAuthRet);
  // authenticate makes the same check, but the password and token flows are public and can be
  // entered directly, without its connection set-up.
  if (copyStreamBroken()) return copyStreamBrokenError(operation);
  if (sock_ < 0) return transportDisconnected(operation);
  // An authentication run again on a connected object talks on the connection: the prefetch
  // thread must be off it first, as for every other call.
  terminateResultFetcherIfActive();

  // One authenticate call and its outcome: the reply, or (in error) what to return instead.
  auto runCall = [&](Ptr<ClientsAuthMsg> request, bool secondLeg, Ptr<ClientsErrorInfo const>& error) {
    // The second leg carries the password or token.
    auto call = method.invoke(*clientStub_, std::move(request), logger, operation, true, secondLeg);
    RpcStatus const status = call->responseStatus();
    Ptr<ClientsAuthRet const> reply = call->response();
    switch (outcomeOf(*call)) {
      case Outcome::Reply:
        if (!reply) {
          // The RPC client drops an empty answer message: never a success.
          if (logger) logger->logMessage(TOVOLOG_ERROR, __FILE__, operation, __LINE__, "authenticate RPC returned App error");
          error = failedCallError(*call, kConnectionFailureState);
          return reply;
        }
        if (secondLeg) {
          if (logger) logger->logMessage(TOVOLOG_INFO, __FILE__, operation, __LINE__, "authenticate RPC returned OK/App Error");
        } else if (status == RpcStatus::Ok) {
          if (logger) logger->logMessage(TOVOLOG_INFO, __FILE__, operation, __LINE__, "authenticate RPC returned OK");
        } else {
          if (logger) logger->logMessage(TOVOLOG_ERROR, __FILE__, operation, __LINE__, "authenticate RPC returned App error");
        }
        if (status == RpcStatus::AppError && !isError(reply->errInfo())) {
          // A refusal whose answer carries no error state is still a refusal.
          error = failedCallError(*call, kConnectionFailureState);
        } else if (status == RpcStatus::AppError || secondLeg) {
          // A second leg sets error even on success, with a fresh info when the server sent none.
          // A successful first leg leaves it empty, which tells the code below to continue.
          error = reply->errInfo() ? reply->errInfo() : Ptr<ClientsErrorInfo const>(ClientsErrorInfo::newInstance());
        }
        return reply;
      case Outcome::Broken:
        error = brokenConnectionError(*call, logger, operation, method.name);
        return Ptr<ClientsAuthRet const>();
      case Outcome::Failed:
        break;
    }
    if (logger) logger->logMessage(TOVOLOG_ERROR, __FILE__, operation, __LINE__, "authenticate RPC returned unknown error");
    error = failedCallError(*call, kInternalErrorState);
    return Ptr<ClientsAuthRet const>();
  };

  // First leg: who, for which database, with which release and features.
  Ptr<ClientsAuthMsg> first = firstAuthRequest(userName, dbName);
  if (isToken) first->authMsgTypeIs(sovan::CRED_TOKEN);

  Ptr<ClientsErrorInfo const> error;
  Ptr<ClientsAuthRet const> reply = runCall(first, false, error);
  // Tests for presence, not isError: whatever runCall put here ends the flow before the credential
  // is sent.
  if (error) return error;
  if (Ptr<ClientsErrorInfo const> refused = acceptFirstAuthReply(operation, first, reply)) return refused;

  // A token needs an exact match. A password is also accepted when the server expects another type
  // but reports gssMixedMode.
  bool const asked = isToken ? reply->expectedAuthType() == sovan::CRED_TOKEN
                             : reply->expectedAuthType() == sovan::CRED_PASSWD || reply->gssMixedMode();
  if (!asked) {
    String const text = String(isToken ? "Server does not support Auth token based authentication:"
                                       : "Server does not support password based authentication:") +
                        " Username: " + userName + " Database: " + dbName;
    if (logger) logger->logMessage(TOVOLOG_ERROR, __FILE__, operation, __LINE__, "%s", text.c_str());
    return newErrorInfo(text, kConnectionFailureState);
  }

  // Second leg: the credential alone.
  Ptr<ClientsAuthMsg> second = ClientsAuthMsg::newInstance();
  second->reset();
  second->authDataMutable()->auxAuthInfoIs(credential);
  second->authMsgTypeIs(isToken ? sovan::CRED_TOKEN : sovan::CRED_PASSWD);
  // The reply itself is not needed: error now holds the outcome of the login, success or failure,
  // and is returned as it stands.
  runCall(second, true, error);
  return error;
}

}  // namespace vorel::tovo
