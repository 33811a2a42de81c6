// DOWNLOAD FILE against a scripted peer that sends the answers a real server does not: rows laid
// out wrongly, two columns, two rows in one answer, NULL columns, and the end of data on the last
// row's answer or on an empty one after it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/scripted_sovan.h"
#include "protocol/clients.h"
#include "tovo/tovo.h"

namespace vorel::tovo {
namespace {

using namespace vorel::sovan;
using testing::answerWith;
using testing::ScriptedAnswer;
using testing::ScriptedCall;
using testing::ScriptedSovan;

constexpr int32_t kAuthenticate = 2;
constexpr int32_t kFetch = 5;

std::string be16(uint16_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xff)}; }

std::string be32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xff),
                     static_cast<char>((v >> 8) & 0xff), static_cast<char>(v & 0xff)};
}

// One row record: its length, then the row text as given.
std::string record(std::string const& row) { return be32(static_cast<uint32_t>(row.size())) + row; }

// The row text of one column holding text (or NULL).
std::string columnRow(std::optional<std::string> const& text) {
  if (!text) return be16(1) + be32(0xffffffffu);
  return be16(1) + be32(static_cast<uint32_t>(text->size())) + *text;
}

// A row description of n columns (only its column count is read).
std::string description(uint16_t columns) { return be16(columns) + std::string("piece\0", 6); }

struct Answer {
  std::string rowData;  // the payload; none when empty and noRowData
  bool endOfData = false;
  bool noRowData = false;
  std::string rowDesc = description(1);
  std::string errorState;  // an error answer when not empty
};

ScriptedAnswer fetchAnswer(Answer const& a) {
  Ptr<ClientsFetchRet> ret = ClientsFetchRet::newInstance();
  ret->endOfDataIs(a.endOfData);
  if (!a.rowDesc.empty()) ret->rowDescIs(a.rowDesc);
  ret->commandStatusIs("SELECT 1");
  if (!a.errorState.empty()) {
    Ptr<ClientsErrorState> state = ret->errInfoMutable()->errStateMutable();
    state->errorMsgIs("the server's own error");
    state->sqlStateCodeIs(a.errorState);
    state->severityIs("ERROR");
  }
  ScriptedAnswer answer = answerWith(ret);
  if (!a.noRowData) answer.payload = a.rowData;
  return answer;
}

Answer rows(std::string rowData, bool endOfData = false) {
  Answer a;
  a.rowData = std::move(rowData);
  a.endOfData = endOfData;
  return a;
}

Answer piece(std::string const& text, bool endOfData = false) { return rows(record(columnRow(text)), endOfData); }

// An answer without row data (and without row description).
Answer noRows(bool endOfData) {
  Answer a;
  a.endOfData = endOfData;
  a.noRowData = true;
  a.rowDesc.clear();
  return a;
}

Answer withDescription(Answer a, std::string rowDesc) {
  a.rowDesc = std::move(rowDesc);
  return a;
}

Answer serverError(std::string state) {
  Answer a = noRows(true);
  a.errorState = std::move(state);
  return a;
}

// A peer that logs in anyone, accepts every execute and answers the fetches from a script; once
// the script is used up, every fetch is an empty answer with end of data (the completion).
class ScriptedDownload {
 public:
  ScriptedDownload() : sovan_([this](ScriptedCall const& call) { return answer(call); }) {}

  void scriptIs(std::vector<Answer> script) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_.assign(script.begin(), script.end());
  }
  uint16_t port() const { return sovan_.port(); }
  size_t fetches() const { return sovan_.calls(kFetch).size(); }

 private:
  ScriptedAnswer answer(ScriptedCall const& call) {
    if (call.methodTag == kAuthenticate) {
      Ptr<ClientsAuthRet> ret = ClientsAuthRet::newInstance();
      if (ScriptedSovan::decodeAs<ClientsAuthMsg>(call)->authData()->userInfoExists()) {
        ret->tovoProtocolVersionMajorIs(1);
        ret->tovoProtocolVersionMinorIs(1);
        ret->expectedAuthTypeIs(CRED_PASSWD);
        ret->serverTypeIs("Scripted Sovan");
        ret->tovoFeatureVectorMutable()->push_back(0xFFFFFFFFu);
      }
      return answerWith(ret);
    }
    if (call.methodTag == kFetch) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (script_.empty()) return fetchAnswer(noRows(true));
      Answer const next = script_.front();
      script_.pop_front();
      return fetchAnswer(next);
    }
    return answerWith(ClientsErrorInfo::newInstance());
  }

  std::mutex mutex_;
  std::deque<Answer> script_;
  ScriptedSovan sovan_;
};

