// The connection object against the loopback sovan over the run's PostgreSQL: real
// authentication (plain, TLS, token), statements, results large and small, prepared plans,
// descriptions, the catalog calls, the transaction state and the sovan's fault switches.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/exception.h"
#include "core/row_backing_buffer.h"
#include "core/sovan_process.h"
#include "core/tovo_interface.h"
#include "protocol/clients.h"

namespace vorel::tovo {
namespace {

using namespace sovan;
using testing::PgCluster;
using testing::SovanProcess;
using testing::TempDir;
using testing::pgCluster;

using Row = std::vector<std::string>;

// An error info standing for a failure of the test's own steps.
Ptr<ClientsErrorInfo const> serverErrorFor(std::string const& text) {
  // The state "TEST0" matches none of the states the tests expect, so a step that fails in the
  // test's own code cannot pass for the "08006" a case is waiting for.
  Ptr<ClientsErrorInfo> info = ClientsErrorInfo::newInstance();
  info->errStateMutable()->errorMsgIs(text);
  info->errStateMutable()->sqlStateCodeIs("TEST0");
  return info;
}

// Accepts a null info and one without an error state, giving an empty string for both, so it can
// be streamed into a failure message whatever the call returned.
std::string errorText(Ptr<ClientsErrorInfo const> const& info) {
  return info && info->errState() ? std::string(info->errState()->errorMsg()) : std::string();
}

// A success without an error state gives an empty string here, which differs from every SQLSTATE
// compared against. A call that wrongly succeeds therefore fails the comparison too.
std::string errorState(Ptr<ClientsErrorInfo const> const& info) {
  return info && info->errState() ? std::string(info->errState()->sqlStateCode()) : std::string();
}

// The bytes are read as unsigned so that a value of 0x80 or more is not sign-extended into the
// higher bytes. For example, 00 00 00 0b gives 11, and ff ff ff ff gives -1, the length that marks
// a NULL column.
int32_t bigEndian32(char const* bytes) {
  auto const* b = reinterpret_cast<unsigned char const*>(bytes);
  return static_cast<int32_t>((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3]);
}

// What the connection answers a server whose protocol version it does not accept.
constexpr char kVersionMismatchText[] =
    "Version mismatch detected between Zentrav server and this client. Please upgrade your client to the same "
    "version as the Zentrav server you are connecting to.\nIf you are still having difficulties, please contact "
    "either your Zentrav Administrator or Vorel Technical Support.";

// The rows of a fetch answer read as the exported interface reads them: a row buffer over the
// row data, or, when the row data is invalid, an error answer with "XX000" and the text of the
// row buffer's refusal.
struct ReadRows {
  // Set when the row data was accepted. When it was refused this stays null and the two strings
  // below are filled instead, so a caller can tell the outcomes apart by this pointer alone.
  Ptr<RowBackingBuffer> buffer;
  std::string state;
  std::string text;
};

ReadRows readRows(TovoInterface::FetchReturn const& result) {
  ReadRows read;
  try {
    // The layout check happens while the buffer is built, so a broken record shows up as an
    // InvalidInput from this call. Any other kind of exception passes through and fails the test.
    read.buffer = RowBackingBuffer::newInstance(result.rowData_);
  } catch (InvalidInput const& e) {
    read.state = "XX000";
    read.text = e.message();
  }
  return read;
}

// The rows of a fetch answer; each row record is a DataRow body (column count, then per column a
// length, -1 for NULL, and the bytes).
std::vector<Row> rowsOf(TovoInterface::FetchReturn const& result) {
  std::vector<Row> rows;
  // An answer may carry no row data at all, as when it holds an error or just the end of the
  // result. That counts as zero rows, and no buffer is built from it.
  if (!result.rowData_) return rows;
  Ptr<RowBackingBuffer> buffer = RowBackingBuffer::newInstance(result.rowData_);
  for (RowBackingBuffer::RowData const& record : buffer->rowOffsets()) {
    // Skips the record's own 4-byte length. For a single column holding "7" the whole record is 11
    // bytes: 4 for the length, 2 for the column count, 4 for the column's length and 1 for its
    // text.
    char const* p = record.rowWithHeader_ + 4;
    int const columns = (static_cast<unsigned char>(p[0]) << 8) | static_cast<unsigned char>(p[1]);
    p += 2;
    Row row;
    for (int c = 0; c < columns; ++c) {
      int32_t const length = bigEndian32(p);
      p += 4;
      // A NULL has a length field but no bytes after it, so the cursor moves by 4 only. An empty
      // string has length 0 and takes the other branch, which keeps "" distinct from "<null>".
      if (length < 0) {
        row.push_back("<null>");
      } else {
        row.emplace_back(p, static_cast<size_t>(length));
        p += length;
      }
    }
    rows.push_back(row);
  }
  return rows;
}

// The sovan process is shared by the tests of the suite, while each test opens its own
// connections, so login and transaction state do not leak between tests. A test that needs special
// switches starts a separate SovanProcess, because the switches are given on the command line.
class SovanTest : public ::testing::Test {
 protected:
  // Runs once before the first test, ahead of the cluster check in SetUp, so the process object
  // exists even when every test is then skipped.
  static void SetUpTestSuite() { sovan_ = new SovanProcess(); }
  static void TearDownTestSuite() {
    delete sovan_;
    sovan_ = nullptr;
  }

