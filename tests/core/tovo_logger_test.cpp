#include "core/tovo_logger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorel::tovo {
namespace {

struct Line {
  TovoLogLevel level;
  std::string file, function;
  int line;
  std::string message;
};

void record(void* handle, TovoLogLevel level, char const* file, char const* function, int line,
            char const* message) {
  static_cast<std::vector<Line>*>(handle)->push_back({level, file, function, line, message});
}

TEST(TovoLogger, HandsEveryLevelOnWithItsPlaceInTheSource) {
  std::vector<Line> lines;
  Ptr<TovoLogger> logger = TovoLogger::newInstance(&lines, record);
  logger->logMessage(TOVOLOG_TRACE, "f.cpp", "fn", 42, "isFeatureSupported: checking feature %d", 3);
  TOVO_LOG(logger, TOVOLOG_FATAL, "%s", "x");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, TOVOLOG_TRACE);
  EXPECT_EQ(lines[0].file, "f.cpp");
  EXPECT_EQ(lines[0].function, "fn");
  EXPECT_EQ(lines[0].line, 42);
  EXPECT_EQ(lines[0].message, "isFeatureSupported: checking feature 3");
  EXPECT_EQ(lines[1].level, TOVOLOG_FATAL);
  EXPECT_EQ(lines[1].function, "TestBody");
}

TEST(TovoLogger, DeliversUpTo4095BytesWholeAndDropsLongerMessages) {
  std::vector<Line> lines;
  Ptr<TovoLogger> logger = TovoLogger::newInstance(&lines, record);
  for (size_t length : {0u, 1u, 4094u, 4095u, 4096u, 10000u}) {
    lines.clear();
    std::string text(length, 'x');
    logger->logMessage(TOVOLOG_INFO, "f", "g", 1, "%s", text.c_str());
    if (length <= 4095) {
      ASSERT_EQ(lines.size(), 1u) << length;
      EXPECT_EQ(lines[0].message, text);
    } else {
      EXPECT_TRUE(lines.empty()) << length;
    }
  }
}

TEST(TovoLogger, OutsideTextWithPercentSignsArrivesAsItStands) {
  std::vector<Line> lines;
  Ptr<TovoLogger> logger = TovoLogger::newInstance(&lines, record);
  logger->logMessage(TOVOLOG_ERROR, "f", "g", 1, "Could not connect to host %s", "h%s%n%d");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "Could not connect to host h%s%n%d");
}

TEST(TovoLogger, NullCallbackAndMissingLoggerDropEverything) {
  Ptr<TovoLogger> silent = TovoLogger::newInstance(nullptr, nullptr);
  silent->logMessage(TOVOLOG_INFO, "f", "g", 1, "%s", "dropped");
  Ptr<TovoLogger> none;
  TOVO_LOG(none, TOVOLOG_INFO, "%s", "skipped");
  SUCCEED();
}

}  // namespace
}  // namespace vorel::tovo
