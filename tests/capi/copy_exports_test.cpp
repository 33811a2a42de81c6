// The COPY exports on handles that reach no server: null and never-authenticated statements are
// answered with records (or -2), never dereferenced, and COPY buffers come and go.
#include <gtest/gtest.h>

#include <string>

#include "tovo/tovo.h"

namespace {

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

}  // namespace