  // Both outcomes keep the test body from running: a skip when there is no cluster, and a fatal
  // failure when the sovan did not come up. The bodies can thus use sovan_ and the cluster's
  // settings without checking them again.
  void SetUp() override {
    if (!pgCluster().ok) GTEST_SKIP() << "no PostgreSQL cluster (TOVO_PG_ENV)";
    ASSERT_TRUE(sovan_->started()) << "the loopback sovan did not start";
  }

  // Creates the object without logging in; the caller still has to call authenticate. A null ssl
  // means a plain connection, and token makes the last argument of authenticate count as a token
  // instead of a password. The two nulls passed on are the single sign-on context and the logger.
  static Ptr<TovoInterface> connectTo(SovanProcess const& sovan, Ptr<SslClientContext const> ssl = nullptr,
                                      bool token = false) {
    return TovoInterface::newInstance("127.0.0.1", sovan.port(), ssl, nullptr, token, nullptr);
  }

  // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value. After
  // a failed login the failure is recorded and the connection is still returned, so the calling
  // test runs on and may report follow-up failures.
  Ptr<TovoInterface> authenticated() {
    Ptr<TovoInterface> connection = connectTo(*sovan_);
    Ptr<ClientsErrorInfo const> result =
        connection->authenticate(pgCluster().database, pgCluster().user, pgCluster().password);
    EXPECT_FALSE(TovoInterface::isError(result)) << errorText(result) << "\n" << sovan_->logText();
    return connection;
  }

  // Runs a statement and fetches all of its rows, batch by batch.
  static std::vector<Row> query(TovoInterface& connection, std::string const& sql, uint32 batch = 100) {
    Ptr<ClientsErrorInfo const> executed = connection.execute(sql, nullptr);
    EXPECT_FALSE(TovoInterface::isError(executed)) << sql << ": " << errorText(executed);
    std::vector<Row> rows;
    // The bound keeps a sovan that never reports the end of the data from hanging the run. It is
    // far above what the tests need: 200000 rows in batches of 5000 come to about 40 calls.
    for (int calls = 0; calls < 100000; ++calls) {
      // The batch size also selects the path: below 1000 the fetch is synchronous, from 1000 on
      // rows are prefetched. The default of 100 therefore keeps the short statements on the
      // synchronous path.
      TovoInterface::FetchReturn result = connection.threadedFetch(batch);
      if (!result.fetchRet_) break;
      EXPECT_FALSE(TovoInterface::isError(result.fetchRet_->errInfo())) << errorText(result.fetchRet_->errInfo());
      // Rows are collected before the end flag is looked at, because the answer that ends the
      // result may still bring rows. Testing the flag first would lose that last batch.
      for (Row& row : rowsOf(result)) rows.push_back(std::move(row));
      if (result.fetchRet_->endOfData() || TovoInterface::isError(result.fetchRet_->errInfo())) break;
    }
    return rows;
  }

