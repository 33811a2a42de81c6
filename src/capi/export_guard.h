// Nothing is thrown across the C boundary: every export runs its body through guardedCall, which
// catches whatever escapes and answers with a record instead. A transport failure
// (NetworkException and its kind) becomes SQLSTATE "08006", anything else "XX000", each with the
// exception's own text; the failure is also logged when the connection has a logger.
#ifndef VOREL_CAPI_EXPORT_GUARD_H
#define VOREL_CAPI_EXPORT_GUARD_H

#include <utility>

#include "base/ptr.h"
#include "base/string.h"
#include "core/tovo_logger.h"
#include "tovo/tovo.h"

namespace vorel::tovo {

// The error record of the exception being handled. Call only inside a catch handler. Null only
// when even the record cannot be made (memory exhausted).
tovoErrorInfo* errorInfoOfCurrentException() noexcept;

// Logs the failure at TOVOLOG_ERROR through logger (when there is one), naming the export.
void logFailure(Ptr<TovoLogger> const& logger, char const* exportName, tovoErrorInfo const* err) noexcept;

// Runs body and returns its result. When it throws, returns onFailure(error record), the record
// being handed over; when that throws too, a value-initialised result (null for a pointer).
template <class Body, class OnFailure>
auto guardedCall(char const* exportName, Ptr<TovoLogger> const& logger, Body&& body, OnFailure&& onFailure) noexcept
    -> decltype(body()) {
  using Result = decltype(body());
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    tovoErrorInfo* err = errorInfoOfCurrentException();
    logFailure(logger, exportName, err);
    try {
      return std::forward<OnFailure>(onFailure)(err);
    } catch (...) {
      return Result();
    }
  }
}

// For exports without result: the failure is logged and dropped.
template <class Body>
void guardedVoidCall(char const* exportName, Ptr<TovoLogger> const& logger, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
    tovoErrorInfo* err = errorInfoOfCurrentException();
    logFailure(logger, exportName, err);
    tovo_freeErrorInfo(err);
  }
}

}  // namespace vorel::tovo

#endif  // VOREL_CAPI_EXPORT_GUARD_H
