// The remote cancel of the connection object. Against a scripted peer: the second connection
// made with the first one's settings and stored credentials, the exact cancel request on the
// wire, every kind of answer with its log lines, a second connection that cannot log in, and
// nothing written to standard output. Against the loopback sovan over PostgreSQL: a running
// statement stopped from another thread, and a cancel that finds nothing to cancel leaving the
// first connection's transaction and prefetch as they were.
#include "core/tovo_interface.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/log_collector.h"
#include "core/row_backing_buffer.h"
#include "core/scripted_sovan.h"
#include "core/sovan_process.h"
#include "protocol/clients.h"

namespace vorel::tovo {
namespace {

using namespace sovan;
using testing::LogCollector;
using testing::LogLine;
using testing::ScriptedAnswer;
using testing::ScriptedCall;
using testing::ScriptedSovan;
using testing::SovanProcess;
using testing::TempDir;
using testing::answerWith;
using testing::serverError;
using testing::pgCluster;
using RpcStatus = net::RpcResponseHeader::RpcStatus;
using Clock = std::chrono::steady_clock;

constexpr int32_t kAuthenticate = 2;
constexpr int32_t kCancelQuery = 23;
constexpr char kPassword[] = "pw-Secret'42";

std::string errorText(Ptr<ClientsErrorInfo const> const& info) {
  return info && info->errState() ? std::string(info->errState()->errorMsg()) : std::string();
}

std::string errorState(Ptr<ClientsErrorInfo const> const& info) {
  return info && info->errState() ? std::string(info->errState()->sqlStateCode()) : std::string();
}

std::string hex(std::string const& bytes) {
  static char const kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
  return text;
}

// Everything written to the process's standard output (descriptor 1) from construction to
// finish().
class StdoutCapture {
 public:
  StdoutCapture() {
    std::fflush(stdout);
    std::string path = (std::filesystem::temp_directory_path() / "tovo-stdout-XXXXXX").string();
    file_ = ::mkstemp(path.data());
    if (file_ >= 0) ::unlink(path.c_str());
    saved_ = ::dup(STDOUT_FILENO);
    if (file_ >= 0 && saved_ >= 0) ::dup2(file_, STDOUT_FILENO);
  }
  ~StdoutCapture() { finish(); }
  StdoutCapture(StdoutCapture const&) = delete;
  StdoutCapture& operator=(StdoutCapture const&) = delete;

  // Puts the standard output back and returns what was written meanwhile.
  std::string finish() {
    if (saved_ < 0) return text_;
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
    if (file_ >= 0) {
      ::lseek(file_, 0, SEEK_SET);
      char buffer[4096];
      ssize_t got = 0;
      while ((got = ::read(file_, buffer, sizeof buffer)) > 0) text_.append(buffer, static_cast<size_t>(got));
      ::close(file_);
      file_ = -1;
    }
    return text_;
  }

