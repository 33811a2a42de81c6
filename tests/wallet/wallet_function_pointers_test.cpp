#include "wallet/wallet_function_pointers.h"

#include <gtest/gtest.h>

#include <string>

#include "wallet/cv_wallet_exception.h"
#include "wallet/cv_wallet_v1.h"
#include "wallet/stand_in_wallet.h"
#include "wallet/sync.h"

namespace {

using namespace Corvanta_CvWallet;
using PrivateStuff::Sync_t;
using PrivateStuff::WalletFunctionPointers_t;

class WalletLoaderTest : public wallet_test::StandInWalletTest {
 protected:
  static WalletFunctionPointers_t& loader() { return WalletFunctionPointers_t::get(); }

  static void increment() {
    Sync_t lock;
    loader().IncrementUseCountInst();
  }
  static void decrement() {
    Sync_t lock;
    WalletFunctionPointers_t::DecrementUseCount();
  }
  std::string loadFailure() {
    try {
      increment();
    } catch (const CvWalletException& error) {
      return error.what();
    }
    decrement();
    return "no exception";
  }
};

TEST_F(WalletLoaderTest, TheFirstUseLoadsAndBindsEveryEntryPoint) {
  increment();
  EXPECT_TRUE(standIn().isLoaded());
  EXPECT_EQ(loader().path(), standIn().libraryPath());
  int bound = 0;
#define COUNT_BOUND(ordinal, name, result, parameters) bound += loader().m_##name != nullptr;
  CVWALLET_ENTRY_POINTS(COUNT_BOUND)
#undef COUNT_BOUND
  EXPECT_EQ(bound, CVWALLET_ENTRY_POINT_COUNT);
  decrement();
  EXPECT_FALSE(standIn().isLoaded());
}

TEST_F(WalletLoaderTest, OnlyTheStepsFromAndToZeroLoadAndFree) {
  increment();
  increment();
  EXPECT_EQ(loads(), 1);
  decrement();
  EXPECT_TRUE(standIn().isLoaded());
  decrement();
  EXPECT_FALSE(standIn().isLoaded());
  EXPECT_EQ(unloads(), 1);
  increment();
  EXPECT_EQ(loads(), 2);
  decrement();
}

TEST_F(WalletLoaderTest, AMissingLibraryMeansNotInstalledAndIsTriedAgain) {
  standIn().installNothing();
  try {
    increment();
    FAIL() << "no exception";
  } catch (const NotInstalledException& error) {
    EXPECT_EQ(error.getMessage(), "Corvanta Wallet 15.10 is not installed (the \"" +
                                      standIn().libraryPath() + "\" module could not be found)");
  }
  EXPECT_TRUE(loader().useCount().isZero());
  standIn().installComplete();
  EXPECT_EQ(loadFailure(), "no exception");
}

TEST_F(WalletLoaderTest, AFileThatIsNotALibraryCannotBeLoaded) {
  standIn().installNotALibrary();
  std::string message = loadFailure();
  std::string prefix = "Cannot load the \"" + standIn().libraryPath() + "\" library because: ";
  EXPECT_EQ(message.substr(0, prefix.size()), prefix) << message;
  EXPECT_GT(message.size(), prefix.size());
  EXPECT_TRUE(loader().useCount().isZero());
}

TEST_F(WalletLoaderTest, AMissingEntryPointIsNamedWithTheLibrary) {
  standIn().installIncomplete();
  std::string message = loadFailure();
  std::string prefix = "Cannot find the \"CvWallet_freeStringNames\" function in the \"" +
                       standIn().libraryPath() + "\" library because: ";
  EXPECT_EQ(message.substr(0, prefix.size()), prefix) << message;
  EXPECT_NE(message.find("CvWallet_freeStringNames", prefix.size()), std::string::npos);
  // The library was freed again and the count is back at zero.
  EXPECT_FALSE(standIn().isLoaded());
  EXPECT_TRUE(loader().useCount().isZero());
  EXPECT_EQ(loads(), 1);
  EXPECT_EQ(unloads(), 1);
}

TEST_F(WalletLoaderTest, ConstructionFailsWithTheLoadersException) {
  standIn().installNothing();
  EXPECT_THROW(CvWalletFactory::generateCvWalletV1(), NotInstalledException);
  standIn().installIncomplete();
  EXPECT_THROW(CvWalletFactory::generateCvWalletV1(), CvWalletException);
  EXPECT_TRUE(loader().useCount().isZero());
}

TEST_F(WalletLoaderTest, TheStandInCatchesADoubleFree) {
  increment();
  CvWalletObjectToken_t object = nullptr;
  ASSERT_EQ(loader().m_CvWalletFactory_generateCvWalletV1(&object), nullptr);
  loader().m_CvWallet_freeV1(object);
  EXPECT_DEATH(loader().m_CvWallet_freeV1(object), "freed or foreign wallet handle");
  decrement();
}

TEST_F(WalletLoaderTest, LoaderMessagesBringTheirOwnBlank) {
  Sync_t lock;
  EXPECT_EQ(loader().getDynErr("[%s]%s", ""), "[" + loader().path() + "]");
  EXPECT_EQ(loader().getDynErr("[%s]%s", "why"), "[" + loader().path() + "] because: why");
}

}  // namespace
