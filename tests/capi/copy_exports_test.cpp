// The COPY exports on handles that reach no server: null and never-authenticated statements are
// answered with records (or -2), never dereferenced, and COPY buffers come and go. And COPY OUT
// through the exports from a scripted peer: what each call hands the driver, how long it stays
// valid, and what it logs.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/scripted_sovan.h"
#include "protocol/clients.h"
#include "tovo/tovo.h"

namespace {

using namespace vorel;
using namespace vorel::sovan;
using vorel::tovo::testing::answerWith;
using vorel::tovo::testing::passwordLoginAnswer;
using vorel::tovo::testing::ScriptedAnswer;
using vorel::tovo::testing::ScriptedCall;
using vorel::tovo::testing::ScriptedSovan;

std::string outcome(tovoErrorInfo* err) {
  if (err == nullptr) return "null record";
  std::string const text = err->sqlStateCode[0] == '\0' ? "" : std::string(err->sqlStateCode) + " " + err->errorMsg;
  tovo_freeErrorInfo(err);
  return text;
}

tovoCopyFormat textFormat() {
  tovoCopyFormat f{};
  f.copyMode = TovoCopyText;
  return f;
}

TEST(CopyExportsTest, HandlesWithoutConnectionAreAnsweredNotDereferenced) {
  void* conn = tovo_getConnectionContext();
  void* stmt = tovo_getStatementContext(conn);
  tovoCopyFormat const format = textFormat();
  void* buffer = tovo_createCopyBuffer();
  ASSERT_NE(buffer, nullptr);
  unsigned char data[] = "1\n";
  unsigned char* out = nullptr;
  for (void* handle : {static_cast<void*>(nullptr), stmt}) {
    SCOPED_TRACE(handle == nullptr ? "null handle" : "never authenticated");
    EXPECT_EQ(outcome(tovo_startCopyInCommandForTable(handle, &format, nullptr, false, "t", "")),
              "08006 Connection not initialized");
    EXPECT_EQ(tovo_copyInData(handle, data, 2), -2);
    EXPECT_EQ(outcome(tovo_endResultForCopyInCommand(handle, false)), "08006 Connection not initialized");
    EXPECT_EQ(outcome(tovo_startCopyOutCommandForTable(handle, &format, "t", "")),
              "08006 Connection not initialized");
    EXPECT_EQ(tovo_copyOutData(handle, buffer, &out), -2);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(outcome(tovo_endResultForCopyOutCommand(handle)), "08006 Connection not initialized");
  }
  // The driver's arguments are looked at before the connection.
  EXPECT_EQ(outcome(tovo_startCopyOutCommandForTable(stmt, nullptr, "t", "")),
            "XX000 The COPY format is a null pointer");
  EXPECT_EQ(tovo_copyOutData(stmt, nullptr, &out), -2);
  EXPECT_EQ(tovo_copyOutData(stmt, buffer, nullptr), -2);
  EXPECT_EQ(tovo_copyInData(stmt, nullptr, 5), -2);
  tovo_freeCopyBuffer(buffer);
  tovo_deleteStatementContext(stmt);
  tovo_disconnect(conn);
}

TEST(CopyExportsTest, FreeingANullBufferDoesNothing) {
  tovo_freeCopyBuffer(nullptr);
  void* first = tovo_createCopyBuffer();
  void* second = tovo_createCopyBuffer();
  EXPECT_NE(first, second);
  tovo_freeCopyBuffer(second);
  tovo_freeCopyBuffer(first);
}

std::string frame(char type, std::string const& body) {
  uint32_t const length = static_cast<uint32_t>(body.size() + 4);
  std::string bytes(1, type);
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(length >> shift));
  return bytes + body;
}

// A peer that logs in anyone and answers a COPY OUT statement with the frames it is given (behind
// the execute answer, as the sovan sends them) and the fetch after it with "COPY n".
class ScriptedCopyOut {
 public:
  explicit ScriptedCopyOut(std::string frames)
      : frames_(std::move(frames)), sovan_([this](ScriptedCall const& call) { return answer(call); }) {}
  uint16_t port() const { return sovan_.port(); }

 private:
  ScriptedAnswer answer(ScriptedCall const& call) {
    switch (call.methodTag) {
      case 2:  // authenticate
        return passwordLoginAnswer(call);
      case 4: {  // execute
        ScriptedAnswer a = answerWith(ClientsErrorInfo::newInstance());
        a.trailer = frame('H', std::string("\0\0\1\0\0", 5)) + frames_;
        return a;
      }
      case 5: {  // fetch
        Ptr<ClientsFetchRet> ret = ClientsFetchRet::newInstance();
        ret->commandStatusIs("COPY 9");
        ret->endOfDataIs(true);
        return answerWith(ret);
      }
      default:
        return answerWith(ClientsErrorInfo::newInstance());
    }
  }

