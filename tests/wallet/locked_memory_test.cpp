/*
 * Tests an allocator that carves chunks out of page-aligned regions and tries to lock those
 * regions in memory. Its regions, free chunks and platform pointer are shared by the whole
 * process, so each test must hand back what it allocated before it ends, and the fixture checks
 * for leftovers before and after. Tests of the lock quota put a fake platform in place first,
 * allocate, look at the region's record, and then check that releasing the region restores the
 * quota.
 */
#include "wallet/locked_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/locked_memory.h"
#include "wallet/cv_wallet_exception.h"

namespace {

using Corvanta_CvWallet::CvWalletException;
using Corvanta_CvWallet::LockedUTF8Vector_t;
using Allocator = Corvanta_CvWallet::LockedMemory_t<char>;
using vorel::platform::LockedMemory;

// A process lock quota of our own: locking succeeds while the locked bytes stay within the soft
// limit, which may be raised up to the hard limit.
class FakeQuota : public LockedMemory {
 public:
  LockResult lock(void*, std::size_t length) override {
    // Counted before any outcome is chosen, so failed attempts and retries show up in the number
    // too.
    ++lockCalls;
    if (lockFailsOtherwise) {
      return LockResult::kFailed;
    }
    // The limit itself still fits: with a soft limit of 8192 and 4096 bytes locked, another 4096
    // succeed and 4097 do not.
    if (locked + length > current.soft) {
      return LockResult::kQuotaTooLow;
    }
    locked += length;
    return LockResult::kLocked;
  }
  bool unlock(void*, std::size_t length) override {
    locked -= length;
    return true;
  }
  // A running balance, which is back at 0 only if as many bytes were included again as had been
  // excluded.
  void excludeFromCoreDumps(void*, std::size_t length) override { excluded += length; }
  void includeInCoreDumps(void*, std::size_t length) override { excluded -= length; }
  bool limits(Limits& out) override {
    if (limitsFail) {
      return false;
    }
    out = current;
    return true;
  }
  bool limitsIs(const Limits& wanted) override {
    // A soft limit above the hard one is refused and leaves the current limits as they were, which
    // is what ends a raise at the hard limit.
    if (wanted.soft > wanted.hard) {
      return false;
    }
    current = wanted;
    return true;
  }

  Limits current;
  std::size_t locked = 0;
  std::size_t excluded = 0;
  int lockCalls = 0;
  bool lockFailsOtherwise = false;
  bool limitsFail = false;
};

class LockedMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Allocator::regions().empty());
    ASSERT_TRUE(Allocator::freeChunks().empty());
    page_ = static_cast<std::size_t>(Allocator::getPageSize());
  }
  void TearDown() override {
    // The test's FakeQuota was a local of the test body and is gone by now, so the allocator must
    // not keep pointing at it. For the same reason a test has to release its regions before its
    // quota goes out of scope.
    Allocator::setPlatform(nullptr);
    EXPECT_TRUE(Allocator::regions().empty());
    EXPECT_TRUE(Allocator::freeChunks().empty());
  }

  // Returns a copy, so the values stay readable after the region has been given back. EXPECT is
  // used because ASSERT needs a function returning void; an empty list therefore yields a default
  // Region instead of reading a missing element.
  static Allocator::Region onlyRegion() {
    auto regions = Allocator::regions();
    EXPECT_EQ(regions.size(), 1u);
    return regions.empty() ? Allocator::Region{} : regions.front();
  }

  Allocator allocator_;
  std::size_t page_ = 0;
};

TEST_F(LockedMemoryTest, TheFirstRequestOpensALockedRegion) {
  char* p = allocator_.allocate(1);
  Allocator::Region region = onlyRegion();
  EXPECT_EQ(p, region.spanStart);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % page_, 0u);
  EXPECT_TRUE(region.hunk.m_locklen == page_ || region.hunk.m_locklen == 2 * page_);
  EXPECT_TRUE(region.hunk.m_islocked);
  auto free = Allocator::freeChunks();
  ASSERT_EQ(free.size(), 1u);
  // Lengths are rounded up to a multiple of 16, so 1 byte takes 16. In a span of 4096 the free
  // rest is 4080 bytes.
  EXPECT_EQ(free[0].address, p + 16);
  EXPECT_EQ(free[0].length, region.hunk.m_locklen - 16);
  std::memset(p, 'x', 1);
  allocator_.deallocate(p, 1);
}

