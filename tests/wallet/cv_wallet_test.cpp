/*
 * Exercises the C++ wallet classes against a test library that can be told to fail and that
 * records the calls made to it. Most tests create a wallet through the factory, select a failure
 * with failWith, and check the exception's class and text. Afterwards they release the wallet and
 * go through the recorded calls to see that error tokens were given back. The library's use count
 * and load count show whether a failure left something held.
 */
#include "wallet/cv_wallet.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "wallet/cv_wallet_exception.h"
#include "wallet/error_tokens.h"
#include "wallet/fmt_msg.h"
#include "wallet/stand_in_wallet.h"
#include "wallet/wallet_function_pointers.h"

namespace {

using namespace Corvanta_CvWallet;
using PrivateStuff::WalletFunctionPointers_t;

std::string text(const LockedUTF8Vector_t& vector) {
  return std::string(vector.begin(), vector.end());
}

LockedUTF8Vector_t locked(const std::string& value) {
  return LockedUTF8Vector_t(value.begin(), value.end());
}

class CvWalletTest : public wallet_test::StandInWalletTest {
 protected:
  void SetUp() override {
    // The base set-up runs first, then the strings are written. Their order matters: the name list
    // test expects k, empty, second.
    StandInWalletTest::SetUp();
    standIn().writeStrings({{"k", "s3cret"}, {"empty", ""}, {"second", "two"}});
  }