  std::string const frames_;
  ScriptedSovan sovan_;
};

// The texts the library logged that start with prefix (each as "function: text" when asked).
struct LoggedLines {
  static void record(void* handle, TovoLogLevel, char const*, char const* function, int, char const* message) {
    auto* self = static_cast<LoggedLines*>(handle);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->texts.emplace_back(message);
    self->functions.emplace_back(function);
  }
  std::vector<std::string> startingWithFunction(std::string const& prefix) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> found;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (texts[i].rfind(prefix, 0) == 0) found.push_back(functions[i] + ": " + texts[i]);
    }
    return found;
  }
  std::vector<std::string> starting(std::string const& prefix) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> found;
    for (std::string const& t : texts) {
      if (t.rfind(prefix, 0) == 0) found.push_back(t);
    }
    return found;
  }
  std::mutex mutex;
  std::vector<std::string> texts;
  std::vector<std::string> functions;
};

// Rows of every size a block may meet: short ones, one longer than the first block, a large
// frame, the short ones again; some read into one buffer, some into another. Each call hands the
// row's bytes with a zero byte behind them, which stay as they are until the next call with the
// same buffer, whatever the other buffer receives meanwhile; and each row is logged with its size.
TEST(CopyExportsTest, CopyOutRowsStayValidUntilTheNextCallWithTheSameBuffer) {
  std::vector<std::string> rows = {"1\tab\n", "22\tcdef\n", std::string("3\0\1\xff\n", 5),
                                   std::string(300, 'x') + "\n", "4\n", std::string(100000, 'y') + "\n",
                                   "5\tlast but one\n", "6\n"};
  std::string frames;
  for (std::string const& row : rows) frames += frame('d', row);
  ScriptedCopyOut peer(frames + frame('c', "") + frame('C', "COPY 8"));
  LoggedLines log;
  void* conn = tovo_getConnectionContext();
  tovo_registerLogger(conn, &log, &LoggedLines::record);
  ASSERT_EQ(outcome(tovo_authenticate(conn, "127.0.0.1", peer.port(), "db", "alice", "pw")), "");
  void* stmt = tovo_getStatementContext(conn);
  tovoCopyFormat const format = textFormat();
  ASSERT_EQ(outcome(tovo_startCopyOutCommandForTable(stmt, &format, "t", "")), "");
  void* buffers[2] = {tovo_createCopyBuffer(), tovo_createCopyBuffer()};
  // Which buffer each row goes into.
  int const into[] = {0, 0, 1, 0, 1, 1, 0, 0};
  unsigned char* held[2] = {nullptr, nullptr};
  size_t heldRow[2] = {0, 0};
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    int const b = into[i];
    unsigned char* data = nullptr;
    ASSERT_EQ(tovo_copyOutData(stmt, buffers[b], &data), int(rows[i].size()));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), rows[i].size()), rows[i]);
    EXPECT_EQ(data[rows[i].size()], 0);
    held[b] = data;
    heldRow[b] = i;
    // The other buffer's row is untouched.
    if (unsigned char const* other = held[1 - b]) {
      std::string const& row = rows[heldRow[1 - b]];
      EXPECT_EQ(std::string(reinterpret_cast<char const*>(other), row.size()), row);
      EXPECT_EQ(other[row.size()], 0);
    }
  }
  unsigned char* data = nullptr;
  EXPECT_EQ(tovo_copyOutData(stmt, buffers[0], &data), -1);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(outcome(tovo_endResultForCopyOutCommand(stmt)), "");
  std::vector<std::string> expected;
  for (std::string const& row : rows) expected.push_back("Read " + std::to_string(row.size()) + " bytes from the network");
  EXPECT_EQ(log.starting("Read "), expected);
  // Each line names the export that logged it.
  for (std::string const& line : log.startingWithFunction("Read ")) {
    EXPECT_EQ(line.rfind("tovo_copyOutData: ", 0), 0u) << line;
  }
  tovo_freeCopyBuffer(buffers[0]);
  tovo_freeCopyBuffer(buffers[1]);
  tovo_deleteStatementContext(stmt);
  tovo_disconnect(conn);
}

}  // namespace
