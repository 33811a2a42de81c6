// Password references end to end: the stand-in wallet library, loaded for real, resolves the
// password of a log-in and the references inside the password clauses of statements, which the
// connection object then sends to the loopback sovan over the run's PostgreSQL.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/row_backing_buffer.h"
#include "core/sovan_process.h"
#include "core/tovo_interface.h"
#include "protocol/clients.h"
#include "wallet/stand_in_wallet.h"

namespace vorel::tovo {
namespace {

using namespace sovan;
using testing::pgCluster;
using testing::SovanProcess;
using wallet_test::StandInWallet;

// A secret with every character the substitution must keep: quotes (doubled in the SQL text),
// runs of blanks, backslashes (kept: the server reads standard-conforming strings) and a ")".
const std::string kOddSecret = "it's  a \\ back\\\\slash ''quoted'' ) end ";

std::string errorText(Ptr<ClientsErrorInfo const> const& info) {
  return info && info->errState() ? std::string(info->errState()->errorMsg()) : std::string();
}

std::string errorState(Ptr<ClientsErrorInfo const> const& info) {
  return info && info->errState() ? std::string(info->errState()->sqlStateCode()) : std::string();
}

std::string errorSeverity(Ptr<ClientsErrorInfo const> const& info) {
  return info && info->errState() ? std::string(info->errState()->severity()) : std::string();
}

int32_t bigEndian32(char const* bytes) {
  auto const* b = reinterpret_cast<unsigned char const*>(bytes);
  return static_cast<int32_t>((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3]);
}

// The first column of every row of a fetch answer (a DataRow body per row).
std::vector<std::string> firstColumns(TovoInterface::FetchReturn const& result) {
  std::vector<std::string> values;
  if (!result.rowData_) return values;
  Ptr<RowBackingBuffer> buffer = RowBackingBuffer::newInstance(result.rowData_);
  for (RowBackingBuffer::RowData const& record : buffer->rowOffsets()) {
    char const* p = record.rowWithHeader_ + 4 + 2;
    int32_t const length = bigEndian32(p);
    values.push_back(length < 0 ? std::string("<null>") : std::string(p + 4, static_cast<size_t>(length)));
  }
  return values;
}

class WalletSovanTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The stand-in's install must be named before the first look-up of this process.
    StandInWallet::instance();
    sovan_ = new SovanProcess();
  }
  static void TearDownTestSuite() {
    delete sovan_;
    sovan_ = nullptr;
  }

  void SetUp() override {
    if (!pgCluster().ok) GTEST_SKIP() << "no PostgreSQL cluster (TOVO_PG_ENV)";
    ASSERT_TRUE(sovan_->started()) << "the loopback sovan did not start";
    StandInWallet& wallet = StandInWallet::instance();
    wallet.installComplete();
    wallet.failWith("");
    wallet.clearTrace();
    wallet.writeStrings({
        {"pg", pgCluster().password},
        {"to-pg", "$cvwallet(pg)"},
        {"k", kOddSecret},
        {"plain", "s3cret"},
    });
  }

