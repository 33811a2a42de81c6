// The result fetcher against a scripted fetch function: the orderings a real connection cannot
// produce on demand (a full queue, stop during a call, exceptions, a thread that does not start).
// Threads are ordered by handshakes and predicates only.
#include "core/result_fetcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "base/io_buffer.h"
#include "base/maybe.h"
#include "core/row_backing_buffer.h"

namespace vorel::tovo {
namespace {

using sovan::ClientsFetchRet;

constexpr std::size_t kMax = ResultFetcher::kMaxQueuedResults;

// Answer number n: its one row in the message is the text of n.
FetchReturn batch(int n, bool endOfData = false) {
  Ptr<ClientsFetchRet> answer = ClientsFetchRet::newInstance();
  answer->rowsMutable()->push_back(String(std::to_string(n)));
  if (endOfData) answer->endOfDataIs(true);
  // The answer is built on the worker's thread and released on the test's thread, so its reference
  // count has to be switched before it is handed over.
  answer->makePtrRefcountThreadSafe();
  return FetchReturn(answer, Ptr<const IOBuffer>());
}

// Answer number n with its row carried as row data behind the message.
FetchReturn batchWithRowData(int n, bool endOfData) {
  Ptr<ClientsFetchRet> answer = ClientsFetchRet::newInstance();
  if (endOfData) answer->endOfDataIs(true);
  answer->makePtrRefcountThreadSafe();
  std::string row = std::to_string(n);
  uint32 len = static_cast<uint32>(row.size());
  // A row is a four-byte length, high byte first, followed by the text: for n = 2000 the bytes are
  // 0, 0, 0, 4 and then "2000".
  Ptr<String> bytes(new String(std::string{static_cast<char>(len >> 24), static_cast<char>(len >> 16),
                                           static_cast<char>(len >> 8), static_cast<char>(len)} +
                               row));
  Ptr<IOBuffer> payload = IOBuffer::newInstance();
  payload->insert(0, Ref<Ptr<String>>(bytes), 0, Maybe<int>());
  payload->makePtrRefcountThreadSafe();
  return FetchReturn(answer, payload);
}

// Builds an answer that carries an error state and no rows. The caller picks the SQLSTATE because
// the worker treats an empty one differently from a filled one.
FetchReturn errorBatch(char const* sqlState) {
  Ptr<ClientsFetchRet> answer = ClientsFetchRet::newInstance();
  Ptr<sovan::ClientsErrorState> state = answer->errInfoMutable()->errStateMutable();
  state->errorMsgIs("server says no");
  state->sqlStateCodeIs(sqlState);
  answer->makePtrRefcountThreadSafe();
  return FetchReturn(answer, Ptr<const IOBuffer>());
}

// Reads back the number that batch() wrote as text. It gives -1 when there is no message or the
// message has no rows, which includes error answers and those of batchWithRowData.
int batchNumber(FetchReturn const& r) {
  if (!r.fetchRet_ || r.fetchRet_->rows()->empty()) return -1;
  return std::stoi(r.fetchRet_->rows()->at(0));
}

// Empty means that neither a message nor row data is present. This is what nextResult gives once
// nothing more will come, and it is stricter than batchNumber returning -1.
bool isEmpty(FetchReturn const& r) { return !r.fetchRet_ && !r.rowData_; }

// Waits until pred holds, yielding; ordering by predicate, never by elapsed time.
template <class Pred>
void waitUntil(Pred pred) {
  while (!pred()) std::this_thread::yield();
}

// The scripted connection: counts the calls, can hold a call inside the fetch until the test
// opens the gate, and answers call n (from 1) with answerFor(n).
class ScriptedConnection {
 public:
  explicit ScriptedConnection(std::function<FetchReturn(int)> answerFor) : answerFor_(std::move(answerFor)) {}

  // The function keeps a pointer to this object, so the connection must outlive the worker. The
  // tests declare the connection before the fetcher, so the fetcher is destroyed first.
  ResultFetcher::FetchFunction fetchFunction() {
    return [this](uint32 numRows) { return fetch(numRows); };
  }

