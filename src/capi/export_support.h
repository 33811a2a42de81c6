// What the exports share: the way a statement export reaches its connection and takes the
// connection's mutex, and the small conversions of C arguments.
#ifndef VOREL_CAPI_EXPORT_SUPPORT_H
#define VOREL_CAPI_EXPORT_SUPPORT_H

#include <cstring>
#include <mutex>

#include "base/exception.h"
#include "base/string.h"
#include "capi/connection_context.h"
#include "capi/export_guard.h"
#include "capi/result_records.h"
#include "capi/statement_context.h"
#include "tovo/tovo.h"

namespace vorel::tovo {

// Logs through logger (when there is one) in the name of function: the exports log under their
// exported name also from the helpers and lambdas that do their work.
#define TOVO_LOG_AS(logger, function, level, ...)                                             \
  do {                                                                                        \
    if (logger) (logger)->logMessage((level), __FILE__, (function), __LINE__, __VA_ARGS__);   \
  } while (0)

// How a log line shows a text argument that may be null.
inline char const* logText(char const* text) { return text != nullptr ? text : "<null>"; }

// The number stored in an enumeration field or argument that the caller filled: a C caller may
// store any value there, and reading it as the enumeration type would be undefined.
template <class Enum>
int32 rawEnumValue(Enum const& value) {
  static_assert(sizeof(Enum) == sizeof(int32));
  int32 raw;
  std::memcpy(&raw, &value, sizeof raw);
  return raw;
}

// A name argument; a null one is taken as the empty text.
inline String textOrEmpty(char const* text) { return text != nullptr ? String(text) : String(); }

// A statement text or plan name, without which the call means nothing: a null one is the
// caller's mistake, answered with an "XX000" record (through the export guard) before anything
// is sent or changed.
inline String requiredText(char const* text, char const* what) {
  if (text == nullptr) throw InvalidArgument(String(what) + " is a null pointer");
  return String(text);
}

// The error of a handle without connection object (never authenticated, disconnected, null).
inline tovoErrorInfo* connectionNotInitializedError() {
  return createTovoErrorInfo(kConnectionNotInitialized, kSqlStateConnection, "", "");
}

// The answers of the record types when an export fails: the error record inside a record of
// the export's type.
struct AsErrorInfo {
  tovoErrorInfo* operator()(tovoErrorInfo* err) const { return err; }
};
struct AsFetchRet {
  tovoFetchRet* operator()(tovoErrorInfo* err) const { return createTovoFetchRetForError(err); }
};
struct AsParamDescription {
  tovoParamDescription* operator()(tovoErrorInfo* err) const { return createTovoParameterDescForError(err); }
};

// Runs body(statement) for a statement export: a null or detached handle is answered with
// "Connection not initialized" without touching anything; otherwise body runs with the
// connection's mutex held (released on every way out) and whatever it throws becomes the
// export's error answer.
template <class Body, class OnFailure>
auto lockedStatementCall(char const* exportName, void* context, Body&& body, OnFailure onFailure) noexcept
    -> decltype(body(static_cast<StatementContext*>(nullptr))) {
  auto* stmt = static_cast<StatementContext*>(context);
  ConnectionContext* conn = stmt != nullptr ? stmt->connectionContext() : nullptr;
  if (conn == nullptr) {
    return guardedCall(
        exportName, Ptr<TovoLogger>(), [&] { return onFailure(connectionNotInitializedError()); },
        [](tovoErrorInfo* err) { return OnFailure()(err); });
  }
  return guardedCall(
      exportName, conn->tovoLogger(),
      [&] {
        std::lock_guard<std::recursive_mutex> lock(conn->mutex());
        return body(stmt);
      },
      onFailure);
}

}  // namespace vorel::tovo

#endif  // VOREL_CAPI_EXPORT_SUPPORT_H