  // Every error token handed out was freed exactly once; returns how many were handed out.
  int expectEveryErrorFreedOnce() {
    std::map<std::string, int> handedOut;
    std::map<std::string, int> freed;
    for (const std::string& line : calls()) {
      // A line ending in " -> error#3 ..." yields the token "error#3": the 4 skipped characters
      // are the arrow with its blanks, and the token runs to the next blank. With no further
      // blank, find returns npos, the length becomes huge and substr stops at the end of the line.
      auto arrow = line.find(" -> error#");
      if (arrow != std::string::npos) {
        std::string token = line.substr(arrow + 4, line.find(' ', arrow + 4) - arrow - 4);
        ++handedOut[token];
      }
      // rfind with position 0 can match at the start alone, which makes this a prefix test.
      if (line.rfind("CvWallet_freeError ", 0) == 0) {
        ++freed[line.substr(std::string("CvWallet_freeError ").size())];
      }
    }
    // Comparing the maps finds tokens that were not freed as well as frees of tokens that were
    // never handed out. Equal maps could still both count 2, which the loop below rules out.
    EXPECT_EQ(handedOut, freed);
    for (const auto& [token, count] : freed) {
      EXPECT_EQ(count, 1) << token;
    }
    // With no errors in the trace this is 0 and the checks pass, so a test that needs an error has
    // to compare the result.
    return static_cast<int>(handedOut.size());
  }
};

TEST_F(CvWalletTest, GetStringValueCopiesTheValueIntoLockedMemory) {
  auto wallet = CvWalletFactory::generateCvWalletV1();
  EXPECT_EQ(text(*wallet->getStringValue("k")), "s3cret");
  // An empty value comes back as an empty vector, not as a null pointer or an exception.
  EXPECT_TRUE(wallet->getStringValue("empty")->empty());
}

TEST_F(CvWalletTest, TheLibraryStaysLoadedWhileAnyWalletLives) {
  {
    auto first = CvWalletFactory::generateCvWalletV1();
    auto second = CvWalletFactory::generateCvWalletV1();
    // Dropping one of two wallets must not unload the library, as the other still calls into it.
    first.reset();
    EXPECT_TRUE(standIn().isLoaded());
    EXPECT_EQ(text(*second->getStringValue("second")), "two");
  }
  EXPECT_FALSE(standIn().isLoaded());
  // Both wallets were served by a single load.
  EXPECT_EQ(loads(), 1);
  // The next use loads and binds it again.
  CvWalletFactory::generateCvWalletV1();
  // The wallet returned above was not kept, so it lived for that one statement; its creation still
  // counts as a second load.
  EXPECT_EQ(loads(), 2);
}

TEST_F(CvWalletTest, AMissingStringRaisesStringNotFoundWithTheLibrarysTexts) {
  auto wallet = CvWalletFactory::generateCvWalletV1();
  try {
    wallet->getStringValue("nope");
    FAIL() << "no exception";
  } catch (const StringNotFoundException& error) {
    EXPECT_STREQ(error.what(), "The string \"nope\" was not found in the wallet.");
    EXPECT_EQ(error.getMessage(), error.what());
    EXPECT_EQ(error.getStringName(), "nope");
  }
  // The count is stored as a list of words, so the number one reads as {1}. It is the wallet's own
  // use: raising the error must leave no further one behind.
  EXPECT_EQ(WalletFunctionPointers_t::get().useCount().internal().words(),
            std::vector<unsigned long long>{1});
  // The wallet is released before the trace is checked, so that calls made by its destruction are
  // included.
  wallet.reset();
  expectEveryErrorFreedOnce();
}

// ---- the error code table ----------------------------------------------------------------------

struct CodeCase {
  int code;
  // type_info cannot be copied into a parameter, type_index can.
  std::type_index type;
  std::string message;
};

class ErrorCodeTest : public CvWalletTest, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(ErrorCodeTest, EachCodeRaisesItsClass) {
  // The failure is forced for a string that exists, so the class depends on the code alone.
  standIn().failWith("CvWallet_getStringValue=" + std::to_string(GetParam().code));
  auto wallet = CvWalletFactory::generateCvWalletV1();
  try {
    wallet->getStringValue("k");
    FAIL() << "no exception";
  } catch (const CvWalletException& error) {
    // typeid of the caught reference gives the dynamic type, and the comparison is exact: a
    // derived class where the base is expected fails, which a catch clause alone would not notice.
    EXPECT_EQ(std::type_index(typeid(error)), GetParam().type) << typeid(error).name();
    EXPECT_EQ(error.getMessage(), GetParam().message);
  }
  wallet.reset();
  EXPECT_EQ(expectEveryErrorFreedOnce(), 1);
}

// Codes 1 and 2 carry the requested name in their text. Codes 11 and 13 both end in the base class
// and differ by message.
INSTANTIATE_TEST_SUITE_P(
    Codes, ErrorCodeTest,
    ::testing::Values(
        CodeCase{1, typeid(StringNotFoundException),
                 "The string \"k\" was not found in the wallet."},
        CodeCase{2, typeid(StringAlreadyExistsException),
                 "The string \"k\" already exists in the wallet."},
        CodeCase{3, typeid(NoPasswordEstablishedException),
                 "No wallet password has been established."},
        CodeCase{4, typeid(NoPasswordSuppliedException),
                 "The wallet password has not been supplied."},
        CodeCase{5, typeid(WrongPasswordSuppliedException),
                 "The wallet password supplied is wrong."},
        CodeCase{6, typeid(PasswordConfirmFailedException),
                 "The new wallet password was not confirmed."},
        CodeCase{7, typeid(PasswordUnacceptableException), "The wallet password is unacceptable."},
        CodeCase{8, typeid(NoSavedKeyEstablishedException), "No saved key has been established."},
        CodeCase{9, typeid(PassphraseUnacceptableException), "The passphrase is unacceptable."},
        CodeCase{10, typeid(UnsupportedException), "The operation is not supported."},
        CodeCase{11, typeid(CvWalletException), "The wallet failed."},
        CodeCase{12, typeid(NotInstalledException), "The wallet is not installed."},
        // A code this client does not know is a wallet failure of the base class.
        CodeCase{13, typeid(CvWalletException), "Unknown wallet error."}));

// Code zero means no error, yet the token is still an object of the library and has to be freed.
// The count of 1 before the reset belongs to the wallet.
TEST_F(CvWalletTest, ATokenWithCodeZeroRaisesNothingAndIsFreed) {
  standIn().failWith("CvWallet_checkPasswordSupplied=0");
  auto wallet = CvWalletFactory::generateCvWalletV1();
  EXPECT_FALSE(wallet->checkPasswordSupplied());
  EXPECT_EQ(WalletFunctionPointers_t::get().useCount().internal().words(),
            std::vector<unsigned long long>{1});
  wallet.reset();
  EXPECT_EQ(expectEveryErrorFreedOnce(), 1);
}

TEST_F(CvWalletTest, TheOutOfMemoryTokenIsNeverGivenToTheLibrary) {
  try {
    // The token is recognised by its address, so it needs no memory and no call to the library to
    // produce the message.
    PrivateStuff::throwExceptionForError(&PrivateStuff::getOutOfMemoryRef<int>());
    FAIL() << "no exception";
  } catch (const CvWalletException& error) {
    EXPECT_EQ(std::type_index(typeid(error)), std::type_index(typeid(CvWalletException)));
    EXPECT_STREQ(error.what(), "An out of memory condition exists.");
  }
  // The empty trace shows that the library was not even loaded, let alone asked to describe or
  // free the token.
  EXPECT_TRUE(standIn().trace().empty());
  // A null token means success and returns normally.
  EXPECT_NO_THROW(PrivateStuff::throwExceptionForError(nullptr));
}

// ---- what the library hands back is checked ----------------------------------------------------

struct OutputCase {
  // The part after "=" in failWith: a number is the code of an error token, while a word selects
  // another kind of bad result.
  std::string failure;
  std::string message;
};

class FactoryOutputTest : public CvWalletTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(FactoryOutputTest, AFailedConstructionLeavesTheCountAtZero) {
  standIn().failWith("CvWalletFactory_generateCvWalletV1=" + GetParam().failure);
  try {
    CvWalletFactory::generateCvWalletV1();
    FAIL() << "no exception";
  } catch (const CvWalletException& error) {
    EXPECT_EQ(error.getMessage(), GetParam().message);
  }
  // A constructor that throws gets no destructor call, so the use taken for the wallet has to be
  // given back on the failure path for the library to unload.
  EXPECT_FALSE(standIn().isLoaded());
  expectEveryErrorFreedOnce();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FactoryOutputTest,
    ::testing::Values(OutputCase{"4", "The wallet password has not been supplied."},
                      OutputCase{"noresult", "The CV Wallet library returned no wallet object."},
                      // The object that came with the error is freed (checked at tear-down).
                      OutputCase{"both", "The wallet failed."}));

// The factory accepts an object that comes with a token of code zero. A string value is treated
// more strictly: the same combination is refused in the ValueOutputTest cases.
TEST_F(CvWalletTest, AnObjectWithATokenOfCodeZeroIsUsed) {
  standIn().failWith("CvWalletFactory_generateCvWalletV1=0");
  auto wallet = CvWalletFactory::generateCvWalletV1();
  EXPECT_EQ(text(*wallet->getStringValue("k")), "s3cret");
  wallet.reset();
  expectEveryErrorFreedOnce();
}

class ValueOutputTest : public CvWalletTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(ValueOutputTest, ABadValueVectorIsAWalletError) {
  // The wallet is created before the failure is set, so that the failure strikes the value look-up
  // on a working wallet.
  auto wallet = CvWalletFactory::generateCvWalletV1();
  standIn().failWith("CvWallet_getStringValue=" + GetParam().failure);
  try {
    wallet->getStringValue("k");
    FAIL() << "no exception";
  } catch (const CvWalletException& error) {
    EXPECT_EQ(error.getMessage(), GetParam().message);
  }
  wallet.reset();
  expectEveryErrorFreedOnce();
}

// The 6 bytes are the length of "s3cret": the size arrives but the data pointer does not. With
// "both" the error itself is raised, while code 0 has no error to raise and the pairing is
// reported instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValueOutputTest,
    ::testing::Values(
        OutputCase{"nodata",
                   "The CV Wallet library returned a vector of 6 bytes without its data."},
        OutputCase{"noresult", "The CV Wallet library returned no result."},
        OutputCase{"both", "The wallet failed."},
        OutputCase{"0", "The CV Wallet library returned a result together with an error."}));

