// The connection exports: create, configure, authenticate, query and destroy a connection handle.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include <boost/algorithm/string/predicate.hpp>

#include "base/assert.h"
#include "base/wipe.h"
#include "capi/export_support.h"
#include "core/feature_bit_vector.h"
#include "core/ssl_client_context.h"
#include "core/sso_client_context.h"
#include "core/tovo_interface.h"

namespace vorel::tovo {

namespace {

constexpr char kInvalidUsername[] = "Invalid username";
constexpr char kSqlStateInvalidUser[] = "08004";
constexpr char kInternalErrorPrefix[] = "An internal error has occurred.";
constexpr size_t kInternalErrorPrefixLength = sizeof(kInternalErrorPrefix) - 1;  // 31
constexpr char kInvalidPassword[] = "Invalid Password.";
constexpr char kInvalidAccessMode[] = "Invalid access mode";
constexpr char kInvalidIsolation[] = "Invalid transaction isolation level";
constexpr char kNoConnectionAttributes[] = "No connection attributes given";
constexpr char kFileTypePem[] = "SSL_FILETYPE_PEM";
constexpr char kFileTypeAsn1[] = "SSL_FILETYPE_ASN1";
constexpr uint32 kDefaultPacketSize = 5242880;
constexpr char kAuthenticate[] = "tovo_authenticate";
constexpr char kSetConnectionParameters[] = "tovo_setConnectionParameters";
constexpr char kIsFeatureSupported[] = "tovo_isFeatureSupportedByBothEndpoints";

// The cast checks nothing and a null handle stays null, so each export tests the result before
// using it.
ConnectionContext* connectionOf(void* context) { return static_cast<ConnectionContext*>(context); }

// The OpenSSL file-type code of the driver's text: ASN.1 only when it says so.
int32 certificateFileType(char const* text) {
  // The comparison ignores case, so "ssl_filetype_asn1" selects ASN.1 too. The null test has to
  // come first, because iequals would read through the pointer.
  if (text != nullptr && boost::algorithm::iequals(text, kFileTypeAsn1)) return SslClientContext::kFileTypeAsn1;
  if (text != nullptr && boost::algorithm::iequals(text, kFileTypePem)) return SslClientContext::kFileTypePem;
  // A null or unrecognised text ends here and counts as PEM rather than as an error.
  return SslClientContext::kFileTypePem;
}

// Works on the raw number, since a C caller can pass a value that is no enumerator. The cast keeps
// that number, so both enums must number the features from TEST_FEATURE to QUERY_CANCELLATION
// alike; a value outside that range becomes FS_LAST.
sovan::FeatureBitVector::FeatureSet translateFeature(FeatureSet const& feature) {
  int32 const value = rawEnumValue(feature);
  if (value >= TEST_FEATURE && value <= QUERY_CANCELLATION) return static_cast<sovan::FeatureBitVector::FeatureSet>(value);
  return sovan::FeatureBitVector::FS_LAST;
}

FeatureExists translateFeatureExists(sovan::FeatureBitVector::FeatureExists answer) {
  switch (answer) {
    case sovan::FeatureBitVector::FEATURE_EXISTS:
      return FEATURE_EXISTS;
    case sovan::FeatureBitVector::FEATURE_DOES_NOT_EXISTS:
      return FEATURE_DOES_NOT_EXISTS;
    default:
      return FEATURE_UNKNOWN;
  }
}

// Runs one login on a new connection object. Once connectionInitialize has run, the previous
// connection is gone even if the login then fails; the stored database name changes only on
// success.
tovoErrorInfo* authenticate_internal(ConnectionContext* conn, char const* server, int port, char const* dbname,
                                     char const* username, char const* passwd) {
  Ptr<TovoLogger> logger = conn->tovoLogger();
  TOVO_LOG_AS(logger, kAuthenticate, TOVOLOG_INFO, "Authenticating user '%s' for database '%s'", logText(username), logText(dbname));
  // Refused before connectionInitialize, so a missing user name leaves an existing connection and
  // its statements untouched. With single sign-on configured the name may be null or empty.
  if (!conn->isSSOEnabled() && (username == nullptr || username[0] == '\0')) {
    return createTovoErrorInfo(kInvalidUsername, kSqlStateInvalidUser, "", "");
  }
  conn->connectionInitialize(server != nullptr ? server : "", static_cast<uint16>(port & 0xFFFF));
  TovoInterface* iface = conn->tovoInterface();
  // connectionInitialize creates the object without a logger, so this has to come before
  // authenticate for the login itself to be logged to the driver.
  iface->registerLogger(logger);
  String const database = textOrEmpty(dbname);
  // The caller's password is copied once, and that copy is wiped on every way out.
  String password = textOrEmpty(passwd);
  // Declared after password, so it is destroyed first and wipes the text while the string still
  // exists, also when authenticate throws.
  WipeOnExit const wipePassword(password);
  tovoErrorInfo* result = translateTovoErrorInfo(iface->authenticate(database, textOrEmpty(username), password));
  if (tovo_isSuccess(result)) {
    conn->databaseIs(database);
    TOVO_LOG_AS(logger, kAuthenticate, TOVOLOG_INFO, "Successfully authenticated");
  } else if (std::strncmp(result->errorMsg, kInternalErrorPrefix, kInternalErrorPrefixLength) == 0) {
    replaceErrorMessage(result, kInvalidPassword);
  }
  return result;
}

// Checks the driver's attributes, builds the message, and takes the mutex only for the part that
// touches shared state and the server.
tovoErrorInfo* setConnectionAttributes_internal(ConnectionContext* conn, tovoConnectionAttrs* attrs) {
  TovoInterface* iface = conn->tovoInterface();
  if (iface == nullptr) return connectionNotInitializedError();
  // Caller mistakes are answered before anything is sent or changed.
  if (attrs == nullptr) return createTovoErrorInfo(kNoConnectionAttributes, kSqlStateInvalidParameter, "", "");
  // Read as a plain integer because the struct is filled in by C code and may hold a number
  // outside the enum.
  int32 const accessMode = rawEnumValue(attrs->accessMode);
  if (accessMode != READ_ONLY && accessMode != READ_WRITE) {
    return createTovoErrorInfo(kInvalidAccessMode, kSqlStateInvalidParameter, "", "");
  }
  int32 const isolation = rawEnumValue(attrs->transactionIsolation);
  // The range test relies on the isolation levels being numbered without gaps from
  // READ_UNCOMMITTED up to SERIALIZABLE.
  if (isolation < READ_UNCOMMITTED || isolation > SERIALIZABLE) {
    return createTovoErrorInfo(kInvalidIsolation, kSqlStateInvalidParameter, "", "");
  }
  Ptr<sovan::ClientsConnectionAttrMsg> msg = sovan::ClientsConnectionAttrMsg::newInstance();
  // The access mode is mapped by name, so the two enums may number it differently. The isolation
  // level below is cast by number, so those enums have to agree.
  msg->accessModeIs(accessMode == READ_ONLY ? sovan::ClientsConnectionAttrMsg::READ_ONLY
                                                   : sovan::ClientsConnectionAttrMsg::READ_WRITE);
  msg->asyncEnableIs(attrs->asyncEnable);
  msg->asyncDbcFuncEnableIs(attrs->asyncFuncEnable);
  msg->autoCommitIs(attrs->autoCommit);
  msg->currentCatalogIs(textOrEmpty(attrs->currentCatalog));
  msg->packetSizeIs(attrs->packetSize);
  msg->transactionIsolationIs(static_cast<sovan::ClientsConnectionAttrMsg::TransactionIsolation>(isolation));
  // Held until the reply has been translated, so no other export that takes this mutex can get
  // between the caching step and the exchange with the server.
  std::lock_guard<std::recursive_mutex> lock(conn->mutex());
  cacheDataBeforeConnectionCall(conn);
  // Set before the request goes out and not taken back on an error answer: the context remembers
  // the mode last sent, not the one last accepted.
  conn->autoCommitModeIs(attrs->autoCommit);
  return translateTovoErrorInfo(iface->connectionAttributes(msg));
}

}  // namespace

}  // namespace vorel::tovo