  // Static because SetUpTestSuite and TearDownTestSuite are static, and because gtest builds a new
  // fixture object for each test while the process has to outlive them.
  static SovanProcess* sovan_;
};

SovanProcess* SovanTest::sovan_ = nullptr;

TEST_F(SovanTest, PasswordAuthenticationIsAcceptedAndRefused) {
  Ptr<TovoInterface> connection = authenticated();
  EXPECT_EQ(connection->transactionState(), TovoInterface::XACT_STATE_IDLE);
  EXPECT_FALSE(connection->getServerRelease().empty());

  Ptr<TovoInterface> refused = connectTo(*sovan_);
  Ptr<ClientsErrorInfo const> result = refused->authenticate(pgCluster().database, pgCluster().user, "wrong password");
  EXPECT_TRUE(TovoInterface::isError(result));
  // 28P01 is PostgreSQL's code for an invalid password, so the server's own SQLSTATE has to come
  // through the sovan and the client unchanged.
  EXPECT_EQ(errorState(result), "28P01") << errorText(result);
  // A refused login is an answer like any other and leaves the transport open, unlike the failed
  // TLS set-up in the test further down, which closes it.
  EXPECT_TRUE(refused->isConnected());
}

TEST_F(SovanTest, TokenAuthentication) {
  TempDir dir;
  std::string const tokens = dir.file("tokens");
  // Each line of the file maps a token to the database user and password it stands for. The
  // process id in the token keeps runs side by side from using the same one.
  std::ofstream(tokens) << "tok-" << ::getpid() << " " << pgCluster().user << " " << pgCluster().password << "\n";
  SovanProcess sovan({"--tokens=" + tokens});
  ASSERT_TRUE(sovan.started());
  Ptr<TovoInterface> connection = connectTo(sovan, nullptr, true);
  Ptr<ClientsErrorInfo const> result =
      connection->authenticate(pgCluster().database, pgCluster().user, "tok-" + std::to_string(::getpid()));
  EXPECT_FALSE(TovoInterface::isError(result)) << errorText(result) << "\n" << sovan.logText();
  // A successful statement shows that the token was turned into a working database login, beyond
  // being accepted by the sovan.
  EXPECT_EQ(query(*connection, "select 7"), (std::vector<Row>{{"7"}}));

  Ptr<TovoInterface> refused = connectTo(sovan, nullptr, true);
  EXPECT_TRUE(TovoInterface::isError(refused->authenticate(pgCluster().database, pgCluster().user, "no-such-token")));
}

TEST_F(SovanTest, TlsConnectionWithTheServersCertificateTrusted) {
  TempDir dir;
  std::string const certificate = dir.file("server.pem");
  std::string const key = dir.file("server.key");
  ASSERT_TRUE(testing::makeSelfSignedCertificate(certificate, key));
  SovanProcess sovan({"--tls-cert=" + certificate, "--tls-key=" + key});
  ASSERT_TRUE(sovan.started());

  // The certificate is self-signed, so the client can verify the server only if it is given that
  // same certificate as its trust file. It goes in as the sixth argument; the fifth, used further
  // down, takes a directory.
  Ptr<SslClientContext> trusted =
      SslClientContext::newInstance(true, false, "", "", "", certificate, SslClientContext::kFileTypePem);
  Ptr<TovoInterface> connection = connectTo(sovan, trusted);
  Ptr<ClientsErrorInfo const> result =
      connection->authenticate(pgCluster().database, pgCluster().user, pgCluster().password);
  ASSERT_FALSE(TovoInterface::isError(result)) << errorText(result) << "\n" << sovan.logText();
  EXPECT_EQ(query(*connection, "select 'over tls'"), (std::vector<Row>{{"over tls"}}));

  // A certificate the client does not trust fails the set-up and closes the connection.
  Ptr<SslClientContext> untrusted = SslClientContext::newInstance(true, false, "", "", dir.path(), "",
                                                                  SslClientContext::kFileTypePem);
  Ptr<TovoInterface> refused = connectTo(sovan, untrusted);
  result = refused->authenticate(pgCluster().database, pgCluster().user, pgCluster().password);
  // The set-up failure is reported by authenticate as an ordinary error info with the
  // connection-failure state "08006", not as an exception, so callers handle it like any other
  // failed login.
  EXPECT_EQ(errorText(result), "Transport Error: Failed to setup SSL");
  EXPECT_EQ(errorState(result), "08006");
  EXPECT_FALSE(refused->isConnected());
}

TEST_F(SovanTest, SmallEmptyAndFailingResults) {
  Ptr<TovoInterface> connection = authenticated();
  EXPECT_EQ(query(*connection, "select 1 as a, 'x' as b, null as c"), (std::vector<Row>{{"1", "x", "<null>"}}));
  // A result without rows still has to end the fetch loop without an error, and query checks each
  // answer for one on the way.
  EXPECT_TRUE(query(*connection, "select 1 where false").empty());

  Ptr<ClientsErrorInfo const> executed = connection->execute("select * from no_such_table_here", nullptr);
  // The server's error may come back from execute itself or with the first fetch, and the test
  // allows either. Whichever call brings it, the state must be 42P01, PostgreSQL's code for an
  // undefined table.
  if (!TovoInterface::isError(executed)) {
    TovoInterface::FetchReturn result = connection->fetch(10);
    executed = result.fetchRet_->errInfo();
  }
  EXPECT_EQ(errorState(executed), "42P01") << errorText(executed);
}

TEST_F(SovanTest, ResultsBelowTheThresholdAreSynchronousAndAboveItPrefetched) {
  Ptr<TovoInterface> connection = authenticated();
  // The batch sizes 999 and 1000 lie on the two sides of the switch from synchronous to prefetched
  // fetching. The checks cover the rows alone, so they hold for either path: the caller must not
  // notice which one served it.
  std::vector<Row> const below = query(*connection, "select g from generate_series(1, 999) g", 999);
  ASSERT_EQ(below.size(), 999u);
  EXPECT_EQ(below.back(), Row{"999"});
  std::vector<Row> const above = query(*connection, "select g from generate_series(1, 1000) g", 1000);
  ASSERT_EQ(above.size(), 1000u);
  EXPECT_EQ(above.front(), Row{"1"});
}

TEST_F(SovanTest, LargeResultArrivesInOrderWithNothingLostOrRepeated) {
  Ptr<TovoInterface> connection = authenticated();
  // With 50 characters of padding a row, the result is above 10 million bytes, so it has to cross
  // many batches and cannot sit in a single answer.
  std::vector<Row> const rows =
      query(*connection, "select g, repeat('x', 50) from generate_series(1, 200000) g", 5000);
  ASSERT_EQ(rows.size(), 200000u);
  // Row i must hold i + 1, so one lost, repeated or swapped row shows at its exact position. The
  // assertion is fatal to stop at the first mismatch; otherwise one lost row would report every
  // row after it.
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].at(0), std::to_string(i + 1)) << "row " << i;
  }
}