  // The fetcher whose queue bound every call checks.
  void watch(ResultFetcher const* fetcher) { fetcher_ = fetcher; }

  // Calls from number fromCall on wait inside the fetch until openGate.
  void closeGate(int fromCall = 1) {
    // The call number is compared inside fetch(), so the gate must be closed before the call in
    // question arrives; the tests do it before start. With fromCall = 3, calls 1 and 2 pass and
    // call 3 waits.
    std::lock_guard<std::mutex> guard(m_);
    gateOpen_ = false;
    gateFromCall_ = fromCall;
  }
  void openGate() {
    {
      std::lock_guard<std::mutex> guard(m_);
      gateOpen_ = true;
    }
    // The held fetch and the waiting test threads share one condition variable, so all of them are
    // woken and each checks its own predicate.
    cv_.notify_all();
  }
  void waitForCallsInFetch(int calls) {
    std::unique_lock<std::mutex> guard(m_);
    // The count alone would also be satisfied by a call that has already returned; inFetch_ makes
    // sure that one is still inside.
    cv_.wait(guard, [&] { return calls_ >= calls && inFetch_; });
  }
  void waitForCalls(int calls) {
    std::unique_lock<std::mutex> guard(m_);
    // Calls are counted on entry, so this can return before the answer of that call is in the
    // queue.
    cv_.wait(guard, [&] { return calls_ >= calls; });
  }
  int calls() {
    std::lock_guard<std::mutex> guard(m_);
    return calls_;
  }
  bool inFetch() {
    std::lock_guard<std::mutex> guard(m_);
    return inFetch_;
  }
  std::vector<uint32> rowsAsked() {
    std::lock_guard<std::mutex> guard(m_);
    return rowsAsked_;
  }

 private:
  // Runs on the worker's thread: checks the queue bound, registers the call, waits at the gate,
  // then produces the answer. The lock is taken in two separate blocks, so answerFor_ runs without
  // it.
  FetchReturn fetch(uint32 numRows) {
    // fetcher_ is read without the lock, so watch() has to be called before start().
    if (fetcher_ != nullptr) {
      // This call is in flight: the queued answers leave room for its answer.
      EXPECT_LT(fetcher_->queuedResults(), kMax);
    }
    int n = 0;
    {
      std::unique_lock<std::mutex> guard(m_);
      // The number is kept in a local variable because answerFor_ needs this call's own number
      // after the lock has been released.
      n = ++calls_;
      rowsAsked_.push_back(numRows);
      inFetch_ = true;
      // Announced before the wait at the gate; otherwise a test in waitForCallsInFetch would sleep
      // on while this call is held, and never open the gate.
      cv_.notify_all();
      // Waiting releases the mutex, so calls(), inFetch() and openGate() keep working while the
      // call is held.
      cv_.wait(guard, [&] { return gateOpen_ || n < gateFromCall_; });
    }
    // An exception from the script leaves through here into the fetcher, which is how the
    // exception test feeds its cases in.
    FetchReturn answer = answerFor_(n);
    {
      std::lock_guard<std::mutex> guard(m_);
      // Cleared before the answer is returned, so once the answer has reached the queue inFetch()
      // no longer reports this call.
      inFetch_ = false;
    }
    cv_.notify_all();
    return answer;
  }

