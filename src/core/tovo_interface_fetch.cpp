/*
 * Fetches result rows, either directly on the caller's thread or ahead of it through a
 * ResultFetcher, and follows the transaction state from the command status of each answer. Both
 * ways end in fetchImpl, which uses one connection and one pair of spare objects without a lock.
 * So only one thread may be inside it at a time: fetch stops the prefetch first, and threadedFetch
 * calls fetchImpl directly only when no fetcher exists.
 */
#include "core/tovo_interface.h"

#include <string_view>

#include "core/result_fetcher.h"
#include "core/tovo_interface_internal.h"

namespace vorel::tovo {

// ---- Fetch and transaction state --------------------------------------------------------------------

void TovoInterface::followCommandStatus(String const& commandStatus) {
  static constexpr std::string_view kBegin = "BEGIN";
  static constexpr std::string_view kEnd = "END";
  static constexpr std::string_view kAbort = "ABORT";
  // Compared as views: most statuses ("SELECT 1") differ in length and cost no comparison.
  std::string_view const status(commandStatus);
  if (status.empty()) return;
  if (status == kBegin) {
    // The exchange succeeds only from the expected state, so BEGIN moves IDLE to INTRANS but
    // leaves XACT_STATE_UNKNOWN, set after a broken COPY, as it is.
    TransactionState expected = XACT_STATE_IDLE;
    transactionState_.compare_exchange_strong(expected, XACT_STATE_INTRANS, std::memory_order_acq_rel);
  } else if (status == kEnd || status == kAbort) {
    TransactionState expected = XACT_STATE_INTRANS;
    transactionState_.compare_exchange_strong(expected, XACT_STATE_IDLE, std::memory_order_acq_rel);
  }
}

// May run on the prefetch thread, so it must not stop the fetcher itself; its callers do that.
FetchReturn TovoInterface::fetchImpl(uint32 numrows) {
  TOVO_LOG(tovoLogger_, TOVOLOG_DEBUG, "Fetching upto %u rows", numrows);
  if (copyStreamBroken()) return newFetchRetFromError(copyStreamBrokenError("fetchImpl"));
  if (sock_ < 0) return newFetchRetFromError(transportDisconnected("fetchImpl"));

  // The spare message is reused only when nothing else refers to it, which is why invokeReusing
  // drops the call's own reference after sending.
  auto request = reusableMessage(spareFetchRequest_);
  request->rowsIs(numrows);
  auto const method = TOVO_RPC_METHOD(fetch, ClientsFetchMsg, ClientsFetchRet);
  auto call = method.invokeReusing(spareFetchCall_, *clientStub_, request, tovoLogger_.ptr(), "fetchImpl", true);

  switch (outcomeOf(*call)) {
    case Outcome::Reply:
      TOVO_LOG(tovoLogger_, TOVOLOG_INFO, "fetch RPC returned OK/App Error");
      break;
    case Outcome::Broken:
      return newFetchRetFromError(brokenConnectionError(*call, tovoLogger_.ptr(), "fetchImpl", method.name));
    case Outcome::Failed:
      TOVO_LOG(tovoLogger_, TOVOLOG_ERROR, "fetch RPC returned unknown error");
      return newFetchRetFromError(failedCallError(*call, kInternalErrorState));
  }

  Ptr<ClientsFetchRet> answer = call->response();
  if (!answer) {
    // The RPC client drops an empty answer message of a failed call: an error answer, so that
    // nothing downstream reads a missing answer.
    return newFetchRetFromError(failedCallError(*call, kInternalErrorState));
  }
  followCommandStatus(answer->commandStatus());
  // The prefetch thread receives these and the caller's thread releases them.
  answer->makePtrRefcountThreadSafe();
  Ptr<IOBuffer> payload = call->responsePayload();
  if (payload) payload->makePtrRefcountThreadSafe();
  TOVO_LOG(tovoLogger_, TOVOLOG_DEBUG, "Fetch done");
  return FetchReturn(answer, payload);
}

FetchReturn TovoInterface::fetch(uint32 numrows) {
  TOVO_LOG(tovoLogger_, TOVOLOG_INFO, "TovoInterface fetch - begin");
  // A synchronous fetch must not talk while the prefetch thread does: stop it first.
  terminateResultFetcherIfActive();
  return fetchImpl(numrows);
}

FetchReturn TovoInterface::threadedFetch(uint32 numrows) {
  TOVO_LOG(tovoLogger_, TOVOLOG_DEBUG, "TovoInterface threadedFetch - begin");
  // The row count is handed over when the fetcher is created; while that fetcher lives, numrows of
  // later calls is not used.
  if (numrows >= kPrefetchThresholdRows && !resultFetcher_) {
    resultFetcher_ = ResultFetcher::newInstance(
        ResultFetcher::FetchFunction([this](uint32 rows) { return fetchImpl(rows); }), numrows, interruptable_);
    resultFetcher_->start();
  }
  if (!resultFetcher_) return fetchImpl(numrows);

  FetchReturn batch = resultFetcher_->nextResult();
  Ptr<ClientsFetchRet const> const& answer = batch.fetchRet_;
  // A missing answer, the end of the data or an error ends this fetcher, so the next large request
  // starts a new one.
  if (!answer || answer->endOfData() || (answer->errInfoExists() && isError(answer->errInfo()))) {
    terminateResultFetcherIfActive();
  }
  return batch;
}

void TovoInterface::terminateResultFetcherIfActive() { stopResultFetcher(true); }

void TovoInterface::stopResultFetcher(bool logIt) {
  if (!resultFetcher_) return;
  if (logIt && tovoLogger_) {
    tovoLogger_->logMessage(TOVOLOG_WARNING, __FILE__, "terminateResultFetcherIfActive", __LINE__,
                            "Terminating result fetcher");
  }
  // Stopped before it is released, because its function calls fetchImpl through a plain this
  // pointer.
  resultFetcher_->stop();
  resultFetcher_ = nullptr;
}

// Sends nothing to the server, unlike the overload that takes a statement id; it just ends the
// prefetch.
void TovoInterface::cancelQuery() {
  TOVO_LOG(tovoLogger_, TOVOLOG_INFO, "TovoInterface cancelQuery - begin");
  terminateResultFetcherIfActive();
}

}  // namespace vorel::tovo
