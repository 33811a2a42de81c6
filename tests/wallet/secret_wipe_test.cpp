// The resolution of password references leaves no copy of a secret in heap memory that it gives
// back: every buffer released through operator delete while a resolution runs is searched for the
// secret. This program replaces the global operator new and delete to watch them.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <string>

#include "wallet/cv_wallet_utils.h"
#include "wallet/stand_in_wallet.h"

namespace {

// Long enough never to fit in a string's inline buffer.
constexpr char kSecret[] = "WIPE-ME-3f9c2a7d61b84e05";

std::atomic<bool> g_watching{false};
std::atomic<int> g_releasedWithSecret{0};

void inspect(void* p) {
  if (p == nullptr || !g_watching.load(std::memory_order_relaxed)) {
    return;
  }
  std::size_t size = malloc_usable_size(p);
  if (memmem(p, size, kSecret, sizeof kSecret - 1) != nullptr) {
    g_releasedWithSecret.fetch_add(1, std::memory_order_relaxed);
  }
}

// Zeroed, so that a block never shows what an earlier block at its place held.
void* allocate(std::size_t size) {
  void* p = std::calloc(1, size == 0 ? 1 : size);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  return p;
}

void release(void* p) noexcept {
  inspect(p);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::calloc(1, size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return std::calloc(1, size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace {

using vorel::cvwalletutils::CvWalletUtils;

class SecretWipeTest : public wallet_test::StandInWalletTest {
 protected:
  void SetUp() override {
    StandInWalletTest::SetUp();
    std::vector<std::pair<std::string, std::string>> strings = {
        {"k", kSecret},
        {"quoted", std::string("it's ") + kSecret + " 'x'"},
        {"with-nul", std::string(kSecret) + std::string(1, '\0')},
        {"plain", "short"},
    };
    // loop1 -> ... -> loop16 -> the secret: the 17th look-up fails after reading the secret.
    for (int i = 1; i <= 16; ++i) {
      strings.emplace_back("loop" + std::to_string(i), "$cvwallet(loop" + std::to_string(i + 1) + ")");
    }
    strings.emplace_back("loop17", kSecret);
    standIn().writeStrings(strings);
    g_releasedWithSecret = 0;
  }
};

struct WipeCase {
  const char* name;
  std::string query;  // for replaceCvWalletPwdInQuery; empty: reference for getRealPassword
  std::string reference;
  bool succeeds;
};

void PrintTo(const WipeCase& c, std::ostream* os) {
  *os << c.name;
}

class SecretWipeCaseTest : public SecretWipeTest, public ::testing::WithParamInterface<WipeCase> {};

TEST_P(SecretWipeCaseTest, NoReleasedBufferHoldsTheSecret) {
  const WipeCase& c = GetParam();
  bool ok = !c.succeeds;
  // The text handed back is the caller's; it is wiped after watching.
  std::string result;
  g_watching = true;
  if (c.query.empty()) {
    result = CvWalletUtils::getRealPassword(c.reference, &ok);
  } else {
    result = CvWalletUtils::replaceCvWalletPwdInQuery(c.query, &ok);
  }
  g_watching = false;
  EXPECT_EQ(ok, c.succeeds) << result;
  EXPECT_EQ(g_releasedWithSecret.load(), 0);
  std::memset(result.data(), 0, result.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SecretWipeCaseTest,
    ::testing::Values(
        WipeCase{"LogIn", "", "$cvwallet(k)", true},
        WipeCase{"TooManyLookUps", "", "$cvwallet(loop1)", false},
        WipeCase{"OneClause", "select password('$cvwallet(k)')", "", true},
        WipeCase{"QuotesDoubled", "select password('$cvwallet(quoted)')", "", true},
        WipeCase{"TwoClauses",
                 "select password('$cvwallet(k)'), password('$cvwallet(quoted)'), "
                 "password('$cvwallet(plain)')",
                 "", true},
        WipeCase{"SecondClauseFails",
                 "select password('$cvwallet(k)'), password('$cvwallet(nope)')", "", false},
        WipeCase{"NulRefused", "select password('$cvwallet(with-nul)')", "", false},
        WipeCase{"ChainInAClauseTooLong", "select password('$cvwallet(loop1)')", "", false}),
    [](const ::testing::TestParamInfo<WipeCase>& info) { return std::string(info.param.name); });

}  // namespace