  std::function<FetchReturn(int)> answerFor_;
  ResultFetcher const* fetcher_ = nullptr;
  std::mutex m_;
  std::condition_variable cv_;
  int calls_ = 0;
  bool inFetch_ = false;
  bool gateOpen_ = true;
  int gateFromCall_ = 1;
  std::vector<uint32> rowsAsked_;
};

TEST(ResultFetcherTest, KeepsTheArgumentsAndStartsNoThreadBeforeStart) {
  ScriptedConnection connection([](int n) { return batch(n); });
  Ptr<ResultFetcher> fetcher = ResultFetcher::newInstance(connection.fetchFunction(), 1000, true);
  EXPECT_EQ(fetcher->rowsPerFetch(), 1000u);
  EXPECT_TRUE(fetcher->interruptable());
  // The fetcher is dropped before the count is read, so a worker started too early would have been
  // joined by then and its calls would show.
  fetcher = nullptr;
  EXPECT_EQ(connection.calls(), 0);
}

TEST(ResultFetcherTest, QueueIsBoundedAt25AndRefilledOnePerTakenAnswer) {
  ScriptedConnection connection([](int n) { return batch(n); });
  Ptr<ResultFetcher> fetcher = ResultFetcher::newInstance(connection.fetchFunction(), 1000, false);
  connection.watch(fetcher.ptr());
  fetcher->start();

  // Nothing is taken yet, so the worker fills the queue and then has to pause: 25 answers from
  // exactly 25 calls, with no 26th call under way.
  waitUntil([&] { return fetcher->queuedResults() == kMax; });
  EXPECT_EQ(connection.calls(), static_cast<int>(kMax));
  EXPECT_FALSE(connection.inFetch());

  FetchReturn first = fetcher->nextResult();
  EXPECT_EQ(batchNumber(first), 1);
  // Taking one answer leaves 24 queued and room for one call. Waiting for call 26 and then for a
  // full queue makes sure that its answer has arrived before the count is checked again.
  connection.waitForCalls(static_cast<int>(kMax) + 1);
  waitUntil([&] { return fetcher->queuedResults() == kMax; });
  EXPECT_EQ(connection.calls(), static_cast<int>(kMax) + 1);

  // The worker waits for room: stop ends that wait without another call.
  fetcher->stop();
  EXPECT_EQ(connection.calls(), static_cast<int>(kMax) + 1);
  for (uint32 rows : connection.rowsAsked()) EXPECT_EQ(rows, 1000u);
}

struct LastAnswerCase {
  char const* name;
  std::function<FetchReturn(int)> third;  // the answer of the third call
};

TEST(ResultFetcherTest, WorkerEndsAfterTheLastAnswerAndLateNextResultDoesNotBlock) {
  std::vector<LastAnswerCase> const cases = {
      {"end of data", [](int n) { return batch(n, true); }},
      {"error with a SQLSTATE", [](int) { return errorBatch("42P01"); }},
      {"no answer", [](int) { return FetchReturn(); }},
  };
  for (LastAnswerCase const& c : cases) {
    SCOPED_TRACE(c.name);
    // The first two answers are ordinary, so only the third can end the worker. The lambda holds a
    // reference to c, which outlives the fetcher of this iteration.
    ScriptedConnection connection([&c](int n) { return n < 3 ? batch(n) : c.third(n); });
    Ptr<ResultFetcher> fetcher = ResultFetcher::newInstance(connection.fetchFunction(), 5000, false);
    fetcher->start();

    EXPECT_EQ(batchNumber(fetcher->nextResult()), 1);
    EXPECT_EQ(batchNumber(fetcher->nextResult()), 2);
    FetchReturn third = fetcher->nextResult();
    // The script is run a second time to get a separate answer to compare with, field by field.
    // For the "no answer" case both messages are null, and the fields must not be read.
    FetchReturn expected = c.third(3);
    EXPECT_EQ(static_cast<bool>(third.fetchRet_), static_cast<bool>(expected.fetchRet_));
    if (expected.fetchRet_) {
      EXPECT_EQ(third.fetchRet_->endOfData(), expected.fetchRet_->endOfData());
      EXPECT_EQ(third.fetchRet_->errInfoExists(), expected.fetchRet_->errInfoExists());
    }
    // The worker has ended by itself: a further nextResult answers empty at once.
    EXPECT_TRUE(isEmpty(fetcher->nextResult()));
    EXPECT_TRUE(isEmpty(fetcher->nextResult()));
    EXPECT_EQ(connection.calls(), 3);
    fetcher->stop();
    EXPECT_EQ(connection.calls(), 3);
  }
}

TEST(ResultFetcherTest, ErrorStateWithEmptySqlStateDoesNotEndTheWorker) {
  // Call 1 gives an error state whose SQLSTATE is empty, call 2 an ordinary row and call 3 the end
  // of data. Reaching 2 and 3 shows that an error state alone does not stop the fetching.
  ScriptedConnection connection([](int n) { return n == 1 ? errorBatch("") : batch(n, n == 3); });
  Ptr<ResultFetcher> fetcher = ResultFetcher::newInstance(connection.fetchFunction(), 1000, false);
  fetcher->start();
  FetchReturn first = fetcher->nextResult();
  ASSERT_TRUE(first.fetchRet_);
  EXPECT_TRUE(first.fetchRet_->errInfoExists());
  EXPECT_EQ(batchNumber(fetcher->nextResult()), 2);
  EXPECT_EQ(batchNumber(fetcher->nextResult()), 3);
  EXPECT_TRUE(isEmpty(fetcher->nextResult()));
  fetcher->stop();
  EXPECT_EQ(connection.calls(), 3);
}

TEST(ResultFetcherTest, QueuedAnswersCanBeTakenWhileAFetchIsUnderWay) {
  ScriptedConnection connection([](int n) { return batch(n, n == 3); });
  connection.closeGate(3);
  Ptr<ResultFetcher> fetcher = ResultFetcher::newInstance(connection.fetchFunction(), 1000, false);
  fetcher->start();
  // Once call 3 is held, the worker has finished with the first two answers. Taking them must not
  // depend on the call in progress, so neither nextResult below may wait for the gate.
  connection.waitForCallsInFetch(3);
  EXPECT_EQ(batchNumber(fetcher->nextResult()), 1);
  EXPECT_EQ(batchNumber(fetcher->nextResult()), 2);
  EXPECT_TRUE(connection.inFetch());
  connection.openGate();
  // The answer may not be queued yet when this is called; nextResult then waits for it instead of
  // returning empty.
  FetchReturn last = fetcher->nextResult();
  EXPECT_EQ(batchNumber(last), 3);
  EXPECT_TRUE(last.fetchRet_->endOfData());
  fetcher->stop();
}

TEST(ResultFetcherTest, StopDuringAFetchWaitsForItsAnswerAndQueuesIt) {
  ScriptedConnection connection([](int n) { return batch(n); });
  connection.closeGate();
  Ptr<ResultFetcher> fetcher = ResultFetcher::newInstance(connection.fetchFunction(), 1000, false);
  fetcher->start();
  connection.waitForCallsInFetch(1);

  // A plain bool is enough: the stopper thread writes it, and it is read only after join(), which
  // orders the two accesses.
  bool fetchDoneWhenStopReturned = false;
  // stop() blocks until the held call is finished, so it needs a thread of its own; called here,
  // it would keep this thread from ever opening the gate.
  std::thread stopper([&] {
    fetcher->stop();
    fetchDoneWhenStopReturned = !connection.inFetch();
  });
  // The call is released only once stop has asked the worker to stop.
  waitUntil([&] { return fetcher->stopRequested(); });
  EXPECT_TRUE(connection.inFetch());
  connection.openGate();
  stopper.join();

  EXPECT_TRUE(fetchDoneWhenStopReturned);
  EXPECT_EQ(connection.calls(), 1);
  // The answer that was under way is kept, not thrown away, and can still be taken after the stop.
  EXPECT_EQ(fetcher->queuedResults(), 1u);
  EXPECT_EQ(batchNumber(fetcher->nextResult()), 1);
  EXPECT_TRUE(isEmpty(fetcher->nextResult()));
}

TEST(ResultFetcherTest, NextResultAfterStopHandsOutTheQueueInOrderThenEmpty) {
  ScriptedConnection connection([](int n) { return batch(n); });
  Ptr<ResultFetcher> fetcher = ResultFetcher::newInstance(connection.fetchFunction(), 1000, false);
  fetcher->start();
  waitUntil([&] { return fetcher->queuedResults() == kMax; });
  fetcher->stop();
  // Stopping ends the fetching but keeps the queue: answers 1 to 25 come out in order, and the
  // next request gets an empty one without blocking.
  for (int n = 1; n <= static_cast<int>(kMax); ++n) EXPECT_EQ(batchNumber(fetcher->nextResult()), n);
  EXPECT_TRUE(isEmpty(fetcher->nextResult()));
  EXPECT_EQ(connection.calls(), static_cast<int>(kMax));
  fetcher->stop();  // a second stop does nothing more
}

TEST(ResultFetcherTest, StopBeforeStartFetchesNothing) {
  ScriptedConnection connection([](int n) { return batch(n); });
  Ptr<ResultFetcher> fetcher = ResultFetcher::newInstance(connection.fetchFunction(), 1000, false);
  // A stop request is remembered, so the later start() must not lead to a fetch, and nextResult
  // must return empty instead of waiting for a worker.
  fetcher->stop();
  fetcher->start();
  EXPECT_TRUE(isEmpty(fetcher->nextResult()));
  fetcher = nullptr;
  EXPECT_EQ(connection.calls(), 0);
}

TEST(ResultFetcherTest, ExceptionInTheFetchBecomesTheLastAnswer) {
  struct Case {
    char const* name;
    std::function<void()> raise;
    char const* message;
  };
  std::vector<Case> const cases = {
      {"library exception", [] { throw ConnectionClosed("Connection Closed Unexpectedly"); },
       "Connection Closed Unexpectedly"},
      {"standard exception", [] { throw std::runtime_error("out of sockets"); }, "out of sockets"},
      {"anything else", [] { throw 42; }, "Unknown exception in the result fetcher"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedConnection connection([&c](int n) {
      // Two good answers come first, to show that what was fetched before the exception is still
      // delivered ahead of the error.
      if (n == 3) c.raise();
      return batch(n);
    });
    Ptr<ResultFetcher> fetcher = ResultFetcher::newInstance(connection.fetchFunction(), 1000, false);
    fetcher->start();
    EXPECT_EQ(batchNumber(fetcher->nextResult()), 1);
    EXPECT_EQ(batchNumber(fetcher->nextResult()), 2);
    FetchReturn error = fetcher->nextResult();
    // The exception reaches the consumer as an ordinary answer with an error state, not as a throw
    // from nextResult. Its SQLSTATE is filled, so it also marks the end.
    ASSERT_TRUE(error.fetchRet_);
    EXPECT_FALSE(error.rowData_);
    ASSERT_TRUE(error.fetchRet_->errInfoExists());
    Ptr<const sovan::ClientsErrorState> state = error.fetchRet_->errInfo()->errState();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->errorMsg(), c.message);
    EXPECT_EQ(state->sqlStateCode(), "XX000");
    // Severity and detail must be present although they are empty; the exists checks tell an empty
    // value from one that was never set.
    EXPECT_TRUE(state->severityExists());
    EXPECT_EQ(state->severity(), "");
    EXPECT_TRUE(state->detailExists());
    EXPECT_EQ(state->detail(), "");
    // This is the last answer without being the end of the data, so a consumer has to look at the
    // error state as well to know that nothing follows.
    EXPECT_FALSE(error.fetchRet_->endOfData());
    EXPECT_TRUE(isEmpty(fetcher->nextResult()));
    fetcher->stop();
    EXPECT_EQ(connection.calls(), 3);
  }
}

TEST(ResultFetcherTest, ThreadThatCannotStartGivesAnErrorAnswer) {
  ScriptedConnection connection([](int n) { return batch(n); });
  Ptr<ResultFetcher> fetcher = ResultFetcher::newInstance(connection.fetchFunction(), 1000, false);
  // The switch is static and so applies to every fetcher in the process. It is turned off right
  // after start() so that later tests can start their threads.
  ResultFetcher::testThreadStartFailureIs(true);
  fetcher->start();
  ResultFetcher::testThreadStartFailureIs(false);

  FetchReturn error = fetcher->nextResult();
  ASSERT_TRUE(error.fetchRet_);
  ASSERT_TRUE(error.fetchRet_->errInfoExists());
  Ptr<const sovan::ClientsErrorState> state = error.fetchRet_->errInfo()->errState();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->sqlStateCode(), "XX000");
  // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
  // rest of the message, the cause, open.
  EXPECT_EQ(state->errorMsg().rfind("Result fetcher thread could not be started: ", 0), 0u) << state->errorMsg();
  EXPECT_TRUE(isEmpty(fetcher->nextResult()));
  fetcher->stop();
  EXPECT_EQ(connection.calls(), 0);
}

TEST(ResultFetcherTest, DroppingTheLastHandleStopsAndJoinsTheWorker) {
  // Waiting for room in a full queue.
  {
    ScriptedConnection connection([](int n) { return batch(n); });
    Ptr<ResultFetcher> fetcher = ResultFetcher::newInstance(connection.fetchFunction(), 1000, false);
    fetcher->start();
    waitUntil([&] { return fetcher->queuedResults() == kMax; });
    // The worker is asleep waiting for room that no one will make. Dropping the handle has to wake
    // it and join it, without one more call.
    fetcher = nullptr;
    EXPECT_EQ(connection.calls(), static_cast<int>(kMax));
  }
  // Right after start, wherever the worker is.
  {
    ScriptedConnection connection([](int n) { return batch(n); });
    Ptr<ResultFetcher> fetcher = ResultFetcher::newInstance(connection.fetchFunction(), 1000, false);
    fetcher->start();
    fetcher = nullptr;
    // The worker may have made any number of calls from none to a full queue by now, so only the
    // upper bound can be checked.
    EXPECT_LE(connection.calls(), static_cast<int>(kMax));
  }
}

TEST(ResultFetcherTest, LongResultArrivesInOrderWithNothingLostOrRepeated) {
  // Far more answers than the queue holds, so the worker has to pass through the bounded queue
  // many times over; 2000 answers against 25 places.
  constexpr int kBatches = 2000;
  ScriptedConnection connection([](int n) { return batchWithRowData(n, n == kBatches); });
  Ptr<ResultFetcher> fetcher = ResultFetcher::newInstance(connection.fetchFunction(), 1000, false);
  connection.watch(fetcher.ptr());
  fetcher->start();
  int expected = 1;
  for (;;) {
    FetchReturn next = fetcher->nextResult();
    // A missing message ends the test here, before it is dereferenced below; the worker is then
    // stopped as the fetcher goes out of scope.
    ASSERT_TRUE(next.fetchRet_);
    ASSERT_TRUE(next.rowData_);
    // The rows are read on this thread from the buffer the worker's thread received.
    Ptr<RowBackingBuffer> rows = RowBackingBuffer::newInstance(next.rowData_);
    ASSERT_EQ(rows->numRows(), 1u);
    RowBackingBuffer::RowData const& row = rows->rowOffsets()[0];
    // The pointer starts at the four-byte length, which is skipped, and size_ counts the text
    // alone: for row 2000 it is 4.
    ASSERT_EQ(std::string(row.rowWithHeader_ + 4, static_cast<std::size_t>(row.size_)), std::to_string(expected));
    ++expected;
    if (next.fetchRet_->endOfData()) break;
  }
  // The counter is raised after the last row too, before the loop ends, so it finishes at 2001.
  EXPECT_EQ(expected, kBatches + 1);
  EXPECT_TRUE(isEmpty(fetcher->nextResult()));
  fetcher->stop();
  EXPECT_EQ(connection.calls(), kBatches);
}

}  // namespace
}  // namespace vorel::tovo