TEST_F(LockedMemoryTest, LaterRequestsTakeTheTailOfTheBestFit) {
  char* first = allocator_.allocate(1);
  std::size_t span = onlyRegion().hunk.m_locklen;
  char* second = allocator_.allocate(100);
  // 100 rounds up to 112 and is cut from the end of the free chunk. With a span of 4096, second
  // lies at offset 3984, the free chunk runs from 16 for 3968 bytes, and third lands at 3872.
  EXPECT_EQ(second, first + span - 112);
  auto free = Allocator::freeChunks();
  ASSERT_EQ(free.size(), 1u);
  EXPECT_EQ(free[0].address, first + 16);
  EXPECT_EQ(free[0].length, span - 16 - 112);
  // 97 and 112 bytes take the same length.
  char* third = allocator_.allocate(97);
  EXPECT_EQ(third, second - 112);

  // Freed chunks merge with the free rest; a wholly free region is given back.
  allocator_.deallocate(second, 100);
  allocator_.deallocate(third, 97);
  EXPECT_EQ(Allocator::freeChunks().size(), 1u);
  EXPECT_EQ(Allocator::regions().size(), 1u);
  allocator_.deallocate(first, 1);
  EXPECT_TRUE(Allocator::regions().empty());
}

TEST_F(LockedMemoryTest, EqualFreeChunksAreHandedOutOldestFirstAndExactFitsWhole) {
  char* keep = allocator_.allocate(16);
  std::vector<char*> chunks;
  for (int i = 0; i < 4; ++i) {
    chunks.push_back(allocator_.allocate(16));
  }
  // Free two chunks that have chunks in use on both sides.
  allocator_.deallocate(chunks[0], 16);
  allocator_.deallocate(chunks[2], 16);
  // The two freed chunks and the large rest do not touch each other, so nothing merges and three
  // entries remain.
  EXPECT_EQ(Allocator::freeChunks().size(), 3u);
  EXPECT_EQ(allocator_.allocate(16), chunks[0]);
  // 9 rounds up to 16, an exact fit, so the chunk leaves the free list whole and just the large
  // rest is left. The loop below may free it with 16, since both lengths round to the same value.
  EXPECT_EQ(allocator_.allocate(9), chunks[2]);
  EXPECT_EQ(Allocator::freeChunks().size(), 1u);
  for (char* chunk : chunks) {
    allocator_.deallocate(chunk, 16);
  }
  allocator_.deallocate(keep, 16);
}

TEST_F(LockedMemoryTest, OversizedRequestsFail) {
  const char* kOverflow = "An attempt to allocate memory resulted in an overflow condition.";
  std::size_t largest = std::numeric_limits<std::size_t>::max();
  // With a 64-bit size, rounding largest or largest - 14 up to a multiple of 16 would pass the
  // maximum. largest - 15 is already such a multiple and largest - 2 * page_ rounds without
  // trouble, yet both must still be refused with the same message.
  for (std::size_t n : {largest, largest - 14, largest - 15, largest - 2 * page_}) {
    try {
      allocator_.allocate(n);
      FAIL() << n;
    } catch (const CvWalletException& error) {
      EXPECT_STREQ(error.what(), kOverflow);
    }
  }
  char dummy = 0;
  EXPECT_THROW(allocator_.deallocate(&dummy, largest), CvWalletException);
  allocator_.deallocate(nullptr, 1);
}

TEST_F(LockedMemoryTest, ALowQuotaIsRaisedPageByPageAndGivenBack) {
  FakeQuota quota;
  quota.current = {0, 1 << 20};
  Allocator::setPlatform(&quota);
  char* p = allocator_.allocate(1);
  Allocator::Region region = onlyRegion();
  EXPECT_TRUE(region.hunk.m_islocked);
  EXPECT_EQ(region.hunk.m_min_increase, region.hunk.m_locklen);
  EXPECT_EQ(region.hunk.m_max_increase, 0u);
  EXPECT_EQ(quota.current.soft, region.hunk.m_locklen);
  // One failed attempt at a soft limit of 0, then one more after each added page. A span of two
  // pages takes three calls: refused at 0, refused at one page, locked at two.
  EXPECT_EQ(quota.lockCalls, static_cast<int>(region.hunk.m_locklen / page_) + 1);
  EXPECT_EQ(quota.excluded, region.hunk.m_locklen);
  allocator_.deallocate(p, 1);
  EXPECT_EQ(quota.current.soft, 0u);
  EXPECT_EQ(quota.locked, 0u);
  EXPECT_EQ(quota.excluded, 0u);
}

TEST_F(LockedMemoryTest, TheRaiseCountsOnTopOfMemoryLockedElsewhere) {
  FakeQuota quota;
  quota.current = {64 * 1024, 1 << 20};
  quota.locked = 64 * 1024;
  Allocator::setPlatform(&quota);
  char* p = allocator_.allocate(5000);
  Allocator::Region region = onlyRegion();
  EXPECT_TRUE(region.hunk.m_islocked);
  // The raise is added to the limit already there: for a span of 8192 bytes the soft limit goes
  // from 65536 to 73728. Releasing takes off just that amount, and the 65536 bytes locked
  // elsewhere stay counted.
  EXPECT_EQ(quota.current.soft, 64 * 1024 + region.hunk.m_locklen);
  allocator_.deallocate(p, 5000);
  EXPECT_EQ(quota.current.soft, 64u * 1024);
  EXPECT_EQ(quota.locked, 64u * 1024);
}

