/*
 * Keeps the state behind one connection handle and swaps in a new connection object for each
 * login. Settings and logger are only stored until then. The statement table holds bare pointers,
 * so a statement has to be taken out before it is freed.
 */
#include "capi/connection_context.h"

#include "base/assert.h"
#include "capi/statement_context.h"

namespace vorel::tovo {

ConnectionContext::ConnectionContext() : autoCommit_(true), autoAuthenticate_(false) {}

ConnectionContext::~ConnectionContext() {
  // The connection object goes first, while the logger and the settings are still alive.
  mInterface_ = nullptr;
  tovoLogger_ = nullptr;
  ssoContext_ = nullptr;
  sslContext_ = nullptr;
  for (auto& entry : statementContexts_) entry.second->connectionContextIsNone();
  statementContexts_.clear();
}

void ConnectionContext::addStatementContext(StatementContext* stmtCtx) {
  auto ret = statementContexts_.emplace(stmtCtx->key(), stmtCtx);
  VOREL_ASSERT(ret.second);
}

void ConnectionContext::deleteStatementContext(StatementContext* stmtCtx) {
  auto i = statementContexts_.find(stmtCtx->key());
  VOREL_ASSERT(i != statementContexts_.end());
  statementContexts_.erase(i);
}

void ConnectionContext::registerLogger(void* logHandle, TovoLogFn logFn) {
  tovoLogger_ = TovoLogger::newInstance(logHandle, logFn);
}

void ConnectionContext::connectionInitialize(char const* server, uint16 port) {
  Ptr<SslClientContext const> sslContext = sslContext_;
  Ptr<SsoClientContext const> ssoContext = ssoContext_;
  bool const autoAuthenticate = autoAuthenticate_;
  // Built before any member changes: if this throws, the old connection object and its statements
  // stay as they were. The logger goes in empty; authenticate_internal registers the real one
  // right after.
  Ptr<TovoInterface> fresh =
      TovoInterface::newInstance(String(server), port, sslContext, ssoContext, autoAuthenticate, Ptr<TovoLogger>());
  // Read before the assignment, after which it could no longer tell a first login from a repeated
  // one.
  bool const replacing = static_cast<bool>(mInterface_);
  mInterface_ = fresh;
  if (replacing) {
    for (auto& entry : statementContexts_) entry.second->resetState();
  }
}

}  // namespace vorel::tovo
