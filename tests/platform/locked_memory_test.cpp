#include "platform/locked_memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

using vorel::platform::LockedMemory;

TEST(PlatformLockedMemoryTest, ThePageSizeIsAPowerOfTwo) {
  std::size_t page = LockedMemory::pageSize();
  EXPECT_GE(page, 4096u);
  EXPECT_EQ(page & (page - 1), 0u);
}

TEST(PlatformLockedMemoryTest, LocksAndUnlocksWholePages) {
  std::size_t page = LockedMemory::pageSize();
  void* block = std::aligned_alloc(page, 2 * page);
  ASSERT_NE(block, nullptr);
  LockedMemory& system = LockedMemory::system();
  system.excludeFromCoreDumps(block, 2 * page);
  LockedMemory::LockResult result = system.lock(block, 2 * page);
  // A process with a small lock quota and no privilege may be refused; that is no failure.
  EXPECT_NE(result, LockedMemory::LockResult::kFailed);
  std::memset(block, 0x5a, 2 * page);
  if (result == LockedMemory::LockResult::kLocked) {
    EXPECT_TRUE(system.unlock(block, 2 * page));
  }
  system.includeInCoreDumps(block, 2 * page);
  std::free(block);
}

TEST(PlatformLockedMemoryTest, ReadsAndSetsTheLockQuota) {
  LockedMemory& system = LockedMemory::system();
  LockedMemory::Limits limits;
  ASSERT_TRUE(system.limits(limits));
  EXPECT_LE(limits.soft, limits.hard);
  EXPECT_TRUE(system.limitsIs(limits));
  LockedMemory::Limits again;
  ASSERT_TRUE(system.limits(again));
  EXPECT_EQ(again.soft, limits.soft);
  EXPECT_EQ(again.hard, limits.hard);
  // The soft limit may not exceed the hard one.
  if (limits.hard != UINT64_MAX) {
    LockedMemory::Limits tooHigh{limits.hard + 1, limits.hard};
    EXPECT_FALSE(system.limitsIs(tooHigh));
  }
}

}  // namespace