TEST_F(CvWalletTest, ANameListIsCopiedInOrder) {
  auto wallet = CvWalletFactory::generateCvWalletV1();
  // The outer parentheses keep the macro from splitting its arguments at the commas of the list.
  EXPECT_EQ(*wallet->getStringNames(), (std::vector<std::string>{"k", "empty", "second"}));
  // A missing list is an error and must not be taken for a wallet without strings, which gives an
  // empty vector.
  standIn().failWith("CvWallet_getStringNames=noresult");
  EXPECT_THROW(wallet->getStringNames(), CvWalletException);
}

TEST_F(CvWalletTest, AnEmptyNameListIsAnEmptyVector) {
  // This replaces the three strings written by the fixture.
  standIn().writeStrings({});
  auto wallet = CvWalletFactory::generateCvWalletV1();
  EXPECT_TRUE(wallet->getStringNames()->empty());
}

TEST_F(CvWalletTest, TheVersionComesAsAPlainVector) {
  auto wallet = CvWalletFactory::generateCvWalletV1();
  apUTF8Vector_t version = wallet->getVersion();
  EXPECT_EQ(std::string(version->begin(), version->end()), "15.10.0 stand-in");
}

// The steps build on each other. Supplying a password fails until changePassword has established
// one; after forgetPassword it is established but no longer supplied, so a wrong one is refused
// and the right one accepted. Saved key strings likewise need changeSavedKey first.
TEST_F(CvWalletTest, StringsAndPasswordsGoThroughLibraryVectors) {
  auto wallet = CvWalletFactory::generateCvWalletV1();
  LockedUTF8Vector_t value = locked("new value");
  wallet->addString("added", value);
  EXPECT_EQ(text(*wallet->getStringValue("added")), "new value");
  try {
    wallet->addPlaintextString("added", value);
    FAIL() << "no exception";
  } catch (const StringAlreadyExistsException& error) {
    EXPECT_EQ(error.getStringName(), "added");
  }
  wallet->deleteString("added");
  // The second deletion fails because the first one really removed the string.
  EXPECT_THROW(wallet->deleteString("added"), StringNotFoundException);

  EXPECT_FALSE(wallet->checkPasswordEstablished());
  LockedUTF8Vector_t password = locked("pw");
  EXPECT_THROW(wallet->supplyPassword(password), NoPasswordEstablishedException);
  wallet->changePassword(password);
  EXPECT_TRUE(wallet->checkPasswordEstablished());
  wallet->forgetPassword();
  EXPECT_FALSE(wallet->checkPasswordSupplied());
  LockedUTF8Vector_t wrong = locked("wrong");
  EXPECT_THROW(wallet->supplyPassword(wrong), WrongPasswordSuppliedException);
  wallet->supplyPassword(password);
  EXPECT_TRUE(wallet->checkPasswordSupplied());

  EXPECT_THROW(wallet->addSavedKeyString("saved", value), NoSavedKeyEstablishedException);
  wallet->changeSavedKey(password);
  EXPECT_TRUE(wallet->checkSavedKeyEstablished());
  wallet->addSavedKeyString("saved", value);
  EXPECT_FALSE(wallet->checkSystemPrompting());
  wallet->shutdown();
  wallet.reset();
  expectEveryErrorFreedOnce();
}