TEST_F(SovanTest, AnotherStatementInterruptsAFetchInProgress) {
  Ptr<TovoInterface> connection = authenticated();
  ASSERT_FALSE(TovoInterface::isError(connection->execute("select g from generate_series(1, 100000) g", nullptr)));
  // A batch of 2000 is above the threshold, so prefetching is under way with most of the 100000
  // rows still to come when the next statement is sent.
  TovoInterface::FetchReturn first = connection->threadedFetch(2000);
  ASSERT_TRUE(first.fetchRet_);
  EXPECT_FALSE(first.fetchRet_->endOfData());
  EXPECT_EQ(rowsOf(first).front(), Row{"1"});
  // The comparison is with the complete result, so a row of the interrupted statement that was
  // still queued would show up here as an extra row or in place of "next".
  EXPECT_EQ(query(*connection, "select 'next'"), (std::vector<Row>{{"next"}}));
}

TEST_F(SovanTest, TransactionStateFollowsBeginEndAndAbort) {
  Ptr<TovoInterface> connection = authenticated();
  struct Step {
    char const* sql;
    TovoInterface::TransactionState after;
  };
  // The order matters, since every step starts from the state the one before it left on the same
  // connection. The last "commit" also ends the transaction that "start transaction" opened on the
  // server while the client still reported idle.
  Step const steps[] = {
      {"begin", TovoInterface::XACT_STATE_INTRANS},  {"select 1", TovoInterface::XACT_STATE_INTRANS},
      {"commit", TovoInterface::XACT_STATE_IDLE},    {"begin", TovoInterface::XACT_STATE_INTRANS},
      {"rollback", TovoInterface::XACT_STATE_IDLE},  {"begin", TovoInterface::XACT_STATE_INTRANS},
      {"abort", TovoInterface::XACT_STATE_IDLE},     {"begin", TovoInterface::XACT_STATE_INTRANS},
      {"end", TovoInterface::XACT_STATE_IDLE},
      // Its command status is "START TRANSACTION", not "BEGIN": the state does not move.
      {"start transaction", TovoInterface::XACT_STATE_IDLE}, {"commit", TovoInterface::XACT_STATE_IDLE},
  };
  for (Step const& step : steps) {
    // Runs the statement and fetches to its end before the state is read, so the command status
    // the state depends on has arrived, whether it came with execute or with a fetch.
    query(*connection, step.sql);
    EXPECT_EQ(connection->transactionState(), step.after) << step.sql;
  }
}