  void TearDown() override {
    // Every look-up loaded the library and unloaded it again.
    StandInWallet& wallet = StandInWallet::instance();
    wallet.failWith("");
    EXPECT_FALSE(wallet.isLoaded());
    std::vector<std::string> trace = wallet.trace();
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "load"),
              std::count_if(trace.begin(), trace.end(),
                            [](std::string const& line) { return line.rfind("unload", 0) == 0; }));
  }

  static Ptr<TovoInterface> connect() {
    return TovoInterface::newInstance("127.0.0.1", sovan_->port(), nullptr, nullptr, false, nullptr);
  }

  static Ptr<TovoInterface> authenticated() {
    Ptr<TovoInterface> connection = connect();
    Ptr<ClientsErrorInfo const> result =
        connection->authenticate(pgCluster().database, pgCluster().user, pgCluster().password);
    EXPECT_FALSE(TovoInterface::isError(result)) << errorText(result) << "\n" << sovan_->logText();
    return connection;
  }

  // The first column of the first row of a statement's result.
  static std::string scalar(TovoInterface& connection, std::string const& sql) {
    Ptr<ClientsErrorInfo const> executed = connection.execute(sql, nullptr);
    EXPECT_FALSE(TovoInterface::isError(executed)) << sql << ": " << errorText(executed);
    if (TovoInterface::isError(executed)) return std::string();
    TovoInterface::FetchReturn result = connection.fetch(10);
    EXPECT_TRUE(result.fetchRet_ != nullptr);
    if (!result.fetchRet_) return std::string();
    EXPECT_FALSE(TovoInterface::isError(result.fetchRet_->errInfo())) << errorText(result.fetchRet_->errInfo());
    std::vector<std::string> values = firstColumns(result);
    EXPECT_EQ(values.size(), 1u) << sql;
    return values.empty() ? std::string() : values.front();
  }

  static void run(TovoInterface& connection, std::string const& sql) {
    Ptr<ClientsErrorInfo const> executed = connection.execute(sql, nullptr);
    ASSERT_FALSE(TovoInterface::isError(executed)) << sql << ": " << errorText(executed);
    connection.discardFetchResults();
  }

  // The requests the sovan has served so far (one log line each).
  static size_t requestsServed() {
    std::string const log = sovan_->logText();
    size_t count = 0;
    for (size_t at = log.find("rpc "); at != std::string::npos; at = log.find("rpc ", at + 1)) ++count;
    return count;
  }

  // A connection whose search path starts with a schema of its own holding password(text), a SQL
  // function that returns its argument.
  Ptr<TovoInterface> withPasswordFunction() {
    Ptr<TovoInterface> connection = authenticated();
    schema_ = "wallet_e2e_" + std::to_string(::getpid());
    run(*connection, "DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    run(*connection, "CREATE SCHEMA " + schema_);
    run(*connection, "CREATE FUNCTION " + schema_ + ".password(text) RETURNS text LANGUAGE sql AS 'SELECT $1'");
    run(*connection, "SET search_path TO " + schema_ + ", public");
    return connection;
  }

  void dropPasswordFunction(TovoInterface& connection) {
    run(connection, "DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
  }

  static SovanProcess* sovan_;
  std::string schema_;
};

SovanProcess* WalletSovanTest::sovan_ = nullptr;

TEST_F(WalletSovanTest, ALogInWithAReferenceUsesTheRolesRealPassword) {
  for (std::string const reference : {"$cvwallet(pg)", "$cvwallet(to-pg)"}) {
    Ptr<TovoInterface> connection = connect();
    Ptr<ClientsErrorInfo const> result =
        connection->authenticate(pgCluster().database, pgCluster().user, reference);
    ASSERT_FALSE(TovoInterface::isError(result)) << reference << ": " << errorText(result) << "\n"
                                                 << sovan_->logText();
    EXPECT_EQ(scalar(*connection, "SELECT current_user"), pgCluster().user);
  }
  // One look-up for the direct reference, two for the chain, each between a load and an unload.
  std::vector<std::string> trace = StandInWallet::instance().trace();
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "CvWallet_getStringValue"), 3);
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "load"), 3);
}