 private:
  int file_ = -1;
  int saved_ = -1;
  std::string text_;
};

// The lines of a cancel that its own code logs, with their levels and functions, in order.
struct CancelLine {
  std::string text;
  TovoLogLevel level;
  std::string function;
  bool operator==(CancelLine const& other) const {
    return text == other.text && level == other.level && function == other.function;
  }
};

std::ostream& operator<<(std::ostream& out, CancelLine const& line) {
  return out << "{" << line.text << ", level " << line.level << ", " << line.function << "}";
}

std::vector<CancelLine> cancelLines(LogCollector const& log) {
  std::vector<CancelLine> lines;
  for (LogLine const& line : log.lines()) {
    if (line.function == "cancelQuery" || line.function == "cancelQueryInternal") {
      lines.push_back({line.text, line.level, line.function});
    }
  }
  return lines;
}

// The lines of a cancel up to its request, for statement and process ids as given.
std::vector<CancelLine> linesUpToTheRequest(std::string const& statement, std::string const& process) {
  return {
      {"TovoInterface cancelQuery - begin", TOVOLOG_INFO, "cancelQuery"},
      {"Creating a new special client interface just for cancellation", TOVOLOG_INFO, "cancelQuery"},
      {"Cancelling query", TOVOLOG_INFO, "cancelQuery"},
      {"TovoInterface cancelQueryInternal - begin", TOVOLOG_INFO, "cancelQueryInternal"},
      {"Canceling statement " + statement + " run by sovan process " + process + " from cancelClient", TOVOLOG_INFO,
       "cancelQueryInternal"},
      {"Request is for cancelling statement " + statement + ", on sovanId " + process, TOVOLOG_INFO,
       "cancelQueryInternal"},
      {"Calling cancelQuery RPC", TOVOLOG_INFO, "cancelQueryInternal"},
  };
}

CancelLine const kReplyLine{"cancelQuery RPC returned OK/App Error", TOVOLOG_ERROR, "cancelQueryInternal"};
CancelLine const kDisconnectingLine{"Disconnecting the special client for cancellation", TOVOLOG_INFO, "cancelQuery"};

// The index of the first line with this text, or -1.
int indexOf(std::vector<std::string> const& texts, std::string const& text) {
  for (size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text) return static_cast<int>(i);
  }
  return -1;
}

// Waits (up to a few seconds) until the peer has seen `count` connections end.
bool waitForEndedConnections(ScriptedSovan const& sovan, size_t count) {
  for (int i = 0; i < 500 && sovan.endedConnections() < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return sovan.endedConnections() >= count;
}

// ---- Against a scripted peer --------------------------------------------------------------------

class CancelTest : public ::testing::Test {
 protected:
  CancelTest() : sovan_([this](ScriptedCall const& call) { return answer(call); }) {}

  Ptr<TovoInterface> newConnection(bool token = false) {
    return TovoInterface::newInstance("127.0.0.1", sovan_.port(), nullptr, nullptr, token, log_.logger());
  }

  Ptr<TovoInterface> authenticated(bool token = false) {
    Ptr<TovoInterface> connection = newConnection(token);
    Ptr<ClientsErrorInfo const> result = connection->authenticate("db", "alice", kPassword);
    EXPECT_FALSE(TovoInterface::isError(result)) << errorText(result);
    return connection;
  }

  void secondLegAnswerIs(ScriptedAnswer answer) {
    std::lock_guard<std::mutex> guard(mutex_);
    secondLeg_ = std::move(answer);
  }
  void cancelAnswerIs(ScriptedAnswer answer) {
    std::lock_guard<std::mutex> guard(mutex_);
    cancel_ = std::move(answer);
  }
  void protocolMinorIs(uint64 minor) {
    std::lock_guard<std::mutex> guard(mutex_);
    protocolMinor_ = minor;
  }

  ScriptedAnswer answer(ScriptedCall const& call) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (call.methodTag == kAuthenticate) {
      Ptr<ClientsAuthMsg> request = ScriptedSovan::decodeAs<ClientsAuthMsg>(call);
      if (!request->authData()->userInfoExists()) return secondLeg_;
      Ptr<ClientsAuthRet> first = ClientsAuthRet::newInstance();
      first->tovoProtocolVersionMajorIs(1);
      first->tovoProtocolVersionMinorIs(protocolMinor_);
      first->expectedAuthTypeIs(request->authMsgTypeExists() ? request->authMsgType() : CRED_PASSWD);
      first->tovoFeatureVectorMutable()->push_back(0x7F);
      return answerWith(first);
    }
    if (call.methodTag == kCancelQuery) return cancel_;
    return answerWith(ClientsErrorInfo::newInstance());
  }

  static ScriptedAnswer appError(Ptr<ClientsErrorInfo> info) {
    ScriptedAnswer answer = answerWith(info);
    answer.status = RpcStatus::AppError;
    return answer;
  }

  static ScriptedAnswer refusedLogin(std::string const& message, std::string const& sqlState) {
    Ptr<ClientsAuthRet> ret = ClientsAuthRet::newInstance();
    ret->errInfoMutable()->cloneFrom(serverError(message, sqlState));
    ScriptedAnswer answer = answerWith(ret);
    answer.status = RpcStatus::AppError;
    return answer;
  }

  LogCollector log_;
  std::mutex mutex_;
  ScriptedAnswer secondLeg_ = answerWith(ClientsAuthRet::newInstance());
  ScriptedAnswer cancel_ = answerWith(ClientsErrorInfo::newInstance());
  uint64 protocolMinor_ = 1;
  ScriptedSovan sovan_;
};

// Both ids travel present, zeros included, each as its 64-bit pattern (the process id as the
// unsigned value of the same bits), behind the message's format byte.
TEST_F(CancelTest, TheRequestCarriesBothIdsPresentWithTheirBitPatterns) {
  struct Case {
    int64 statementId;
    int64 processId;
    std::string bytes;  // hex
  };
  Case const cases[] = {
      {0, 0, "01" "1c000000" "0100" "08000000" "0000000000000000" "0200" "08000000" "0000000000000000"},
      {5, 9, "01" "1c000000" "0100" "08000000" "0500000000000000" "0200" "08000000" "0900000000000000"},
      {-1, -1, "01" "1c000000" "0100" "08000000" "ffffffffffffffff" "0200" "08000000" "ffffffffffffffff"},
      {std::numeric_limits<int64>::min(), std::numeric_limits<int64>::max(),
       "01" "1c000000" "0100" "08000000" "0000000000000080" "0200" "08000000" "ffffffffffffff7f"},
  };
  Ptr<TovoInterface> connection = authenticated();
  size_t ended = sovan_.endedConnections();
  for (Case const& c : cases) {
    SCOPED_TRACE(std::to_string(c.statementId) + " / " + std::to_string(c.processId));
    Ptr<ClientsErrorInfo const> result = connection->cancelQuery(c.statementId, c.processId);
    EXPECT_FALSE(TovoInterface::isError(result)) << errorText(result);
    std::vector<ScriptedCall> const cancels = sovan_.calls(kCancelQuery);
    ASSERT_FALSE(cancels.empty());
    EXPECT_EQ(hex(cancels.back().message), c.bytes);
    // Both fields are required: the peer's decoding refuses a request without either.
    Ptr<CancelQueryMsg> decoded = ScriptedSovan::decodeAs<CancelQueryMsg>(cancels.back());
    EXPECT_EQ(decoded->curStatementId(), c.statementId);
    EXPECT_EQ(decoded->sovanProcessId(), static_cast<uint64>(c.processId));
    // Each cancel has a connection of its own, closed when it is done.
    EXPECT_NE(cancels.back().connection, 0u);
    EXPECT_TRUE(waitForEndedConnections(sovan_, ++ended));
  }
  // Nothing went on the first connection but its own authentication.
  for (ScriptedCall const& call : sovan_.calls()) {
    if (call.connection == 0) {
      EXPECT_EQ(call.methodTag, kAuthenticate);
    }
  }
  EXPECT_TRUE(connection->isConnected());
  EXPECT_EQ(connection->transactionState(), TovoInterface::XACT_STATE_IDLE);
}

// The second connection logs in as the first one's last authenticate call was given: user,
// database and password (or token) as they were, by the same method; a password that disconnect
// has wiped is gone for the cancel too, and a connection never authenticated cancels with empty
// texts. The stored values are not used up by a cancel: a second one carries them again.
TEST_F(CancelTest, TheSecondConnectionLogsInWithTheStoredCredentials) {
  struct Case {
    char const* what;
    bool token;
    bool authenticate;
    bool disconnect;
    std::string user;
    std::string database;
    std::string credential;
  };
  Case const cases[] = {
      {"password", false, true, false, "alice", "db", kPassword},
      {"token", true, true, false, "alice", "db", kPassword},
      {"after disconnect", false, true, true, "alice", "db", ""},
      {"never authenticated", false, false, false, "", "", ""},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Ptr<TovoInterface> connection = c.authenticate ? authenticated(c.token) : newConnection(c.token);
    if (c.disconnect) connection->disconnect();
    for (int round = 0; round < 2; ++round) {
      size_t const before = sovan_.calls().size();
      Ptr<ClientsErrorInfo const> result = connection->cancelQuery(11, 22);
      EXPECT_FALSE(TovoInterface::isError(result)) << errorText(result);
      std::vector<ScriptedCall> const calls = sovan_.calls();
      ASSERT_EQ(calls.size(), before + 3);
      ASSERT_EQ(calls[before].methodTag, kAuthenticate);
      ASSERT_EQ(calls[before + 1].methodTag, kAuthenticate);
      EXPECT_EQ(calls[before + 2].methodTag, kCancelQuery);
      Ptr<ClientsAuthMsg> first = ScriptedSovan::decodeAs<ClientsAuthMsg>(calls[before]);
      EXPECT_EQ(first->authData()->userInfo()->userName(), c.user);
      EXPECT_EQ(first->authData()->userInfo()->dbName(), c.database);
      Ptr<ClientsAuthMsg> second = ScriptedSovan::decodeAs<ClientsAuthMsg>(calls[before + 1]);
      EXPECT_EQ(second->authMsgType(), c.token ? CRED_TOKEN : CRED_PASSWD);
      EXPECT_EQ(second->authData()->auxAuthInfo(), c.credential);
    }
  }
}

// Every kind of answer to the cancel request, with the lines it logs: the server's reply comes
// back unchanged (its refusal logged after "Server response: "), a broken connection or a
// time-out is "Database connection broken" (the RPC client's reason logged after it), any other
// failure its reason with "XX000". Nothing
// reaches standard output, and the second connection is closed each time.
TEST_F(CancelTest, EveryAnswerIsMappedAndLoggedInOrderWithNothingOnStandardOutput) {
  auto withStatus = [](RpcStatus status, std::string reason) {
    ScriptedAnswer answer;
    answer.status = status;
    answer.errorReason = std::move(reason);
    return answer;
  };
  ScriptedAnswer dropped;
  dropped.dropConnection = true;
  struct Case {
    char const* what;
    ScriptedAnswer answer;
    std::string message;
    std::string state;
    std::vector<CancelLine> replyLines;
  };
  Case const cases[] = {
      {"accepted", answerWith(ClientsErrorInfo::newInstance()), "", "", {kReplyLine}},
      {"refused", appError(serverError("statement 7 is not running", "55000")), "statement 7 is not running", "55000",
       {kReplyLine, {"Server response: statement 7 is not running", TOVOLOG_ERROR, "cancelQueryInternal"}}},
      {"time-out", withStatus(RpcStatus::Timeout, "timed out"), "Database connection broken", "08006",
       {{"cancelQuery RPC returned Transport/Timeout error", TOVOLOG_ERROR, "cancelQueryInternal"},
        {"cancelQuery RPC failed: timed out", TOVOLOG_ERROR, "cancelQueryInternal"}}},
      {"connection dropped", dropped, "Database connection broken", "08006",
       {{"cancelQuery RPC returned Transport/Timeout error", TOVOLOG_ERROR, "cancelQueryInternal"},
        {"cancelQuery RPC failed: Http transport error: 4", TOVOLOG_ERROR, "cancelQueryInternal"}}},
      {"method error", withStatus(RpcStatus::MethodError, "Method with tag 23 not implemented"),
       "Method with tag 23 not implemented", "XX000",
       {{"cancelQuery RPC returned unknown error", TOVOLOG_ERROR, "cancelQueryInternal"}}},
  };
  Ptr<TovoInterface> connection = authenticated();
  size_t ended = sovan_.endedConnections();
  StdoutCapture output;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    cancelAnswerIs(c.answer);
    log_.clear();
    Ptr<ClientsErrorInfo const> result = connection->cancelQuery(7, 4242);
    EXPECT_EQ(errorText(result), c.message);
    EXPECT_EQ(errorState(result), c.state);
    if (std::string(c.what) == "refused") {
      // The server's reply itself, every field of it.
      EXPECT_EQ(result->errState()->severity(), "ERROR");
      EXPECT_EQ(result->errState()->detail(), "a detail");
      EXPECT_EQ(result->errState()->hint(), "a hint");
      EXPECT_EQ(result->errState()->position(), "7");
    }

    std::vector<CancelLine> expected = linesUpToTheRequest("7", "4242");
    expected.insert(expected.end(), c.replyLines.begin(), c.replyLines.end());
    expected.push_back(kDisconnectingLine);
    EXPECT_EQ(cancelLines(log_), expected);
    // The second connection's own authentication lines come between the set-up and the request,
    // and its disconnect after the last line.
    std::vector<std::string> const texts = log_.texts();
    int const creating = indexOf(texts, "Creating a new special client interface just for cancellation");
    int const authenticating = indexOf(texts, "TovoInterface authenticate - begin");
    int const cancelling = indexOf(texts, "Cancelling query");
    int const disconnecting = indexOf(texts, "Disconnecting the special client for cancellation");
    EXPECT_LT(creating, authenticating);
    EXPECT_LT(authenticating, cancelling);
    EXPECT_EQ(indexOf(texts, "TovoInterface disconnect - begin"), disconnecting + 1);
    EXPECT_TRUE(waitForEndedConnections(sovan_, ++ended));
  }
  EXPECT_EQ(output.finish(), "");
  EXPECT_TRUE(connection->isConnected());
}