TEST_F(SovanTest, PreparedPlanRunsWithItsParametersAndDescribes) {
  Ptr<TovoInterface> connection = authenticated();
  ASSERT_FALSE(TovoInterface::isError(connection->prepare("core_plan", "select $1::int + $2::int as total, $3::text")));
  // Parameters travel as SQL literals in text form. That is why the string carries its own quotes:
  // 'forty-two' goes in quoted and comes back as forty-two, while 40 and 2 go in bare and are
  // added to 42.
  auto params = Vector<String>::newInstance();
  params->push_back("40");
  params->push_back("2");
  params->push_back("'forty-two'");
  ASSERT_FALSE(TovoInterface::isError(connection->execute("core_plan", params)));
  TovoInterface::FetchReturn result = connection->fetch(10);
  EXPECT_EQ(rowsOf(result), (std::vector<Row>{{"42", "forty-two"}}));

  Ptr<ClientsDescribeParams const> described = connection->describeParams("core_plan");
  EXPECT_FALSE(TovoInterface::isError(described->errInfo())) << errorText(described->errInfo());
  EXPECT_EQ(described->numParameters(), 3u);
  ASSERT_EQ(described->params()->size(), 3u);
  EXPECT_EQ(described->params()->at(0)->paramType(), 23u);  // int4
  EXPECT_EQ(described->params()->at(2)->paramType(), 25u);  // text

  // The flag says what the first argument is: true for the name of a prepared plan, false for the
  // text of a statement, as in the second call below.
  TovoInterface::FetchReturn description = connection->describe("core_plan", true);
  ASSERT_TRUE(description.fetchRet_);
  EXPECT_FALSE(TovoInterface::isError(description.fetchRet_->errInfo())) << errorText(description.fetchRet_->errInfo());
  // The row description is searched for the column's name as plain bytes. This checks that the
  // right statement was described without tying the test to the layout around the name.
  EXPECT_NE(std::string(description.fetchRet_->rowDesc()).find("total"), std::string::npos);
  description = connection->describe("select 1 as only_column", false);
  EXPECT_NE(std::string(description.fetchRet_->rowDesc()).find("only_column"), std::string::npos);
}

