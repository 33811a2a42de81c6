#include "capi/export_guard.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/exception.h"

namespace vorel::tovo {
namespace {

struct Lines {
  std::vector<std::string> lines;
  static void record(void* handle, TovoLogLevel level, char const*, char const* function, int, char const* message) {
    EXPECT_EQ(level, TOVOLOG_ERROR);
    static_cast<Lines*>(handle)->lines.push_back(std::string(function) + ": " + message);
  }
};

TEST(ExportGuard, WhatEscapesBecomesAnErrorRecordAndALogLine) {
  struct Case {
    char const* name;
    std::function<void()> thrower;
    char const* sqlState;
    char const* message;
  } const cases[] = {
      {"transport", [] { throw NetworkException("Connection reset by peer"); }, "08006", "Connection reset by peer"},
      {"peer closed", [] { throw ConnectionClosed("Connection Closed Unexpectedly"); }, "08006",
       "Connection Closed Unexpectedly"},
      {"library", [] { throw InvalidInput("row data cut short"); }, "XX000", "row data cut short"},
      {"standard", [] { throw std::logic_error("basic_string: null"); }, "XX000", "basic_string: null"},
      {"anything", [] { throw 42; }, "XX000", "Unknown exception"},
  };
  for (Case const& c : cases) {
    Lines log;
    Ptr<TovoLogger> logger = TovoLogger::newInstance(&log, &Lines::record);
    tovoErrorInfo* err = guardedCall(
        "tovo_test", logger,
        [&]() -> tovoErrorInfo* {
          c.thrower();
          return nullptr;
        },
        [](tovoErrorInfo* e) { return e; });
    ASSERT_NE(err, nullptr) << c.name;
    EXPECT_STREQ(err->sqlStateCode, c.sqlState) << c.name;
    EXPECT_STREQ(err->errorMsg, c.message) << c.name;
    tovo_freeErrorInfo(err);
    ASSERT_EQ(log.lines.size(), 1u) << c.name;
    EXPECT_EQ(log.lines[0], std::string("tovo_test: tovo_test failed: ") + c.message + " (SQLSTATE " + c.sqlState + ")");
  }
}

TEST(ExportGuard, VoidExportsLogAndReturnAndResultsPassThrough) {
  Lines log;
  Ptr<TovoLogger> logger = TovoLogger::newInstance(&log, &Lines::record);
  guardedVoidCall("tovo_void", logger, [] { throw LogicException("broken"); });
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(guardedCall("tovo_int", Ptr<TovoLogger>(), [] { return 7; }, [](tovoErrorInfo* e) {
              tovo_freeErrorInfo(e);
              return -2;
            }),
            7);
  EXPECT_EQ(guardedCall("tovo_int", Ptr<TovoLogger>(), []() -> int { throw ResourceException("full"); },
                        [](tovoErrorInfo* e) {
                          tovo_freeErrorInfo(e);
                          return -2;
                        }),
            -2);
}

}  // namespace
}  // namespace vorel::tovo