// A second connection that cannot be set up or is refused answers that error: no cancel request
// goes out, none of the lines after the log-in appear, and a connection that was made is closed.
TEST_F(CancelTest, ASecondConnectionThatCannotLogInSendsNoCancel) {
  // A port that nothing listens on.
  int const probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  uint16 const closedPort = ntohs(address.sin_port);
  ::close(probe);

  struct Case {
    char const* what;
    std::function<void()> arrange;
    uint16 port;
    std::string message;
    std::string state;
    bool connects;
  };
  Case const cases[] = {
      {"password refused", [&] { secondLegAnswerIs(refusedLogin("password authentication failed", "28P01")); },
       sovan_.port(), "password authentication failed", "28P01", true},
      {"protocol too old", [&] { protocolMinorIs(0); }, sovan_.port(),
       "Version mismatch detected between Zentrav server and this client. Please upgrade your client to the same "
       "version as the Zentrav server you are connecting to.\nIf you are still having difficulties, please contact "
       "either your Zentrav Administrator or Vorel Technical Support.",
       "08006", true},
      {"nobody listening", [] {}, closedPort, "Failed to connect to 127.0.0.1. Please check the host address.", "08006",
       false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Ptr<TovoInterface> connection =
        TovoInterface::newInstance("127.0.0.1", c.port, nullptr, nullptr, false, log_.logger());
    c.arrange();
    log_.clear();
    size_t const ended = sovan_.endedConnections();
    Ptr<ClientsErrorInfo const> result = connection->cancelQuery(7, 4242);
    EXPECT_EQ(errorText(result), c.message);
    EXPECT_EQ(errorState(result), c.state);
    EXPECT_TRUE(sovan_.calls(kCancelQuery).empty());
    std::vector<CancelLine> const expected = {
        {"TovoInterface cancelQuery - begin", TOVOLOG_INFO, "cancelQuery"},
        {"Creating a new special client interface just for cancellation", TOVOLOG_INFO, "cancelQuery"},
    };
    EXPECT_EQ(cancelLines(log_), expected);
    EXPECT_TRUE(log_.has("TovoInterface disconnect - begin"));
    if (c.connects) {
      EXPECT_TRUE(waitForEndedConnections(sovan_, ended + 1));
    }
    secondLegAnswerIs(answerWith(ClientsAuthRet::newInstance()));
    protocolMinorIs(1);
  }
}

// Cancels from another thread while the connection's own thread logs in again, replaces the
// logger and disconnects: each cancel reads a whole set of stored values (the old or the new,
// never a torn one) and the thread sanitizer sees no race.
TEST_F(CancelTest, CancelsFromAnotherThreadMeetNoRaceWithLogInLoggerAndDisconnect) {
  // Loggers that drop every line: a collecting logger's own lock would order the two threads
  // and hide a race from the sanitizer.
  Ptr<TovoLogger> const silent = TovoLogger::newInstance(nullptr, nullptr);
  Ptr<TovoInterface> connection = TovoInterface::newInstance("127.0.0.1", sovan_.port(), nullptr, nullptr, false, silent);
  ASSERT_FALSE(TovoInterface::isError(connection->authenticate("db", "alice", kPassword)));
  std::atomic<bool> stop{false};
  std::atomic<int> cancels{0};
  std::thread canceller([&] {
    while (!stop.load()) {
      Ptr<ClientsErrorInfo const> result = connection->cancelQuery(1, 2);
      EXPECT_FALSE(TovoInterface::isError(result)) << errorText(result);
      ++cancels;
    }
  });
  for (int round = 0; round < 20 || cancels.load() < 5; ++round) {
    connection->registerLogger(round % 2 == 0 ? TovoLogger::newInstance(nullptr, nullptr) : nullptr);
    connection->disconnect();
    Ptr<ClientsErrorInfo const> result = connection->authenticate("db" + std::to_string(round % 2), "alice", kPassword);
    EXPECT_FALSE(TovoInterface::isError(result)) << errorText(result);
    if (round > 10000) break;
  }
  stop = true;
  canceller.join();
  for (ScriptedCall const& call : sovan_.calls(kAuthenticate)) {
    Ptr<ClientsAuthMsg> request = ScriptedSovan::decodeAs<ClientsAuthMsg>(call);
    if (request->authData()->userInfoExists()) {
      EXPECT_EQ(request->authData()->userInfo()->userName(), "alice");
      std::string const database = request->authData()->userInfo()->dbName();
      EXPECT_TRUE(database == "db" || database == "db0" || database == "db1") << database;
    } else {
      std::string const credential = request->authData()->auxAuthInfo();
      // A cancel that came right after a disconnect finds the password wiped.
      EXPECT_TRUE(credential == kPassword || credential.empty());
    }
  }
}

// Success is told by the SQLSTATE alone: a log-in answered with an error state whose texts are
// empty is a success, and the cancel goes out.
TEST_F(CancelTest, ALoginAnsweredWithAnEmptyErrorStateStillCancels) {
  Ptr<ClientsAuthRet> ret = ClientsAuthRet::newInstance();
  Ptr<ClientsErrorState> state = ret->errInfoMutable()->errStateMutable();
  state->errorMsgIs("");
  state->sqlStateCodeIs("");
  secondLegAnswerIs(answerWith(ret));
  Ptr<ClientsErrorInfo const> result = newConnection()->cancelQuery(3, 4);
  EXPECT_FALSE(TovoInterface::isError(result)) << errorText(result);
  EXPECT_EQ(sovan_.calls(kCancelQuery).size(), 1u);
  EXPECT_TRUE(log_.has("Cancelling query"));
}

// Sending the cancel request on an object without a connection sends nothing and fails cleanly.
TEST_F(CancelTest, TheRequestOnAnUnconnectedObjectIsTransportDisconnected) {
  for (bool everConnected : {false, true}) {
    SCOPED_TRACE(everConnected ? "disconnected" : "never connected");
    Ptr<TovoInterface> connection = everConnected ? authenticated() : newConnection();
    if (everConnected) connection->disconnect();
    Ptr<ClientsErrorInfo const> result = connection->cancelQueryInternal(1, 2);
    EXPECT_EQ(errorText(result), "Transport disconnected");
    EXPECT_EQ(errorState(result), "08006");
    EXPECT_EQ(connection->transactionState(), TovoInterface::XACT_STATE_UNKNOWN);
  }
  EXPECT_TRUE(sovan_.calls(kCancelQuery).empty());
}

// ---- Against the loopback sovan and PostgreSQL ------------------------------------------------------

class SovanCancelTest : public testing::SharedSovanTest {
 protected:
  Ptr<TovoInterface> login(SovanProcess const& sovan, Ptr<SslClientContext const> ssl = nullptr, bool token = false,
                           std::string const& credential = pgCluster().password) {
    Ptr<TovoInterface> connection =
        TovoInterface::newInstance("127.0.0.1", sovan.port(), ssl, nullptr, token, log_.logger());
    Ptr<ClientsErrorInfo const> result = connection->authenticate(pgCluster().database, pgCluster().user, credential);
    EXPECT_FALSE(TovoInterface::isError(result)) << errorText(result) << "\n" << sovan.logText();
    return connection;
  }

  // Runs a statement and fetches all of its rows' first values, batch by batch.
  static std::vector<std::string> firstValues(TovoInterface& connection, std::string const& sql) {
    Ptr<ClientsErrorInfo const> executed = connection.execute(sql, nullptr);
    EXPECT_FALSE(TovoInterface::isError(executed)) << sql << ": " << errorText(executed);
    std::vector<std::string> values;
    if (TovoInterface::isError(executed)) return values;
    for (;;) {
      TovoInterface::FetchReturn result = connection.fetch(100);
      if (!result.fetchRet_ || TovoInterface::isError(result.fetchRet_->errInfo())) break;
      appendFirstValues(result, values);
      if (result.fetchRet_->endOfData()) break;
    }
    return values;
  }

  // The first column of each row of a fetch answer (DataRow bodies behind 4-byte lengths).
  static void appendFirstValues(TovoInterface::FetchReturn const& result, std::vector<std::string>& values) {
    if (!result.rowData_) return;
    Ptr<RowBackingBuffer> buffer = RowBackingBuffer::newInstance(result.rowData_);
    for (RowBackingBuffer::RowData const& record : buffer->rowOffsets()) {
      auto const* p = reinterpret_cast<unsigned char const*>(record.rowWithHeader_) + 6;
      int32_t const length = static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                                                  (uint32_t{p[2]} << 8) | uint32_t{p[3]});
      values.emplace_back(reinterpret_cast<char const*>(p + 4), length < 0 ? 0 : static_cast<size_t>(length));
    }
  }

  LogCollector log_;
};