TEST_F(SovanTest, CatalogCallsReturnTheCatalogsRows) {
  Ptr<TovoInterface> connection = authenticated();
  // The database may still hold the table from an earlier run, and a plain create would then fail.
  // The function below is covered by "create or replace" for the same reason.
  query(*connection, "drop table if exists core_catalog_t");
  query(*connection, "create table core_catalog_t (id int primary key, name text)");
  query(*connection, "create or replace function core_catalog_f(a int) returns int language sql as 'select a'");

  struct Case {
    char const* name;
    // Held as a function so that the catalog call is made inside the loop, right before its rows
    // are fetched. The calls share one connection, so starting them all while the table is built
    // would leave nothing to tell the results apart.
    std::function<Ptr<ClientsErrorInfo const>()> call;
    std::string expected;  // a text that some row must hold; empty: at least one row
  };
  Case const cases[] = {
      {"catalogs", [&] { return connection->catalogs(""); }, pgCluster().database},
      {"schemas", [&] { return connection->schemas("", "public"); }, "public"},
      {"relations", [&] { return connection->relations("", "public", "core_catalog_t", nullptr); }, "core_catalog_t"},
      {"columns", [&] { return connection->columns("", "public", "core_catalog_t", "%"); }, "name"},
      {"primaryKeys", [&] { return connection->primaryKeys("", "public", "core_catalog_t", ""); }, "id"},
      {"indexes", [&] { return connection->indexes("", "public", "core_catalog_t"); }, ""},
      {"procedures", [&] { return connection->procedures("", "public", "core_catalog_f"); }, "core_catalog_f"},
      {"procedureColumns", [&] { return connection->procedureColumns("", "public", "core_catalog_f", "%"); }, ""},
      {"relationPrivileges", [&] { return connection->relationPrivileges("", "public", "core_catalog_t"); }, ""},
      {"columnPrivileges", [&] { return connection->columnPrivileges("", "public", "core_catalog_t", "%"); }, ""},
      {"tableTypes", [&] { return connection->tableTypes(); }, ""},
      {"dataTypes", [&] { return connection->dataTypes(); }, ""},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Ptr<ClientsErrorInfo const> result = c.call();
    ASSERT_FALSE(TovoInterface::isError(result)) << errorText(result);
    std::vector<Row> rows;
    // A catalog call returns only its status; the rows are fetched afterwards like those of a
    // statement. The fatal assertions also end the loop on an error, which might otherwise never
    // reach the end flag.
    for (;;) {
      TovoInterface::FetchReturn batch = connection->fetch(500);
      ASSERT_TRUE(batch.fetchRet_);
      ASSERT_FALSE(TovoInterface::isError(batch.fetchRet_->errInfo())) << errorText(batch.fetchRet_->errInfo());
      for (Row& row : rowsOf(batch)) rows.push_back(row);
      if (batch.fetchRet_->endOfData()) break;
    }
    EXPECT_FALSE(rows.empty());
    if (!c.expected.empty()) {
      bool found = false;
      for (Row const& row : rows) {
        // Compares whole values in any column, so the test does not depend on the column order of
        // the catalog answers. "id" has to be a value of its own; a longer name that contains it
        // does not count.
        for (std::string const& value : row) found = found || value == c.expected;
      }
      EXPECT_TRUE(found) << "no row holds " << c.expected;
    }
  }
  // Unlike the calls above, this one returns its data in the answer itself, so there is nothing to
  // fetch.
  Ptr<ClientsSystemInfo const> system = connection->systemInfo();
  EXPECT_FALSE(TovoInterface::isError(system->errInfo()));
  EXPECT_FALSE(system->databaseVersion().empty());
}

TEST_F(SovanTest, DroppedAndMalformedAnswersAreErrorsNotCrashes) {
  struct Case {
    std::vector<std::string> args;
    char const* state;
  };
  Case const cases[] = {
      {{"--drop=fetch:20"}, "08006"},
      // Answers that cannot be decoded are broken connections too.
      {{"--malformed=fetch:message"}, "08006"},
      {{"--malformed=fetch:header-length"}, "08006"},
      {{"--malformed=fetch:header"}, "08006"},
      {{"--malformed=fetch:response-size"}, "08006"},
      {{"--malformed=fetch:empty-message"}, "08006"},
      {{"--malformed=fetch:http"}, "08006"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.args[0]);
    SovanProcess sovan(c.args);
    ASSERT_TRUE(sovan.started());
    // Covers both paths: fetch(10) reads the answer in the call itself, threadedFetch(5000) goes
    // through the prefetcher, whose error must still reach the caller. Each round opens a new
    // connection because the previous one is broken by then.
    for (bool prefetch : {false, true}) {
      Ptr<TovoInterface> connection = connectTo(sovan);
      ASSERT_FALSE(TovoInterface::isError(
          connection->authenticate(pgCluster().database, pgCluster().user, pgCluster().password)));
      ASSERT_FALSE(TovoInterface::isError(connection->execute("select 1", nullptr)));
      TovoInterface::FetchReturn result = prefetch ? connection->threadedFetch(5000) : connection->fetch(10);
      // Even a broken answer must give a fetch return, since the error is carried inside it. A
      // null here would leave the caller without any reason.
      ASSERT_TRUE(result.fetchRet_);
      EXPECT_EQ(errorState(result.fetchRet_->errInfo()), c.state) << errorText(result.fetchRet_->errInfo());
    }
  }
}

