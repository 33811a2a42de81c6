// vorel::tovo::ResultFetcher: the background prefetch of one connection.
//
// A worker thread calls the connection's fetch function again and again, each time for the same
// number of rows, and queues the answers for the caller's thread, which takes them oldest first
// with nextResult. It is made and owned by the connection when a fetch asks for many rows:
//
//   resultFetcher_ = ResultFetcher::newInstance(
//       [this](uint32 numRows) { return fetchImpl(numRows); }, numrows, interruptable_);
//   resultFetcher_->start();
//   FetchReturn batch = resultFetcher_->nextResult();
//   ...
//   resultFetcher_->stop();      // before the connection is used for anything else
//   resultFetcher_ = nullptr;    // drops the batches that were not taken
//
// Contract:
// - The fetch function runs on the worker thread only, and only between start and the end of the
//   worker; no lock of the fetcher is held while it runs. The owner must not use the connection
//   from another thread in that time: it calls stop (which waits for the worker to end) first.
// - At most kMaxQueuedResults (25) answers are queued or being fetched at any time; the worker
//   waits for room when the caller falls behind.
// - The worker ends by itself after queuing the last answer of the result: one with no answer
//   message (an empty fetchRet_), with endOfData set, or whose error info is an error (an error
//   state with a non-empty SQLSTATE; an error state with an empty SQLSTATE does not end it).
// - Any exception that escapes the fetch function (or the worker itself) is caught on the worker
//   thread and queued as its last answer: an error answer with SQLSTATE "XX000" whose message is
//   the exception's text. A thread that cannot be started gives the same kind of error answer as
//   the first (and last) result instead of failing start.
// - nextResult waits only while the worker runs and has queued nothing. Once the worker has ended
//   or stop was called, it hands out what is queued, in order, and then an empty FetchReturn
//   (no answer, no row data) at once.
// - stop asks the worker to stop and waits until its thread has ended. A fetch call under way is
//   not interrupted: its answer is still queued. stop may be called more than once, and also
//   before start (the worker is then never started).
// - Dropping the last handle stops the worker and waits for it, like stop; queued answers are
//   released with the fetcher.
// - start, nextResult and stop are called from the owner's thread (one thread at a time).
#ifndef VOREL_CORE_RESULT_FETCHER_H
#define VOREL_CORE_RESULT_FETCHER_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

#include "base/function.h"
#include "base/ptr.h"
#include "base/string.h"
#include "base/types.h"
#include "core/fetch_return.h"

namespace vorel::tovo {

class ResultFetcher : public PtrInterface<ResultFetcher> {
 public:
  // One fetch call for up to numRows rows on the connection.
  using FetchFunction = Function<FetchReturn(uint32 numRows)>;

  // The most answers that are queued or being fetched at once.
  static constexpr std::size_t kMaxQueuedResults = 25;

  // The SQLSTATE of the error answers that the fetcher makes itself.
  static constexpr char const* kInternalErrorState = "XX000";

  // A fetcher that will call fetchFunction for rowsPerFetch rows each time. interruptable is kept
  // for the owner and has no effect here. The worker is not started yet.
  static Ptr<ResultFetcher> newInstance(FetchFunction fetchFunction, uint32 rowsPerFetch, bool interruptable);

  // Starts the worker thread. Called once.
  void start();

  // The oldest queued answer; waits while the worker runs and nothing is queued (see above).
  FetchReturn nextResult();

  // Tells the worker to stop and waits until its thread has ended.
  void stop();

  // Does nothing: a fetch call under way is never interrupted.
  void interruptThread() {}

  uint32 rowsPerFetch() const { return rowsPerFetch_; }
  bool interruptable() const { return interruptable_; }

  // The number of answers queued and not yet taken.
  std::size_t queuedResults() const;
  // True once the worker will fetch no more: stop was called, or the last answer was queued.
  bool stopRequested() const;

  // Tests only: while set, start behaves as if the thread could not be created.
  static void testThreadStartFailureIs(bool fail);

 protected:
  // Stops the worker and waits for it, then releases the queued answers.
  ~ResultFetcher() override;

 private:
  ResultFetcher(FetchFunction fetchFunction, uint32 rowsPerFetch, bool interruptable);

  // The worker thread's body: run, then whatever happens, mark the worker as ended.
  void threadMain() noexcept;
  // The worker's loop of fetch calls.
  void run();
  // Queues an error answer with the text of the exception being handled as the last answer;
  // called inside a catch block. Never throws: when even that answer cannot be built the queue
  // stays as it is, and the ended worker still makes nextResult return at once.
  void queueFinalErrorForCurrentException() noexcept;

  FetchFunction fetchFunction_;
  uint32 rowsPerFetch_;
  bool interruptable_;

  mutable std::mutex lock_;
  // Signalled when a queue place is freed or stop is asked; the worker waits on it.
  std::condition_variable capacityToFetch_;
  // Signalled when an answer is queued, the worker ends or stop is asked; nextResult waits on it.
  std::condition_variable fetchedResults_;
  // The following three are read and written only while lock_ is held.
  bool shouldStop_;
  bool workerRunning_;
  std::deque<FetchReturn> results_;

  // Touched by the owner's thread only.
  bool started_;
  std::thread thread_;
};

}  // namespace vorel::tovo

#endif  // VOREL_CORE_RESULT_FETCHER_H