// The driver's way: the statement and process ids are taken on the connection's own thread
// before the call that blocks; another thread cancels with them while the statement runs. The
// blocked execute answers PostgreSQL's 57014 long before the statement's 30 seconds, and the
// connection goes on.
TEST_F(SovanCancelTest, ARunningStatementIsCancelledFromAnotherThread) {
  Ptr<TovoInterface> connection = login(sovan());
  Ptr<ClientsSovanStatementInfo const> info = connection->currentStatementInfo();
  ASSERT_FALSE(TovoInterface::isError(info->errInfo())) << errorText(info->errInfo());
  int64 const statementId = info->statementId();
  int64 const processId = static_cast<int64>(info->sovanProcessId());

  std::string const sleep = "SELECT pg_sleep(30) -- cancelled from another thread";
  Ptr<ClientsErrorInfo const> outcome;
  Clock::time_point const started = Clock::now();
  Clock::time_point ended;
  std::thread runner([&] {
    Ptr<ClientsErrorInfo const> result = connection->execute(sleep, nullptr);
    if (!TovoInterface::isError(result)) result = connection->fetch(1).fetchRet_->errInfo();
    ended = Clock::now();
    outcome = result;
  });

  // Once the sovan runs it (the statement gets its id as it starts; a cancel just before is
  // refused as naming no running statement, and is tried again).
  for (int i = 0; i < 500 && sovan().logText().find("execute " + sleep) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  StdoutCapture output;
  Ptr<ClientsErrorInfo const> cancelled;
  for (int attempt = 0; attempt < 200; ++attempt) {
    log_.clear();
    cancelled = connection->cancelQuery(statementId, processId);
    if (errorState(cancelled) != "55000") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::vector<CancelLine> const lines = cancelLines(log_);
  runner.join();
  std::string const written = output.finish();

  EXPECT_FALSE(TovoInterface::isError(cancelled)) << errorText(cancelled) << "\n" << sovan().logText();
  EXPECT_EQ(errorState(outcome), "57014") << errorText(outcome);
  EXPECT_LT(ended - started, std::chrono::seconds(20));
  std::vector<CancelLine> expected = linesUpToTheRequest(std::to_string(statementId), std::to_string(processId));
  expected.push_back(kReplyLine);
  expected.push_back(kDisconnectingLine);
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(written, "");

  EXPECT_EQ(connection->transactionState(), TovoInterface::XACT_STATE_IDLE);
  EXPECT_EQ(firstValues(*connection, "SELECT 'after the cancel'"), std::vector<std::string>{"after the cancel"});
}

// A cancel that finds nothing to cancel (a statement that does not run, a process without a
// session) is the sovan's refusal, its text logged after "Server response: ". The first
// connection is not touched: its open transaction stays open and its prefetch, running all the
// while, delivers every row in order.
TEST_F(SovanCancelTest, ACancelOfNothingLeavesTheTransactionAndThePrefetchAsTheyWere) {
  SovanProcess slow({"--fetch-delay-ms=40"});
  ASSERT_TRUE(slow.started());
  Ptr<TovoInterface> connection = login(slow);
  Ptr<ClientsSovanStatementInfo const> info = connection->currentStatementInfo();
  ASSERT_FALSE(TovoInterface::isError(info->errInfo())) << errorText(info->errInfo());
  int64 const processId = static_cast<int64>(info->sovanProcessId());

  EXPECT_TRUE(firstValues(*connection, "begin").empty());
  ASSERT_EQ(connection->transactionState(), TovoInterface::XACT_STATE_INTRANS);
  constexpr int kRows = 30000;
  ASSERT_FALSE(TovoInterface::isError(
      connection->execute("select g from generate_series(1, " + std::to_string(kRows) + ") g", nullptr)));
  std::vector<std::string> values;
  TovoInterface::FetchReturn first = connection->threadedFetch(2000);
  ASSERT_TRUE(first.fetchRet_);
  ASSERT_FALSE(first.fetchRet_->endOfData());
  appendFirstValues(first, values);

  struct Case {
    int64 statementId;
    int64 processId;
    std::string message;
  };
  Case const cases[] = {
      {info->statementId() + 1000000, processId,
       "statement " + std::to_string(info->statementId() + 1000000) + " is not running on sovan process " +
           std::to_string(processId)},
      {0, 0, "no session of sovan process 0"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.message);
    log_.clear();
    Ptr<ClientsErrorInfo const> result = connection->cancelQuery(c.statementId, c.processId);
    EXPECT_EQ(errorState(result), "55000");
    EXPECT_EQ(errorText(result), c.message);
    EXPECT_TRUE(log_.has("Server response: " + c.message, TOVOLOG_ERROR));
    EXPECT_EQ(connection->transactionState(), TovoInterface::XACT_STATE_INTRANS);
  }

  for (int calls = 0; calls < 100; ++calls) {
    TovoInterface::FetchReturn batch = connection->threadedFetch(2000);
    ASSERT_TRUE(batch.fetchRet_);
    ASSERT_FALSE(TovoInterface::isError(batch.fetchRet_->errInfo())) << errorText(batch.fetchRet_->errInfo());
    appendFirstValues(batch, values);
    if (batch.fetchRet_->endOfData()) break;
  }
  ASSERT_EQ(values.size(), static_cast<size_t>(kRows));
  for (int i = 0; i < kRows; ++i) ASSERT_EQ(values[static_cast<size_t>(i)], std::to_string(i + 1)) << "row " << i;
  EXPECT_EQ(connection->transactionState(), TovoInterface::XACT_STATE_INTRANS);
  EXPECT_TRUE(firstValues(*connection, "commit").empty());
  EXPECT_EQ(connection->transactionState(), TovoInterface::XACT_STATE_IDLE);
}

// The second connection is made with the first one's settings: under TLS it speaks TLS, with
// token authentication it sends the token. Either way it logs in, and the sovan answers the
// cancel itself (here: nothing runs under that id).
TEST_F(SovanCancelTest, TheSecondConnectionUsesTheFirstOnesTlsAndTokenSettings) {
  TempDir dir;
  std::string const certificate = dir.file("server.pem");
  std::string const key = dir.file("server.key");
  ASSERT_TRUE(testing::makeSelfSignedCertificate(certificate, key));
  std::string const tokens = dir.file("tokens");
  std::string const token = "cancel-tok-" + std::to_string(::getpid());
  std::ofstream(tokens) << token << " " << pgCluster().user << " " << pgCluster().password << "\n";

  struct Case {
    char const* what;
    std::vector<std::string> args;
    bool tls;
    bool token;
  };
  Case const cases[] = {
      {"TLS", {"--tls-cert=" + certificate, "--tls-key=" + key}, true, false},
      {"token", {"--tokens=" + tokens}, false, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    SovanProcess sovan(c.args);
    ASSERT_TRUE(sovan.started());
    Ptr<SslClientContext> ssl;
    if (c.tls) ssl = SslClientContext::newInstance(true, false, "", "", "", certificate, SslClientContext::kFileTypePem);
    Ptr<TovoInterface> connection = login(sovan, ssl, c.token, c.token ? token : pgCluster().password);
    Ptr<ClientsSovanStatementInfo const> info = connection->currentStatementInfo();
    ASSERT_FALSE(TovoInterface::isError(info->errInfo())) << errorText(info->errInfo());
    Ptr<ClientsErrorInfo const> result =
        connection->cancelQuery(info->statementId(), static_cast<int64>(info->sovanProcessId()));
    EXPECT_EQ(errorState(result), "55000") << errorText(result) << "\n" << sovan.logText();
    EXPECT_NE(sovan.logText().find("cancel of statement " + std::to_string(info->statementId())), std::string::npos)
        << sovan.logText();
  }
}

}  // namespace
}  // namespace vorel::tovo