TEST_F(WalletSovanTest, ALogInWithAFailedReferenceIsAConnectionError) {
  struct Case {
    std::string reference;
    std::string failure;
    std::string message;
  };
  std::vector<Case> const cases = {
      {"$cvwallet(nope)", "", "The string \"nope\" was not found in the wallet."},
      // A wallet string that names a wrong password reaches the server and is refused there.
      {"$cvwallet(plain)", "", ""},
      {"$cvwallet(pg)", "CvWallet_getStringValue=11", ""},
  };
  for (Case const& c : cases) {
    StandInWallet::instance().failWith(c.failure);
    Ptr<TovoInterface> connection = connect();
    Ptr<ClientsErrorInfo const> result = connection->authenticate(pgCluster().database, pgCluster().user, c.reference);
    EXPECT_TRUE(TovoInterface::isError(result)) << c.reference;
    if (c.reference == "$cvwallet(plain)") {
      EXPECT_EQ(errorState(result), "28P01") << errorText(result);
    } else {
      EXPECT_EQ(errorState(result), "08006") << errorText(result);
      EXPECT_FALSE(errorText(result).empty());
      if (!c.message.empty()) {
        EXPECT_EQ(errorText(result), c.message);
      }
      // The message is the wallet's, never the secret.
      EXPECT_EQ(errorText(result).find(pgCluster().password), std::string::npos);
    }
  }
}

TEST_F(WalletSovanTest, AReferenceInAPasswordClauseIsReplacedByTheSecret) {
  Ptr<TovoInterface> connection = withPasswordFunction();
  struct Case {
    std::string sql;
    std::string value;
  };
  std::vector<Case> const cases = {
      {"SELECT password('$cvwallet(k)')", kOddSecret},
      {"SELECT password ( '$cvwallet(plain)' )", "s3cret"},
      {"SELECT PassWord('$cvwallet(to-pg)')", pgCluster().password},
      // Two clauses, both replaced.
      {"SELECT password('$cvwallet(plain)') || password('$cvwallet(k)')", "s3cret" + kOddSecret},
      // A reference outside a password clause is sent as it is.
      {"SELECT '$cvwallet(k)'", "$cvwallet(k)"},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(scalar(*connection, c.sql), c.value) << c.sql;
  }
  dropPasswordFunction(*connection);
}

TEST_F(WalletSovanTest, AFailedReferenceInAStatementIsAWalletErrorAndNothingIsSent) {
  Ptr<TovoInterface> connection = withPasswordFunction();
  struct Case {
    std::string sql;
    std::string failure;
    std::string message;
  };
  std::vector<Case> const cases = {
      {"SELECT password('$cvwallet(nope)')", "", "The string \"nope\" was not found in the wallet."},
      // The first clause resolves, the second does not: no partial text goes out either.
      {"SELECT password('$cvwallet(k)') || password('$cvwallet(nope)')", "",
       "The string \"nope\" was not found in the wallet."},
      {"SELECT password('$cvwallet(k)')", "CvWalletFactory_generateCvWalletV1=12", ""},
  };
  for (Case const& c : cases) {
    StandInWallet::instance().failWith(c.failure);
    size_t const before = requestsServed();
    ASSERT_GT(before, 0u) << "the sovan's log shows no request";
    Ptr<ClientsErrorInfo const> result = connection->execute(c.sql, nullptr);
    ASSERT_TRUE(TovoInterface::isError(result)) << c.sql;
    EXPECT_EQ(errorState(result), "CWERR") << errorText(result);
    EXPECT_EQ(errorSeverity(result), "ERROR");
    if (!c.message.empty()) {
      EXPECT_EQ(errorText(result), c.message);
    }
    EXPECT_FALSE(errorText(result).empty());
    EXPECT_EQ(errorText(result).find(kOddSecret), std::string::npos);

    Ptr<ClientsErrorInfo const> prepared = connection->prepare("wallet_plan", c.sql);
    ASSERT_TRUE(TovoInterface::isError(prepared)) << c.sql;
    EXPECT_EQ(errorState(prepared), "CWERR") << errorText(prepared);
    EXPECT_EQ(errorSeverity(prepared), "ERROR");
    EXPECT_EQ(requestsServed(), before) << c.sql << "\n" << sovan_->logText();
  }
  StandInWallet::instance().failWith("");
  // The connection is still usable.
  EXPECT_EQ(scalar(*connection, "SELECT password('$cvwallet(plain)')"), "s3cret");
  dropPasswordFunction(*connection);
}

}  // namespace
}  // namespace vorel::tovo
