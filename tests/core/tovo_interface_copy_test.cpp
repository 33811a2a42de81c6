// The connection object's COPY stream against a scripted peer that sends what a real server does
// not: frames of every type with bodies, an 'f' of length 4, lengths below 4 or far past the
// stream, unknown frames, a connection cut at every byte. Each ends in an error answer without a
// hang; where the stream was left out of step the connection is broken and every later call
// answers "Database connection broken" / "08006" without sending anything.
#include "core/tovo_interface.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/exception.h"
#include "core/copy_buffer.h"
#include "core/copy_msg_util.h"
#include "core/log_collector.h"
#include "core/scripted_sovan.h"
#include "protocol/clients.h"

namespace vorel::tovo {
namespace {

using namespace sovan;
using testing::LogCollector;
using testing::ScriptedAnswer;
using testing::ScriptedCall;
using testing::ScriptedSovan;
using testing::answerWith;
using testing::passwordLoginAnswer;

// Values of ScriptedCall::methodTag that answer() treats specially; a call with another tag gets a
// plain ClientsErrorInfo and no COPY bytes.
constexpr int32_t kAuthenticate = 2;
constexpr int32_t kExecute = 4;
constexpr int32_t kFetch = 5;

// Writes the type byte and then the length, most significant byte first: header('d', 3) gives 'd',
// 0, 0, 0, 3. The length is taken as given and not checked against what follows, so a case can
// announce a length that is too small or far too large.
std::string header(char type, uint32 length) {
  std::string bytes(1, type);
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(length >> shift));
  return bytes;
}
// A well-formed frame. The length counts its own four bytes but not the type byte, so an empty
// body gives length 4 and frame('d', "1\n") gives length 6 in 7 bytes.
std::string frame(char type, std::string const& body) { return header(type, uint32(body.size() + 4)) + body; }

// The explicit size 5 is needed because the body starts with a zero byte; without it the string
// would be built empty.
std::string const kCopyOutResponse = frame('H', std::string("\0\0\1\0\0", 5));
std::string const kCopyInResponse = frame('G', std::string("\0\0\1\0\0", 5));

// Empty both when there is no info and when the info carries no error state, so callers can
// compare without a null check.
std::string errorText(Ptr<ClientsErrorInfo const> const& info) {
  return info && info->errState() ? std::string(info->errState()->errorMsg()) : std::string();
}
std::string errorState(Ptr<ClientsErrorInfo const> const& info) {
  return info && info->errState() ? std::string(info->errState()->sqlStateCode()) : std::string();
}
// The empty string stands for success. A failure becomes the state, a space and the text, as in
// "08006 Database connection broken", so one comparison covers both.
std::string outcome(Ptr<ClientsErrorInfo const> const& info) {
  return TovoInterface::isError(info) ? errorState(info) + " " + errorText(info) : std::string();
}

// What one recvDataStrm gave: the count, or the failure's text.
std::string received(TovoInterface& connection, Ptr<CopyBuffer> const& buffer) {
  // Turning an exception into text lets a table hold counts and failures side by side, such as "2"
  // followed by "throws Connection Closed Unexpectedly". An exception not derived from Exception
  // still escapes and fails the test.
  try {
    int32 const n = connection.recvDataStrm(buffer);
    return std::to_string(n);
  } catch (Exception const& e) {
    return std::string("throws ") + e.message().c_str();
  }
}

// Runs a scripted peer whose execute answer is followed by raw COPY bytes chosen by the test. Call
// executeAnswerIs() before execute(); the settings stay in force for later executes until it is
// called again.
class TovoInterfaceCopyTest : public ::testing::Test {
 protected:
  TovoInterfaceCopyTest() : sovan_([this](ScriptedCall const& call) { return answer(call); }) {}

  // The bytes that follow the answer to the next execute, and how that answer is cut.
  void executeAnswerIs(std::string trailer, std::optional<size_t> cutAfter = std::nullopt, bool close = false) {
    std::lock_guard<std::mutex> guard(mutex_);
    trailer_ = std::move(trailer);
    cutAfter_ = cutAfter;
    closeAfter_ = close;
  }

  Ptr<TovoInterface> authenticated() {
    // The connection logs through log_, a fixture member, so it must not outlive the fixture.
    Ptr<TovoInterface> connection =
        TovoInterface::newInstance("127.0.0.1", sovan_.port(), nullptr, nullptr, false, log_.logger());
    // An ASSERT macro can't be used here because the function returns a value, so a failed login
    // is recorded and the test goes on.
    EXPECT_EQ(outcome(connection->authenticate("db", "alice", "pw")), "");
    return connection;
  }

  size_t callCount() const { return sovan_.calls().size(); }