using namespace vorel;
using namespace vorel::tovo;

extern "C" {

// The driver owns the returned handle and gives it back through tovo_disconnect. Exceptions must
// not cross into C, so a failed construction is answered with null.
TOVO_API void* tovo_getConnectionContext(void) {
  try {
    return new ConnectionContext();
  } catch (...) {
    return nullptr;
  }
}

TOVO_API void tovo_registerLogger(void* connectionCtxt, void* logHandle, TovoLogFn logFn) {
  ConnectionContext* conn = connectionOf(connectionCtxt);
  if (conn == nullptr) return;
  // The guard gets an empty logger because the call itself replaces the one the connection holds.
  guardedVoidCall("tovo_registerLogger", Ptr<TovoLogger>(), [&] { conn->registerLogger(logHandle, logFn); });
}

// Only stores settings; connectionInitialize reads them at the next tovo_authenticate, so a
// connection already open is not affected. A flag that is false skips its block and leaves what an
// earlier call stored.
TOVO_API void tovo_setConnectionParameters(void* connectionCtx, tovoConnectionParams* params) {
  ConnectionContext* conn = connectionOf(connectionCtx);
  if (conn == nullptr || params == nullptr) return;
  Ptr<TovoLogger> logger = conn->tovoLogger();
  guardedVoidCall(kSetConnectionParameters, logger, [&] {
    TOVO_LOG_AS(logger, kSetConnectionParameters, TOVOLOG_INFO, "sslEnabled : %d, ssoEnabled : %d", params->sslEnabled ? 1 : 0,
             params->ssoEnabled ? 1 : 0);
    if (params->sslEnabled) {
      TOVO_LOG_AS(logger, kSetConnectionParameters, TOVOLOG_INFO,
               "sslCertFileType: %s, sslEncrptyReads: %d sslAllowSelfSignedPeer: %d, sslPrivateKeyPath: %s "
               "sslCertificatePath: %s, sslTrustedCAPathDir: %s sslTrustedCAFileName: %s",
               logText(params->sslCertFileType), params->sslEncryptReads ? 1 : 0,
               params->sslAllowSelfSignedPeer ? 1 : 0, logText(params->sslPrivateKeyPath),
               logText(params->sslCertificatePath), logText(params->sslTrustedCAPathDir),
               logText(params->sslTrustedCAFileName));
      // Replaces the whole TLS setting rather than merging it: a path left null in this call
      // becomes empty text even if an earlier call had given one.
      conn->sslClientContextIs(SslClientContext::newInstance(
          params->sslEncryptReads, params->sslAllowSelfSignedPeer, textOrEmpty(params->sslPrivateKeyPath),
          textOrEmpty(params->sslCertificatePath), textOrEmpty(params->sslTrustedCAPathDir),
          textOrEmpty(params->sslTrustedCAFileName), certificateFileType(params->sslCertFileType)));
    }
    if (params->ssoEnabled) {
      TOVO_LOG_AS(logger, kSetConnectionParameters, TOVOLOG_INFO, "gssSharedLibFilePath: %s", logText(params->gssSharedLibFilePath));
      conn->ssoClientContextIs(SsoClientContext::newInstance(textOrEmpty(params->gssSharedLibFilePath)));
    }
    if (params->tokenAuthEnabled) {
      TOVO_LOG_AS(logger, kSetConnectionParameters, TOVOLOG_INFO, "Token based authentication flag: %d", params->tokenAuthEnabled ? 1 : 0);
      conn->autoAuthModeIs(true);
    }
  });
}

// The handle is tested outside the guard, because the guard's logger argument already reads from
// the connection.
TOVO_API tovoErrorInfo* tovo_authenticate(void* context, const char* server, int port, const char* dbname,
                                          const char* username, const char* passwd) {
  ConnectionContext* conn = connectionOf(context);
  if (conn == nullptr) return connectionNotInitializedError();
  return guardedCall(
      kAuthenticate, conn->tovoLogger(),
      [&] { return authenticate_internal(conn, server, port, dbname, username, passwd); }, AsErrorInfo());
}

TOVO_API tovoErrorInfo* tovo_setConnectionAttributes(void* context, tovoConnectionAttrs* mConnAttrs) {
  ConnectionContext* conn = connectionOf(context);
  if (conn == nullptr) return connectionNotInitializedError();
  return guardedCall(
      "tovo_setConnectionAttributes", conn->tovoLogger(),
      [&] { return setConnectionAttributes_internal(conn, mConnAttrs); }, AsErrorInfo());
}

// The record comes from malloc and belongs to the caller, so it must not be released with delete.
// Its access mode and isolation level pass the checks of tovo_setConnectionAttributes unchanged.
TOVO_API tovoConnectionAttrs* tovo_defaultConnectionAttributes(void) {
  auto* connAttrs = static_cast<tovoConnectionAttrs*>(std::malloc(sizeof(tovoConnectionAttrs)));
  VOREL_ASSERT(connAttrs);
  connAttrs->accessMode = READ_WRITE;
  connAttrs->asyncEnable = true;
  connAttrs->asyncFuncEnable = true;
  connAttrs->autoCommit = true;
  // Null is allowed here: setConnectionAttributes_internal sends it as empty text.
  connAttrs->currentCatalog = nullptr;
  connAttrs->packetSize = kDefaultPacketSize;
  connAttrs->transactionIsolation = SERIALIZABLE;
  return connAttrs;
}

// Errors travel inside the returned record, so a null handle, a missing connection and a failure
// caught by the guard all go through createTovoSystemInfoForError.
TOVO_API tovoSystemInfo* tovo_getSystemInfo(void* context) {
  ConnectionContext* conn = connectionOf(context);
  if (conn == nullptr) return createTovoSystemInfoForError(connectionNotInitializedError());
  return guardedCall(
      "tovo_getSystemInfo", conn->tovoLogger(),
      [&] {
        // Taken before the connection object is looked up, so the pointer is read and used under
        // the same lock.
        std::lock_guard<std::recursive_mutex> lock(conn->mutex());
        TovoInterface* iface = conn->tovoInterface();
        if (iface == nullptr) return createTovoSystemInfoForError(connectionNotInitializedError());
        cacheDataBeforeConnectionCall(conn);
        return translateTovoSystemInfo(iface->systemInfo());
      },
      [](tovoErrorInfo* err) { return createTovoSystemInfoForError(err); });
}

// Has no way to report an error: a null handle, a connection not yet initialized and a failed call
// are all answered with FEATURE_UNKNOWN.
TOVO_API FeatureExists tovo_isFeatureSupportedByBothEndpoints(void* connectionCtxt, FeatureSet enmFeature) {
  ConnectionContext* conn = connectionOf(connectionCtxt);
  if (conn == nullptr) return FEATURE_UNKNOWN;
  Ptr<TovoLogger> logger = conn->tovoLogger();
  return guardedCall(
      kIsFeatureSupported, logger,
      [&] {
        TOVO_LOG_AS(logger, kIsFeatureSupported, TOVOLOG_INFO, "isFeatureSupported: checking feature %d",
                    static_cast<int>(rawEnumValue(enmFeature)));
        TovoInterface* iface = conn->tovoInterface();
        FeatureExists answer =
            iface == nullptr ? FEATURE_UNKNOWN
                             : translateFeatureExists(iface->isFeatureSupportedByBothEndpoints(translateFeature(enmFeature)));
        TOVO_LOG_AS(logger, kIsFeatureSupported, TOVOLOG_INFO, "isFeatureSupported: response is %d", static_cast<int>(answer));
        return answer;
      },
      [](tovoErrorInfo* err) {
        // The handler owns the error record, and an enum result cannot carry it, so it is freed
        // here or would leak.
        tovo_freeErrorInfo(err);
        return FEATURE_UNKNOWN;
      });
}

// Takes a statement handle, not a connection handle as its neighbours do; the cast cannot detect a
// mix-up. Only XACT_STATE_INTRANS counts as true: any other state, like a missing connection,
// gives false.
TOVO_API bool tovo_inTransaction(void* context) {
  auto* stmt = static_cast<StatementContext*>(context);
  if (stmt == nullptr) return false;
  TovoInterface* iface = tovoInterfaceOf(stmt);
  return iface != nullptr && iface->transactionState() == TovoInterface::XACT_STATE_INTRANS;
}

TOVO_API void tovo_disconnect(void* context) {
  ConnectionContext* conn = connectionOf(context);
  if (conn == nullptr) return;
  // Holds its own reference: tovoLogger() returns a reference to a member that dies with the
  // connection, while the guard still needs the logger after the delete.
  Ptr<TovoLogger> logger = conn->tovoLogger();
  guardedVoidCall("tovo_disconnect", logger, [&] { delete conn; });
}

}  // extern "C"
