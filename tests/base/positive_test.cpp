#include "base/positive.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/exception.h"
#include "base/types.h"

namespace vorel {
namespace {

uint64 takesALength(Positive<uint64> len) { return len; }

TEST(PositiveTest, NonZeroNumbersConvertBack) {
  uint64 const values[] = {1, 2, 4096, std::numeric_limits<uint64>::max()};
  for (uint64 v : values) {
    Positive<uint64> p(v);
    EXPECT_EQ(static_cast<uint64>(p), v);
    EXPECT_EQ(p.value(), v);
  }
  // A plain number converts where a Positive is taken.
  EXPECT_EQ(takesALength(7), 7u);
}

TEST(PositiveTest, ZeroThrowsOutOfRange) {
  try {
    Positive<uint64> p(0);
    ADD_FAILURE() << "made a Positive of 0: " << static_cast<uint64>(p);
  } catch (OutOfRange const& e) {
    EXPECT_EQ(e.message(), "Positive:39");
  }
  // The check runs where the caller makes the argument, before the callee.
  bool called = false;
  auto callee = [&](Positive<uint64>) { called = true; };
  EXPECT_THROW(callee(0), InvalidArgument);
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace vorel