  // Every kind of call on a broken connection answers at once and sends nothing.
  void expectBroken(TovoInterface& connection) {
    // Taken before the calls below and compared after them: an equal count shows that none of them
    // reached the peer.
    size_t const before = callCount();
    std::string const broken = "08006 Database connection broken";
    EXPECT_EQ(outcome(connection.execute("select 1", nullptr)), broken);
    EXPECT_EQ(outcome(connection.prepare("p", "select 1")), broken);
    EXPECT_EQ(outcome(connection.catalogs("db")), broken);
    EXPECT_EQ(outcome(connection.authenticate("db", "alice", "pw")), broken);
    TovoInterface::FetchReturn const fetched = connection.fetch(0);
    // Guards the dereference below. A failed ASSERT leaves only this helper, not the test that
    // called it.
    ASSERT_TRUE(fetched.fetchRet_);
    EXPECT_EQ(outcome(fetched.fetchRet_->errInfo()), broken);
    EXPECT_EQ(outcome(connection.describe("select 1", false).fetchRet_->errInfo()), broken);
    EXPECT_EQ(outcome(connection.systemInfo()->errInfo()), broken);
    // The COPY calls have no ClientsErrorInfo to return, so they report the broken state by
    // throwing.
    EXPECT_EQ(received(connection, CopyBuffer::newInstance()), "throws Database connection broken");
    EXPECT_THROW(connection.sendDataStrm(const_cast<char*>("x"), 1), NetworkException);
    EXPECT_THROW(connection.sendEndDataStrm(true), NetworkException);
    EXPECT_EQ(connection.transactionState(), TovoInterface::XACT_STATE_UNKNOWN);
    EXPECT_EQ(callCount(), before);
    EXPECT_TRUE(connection.copyStreamBroken());
  }

  // The next call still talks to the peer: the stream is in step.
  void expectInStep(TovoInterface& connection) {
    size_t const before = callCount();
    // Fetch is used because its scripted answer has no COPY bytes behind it. Any byte left over
    // from the COPY stream would be read as the start of this answer, and the expected "COPY 2"
    // would not come out.
    TovoInterface::FetchReturn const fetched = connection.fetch(0);
    ASSERT_TRUE(fetched.fetchRet_);
    EXPECT_EQ(outcome(fetched.fetchRet_->errInfo()), "");
    EXPECT_EQ(fetched.fetchRet_->commandStatus(), "COPY 2");
    EXPECT_EQ(callCount(), before + 1);
    EXPECT_FALSE(connection.copyStreamBroken());
  }

  LogCollector log_;

 private:
  ScriptedAnswer answer(ScriptedCall const& call) {
    switch (call.methodTag) {
      case kAuthenticate:
        return passwordLoginAnswer(call);
      case kExecute: {
        ScriptedAnswer a = answerWith(ClientsErrorInfo::newInstance());
        // Pairs with the lock in executeAnswerIs(), so that the trailer, the cut and the close
        // flag are taken as one consistent set.
        std::lock_guard<std::mutex> guard(mutex_);
        a.trailer = trailer_;
        a.cutAfter = cutAfter_;
        a.closeAfterAnswer = closeAfter_;
        return a;
      }
      case kFetch: {
        Ptr<ClientsFetchRet> ret = ClientsFetchRet::newInstance();
        ret->commandStatusIs("COPY 2");
        ret->endOfDataIs(true);
        return answerWith(ret);
      }
      default:
        return answerWith(ClientsErrorInfo::newInstance());
    }
  }