class Download : public ::testing::Test {
 protected:
  Download() {
    char pattern[] = "/tmp/tovo-download-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) dir_ = pattern;
    local_ = dir_ + "/local.bin";
    conn_ = tovo_getConnectionContext();
    tovoErrorInfo* err = tovo_authenticate(conn_, "127.0.0.1", peer_.port(), "db", "alice", "pw");
    EXPECT_TRUE(tovo_isSuccess(err)) << err->errorMsg;
    tovo_freeErrorInfo(err);
    stmt_ = tovo_getStatementContext(conn_);
  }
  ~Download() override {
    tovo_deleteStatementContext(stmt_);
    tovo_disconnect(conn_);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // Runs a DOWNLOAD into the local file; "SQLSTATE message" or "" for success.
  std::string download() {
    std::string const sql = "DOWNLOAD FILE f1 '" + local_ + "'";
    tovoErrorInfo* err = tovo_executeDirect(stmt_, sql.c_str());
    std::string const out = tovo_isSuccess(err) ? "" : std::string(err->sqlStateCode) + " " + err->errorMsg;
    tovo_freeErrorInfo(err);
    return out;
  }

  std::string localFile() const {
    std::ifstream in(local_, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  ScriptedDownload peer_;
  std::string dir_;
  std::string local_;
  void* conn_ = nullptr;
  void* stmt_ = nullptr;
};

constexpr char kInvalid[] = "XX000 ERROR: Invalid data received as part of DOWNLOAD";

TEST_F(Download, PiecesAreDecodedAndWrittenInOrder) {
  struct Case {
    char const* what;
    std::vector<Answer> script;
    std::string file;
  } const cases[] = {
      {"end of data on the last row's answer",
       {piece("ab\\\\c"), piece("\\101\\000\\377"), piece("\\400 and \\", true)},
       std::string("ab\\cA\0\xff", 7) + "400 and "},
      {"end of data on an empty answer after the rows", {piece("one "), piece("two"), noRows(true)}, "one two"},
      {"answers without rows in between", {piece("a"), noRows(false), piece("b", true)}, "ab"},
      {"a NULL column ends the file", {piece("kept"), rows(record(columnRow(std::nullopt))), piece("never")}, "kept"},
      {"an empty file", {piece("", true)}, ""},
  };
  for (auto const& c : cases) {
    peer_.scriptIs(c.script);
    EXPECT_EQ(download(), "") << c.what;
    EXPECT_TRUE(localFile() == c.file) << c.what << ": " << localFile();
  }
}

TEST_F(Download, AnswersOfTheWrongShapeAreInvalidData) {
  std::string const tooShort = record(be16(1) + std::string("\0\0\0", 3));
  struct Case {
    char const* what;
    std::vector<Answer> script;
    std::string outcome;
    std::string fileLeft;  // what the local file holds afterwards
  } const cases[] = {
      {"two columns", {withDescription(piece("x", true), description(2))}, kInvalid, ""},
      {"no row description", {withDescription(piece("x", true), "")}, kInvalid, ""},
      {"no row data in the first answer", {withDescription(noRows(true), description(1))}, kInvalid, ""},
      {"two rows in a later answer",
       {piece("first "), rows(record(columnRow("a")) + record(columnRow("b")), true)},
       kInvalid,
       "first "},
      {"a row shorter than its header", {piece("first "), rows(tooShort, true)}, kInvalid, "first "},
      {"a column longer than its row", {rows(record(be16(1) + be32(100) + "short"), true)}, kInvalid, ""},
      {"a negative column length", {rows(record(be16(1) + be32(0xfffffff0u) + "x"), true)}, kInvalid, ""},
      {"a record cut short", {rows(be32(50) + "cut", true)}, kInvalid, ""},
      {"the server's error", {serverError("22012")}, "22012 the server's own error", ""},
      {"the server's error after a piece",
       {piece("first "), serverError("57014")},
       "57014 the server's own error",
       "first "},
  };
  for (auto const& c : cases) {
    peer_.scriptIs(c.script);
    EXPECT_EQ(download(), c.outcome) << c.what;
    EXPECT_TRUE(localFile() == c.fileLeft) << c.what << ": " << localFile();
  }
}

TEST_F(Download, ALocalFileThatCannotBeOpenedFetchesNoPiece) {
  peer_.scriptIs({piece("x", true)});
  size_t const before = peer_.fetches();
  local_ = dir_ + "/no/such/dir/f";
  EXPECT_EQ(download(), "58030 Error opening file (" + local_ + ") for DOWNLOAD");
  // Only the completion fetch went out.
  EXPECT_EQ(peer_.fetches(), before + 1);
}

}  // namespace
}  // namespace vorel::tovo