// The loopback sovan cutting an answer part-way (inside the HTTP head, inside the RPC body) for
// every kind of call, plain and under TLS: each is a broken connection ("08006"), never a crash
// or a success.
TEST_F(SovanTest, AnswersCutPartWayAreBrokenConnectionsPlainAndUnderTls) {
  TempDir dir;
  std::string const certificate = dir.file("server.pem");
  std::string const key = dir.file("server.key");
  ASSERT_TRUE(testing::makeSelfSignedCertificate(certificate, key));
  using Run = std::function<Ptr<ClientsErrorInfo const>(TovoInterface&)>;
  // Used in two ways: as the call under test for "authenticate", and as the first step of every
  // other case.
  auto login = [](TovoInterface& c) {
    return c.authenticate(pgCluster().database, pgCluster().user, pgCluster().password);
  };
  // Puts a login in front of a call. A failed login is turned into a "TEST0" error, because its
  // own state could be the very "08006" the case expects, and the case would then pass without its
  // call ever being made.
  auto afterLogin = [login](Run run) -> Run {
    return [login, run](TovoInterface& c) {
      Ptr<ClientsErrorInfo const> loggedIn = login(c);
      if (TovoInterface::isError(loggedIn)) return serverErrorFor("login failed: " + errorText(loggedIn));
      return run(c);
    };
  };
  // A missing answer also becomes a "TEST0" error, so it fails the comparison below instead of
  // being read through a null pointer.
  auto fetchError = [](TovoInterface::FetchReturn const& r) {
    return r.fetchRet_ ? r.fetchRet_->errInfo() : serverErrorFor("no answer");
  };
  struct Case {
    // Serves as the label in the trace and as the method name in the --drop switch, so it has to
    // be the name the sovan knows the call by.
    char const* method;
    Run run;
  };
  Case const cases[] = {
      {"authenticate", login},
      {"execute", afterLogin([](TovoInterface& c) { return c.execute("select 1", nullptr); })},
      {"prepare", afterLogin([](TovoInterface& c) { return c.prepare("p1", "select $1::int"); })},
      {"fetch", afterLogin([fetchError](TovoInterface& c) {
         c.execute("select g from generate_series(1, 3000) g", nullptr);
         return fetchError(c.threadedFetch(2000));
       })},
      {"catalogs", afterLogin([](TovoInterface& c) { return c.catalogs(""); })},
      {"systemInfo", afterLogin([](TovoInterface& c) { return c.systemInfo()->errInfo(); })},
  };
  for (bool tls : {false, true}) {
    // Cutting after 0 bytes means that no part of the answer arrives, and 10 bytes end inside the
    // status line, as "HTTP/1.1 200 OK" alone has 15 characters. With two transports and six calls
    // this makes 36 runs, each with its own sovan.
    for (size_t bytes : {size_t{0}, size_t{10}, size_t{60}}) {
      for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.method) + (tls ? " under TLS" : "") + ", cut after " + std::to_string(bytes));
        std::vector<std::string> args = {"--drop=" + std::string(c.method) + ":" + std::to_string(bytes) + ":1"};
        if (tls) {
          args.push_back("--tls-cert=" + certificate);
          args.push_back("--tls-key=" + key);
        }
        SovanProcess sovan(args);
        ASSERT_TRUE(sovan.started());
        // Stays null for the plain runs, which is how connectTo is told not to use TLS.
        Ptr<SslClientContext> ssl;
        if (tls) ssl = SslClientContext::newInstance(true, false, "", "", "", certificate, SslClientContext::kFileTypePem);
        Ptr<TovoInterface> connection = connectTo(sovan, ssl);
        Ptr<ClientsErrorInfo const> result = c.run(*connection);
        EXPECT_EQ(errorState(result), "08006") << errorText(result) << "\n" << sovan.logText();
        // The text is the same for every call, cut and transport, so a caller sees one kind of
        // broken connection wherever the answer stopped.
        EXPECT_EQ(errorText(result), "Database connection broken");
      }
    }
  }
}

