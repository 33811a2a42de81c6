// COPY relay and cancellation of the loopback sovan's PostgreSQL layer, against the real cluster.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "pg_env.h"
#include "pg_session.h"
#include "wire_decode.h"

namespace testsovan {
namespace {

using test::decodeDataRow;
using test::openTestSession;
using test::splitRowData;

// Runs a statement that must finish without COPY, then fetches so that its outcome is not left for
// the next caller. It returns void because ASSERT needs that; a failure leaves this helper, and
// the calling test goes on.
void mustRun(PgSession& session, std::string const& sql) {
  ExecOutcome const outcome = session.execute(sql);
  ASSERT_EQ(outcome.kind, ExecOutcome::Done) << sql << ": " << outcome.error.message;
  session.fetch(0, FetchLimits{});
}

// Returns the first column of the first row as text. No rows, no columns, a null and an empty
// string all give "", so use it where the expected value is not empty. It checks with EXPECT
// because ASSERT cannot be used in a function that returns a value.
std::string firstValue(PgSession& session, std::string const& sql) {
  EXPECT_EQ(session.execute(sql).kind, ExecOutcome::Done) << sql;
  auto const rows = splitRowData(session.fetch(1, FetchLimits{}).rowData);
  if (rows.empty()) return "";
  auto const values = decodeDataRow(rows[0]);
  return values.empty() || !values[0] ? "" : *values[0];
}

// The same bytes go in and come out, which works because they are already written as PostgreSQL's
// text format writes them: tabs between columns, \N for null and an escaped tab inside a value.
TEST(PgCopy, HundredThousandRowsInAndOutByteForByte) {
  auto session = openTestSession();
  ASSERT_TRUE(session);
  mustRun(*session, "DROP TABLE IF EXISTS sovan_copy_t");
  mustRun(*session, "CREATE TABLE sovan_copy_t (id int4, name text, note text)");

  std::string data;
  // Row 10 becomes "10", "name 70" and a null note; row 11 gets a note with an escaped tab. One
  // row in ten has the null, hence the 10000 counted further down.
  for (int i = 1; i <= 100000; ++i) {
    data += std::to_string(i);
    data += "\tname ";
    data += std::to_string(i * 7);
    data += i % 10 == 0 ? "\t\\N\n" : "\tnote\\twith tab\n";
  }
  ExecOutcome const start = session->execute("COPY sovan_copy_t FROM STDIN");
  ASSERT_EQ(start.kind, ExecOutcome::CopyIn);
  // Format 0 is text, for the COPY as a whole and for each of the three columns.
  EXPECT_EQ(start.copyFormat, 0);
  EXPECT_EQ(start.columnFormats, (std::vector<int16_t>{0, 0, 0}));
  // Blocks that cut rows anywhere, as a client sends them.
  PgError error;
  // The last block is shorter, so its size is the smaller of 8191 and what remains.
  for (size_t at = 0; at < data.size(); at += 8191) {
    ASSERT_TRUE(session->putCopyData(data.data() + at, std::min<size_t>(8191, data.size() - at), &error))
        << error.message;
  }
  // An empty result means that the server accepted the data. The row count comes with the fetch
  // that follows, not from here.
  EXPECT_FALSE(session->endCopyIn(true));
  FetchBatch const done = session->fetch(0, FetchLimits{});
  EXPECT_FALSE(done.error);
  EXPECT_EQ(done.commandStatus, "COPY 100000");
  EXPECT_TRUE(done.endOfData);
  EXPECT_EQ(firstValue(*session, "SELECT count(*) FROM sovan_copy_t"), "100000");
  EXPECT_EQ(firstValue(*session, "SELECT count(*) FROM sovan_copy_t WHERE note IS NULL"), "10000");

  // The order by id is needed for the comparison of bytes, since a table promises no order of its
  // own.
  ExecOutcome const out = session->execute("COPY (SELECT * FROM sovan_copy_t ORDER BY id) TO STDOUT");
  ASSERT_EQ(out.kind, ExecOutcome::CopyOut);
  std::string received;
  std::string row;
  int rows = 0;
  int state = 0;
  while ((state = session->getCopyData(row)) == 1) {
    received += row;
    ++rows;
    // Stops the loop early if more rows arrive than went in.
    ASSERT_LE(rows, 100000);
  }
  // 1 means that a row was delivered, 0 that the copy ended well and -1 that it failed.
  EXPECT_EQ(state, 0);
  EXPECT_EQ(rows, 100000);
  // The strings are compared outside EXPECT_EQ, which would print both of them, several megabytes
  // each, on a mismatch.
  EXPECT_TRUE(received == data) << "COPY OUT differs from what went in";
  EXPECT_EQ(session->fetch(0, FetchLimits{}).commandStatus, "COPY 100000");
}

// A failed COPY reports its error twice: from endCopyIn, and again as the answer of the next
// fetch. The test holds both to the same code.
TEST(PgCopy, FailuresBecomeTheNextFetchAnswer) {
  auto session = openTestSession();
  ASSERT_TRUE(session);
  mustRun(*session, "DROP TABLE IF EXISTS sovan_copy_bad_t");
  mustRun(*session, "CREATE TABLE sovan_copy_bad_t (id int4)");
  struct Case {
    char const* what;
    char const* data;
    bool success;
    char const* sqlState;
  } const cases[] = {
      {"bad data", "1\nnot a number\n", true, "22P02"},
      {"abandoned by the client", "1\n", false, "57014"},
  };
  for (auto const& c : cases) {
    ASSERT_EQ(session->execute("COPY sovan_copy_bad_t FROM STDIN").kind, ExecOutcome::CopyIn) << c.what;
    PgError error;
    // Sending succeeds even for the bad row, because the server's verdict is collected when the
    // copy ends.
    ASSERT_TRUE(session->putCopyData(c.data, std::strlen(c.data), &error));
    auto const end = session->endCopyIn(c.success);
    ASSERT_TRUE(end) << c.what;
    EXPECT_EQ(end->sqlState, c.sqlState) << c.what;
    FetchBatch const batch = session->fetch(0, FetchLimits{});
    ASSERT_TRUE(batch.error) << c.what;
    EXPECT_EQ(batch.error->sqlState, c.sqlState) << c.what;
  }
  // The good row "1" that came before the bad one must be gone too: a failed COPY stores nothing.
  EXPECT_EQ(firstValue(*session, "SELECT count(*) FROM sovan_copy_bad_t"), "0");
  // A missing table is refused by execute itself, so the session does not enter copy mode and
  // there is no copy to end.
  ExecOutcome const refused = session->execute("COPY sovan_copy_missing_t FROM STDIN");
  EXPECT_EQ(refused.kind, ExecOutcome::Failed);
  EXPECT_EQ(refused.error.sqlState, "42P01");
  // An error in the middle of COPY OUT ends it as failed.
  ASSERT_EQ(session->execute("COPY (SELECT 1 / (2 - g) FROM generate_series(1, 3) g) TO STDOUT").kind,
            ExecOutcome::CopyOut);
  std::string row;
  int state = 0;
  // The divisor 2 - g is 1 for the first row and 0 for the second, so the copy starts and then
  // fails. The bound of ten keeps a copy that reports no end from looping for good.
  for (int i = 0; i < 10 && (state = session->getCopyData(row)) == 1; ++i) {
  }
  EXPECT_EQ(state, -1);
  FetchBatch const failed = session->fetch(0, FetchLimits{});
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->sqlState, "22012");
}

TEST(PgCancel, SleepIsCancelledWithinASecond) {
  auto session = openTestSession();
  ASSERT_TRUE(session);
  // Read before the thread starts: the next statement takes the next number, and that is the one
  // to cancel.
  int64_t const statementId = session->statementId() + 1;
  ExecOutcome outcome;
  auto const started = std::chrono::steady_clock::now();
  std::thread runner([&] { outcome = session->execute("SELECT pg_sleep(30)"); });
  // Starts out filled so that the loop runs at least once. It becomes empty when a cancel is
  // accepted. 500 tries 10 ms apart give the statement about five seconds to start.
  std::optional<PgError> refused = PgError{};
  // The statement gets its id when it starts; until then the cancel is refused.
  for (int i = 0; i < 500 && refused; ++i) {
    refused = PgSession::cancelStatement(statementId, static_cast<uint64_t>(session->backendPid()));
    if (refused) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto const requested = std::chrono::steady_clock::now();
  // The join comes before the ASSERT below, since leaving the test with a joinable thread would
  // end the program. It also makes outcome readable here, as the thread writes to it.
  runner.join();
  auto const ended = std::chrono::steady_clock::now();
  ASSERT_FALSE(refused) << refused->message;
  EXPECT_EQ(outcome.kind, ExecOutcome::Failed);
  EXPECT_EQ(outcome.error.sqlState, "57014");
  // Two limits: 2 seconds from the accepted cancel and 10 from the start, both far below the 30
  // seconds that an uncancelled sleep would take.
  EXPECT_LT(ended - requested, std::chrono::seconds(2));
  EXPECT_LT(ended - started, std::chrono::seconds(10));
  // The session goes on.
  EXPECT_EQ(firstValue(*session, "SELECT 'after'"), "after");
}

// A cancel must match both the process and the statement it is running now. Otherwise a late
// cancel could hit whatever the session runs next.
TEST(PgCancel, RefusesWhatIsNotRunning) {
  auto session = openTestSession();
  ASSERT_TRUE(session);
  uint64_t const pid = static_cast<uint64_t>(session->backendPid());
  // A statement has to finish first, so that the session's current id names one that is no longer
  // running.
  mustRun(*session, "SELECT 1");
  // The last row passes the largest 64-bit value, which fits no process id and must be refused
  // like the rest rather than be cut down to a smaller number.
  struct Case {
    char const* what;
    int64_t statementId;
    uint64_t processId;
  } const cases[] = {
      {"finished statement", session->statementId(), pid},
      {"future statement", session->statementId() + 1, pid},
      {"statement zero", 0, pid},
      {"unknown process", session->statementId(), pid + 1000000},
      {"huge process id", session->statementId(), ~0ull},
  };
  for (auto const& c : cases) {
    auto const error = PgSession::cancelStatement(c.statementId, c.processId);
    ASSERT_TRUE(error) << c.what;
    EXPECT_EQ(error->sqlState, "55000") << c.what;
  }
}

}  // namespace
}  // namespace testsovan