  // Guards trailer_, cutAfter_ and closeAfter_, which the test writes and answer() reads.
  std::mutex mutex_;
  std::string trailer_;
  std::optional<size_t> cutAfter_;
  bool closeAfter_ = false;
  // Declared last on purpose of order: it is constructed after the members that answer() reads and
  // destroyed before them, so the callback holding this never sees them missing.
  ScriptedSovan sovan_;
};

// A positive result is the size of a data frame's body, -1 the end and -2 a failure sent by the
// peer. One read takes the closing pair together: 'c' with its 'C', or 'f' with its 'E', bodies
// included. Length 0xFFFFFFFF is -1 as a signed 32-bit number and is refused like 3, while
// 0x7FFFFFF0 passes as a length, so that case needs the peer to close for the read to end.
TEST_F(TovoInterfaceCopyTest, CopyOutFramesEndInStepOrBreakTheConnection) {
  struct Case {
    char const* name;
    std::string frames;
    bool closeAfter;
    std::vector<std::string> results;
    bool broken;
  } const cases[] = {
      {"data, then the end, with bodies", frame('d', "1\n") + frame('d', "22\n") + frame('c', "end") + frame('C', "COPY 2"),
       false, {"2", "3", "-1"}, false},
      {"empty data frame is the end", frame('d', "") + frame('C', ""), false, {"-1"}, false},
      {"fail of length 4", frame('f', "") + frame('E', ""), false, {"-2"}, false},
      {"fail and error with bodies", frame('d', "1\n") + frame('f', "x") + frame('E', std::string("boom\0", 5)), false,
       {"2", "-2"}, false},
      {"data length below 4", frame('d', "1\n") + header('d', 3), false, {"2", "throws Invalid COPY Out message length"},
       true},
      {"error length below 4", frame('f', "") + header('E', 0), false, {"throws Invalid COPY message length"}, true},
      {"unknown frame", frame('Z', "zz"), false, {"throws Invalid COPY message type"}, true},
      {"done without command done", frame('c', "") + frame('d', "x"), false,
       {"throws Invalid message recieved when expecting CommandDone"}, true},
      {"length far past the stream", header('d', 0x7FFFFFF0u) + "abc", true, {"throws Connection Closed Unexpectedly"},
       true},
      {"length beyond a 32-bit count", header('d', 0xFFFFFFFFu) + "abc", false,
       {"throws Invalid COPY Out message length"}, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    executeAnswerIs(kCopyOutResponse + c.frames, std::nullopt, c.closeAfter);
    // Each case needs a new connection, since a broken one refuses even to authenticate again.
    Ptr<TovoInterface> connection = authenticated();
    ASSERT_EQ(outcome(connection->execute("copy t to stdout", nullptr)), "");
    Ptr<CopyBuffer> buffer = CopyBuffer::newInstance();
    std::vector<std::string> results;
    // Reads exactly as often as results are expected, so the last entry of an in-step case must be
    // -1 or -2; otherwise frames would still be waiting when expectInStep() fetches.
    for (size_t i = 0; i < c.results.size(); ++i) results.push_back(received(*connection, buffer));
    EXPECT_EQ(results, c.results);
    if (c.broken) {
      expectBroken(*connection);
      EXPECT_TRUE(log_.has("Database connection broken", TOVOLOG_ERROR));
    } else {
      expectInStep(*connection);
    }
  }
}

// Wherever the answer and its COPY frames are cut, every call returns an error answer, and once
// the cut fell in the COPY frames the connection is broken. A cut at the end is no cut.
TEST_F(TovoInterfaceCopyTest, ConnectionCutAtEveryByteOfACopyOutAnswer) {
  // 42 bytes: 10 for the opening frame, 11 for each data frame and 5 for each of the two closing
  // frames.
  std::string const frames =
      kCopyOutResponse + frame('d', "1\tone\n") + frame('d', "2\ttwo\n") + frame('c', "") + frame('C', "");
  size_t cutsInFrames = 0;
  // The cut counts from the start of the answer and runs on into the frames. The loop ends at the
  // first cut that harms nothing; the bound of 4096 stops it if that never comes.
  for (size_t cut = 0;; ++cut) {
    SCOPED_TRACE(cut);
    ASSERT_LT(cut, 4096u);
    executeAnswerIs(frames, cut);
    Ptr<TovoInterface> connection = authenticated();
    Ptr<ClientsErrorInfo const> executed = connection->execute("copy t to stdout", nullptr);
    // The HTTP answer arrived whole unless the call itself failed.
    bool const answerWhole = errorText(executed) != "Database connection broken";
    std::vector<std::string> results;
    bool failed = TovoInterface::isError(executed);
    Ptr<CopyBuffer> buffer = CopyBuffer::newInstance();
    // Three reads are enough for these frames; the limit of four keeps a stream that never reports
    // its end from looping on.
    for (int i = 0; i < 4 && !failed; ++i) {
      results.push_back(received(*connection, buffer));
      if (results.back().rfind("throws", 0) == 0) failed = true;
      if (results.back() == "-1" || results.back() == "-2") break;
    }
    if (!failed) {
      // The whole answer and every frame: the end of the cuts.
      EXPECT_EQ(results, (std::vector<std::string>{"6", "6", "-1"}));
      expectInStep(*connection);
      break;
    }
    TovoInterface::FetchReturn const next = connection->fetch(0);
    ASSERT_TRUE(next.fetchRet_);
    // Only the state is checked for each cut, because the exact text is required just where the
    // answer itself arrived whole.
    EXPECT_EQ(errorState(next.fetchRet_->errInfo()), "08006");
    if (answerWhole) {
      ++cutsInFrames;
      EXPECT_EQ(errorText(next.fetchRet_->errInfo()), "Database connection broken");
      EXPECT_TRUE(connection->copyStreamBroken());
    }
  }
  // With an answer of N bytes, the cuts N to N + 41 fall in the frames and N + 42 cuts nothing, so
  // there must be one broken connection per frame byte.
  EXPECT_EQ(cutsInFrames, frames.size());
}

TEST_F(TovoInterfaceCopyTest, RefusalWhileSendingKeepsTheStreamInStep) {
  // The size 21 is the 20 characters of the text plus its closing zero, which copyInRefusal() must
  // leave out.
  executeAnswerIs(kCopyInResponse + frame('E', std::string("invalid input syntax\0", 21)));
  Ptr<TovoInterface> connection = authenticated();
  ASSERT_EQ(outcome(connection->execute("copy t from stdin", nullptr)), "");
  std::string const block(9000, 'x');
  std::string failure;
  // The refusal need not surface on the first send, so up to 900,000 bytes are sent and the loop
  // stops at the first failure.
  for (int i = 0; i < 100 && failure.empty(); ++i) {
    try {
      connection->sendDataStrm(const_cast<char*>(block.data()), static_cast<int>(block.size()));
    } catch (TovoCopyException const& e) {
      failure = e.message();
    }
  }
  EXPECT_EQ(failure, "Fail to send COPY IN message");
  EXPECT_EQ(connection->copyInRefusal(), "invalid input syntax");
  // Must not throw although the sending failed: the refusal was a well-formed frame, and after
  // this call the next answer is read from its proper start.
  connection->sendEndDataStrm(true);
  expectInStep(*connection);
  // The refusal text outlives the end of the stream and a later fetch.
  EXPECT_EQ(connection->copyInRefusal(), "invalid input syntax");
}

TEST_F(TovoInterfaceCopyTest, MalformedEndAnswerBreaksTheConnection) {
  struct Case {
    char const* name;
    std::string answer;
    char const* failure;
  } const cases[] = {
      {"unknown frame", frame('X', ""), "Invalid COPY IN message type"},
      {"length below 4", header('C', 2), "Invalid COPY IN message length"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    executeAnswerIs(kCopyInResponse + c.answer);
    Ptr<TovoInterface> connection = authenticated();
    ASSERT_EQ(outcome(connection->execute("copy t from stdin", nullptr)), "");
    // The bad frame is already scripted behind the opening one, yet this send has to succeed; the
    // failure is expected from sendEndDataStrm(), which reads the closing answer.
    connection->sendDataStrm(const_cast<char*>("1\n"), 2);
    try {
      connection->sendEndDataStrm(true);
      ADD_FAILURE() << "no exception";
    } catch (TovoCopyException const& e) {
      EXPECT_EQ(e.message(), c.failure);
    }
    expectBroken(*connection);
    // The broken state ends with the socket.
    connection->disconnect();
    EXPECT_EQ(outcome(connection->execute("select 1", nullptr)), "08006 Transport disconnected");
    EXPECT_FALSE(connection->copyStreamBroken());
  }
}

TEST_F(TovoInterfaceCopyTest, FirstFrameThatIsNoCopyFrameBreaksTheConnection) {
  // execute() reads the first frame after its answer itself, so a wrong type shows up as its
  // returned error and not as an exception.
  executeAnswerIs(frame('Z', ""));
  Ptr<TovoInterface> connection = authenticated();
  EXPECT_EQ(outcome(connection->execute("copy t from stdin", nullptr)), "XX000 Error in recieving COPY In response");
  expectBroken(*connection);
}

TEST_F(TovoInterfaceCopyTest, RefusalsBeforeTheStreamIsTouchedKeepItInStep) {
  executeAnswerIs(kCopyOutResponse + frame('d', "1\n") + frame('c', "") + frame('C', ""));
  Ptr<TovoInterface> connection = authenticated();
  ASSERT_EQ(outcome(connection->execute("copy t to stdout", nullptr)), "");
  // The null buffer is refused before a frame is read, which is why the same data frame is still
  // there for the read that returns 2 below.
  EXPECT_EQ(received(*connection, nullptr), "throws Invalid buffer supplied for COPY Out");
  EXPECT_FALSE(connection->copyStreamBroken());
  Ptr<CopyBuffer> buffer = CopyBuffer::newInstance();
  EXPECT_EQ(received(*connection, buffer), "2");
  EXPECT_EQ(received(*connection, buffer), "-1");
  expectInStep(*connection);
}

TEST_F(TovoInterfaceCopyTest, CopyCallsWithoutSocketThrowTransportDisconnected) {
  // authenticate() is never called, so there is no socket, and the COPY calls throw instead of
  // opening one.
  Ptr<TovoInterface> connection =
      TovoInterface::newInstance("127.0.0.1", 1, nullptr, nullptr, false, log_.logger());
  try {
    connection->sendDataStrm(const_cast<char*>("x"), 1);
    ADD_FAILURE() << "no exception";
  } catch (NetworkException const& e) {
    EXPECT_EQ(e.message(), "Transport disconnected");
  }
  EXPECT_EQ(received(*connection, CopyBuffer::newInstance()), "throws Transport disconnected");
  String err;
  EXPECT_THROW(connection->abortDataStrm(err), NetworkException);
  EXPECT_EQ(connection->copyInRefusal(), "");
}

}  // namespace
}  // namespace vorel::tovo
