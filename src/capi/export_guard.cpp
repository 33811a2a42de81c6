/*
 * Turns the exception in flight into an error record by rethrowing it and matching its type, and
 * logs such records; the guards in the header call the two in that order.
 */
#include "capi/export_guard.h"

#include <exception>

#include "base/exception.h"
#include "capi/result_records.h"

namespace vorel::tovo {

namespace {

constexpr char kUnknownException[] = "Unknown exception";
constexpr char kExceptionLogLine[] = "%s failed: %s (SQLSTATE %s)";

}  // namespace

tovoErrorInfo* errorInfoOfCurrentException() noexcept {
  try {
    // An exception thrown inside a handler skips its sibling handlers, so only the outer try
    // catches a failure while the record is built.
    try {
      // With no exception being handled, this bare throw would call std::terminate.
      throw;
    } catch (NetworkException const& e) {
      return createTovoErrorInfo(e.message(), kSqlStateConnection, "", "");
    } catch (Exception const& e) {
      return createTovoErrorInfo(e.message(), kSqlStateInternal, "", "");
    } catch (std::exception const& e) {
      return createTovoErrorInfo(String(e.what()), kSqlStateInternal, "", "");
    } catch (...) {
      return createTovoErrorInfo(kUnknownException, kSqlStateInternal, "", "");
    }
  } catch (...) {
    return nullptr;
  }
}

void logFailure(Ptr<TovoLogger> const& logger, char const* exportName, tovoErrorInfo const* err) noexcept {
  // err is null when errorInfoOfCurrentException could not build a record; its fields are read
  // below.
  if (!logger || err == nullptr) return;
  logger->logMessage(TOVOLOG_ERROR, __FILE__, exportName, __LINE__, kExceptionLogLine, exportName, err->errorMsg,
                     err->sqlStateCode);
}

}  // namespace vorel::tovo