TEST_F(LockedMemoryTest, TheRaiseStopsAtTheHardLimitAndTheMemoryIsStillUsable) {
  FakeQuota quota;
  quota.current = {0, 0};
  Allocator::setPlatform(&quota);
  char* p = allocator_.allocate(3000);
  Allocator::Region region = onlyRegion();
  EXPECT_FALSE(region.hunk.m_islocked);
  EXPECT_EQ(region.hunk.m_min_increase, 0u);
  std::memset(p, 'x', 3000);
  allocator_.deallocate(p, 3000);
  EXPECT_EQ(quota.current.soft, 0u);
}

TEST_F(LockedMemoryTest, APartialRaiseIsGivenBackWhenLockingStillFails) {
  FakeQuota quota;
  quota.current = {0, 0};
  Allocator::setPlatform(&quota);
  char* p = allocator_.allocate(1);
  // A first round without any quota only finds out the span, which the limit below is derived
  // from. The limits are changed while no region is open.
  std::size_t span = onlyRegion().hunk.m_locklen;
  allocator_.deallocate(p, 1);
  // The hard limit allows one page less than the span.
  quota.current = {0, span - page_};
  p = allocator_.allocate(1);
  Allocator::Region region = onlyRegion();
  EXPECT_FALSE(region.hunk.m_islocked);
  // With a span of 8192 and pages of 4096, the soft limit gets up to 4096 and locking still fails.
  // The region records that partial raise, so that releasing it can bring the limit back to 0.
  EXPECT_EQ(region.hunk.m_min_increase, span - page_);
  allocator_.deallocate(p, 1);
  EXPECT_EQ(quota.current.soft, 0u);
}

TEST_F(LockedMemoryTest, OtherLockFailuresLeaveTheMemoryUnlockedAndUsable) {
  FakeQuota quota;
  quota.current = {1 << 20, 1 << 20};
  quota.lockFailsOtherwise = true;
  Allocator::setPlatform(&quota);
  char* p = allocator_.allocate(40);
  EXPECT_FALSE(onlyRegion().hunk.m_islocked);
  // Only kQuotaTooLow leads to a raise and a retry; after kFailed a single attempt is made.
  EXPECT_EQ(quota.lockCalls, 1);
  std::memset(p, 'x', 40);
  allocator_.deallocate(p, 40);

  quota.lockFailsOtherwise = false;
  quota.current = {0, 1 << 20};
  // Now the quota is too low, but the limits cannot be read, so there is nothing to base a raise
  // on.
  quota.limitsFail = true;
  p = allocator_.allocate(40);
  EXPECT_FALSE(onlyRegion().hunk.m_islocked);
  allocator_.deallocate(p, 40);
}

TEST_F(LockedMemoryTest, AGrowingVectorLeavesZerosInItsOldStorage) {
  char* keep = allocator_.allocate(16);  // keeps the region while the vector's storage moves
  const char* oldStorage = nullptr;
  const char* lastStorage = nullptr;
  std::size_t lastCapacity = 0;
  {
    LockedUTF8Vector_t secret;
    for (char c : std::string("secret!!")) {
      secret.push_back(c);
    }
    oldStorage = secret.data();
    std::size_t oldCapacity = secret.capacity();
    secret.push_back('x');
    // Eight characters must have filled the capacity, so that the ninth moves the storage.
    // Otherwise the check for zeros would look at the live buffer.
    ASSERT_NE(secret.data(), oldStorage);
    EXPECT_EQ(std::string(secret.begin(), secret.end()), "secret!!x");
    EXPECT_TRUE(std::all_of(oldStorage, oldStorage + oldCapacity, [](char c) { return c == 0; }));
    lastStorage = secret.data();
    lastCapacity = secret.size();
  }
  // Destroying the vector cleared its elements before its storage was given back.
  EXPECT_TRUE(std::all_of(lastStorage, lastStorage + lastCapacity, [](char c) { return c == 0; }));
  allocator_.deallocate(keep, 16);
}

TEST_F(LockedMemoryTest, AZeroByteRequestStillGetsAChunkOfItsOwn) {
  char* first = allocator_.allocate(0);
  char* second = allocator_.allocate(0);
  EXPECT_NE(first, second);
  allocator_.deallocate(second, 0);
  allocator_.deallocate(first, 0);
}

TEST_F(LockedMemoryTest, AllInstancesShareOneState) {
  Allocator a;
  Corvanta_CvWallet::LockedMemory_t<int> b;
  EXPECT_TRUE(a == b);
  int* numbers = b.allocate(4);
  // The memory taken through the int allocator shows up in the char allocator's regions, so the
  // state does not depend on the element type.
  EXPECT_EQ(Allocator::regions().size(), 1u);
  b.deallocate(numbers, 4);
}

}  // namespace
