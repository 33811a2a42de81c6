// ConnectionContext: what stands behind a connection handle of the C interface.
//
// It owns the connection object once the driver has authenticated (a new one for every
// tovo_authenticate), the settings the driver gave before (TLS, single sign-on, token
// authentication), the driver's logger, the autocommit mode last sent, and the table of the
// statement handles made on the connection. Its recursive mutex serialises the exports that talk
// to the server; the owner thread may take it again (the busy-server retry does).
//
// The table does not own the statements. When the context is destroyed, statements still
// registered are detached: they keep living until the driver deletes them, and every call on
// them answers "Connection not initialized" instead of reaching the freed context.
#ifndef VOREL_CAPI_CONNECTION_CONTEXT_H
#define VOREL_CAPI_CONNECTION_CONTEXT_H

#include <mutex>
#include <unordered_map>

#include "base/ptr.h"
#include "base/string.h"
#include "base/types.h"
#include "capi/client_file_plans.h"
#include "core/ssl_client_context.h"
#include "core/sso_client_context.h"
#include "core/tovo_interface.h"
#include "core/tovo_logger.h"
#include "tovo/tovo.h"

namespace vorel::tovo {

class StatementContext;

class ConnectionContext {
 public:
  // Statement handles by their own address.
  using StatementTable = std::unordered_map<uint64, StatementContext*>;

  ConnectionContext();
  // Releases the connection object first (it may log through the logger still held here), then
  // detaches every statement still registered.
  ~ConnectionContext();

  ConnectionContext(ConnectionContext const&) = delete;
  ConnectionContext& operator=(ConnectionContext const&) = delete;

  // Null until the first tovo_authenticate.
  TovoInterface* tovoInterface() const { return mInterface_.ptr(); }
  bool autoCommitMode() const { return autoCommit_; }
  void autoCommitModeIs(bool autoCommit) { autoCommit_ = autoCommit; }
  String const& database() const { return dbName_; }
  void databaseIs(String const& dbName) { dbName_ = dbName; }
  bool isSSOEnabled() const { return static_cast<bool>(ssoContext_); }
  bool isAutoAuthenticateEnabled() const { return autoAuthenticate_; }
  void autoAuthModeIs(bool enabled) { autoAuthenticate_ = enabled; }
  Ptr<TovoLogger> const& tovoLogger() const { return tovoLogger_; }
  void sslClientContextIs(Ptr<SslClientContext> sslContext) { sslContext_ = sslContext; }
  void ssoClientContextIs(Ptr<SsoClientContext> ssoContext) { ssoContext_ = ssoContext; }
  StatementTable const& statementContexts() const { return statementContexts_; }
  // The client-file plans prepared on the connection.
  ClientFilePlans& clientFilePlans() { return clientFilePlans_; }

  // The connection's mutex; recursive for the thread that holds it.
  void lockMutex() { mutex_.lock(); }
  void unlockMutex() { mutex_.unlock(); }
  std::recursive_mutex& mutex() { return mutex_; }

  void addStatementContext(StatementContext* stmtCtx);
  // Removes the entry; the statement itself is not destroyed.
  void deleteStatementContext(StatementContext* stmtCtx);

  // Replaces the logger (a null logFn is kept as it is and logs nothing). The connection object
  // receives it at the next tovo_authenticate.
  void registerLogger(void* logHandle, TovoLogFn logFn);

  // Makes a new, unconnected connection object from the current settings and drops the previous
  // one. Statements of the previous one are reset: its results and cursors are gone with it.
  void connectionInitialize(char const* server, uint16 port);

 private:
  Ptr<TovoInterface> mInterface_;
  StatementTable statementContexts_;
  bool autoCommit_;
  String dbName_;
  Ptr<SslClientContext> sslContext_;
  Ptr<SsoClientContext> ssoContext_;
  bool autoAuthenticate_;
  Ptr<TovoLogger> tovoLogger_;
  std::recursive_mutex mutex_;
  ClientFilePlans clientFilePlans_;
};

}  // namespace vorel::tovo

#endif  // VOREL_CAPI_CONNECTION_CONTEXT_H