// The client needs protocol 1.1 or later with both numbers present: an older server, or one
// that reports no minor number, is refused after the first leg with the mismatch text and
// "08006", before any credential goes out; the connection stays open.
TEST_F(SovanTest, ProtocolVersionBelowOneOneIsRefused) {
  struct Case {
    char const* version;
    bool accepted;
  };
  // The major number decides first: "2.0" is accepted although its minor number is below 1. "1"
  // has no minor number and is refused, although its major number would do.
  Case const cases[] = {
      {"1.0", false}, {"0.9", false}, {"1", false}, {"1.1", true}, {"1.2", true}, {"2.0", true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.version);
    SovanProcess sovan({std::string("--protocol-version=") + c.version});
    ASSERT_TRUE(sovan.started());
    Ptr<TovoInterface> connection = connectTo(sovan);
    Ptr<ClientsErrorInfo const> result =
        connection->authenticate(pgCluster().database, pgCluster().user, pgCluster().password);
    std::string const log = sovan.logText();
    if (c.accepted) {
      EXPECT_FALSE(TovoInterface::isError(result)) << errorText(result) << "\n" << log;
      EXPECT_EQ(query(*connection, "select 'version " + std::string(c.version) + "'"),
                (std::vector<Row>{{"version " + std::string(c.version)}}));
      continue;
    }
    EXPECT_TRUE(TovoInterface::isError(result));
    EXPECT_EQ(errorText(result), kVersionMismatchText);
    EXPECT_EQ(errorState(result), "08006");
    EXPECT_TRUE(connection->isConnected());
    // The three log checks belong together. The first proves that the opening leg reached the
    // sovan; the other two, that neither outcome of a credential check was logged, so the exchange
    // ended before the second leg.
    EXPECT_NE(log.find("authenticate leg 1"), std::string::npos) << log;
    EXPECT_EQ(log.find("authenticated as"), std::string::npos) << "the credential went out\n" << log;
    EXPECT_EQ(log.find("authenticate refused"), std::string::npos) << "the credential went out\n" << log;
  }
}

// Row data whose records break their layout reaches the caller as an error answer where the row
// data is first read (the row buffer): "XX000" and a text that says what is wrong and where. The
// fetch answer itself is well-formed, nothing crashes, and the connection goes on.
TEST_F(SovanTest, BadRowDataIsAnErrorAnswerAndTheConnectionGoesOn) {
  struct Case {
    char const* kind;
    // The offsets follow from the 33 bytes. A length of 30 at offset 0 is one too many, as 33 - 4
    // = 29 bytes remain after the length field. In the last case three sound records fill bytes 0
    // to 32, and two stray bytes at offset 33 cannot hold a 4-byte length.
    std::string text;
  };
  // Three rows of one column: records of 4 + 2 + 4 + 1 bytes (11 bytes each, 33 in all).
  Case const cases[] = {
      {"length-past-end", "Invalid row data: row length past the end of the data at offset 0 (30 bytes, 29 left)"},
      {"negative-length", "Invalid row data: negative row length at offset 0 (-1)"},
      {"cut-short", "Invalid row data: row length cut short at offset 33 (2 of 4 bytes)"},
  };
  for (Case const& c : cases) {
    for (bool prefetch : {false, true}) {
      SCOPED_TRACE(std::string(c.kind) + (prefetch ? " through the fetcher" : " synchronous"));
      // Only the first answer with rows is spoilt: the answers after it are sound.
      SovanProcess sovan({std::string("--bad-rows=") + c.kind + ":1"});
      ASSERT_TRUE(sovan.started());
      Ptr<TovoInterface> connection = connectTo(sovan);
      ASSERT_FALSE(TovoInterface::isError(
          connection->authenticate(pgCluster().database, pgCluster().user, pgCluster().password)));
      ASSERT_FALSE(TovoInterface::isError(connection->execute("select g from generate_series(1, 3) g", nullptr)));
      TovoInterface::FetchReturn result = prefetch ? connection->threadedFetch(5000) : connection->fetch(10);
      ASSERT_TRUE(result.fetchRet_);
      // The fetch must report success: the sovan's answer is valid as a message, and the damage
      // lies in the bytes of its row data, which are first interpreted by readRows below.
      EXPECT_FALSE(TovoInterface::isError(result.fetchRet_->errInfo())) << errorText(result.fetchRet_->errInfo());
      ASSERT_TRUE(result.rowData_);
      ReadRows const read = readRows(result);
      EXPECT_FALSE(read.buffer);
      EXPECT_EQ(read.state, "XX000");
      EXPECT_EQ(read.text, c.text);

      EXPECT_TRUE(connection->isConnected());
      EXPECT_EQ(query(*connection, "select 'after'"), (std::vector<Row>{{"after"}}));
      // Confirms that the fault switch really acted in this run, so that the refusal above is
      // known to come from the spoilt answer.
      EXPECT_NE(sovan.logText().find("row data spoilt"), std::string::npos) << sovan.logText();
    }
  }
}

}  // namespace
}  // namespace vorel::tovo
