#include "wallet/use_count.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using Corvanta_CvWallet::PrivateStuff::UseCountInternal_t;
using Words = std::vector<unsigned long long>;
constexpr unsigned long long kAllOnes = std::numeric_limits<unsigned long long>::max();

TEST(UseCountTest, CountsFromZeroToOneAndBack) {
  UseCountInternal_t<unsigned long long> count;
  EXPECT_TRUE(count.isZero());
  count.increment();
  EXPECT_TRUE(count.isOne());
  EXPECT_EQ(count.words(), Words{1});
  count.increment();
  EXPECT_FALSE(count.isOne());
  EXPECT_FALSE(count.decrement());
  EXPECT_TRUE(count.isOne());
  EXPECT_TRUE(count.decrement());
  EXPECT_TRUE(count.words().empty());
}

TEST(UseCountTest, CarriesIntoANewWordAndBorrowsBack) {
  UseCountInternal_t<unsigned char> small;
  for (int i = 0; i < 255; ++i) {
    small.increment();
  }
  EXPECT_EQ(small.words(), std::vector<unsigned char>{255});
  small.increment();
  EXPECT_EQ(small.words(), (std::vector<unsigned char>{0, 1}));
  EXPECT_FALSE(small.decrement());
  EXPECT_EQ(small.words(), std::vector<unsigned char>{255});
}

TEST(UseCountTest, SixtyFourBitWordsCarryAtTheirTop) {
  // 2^64 - 1 is one word of all ones; one more is the words [0, 1].
  UseCountInternal_t<unsigned long long> count(Words{kAllOnes});
  count.increment();
  EXPECT_EQ(count.words(), (Words{0, 1}));
  EXPECT_FALSE(count.decrement());
  EXPECT_EQ(count.words(), Words{kAllOnes});
}

TEST(UseCountTest, ABorrowThroughSeveralWordsDropsTheEmptiedTop) {
  UseCountInternal_t<unsigned char> count;
  for (int i = 0; i < 256 * 256; ++i) {
    count.increment();
  }
  EXPECT_EQ(count.words(), (std::vector<unsigned char>{0, 0, 1}));
  EXPECT_FALSE(count.decrement());
  EXPECT_EQ(count.words(), (std::vector<unsigned char>{255, 255}));
}

}  // namespace
