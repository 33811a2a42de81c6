#include "wallet/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace {

using Corvanta_CvWallet::PrivateStuff::Sync_t;

TEST(SyncTest, TheHolderMayAcquireAgain) {
  Sync_t first;
  Sync_t second;
  Sync_t third;
  SUCCEED();
}

TEST(SyncTest, AnotherThreadWaitsForTheLastRelease) {
  std::atomic<bool> acquired{false};
  std::optional<Sync_t> outer;
  std::optional<Sync_t> inner;
  outer.emplace();
  inner.emplace();
  std::thread other([&] {
    Sync_t lock;
    acquired = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(acquired);
  inner.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(acquired);
  outer.reset();
  other.join();
  EXPECT_TRUE(acquired);
  // The other thread released it; this one takes it again.
  Sync_t again;
}

}  // namespace
