#include "core/result_fetcher.h"

#include <atomic>
#include <exception>
#include <system_error>
#include <utility>

#include "base/assert.h"
#include "base/exception.h"

namespace vorel::tovo {

namespace {

constexpr char const* kThreadStartFailedText = "Result fetcher thread could not be started: ";
constexpr char const* kUnknownExceptionText = "Unknown exception in the result fetcher";

std::atomic<bool> testThreadStartFailure{false};

// The same rule as the connection's: an error info is an error when it has an error state whose
// SQLSTATE is not empty.
bool isErrorInfo(Ptr<const sovan::ClientsErrorInfo> const& errInfo) {
  if (!errInfo || !errInfo->errStateExists()) return false;
  Ptr<const sovan::ClientsErrorState> state = errInfo->errState();
  return state && !state->sqlStateCode().empty();
}

// True for the answer after which the worker fetches no more: none at all, the end of the data,
// or an error.
bool isLastAnswer(FetchReturn const& answer) {
  sovan::ClientsFetchRet const* fetchRet = answer.fetchRet_.ptr();
  if (fetchRet == nullptr || fetchRet->endOfData()) return true;
  return fetchRet->errInfoExists() && isErrorInfo(fetchRet->errInfo());
}

// An answer that carries only an internal error with the given message.
FetchReturn newErrorAnswer(String const& text) {
  Ptr<sovan::ClientsFetchRet> fetchRet = sovan::ClientsFetchRet::newInstance();
  Ptr<sovan::ClientsErrorState> state = fetchRet->errInfoMutable()->errStateMutable();
  state->errorMsgIs(text);
  state->sqlStateCodeIs(ResultFetcher::kInternalErrorState);
  state->severityIs("");
  state->detailIs("");
  fetchRet->makePtrRefcountThreadSafe();
  return FetchReturn(Ptr<const sovan::ClientsFetchRet>(std::move(fetchRet)), Ptr<const IOBuffer>());
}

// The text of the exception being handled; call only inside a catch block.
String currentExceptionText() {
  try {
    throw;
  } catch (Exception const& e) {
    return e.message();
  } catch (std::exception const& e) {
    return String(e.what());
  } catch (...) {
    return String(kUnknownExceptionText);
  }
}

}  // namespace

Ptr<ResultFetcher> ResultFetcher::newInstance(FetchFunction fetchFunction, uint32 rowsPerFetch, bool interruptable) {
  return Ptr<ResultFetcher>(new ResultFetcher(std::move(fetchFunction), rowsPerFetch, interruptable));
}

ResultFetcher::ResultFetcher(FetchFunction fetchFunction, uint32 rowsPerFetch, bool interruptable)
    : fetchFunction_(std::move(fetchFunction)),
      rowsPerFetch_(rowsPerFetch),
      interruptable_(interruptable),
      shouldStop_(false),
      workerRunning_(false),
      started_(false) {}

ResultFetcher::~ResultFetcher() { stop(); }

void ResultFetcher::testThreadStartFailureIs(bool fail) { testThreadStartFailure.store(fail); }

void ResultFetcher::start() {
  VOREL_ASSERT(!started_);
  started_ = true;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (shouldStop_) return;
    workerRunning_ = true;
  }
  try {
    if (testThreadStartFailure.load()) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    thread_ = std::thread([this] { threadMain(); });
  } catch (std::exception const& e) {
    String text = String(kThreadStartFailedText) + e.what();
    std::lock_guard<std::mutex> guard(lock_);
    workerRunning_ = false;
    shouldStop_ = true;
    results_.push_back(newErrorAnswer(text));
  }
}

FetchReturn ResultFetcher::nextResult() {
  FetchReturn next;
  {
    std::unique_lock<std::mutex> guard(lock_);
    fetchedResults_.wait(guard, [this] { return !results_.empty() || shouldStop_ || !workerRunning_; });
    if (results_.empty()) return next;
    next = std::move(results_.front());
    results_.pop_front();
  }
  capacityToFetch_.notify_one();
  return next;
}

void ResultFetcher::stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    shouldStop_ = true;
  }
  capacityToFetch_.notify_all();
  fetchedResults_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::size_t ResultFetcher::queuedResults() const {
  std::lock_guard<std::mutex> guard(lock_);
  return results_.size();
}

bool ResultFetcher::stopRequested() const {
  std::lock_guard<std::mutex> guard(lock_);
  return shouldStop_;
}

void ResultFetcher::threadMain() noexcept {
  try {
    run();
  } catch (...) {
    queueFinalErrorForCurrentException();
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    workerRunning_ = false;
  }
  fetchedResults_.notify_all();
}

void ResultFetcher::run() {
  for (;;) {
    {
      // Room for one more answer: the queued ones plus this call stay within the bound.
      std::unique_lock<std::mutex> guard(lock_);
      capacityToFetch_.wait(guard, [this] { return shouldStop_ || results_.size() < kMaxQueuedResults; });
      if (shouldStop_) return;
    }
    FetchReturn answer;
    bool last = false;
    try {
      answer = fetchFunction_(rowsPerFetch_);
      last = isLastAnswer(answer);
    } catch (...) {
      answer = newErrorAnswer(currentExceptionText());
      last = true;
    }
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (last) shouldStop_ = true;
      results_.push_back(std::move(answer));
    }
    fetchedResults_.notify_one();
    if (last) return;
  }
}

void ResultFetcher::queueFinalErrorForCurrentException() noexcept {
  try {
    FetchReturn answer = newErrorAnswer(currentExceptionText());
    std::lock_guard<std::mutex> guard(lock_);
    shouldStop_ = true;
    results_.push_back(std::move(answer));
  } catch (...) {
    // Nothing more can be reported; the worker's end still releases every waiting nextResult.
  }
}

}  // namespace vorel::tovo