// An empty vector may have no data pointer, so this checks that length zero is passed on as a
// value and not treated as a missing argument.
TEST_F(CvWalletTest, EmptyVectorsCrossToTheLibrary) {
  auto wallet = CvWalletFactory::generateCvWalletV1();
  LockedUTF8Vector_t empty;
  wallet->addString("nothing", empty);
  EXPECT_TRUE(wallet->getStringValue("nothing")->empty());
}

TEST_F(CvWalletTest, TerminalOperationsAreUnsupportedByTheStandIn) {
  auto wallet = CvWalletFactory::generateCvWalletV1();
  LockedUTF8Vector_t old = locked("old");
  // The closures capture the wallet and the old password by reference, so they have to run before
  // the wallet is reset below.
  std::vector<std::function<void()>> operations = {
      [&] { wallet->addStringFromTerminal("n", "p"); },
      [&] { wallet->addSavedKeyStringFromTerminal("n", "p"); },
      [&] { wallet->addPlaintextStringFromTerminal("n", "p"); },
      [&] { wallet->changePasswordFromTerminal("p", "q"); },
      [&] { wallet->supplyPasswordFromTerminal("p"); },
      [&] { wallet->changeSavedKeyFromTerminal("p"); },
      [&] { wallet->resetPasswordFromTerminal("p", "q"); },
      [&] { wallet->supplyPasswordTty("p"); },
      [&] { wallet->changePasswordTty("p", "q", old); },
  };
  for (auto& operation : operations) {
    EXPECT_THROW(operation(), UnsupportedException);
  }
  wallet.reset();
  expectEveryErrorFreedOnce();
}

TEST_F(CvWalletTest, AFailedAllocationOfAnArgumentVectorIsRaisedAndCounted) {
  auto wallet = CvWalletFactory::generateCvWalletV1();
  LockedUTF8Vector_t value = locked("v");
  // The argument vector is allocated by the library before addString itself is called. It fails in
  // two ways here: with an error token, then with a vector that has no data.
  standIn().failWith("CvWallet_allocLockedUTF8Vector=11");
  EXPECT_THROW(wallet->addString("x", value), CvWalletException);
  standIn().failWith("CvWallet_allocLockedUTF8Vector=nodata");
  EXPECT_THROW(wallet->addString("x", value), CvWalletException);
  // The wallet's own use is what remains, so neither failed allocation left the count raised.
  EXPECT_EQ(WalletFunctionPointers_t::get().useCount().internal().words(),
            std::vector<unsigned long long>{1});
  wallet.reset();
  expectEveryErrorFreedOnce();
}

}  // namespace
