/*
 * Checks the helpers that replace "$cvwallet(name)" references by secrets. A text is first
 * recognised as a reference, then its name is cut out and unescaped, then looked up;
 * getRealPassword repeats this while the value found is itself a reference, up to a limit. The
 * query functions apply the same resolution to password clauses inside SQL text. Success is
 * reported through a flag, and on failure the returned text is the message. Tests start the flag
 * at the opposite value, so that it has to be written to pass.
 */
#include "wallet/cv_wallet_utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "wallet/stand_in_wallet.h"

namespace {

using vorel::cvwalletutils::CvWalletUtils;

// ---- recognising references and names ---------------------------------------------------------

struct ReferenceCase {
  std::string text;
  bool isReference;
};

class IsCvWalletPasswordTest : public ::testing::TestWithParam<ReferenceCase> {};

// The whole text has to match: the lower-case prefix at the very start and ")" as the very last
// character.
TEST_P(IsCvWalletPasswordTest, RecognisesWholeReferencesOnly) {
  EXPECT_EQ(CvWalletUtils::isCvWalletPassword(GetParam().text), GetParam().isReference)
      << GetParam().text;
}

// "$cvwallet(a)b)" counts although its inner parenthesis is not escaped, because the last
// character closes the reference. A blank after it is enough to fail.
INSTANTIATE_TEST_SUITE_P(Cases, IsCvWalletPasswordTest,
                         ::testing::Values(ReferenceCase{"", false},
                                           ReferenceCase{"$cvwallet(", false},
                                           ReferenceCase{"$cvwallet()", true},
                                           ReferenceCase{"x$cvwallet(a)", false},
                                           ReferenceCase{"$CVWALLET(a)", false},
                                           ReferenceCase{"$cvwallet(a)b)", true},
                                           ReferenceCase{"$cvwallet(a) ", false},
                                           ReferenceCase{"secret", false}));

TEST(CvWalletUtilsTest, EscapeCharactersAreBackslashDollarAndParentheses) {
  for (char c : std::string("\\$()")) {
    EXPECT_TRUE(CvWalletUtils::isEscapeChar(c)) << c;
  }
  // A backslash before one of these is ordinary text and stays in the name.
  for (char c : std::string("n'\"a ")) {
    EXPECT_FALSE(CvWalletUtils::isEscapeChar(c)) << c;
  }
}

struct NameCase {
  std::string text;
  std::string name;
};

class PreprocTest : public ::testing::TestWithParam<NameCase> {};

// The prefix and the final ")" go first, then one pass from left to right removes the backslash
// before an escape character.
TEST_P(PreprocTest, StripsPrefixAndEscapes) {
  EXPECT_EQ(CvWalletUtils::preprocCvWalletPassword(GetParam().text), GetParam().name)
      << GetParam().text;
}

// In "$cvwallet(ab\)" the last parenthesis closes the reference, so the backslash has nothing left
// to escape and is kept. In "$cvwallet(\\))" the first backslash takes the second with it, which
// leaves "\)". An unclosed reference is treated as a bare name and comes back as it was.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreprocTest,
    ::testing::Values(NameCase{"$cvwallet(a\\)b)", "a)b"},
                      NameCase{"$cvwallet(a\\\\b)", "a\\b"},
                      NameCase{"$cvwallet(a\\nb)", "a\\nb"},
                      NameCase{"$cvwallet(ab\\)", "ab\\"},
                      NameCase{"$cvwallet()", ""},
                      NameCase{"$cvwallet(\\$cvwallet\\(x\\))", "$cvwallet(x)"},
                      NameCase{"$cvwallet(\\\\))", "\\)"},
                      // A bare name keeps its text; only its escapes go.
                      NameCase{"a\\(b\\", "a(b\\"},
                      NameCase{"$cvwallet(a", "$cvwallet(a"}));

// ---- resolution through the stand-in wallet ----------------------------------------------------

class CvWalletUtilsLookUpTest : public wallet_test::StandInWalletTest {
 protected:
  void SetUp() override {
    StandInWalletTest::SetUp();
    // The names are stored unescaped, as they look after preprocessing. The value with a NUL needs
    // its length, 5, or it would end after "ab".
    std::vector<std::pair<std::string, std::string>> strings = {
        {"k", "s3cret"},
        {"quote", "it's"},
        {"blanks", " a\\b  c "},
        {"a)b", "escaped paren"},
        {"a\\b", "escaped backslash"},
        {"a\\nb", "kept backslash"},
        {"ab\\", "trailing backslash"},
        {"", "empty name"},
        {"k)', 'x", "odd name"},
        {"self", "$cvwallet(self)"},
        {"to-k", "$cvwallet(k)"},
        {"open", "$cvwallet(q"},
        {"nul", std::string("ab\0cd", 5)},
    };
    // c1 -> c2 -> ... -> c17 -> "end of chain"
    for (int i = 1; i <= 16; ++i) {
      // The last round, i = 16, makes c16 point to c17, so starting at c1 takes 17 look-ups and
      // starting at c2 takes 16.
      strings.emplace_back("c" + std::to_string(i), "$cvwallet(c" + std::to_string(i + 1) + ")");
    }
    strings.emplace_back("c17", "end of chain");
    standIn().writeStrings(strings);
  }

  // The names looked up, in order, from the trace: one CvWallet_getStringValue per look-up.
  int lookUps() const {
    std::vector<std::string> lines = calls();
    // Whole lines are compared, so calls to functions with a longer name are not counted.
    return static_cast<int>(std::count(lines.begin(), lines.end(), "CvWallet_getStringValue"));
  }
};

TEST_F(CvWalletUtilsLookUpTest, GetValueLooksUpOneReference) {
  bool ok = false;
  EXPECT_EQ(CvWalletUtils::getValue("$cvwallet(k)", &ok), "s3cret");
  EXPECT_TRUE(ok);
}

TEST_F(CvWalletUtilsLookUpTest, GetValueOfABareNameRemovesItsEscapes) {
  bool ok = false;
  // getValue takes a name without the wrapper as well; "a\)b" is looked up as "a)b".
  EXPECT_EQ(CvWalletUtils::getValue("a\\)b", &ok), "escaped paren");
  EXPECT_TRUE(ok);
}

TEST_F(CvWalletUtilsLookUpTest, LookUpCallsTheLibraryInOrderAndUnloadsIt) {
  bool ok = false;
  CvWalletUtils::getValue("$cvwallet(k)", &ok);
  ASSERT_TRUE(ok);
  // The order is part of the contract: size and pointer are read before the vector is freed, the
  // vector goes before the wallet, and the library is unloaded last.
  std::vector<std::string> expected = {"load",
                                       "CvWalletFactory_generateCvWalletV1",
                                       "CvWallet_getStringValue",
                                       "CvWallet_getSizeLockedUTF8Vector",
                                       "CvWallet_getPtrLockedUTF8Vector",
                                       "CvWallet_freeLockedUTF8Vector",
                                       "CvWallet_freeV1",
                                       "unload live=0"};
  EXPECT_EQ(standIn().trace(), expected);
  EXPECT_FALSE(standIn().isLoaded());
}

struct ResolutionCase {
  std::string reference;
  std::string secret;
};

// Combines the wallet strings of the look-up fixture with a table of cases.
class GetRealPasswordTest : public CvWalletUtilsLookUpTest,
                            public ::testing::WithParamInterface<ResolutionCase> {};

TEST_P(GetRealPasswordTest, ResolvesTheNamedString) {
  bool ok = false;
  EXPECT_EQ(CvWalletUtils::getRealPassword(GetParam().reference, &ok), GetParam().secret);
  EXPECT_TRUE(ok);
}

// The escaped and the plain form of "a)b" find the same string. "to-k" holds a reference to k and
// needs two look-ups. The value of blanks keeps its spaces and backslash, since unescaping applies
// to names and not to secrets.
INSTANTIATE_TEST_SUITE_P(
    Names, GetRealPasswordTest,
    ::testing::Values(ResolutionCase{"$cvwallet(k)", "s3cret"},
                      ResolutionCase{"$cvwallet(a\\)b)", "escaped paren"},
                      ResolutionCase{"$cvwallet(a)b)", "escaped paren"},
                      ResolutionCase{"$cvwallet(a\\\\b)", "escaped backslash"},
                      ResolutionCase{"$cvwallet(a\\nb)", "kept backslash"},
                      ResolutionCase{"$cvwallet(ab\\)", "trailing backslash"},
                      ResolutionCase{"$cvwallet()", "empty name"},
                      ResolutionCase{"$cvwallet(to-k)", "s3cret"},
                      ResolutionCase{"$cvwallet(blanks)", " a\\b  c "}));

TEST_F(CvWalletUtilsLookUpTest, AChainOfSixteenLookUpsSucceeds) {
  bool ok = false;
  EXPECT_EQ(CvWalletUtils::getRealPassword("$cvwallet(c2)", &ok), "end of chain");
  EXPECT_TRUE(ok);
  // c2 to c17 are 16 look-ups, the most that can succeed.
  EXPECT_EQ(lookUps(), 16);
  // Each look-up is one use of the library from start to end.
  EXPECT_EQ(loads(), 16);
}

// The seventeenth look-up does find "end of chain", but the limit is applied to the number of
// look-ups and not to what the last one returned.
TEST_F(CvWalletUtilsLookUpTest, TheSeventeenthLookUpFailsEvenWithAPlainValue) {
  bool ok = true;
  EXPECT_EQ(CvWalletUtils::getRealPassword("$cvwallet(c1)", &ok),
            "Too many iterations in CV Wallet");
  EXPECT_FALSE(ok);
  EXPECT_EQ(lookUps(), 17);
}

// A cycle is not detected as such; the limit is what ends it.
TEST_F(CvWalletUtilsLookUpTest, AReferenceToItselfFailsAfterSeventeenLookUps) {
  bool ok = true;
  EXPECT_EQ(CvWalletUtils::getRealPassword("$cvwallet(self)", &ok),
            "Too many iterations in CV Wallet");
  EXPECT_FALSE(ok);
  EXPECT_EQ(lookUps(), 17);
}

TEST_F(CvWalletUtilsLookUpTest, ATextThatIsNotAReferenceIsRefused) {
  bool ok = true;
  EXPECT_EQ(CvWalletUtils::getRealPassword("plain", &ok),
            "The password is not in $cvwallet format");
  EXPECT_FALSE(ok);
  // The format is checked before the library is touched.
  EXPECT_EQ(loads(), 0);
}

TEST_F(CvWalletUtilsLookUpTest, AMissingNameGivesTheLibraryMessage) {
  bool ok = true;
  EXPECT_EQ(CvWalletUtils::getRealPassword("$cvwallet(nope)", &ok),
            "The string \"nope\" was not found in the wallet.");
  EXPECT_FALSE(ok);
}

// The length 14 covers the NUL and the closing parenthesis, so the text is a whole reference and
// reaches the name check.
TEST_F(CvWalletUtilsLookUpTest, ANulInsideTheNameIsRefused) {
  bool ok = true;
  // Sent as a C text the name would be cut to "k" and find another string's secret.
  std::string message = CvWalletUtils::getRealPassword(std::string("$cvwallet(k\0x)", 14), &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(message, "A name or prompt given to the CV Wallet must not contain a NUL character.");
}

TEST_F(CvWalletUtilsLookUpTest, NotInstalledIsReportedAndTheNextLookUpTriesAgain) {
  // With the library missing the look-up fails; the failure must not be remembered, as the library
  // is installed before the second call.
  standIn().installNothing();
  bool ok = true;
  EXPECT_EQ(CvWalletUtils::getRealPassword("$cvwallet(k)", &ok),
            "Corvanta Wallet 15.10 is not installed (the \"" + standIn().libraryPath() +
                "\" module could not be found)");
  EXPECT_FALSE(ok);
  standIn().installComplete();
  EXPECT_EQ(CvWalletUtils::getRealPassword("$cvwallet(k)", &ok), "s3cret");
  EXPECT_TRUE(ok);
}

TEST_F(CvWalletUtilsLookUpTest, ALibraryFailureIsAMessage) {
  // The failure strikes while the wallet is created, before a string is asked for; it still comes
  // back as text and not as an exception.
  standIn().failWith("CvWalletFactory_generateCvWalletV1=11");
  bool ok = true;
  EXPECT_EQ(CvWalletUtils::getValue("$cvwallet(k)", &ok), "The wallet failed.");
  EXPECT_FALSE(ok);
}

// For a log-in the secret is returned with its full length. A query refuses the same secret, as a
// later test shows.
TEST_F(CvWalletUtilsLookUpTest, ASecretWithANulByteIsReturnedWholeToTheLogIn) {
  bool ok = false;
  EXPECT_EQ(CvWalletUtils::getRealPassword("$cvwallet(nul)", &ok), std::string("ab\0cd", 5));
  EXPECT_TRUE(ok);
}

// ---- password clauses in SQL text --------------------------------------------------------------

struct ClauseCase {
  std::string query;
  bool hasClause;
};

class HasCvWalletPwdInQueryTest : public ::testing::TestWithParam<ClauseCase> {};

TEST_P(HasCvWalletPwdInQueryTest, FindsPasswordClausesWithAReference) {
  EXPECT_EQ(CvWalletUtils::hasCvWalletPwdInQuery(GetParam().query), GetParam().hasClause)
      << GetParam().query;
}

// The keyword matches in either case and may have blanks, tabs or line breaks around its
// parentheses, but the reference must stand in single quotes. In "password('$cvwallet(k)', 'x')" a
// comma follows the quote where just blanks and ")" may come, so it is no clause.
INSTANTIATE_TEST_SUITE_P(
    Cases, HasCvWalletPwdInQueryTest,
    ::testing::Values(ClauseCase{"", false}, ClauseCase{"select 1", false},
                      ClauseCase{"select f(x password ( '$cvwallet(k)' ))", true},
                      ClauseCase{"create user u PassWord('$cvwallet(k)')", true},
                      ClauseCase{"PASSWORD\t(\n'$cvwallet(k)'\n)", true},
                      ClauseCase{"passwd('$cvwallet(k)')", false},
                      ClauseCase{"password(\"$cvwallet(k)\")", false},
                      ClauseCase{"select '$cvwallet(k)'", false},
                      ClauseCase{"password('$cvwallet(k)', 'x')", false},
                      // The name part of the clause has at least one character.
                      ClauseCase{"password('$cvwallet()')", false},
                      // Only the text before a NUL counts.
                      ClauseCase{std::string("select 1\0password('$cvwallet(k)')", 31), false}));

struct ReplaceCase {
  std::string query;
  std::string result;
};

class ReplaceTest : public CvWalletUtilsLookUpTest,
                    public ::testing::WithParamInterface<ReplaceCase> {};

// The text around the reference, including the keyword's case and its blanks, has to come back as
// it was.
TEST_P(ReplaceTest, ReplacesTheReferenceOfEveryClause) {
  bool ok = false;
  EXPECT_EQ(CvWalletUtils::replaceCvWalletPwdInQuery(GetParam().query, &ok), GetParam().result);
  EXPECT_TRUE(ok);
}

// A quote in the secret is doubled, so it's becomes it''s and cannot end the SQL literal;
// backslashes are left alone. In the case with 'x)' the first ")" is followed by a quote and a
// comma, so the name goes on to the second one and becomes "k)', 'x".
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceTest,
    ::testing::Values(
        ReplaceCase{"select f(x password ( '$cvwallet(k)' ))",
                    "select f(x password ( 's3cret' ))"},
        ReplaceCase{"alter user u password('$cvwallet(quote)')", "alter user u password('it''s')"},
        ReplaceCase{"select password('$cvwallet(blanks)')", "select password(' a\\b  c ')"},
        ReplaceCase{"password('$cvwallet(k)') and PASSWORD ('$cvwallet(quote)')",
                    "password('s3cret') and PASSWORD ('it''s')"},
        ReplaceCase{"select password('$cvwallet(to-k)')", "select password('s3cret')"},
        // The name runs on to the first ")" that is followed by "'", blanks and ")".
        ReplaceCase{"password('$cvwallet(k)', 'x)')", "password('odd name')"},
        // A reference outside a password clause stays.
        ReplaceCase{"select '$cvwallet(k)', password('$cvwallet(k)')",
                    "select '$cvwallet(k)', password('s3cret')"}));

// With nothing to replace the flag is not written, so a caller has to set it before the call. Both
// start values are tried to show this.
TEST_F(CvWalletUtilsLookUpTest, AQueryWithoutAClauseComesBackUnchangedWithTheFlagAsSet) {
  for (bool flag : {false, true}) {
    bool ok = flag;
    EXPECT_EQ(CvWalletUtils::replaceCvWalletPwdInQuery("select 1", &ok), "select 1");
    EXPECT_EQ(ok, flag);
  }
  EXPECT_EQ(loads(), 0);
}

// The first clause was already resolved when the second failed. Returning just the message keeps a
// half-replaced query, with a secret in it, from reaching the caller.
TEST_F(CvWalletUtilsLookUpTest, WhenTheSecondClauseFailsOnlyItsMessageComesBack) {
  bool ok = true;
  EXPECT_EQ(CvWalletUtils::replaceCvWalletPwdInQuery(
                "password('$cvwallet(k)') password('$cvwallet(nope)')", &ok),
            "The string \"nope\" was not found in the wallet.");
  EXPECT_FALSE(ok);
  EXPECT_EQ(lookUps(), 2);
}

TEST_F(CvWalletUtilsLookUpTest, TextThatASecretInsertsIsNeverTakenForAClause) {
  // "open" is "$cvwallet(q": searched again from the start, the first clause would now run on
  // into the second one and a name made of the secret and the query would be looked up.
  bool ok = false;
  EXPECT_EQ(CvWalletUtils::replaceCvWalletPwdInQuery(
                "password('$cvwallet(open)') password('$cvwallet(k)')", &ok),
            "password('$cvwallet(q') password('s3cret')");
  EXPECT_TRUE(ok);
  // One look-up per clause: the value "$cvwallet(q" has no closing parenthesis, so it is not a
  // reference and resolution stops there.
  EXPECT_EQ(lookUps(), 2);
}

// Text in a query counts only up to a NUL, so such a secret would cut the statement short.
TEST_F(CvWalletUtilsLookUpTest, ASecretWithANulByteIsRefusedInAQuery) {
  bool ok = true;
  EXPECT_EQ(CvWalletUtils::replaceCvWalletPwdInQuery("select password('$cvwallet(nul)')", &ok),
            "The CV Wallet value of a password clause contains a NUL character.");
  EXPECT_FALSE(ok);
}

TEST_F(CvWalletUtilsLookUpTest, LookUpsFromSeveralThreadsShareTheLibrary) {
  // The threads count successes in an atomic and leave the assertion to the main thread after the
  // joins.
  std::atomic<int> resolved{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        bool ok = false;
        // The call stands left of &&, so the flag is read after it has been written.
        if (CvWalletUtils::getRealPassword("$cvwallet(to-k)", &ok) == "s3cret" && ok) {
          ++resolved;
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(resolved, 100);
  // 4 threads with 25 rounds make 100 results, and "to-k" takes two look-ups each time. The number
  // of loads is not checked, because it depends on how far the threads overlap.
  EXPECT_EQ(lookUps(), 200);
}

// A caller that passes no flag still gets the result, but cannot tell a secret from an error
// message.
TEST_F(CvWalletUtilsLookUpTest, ANullFlagIsTolerated) {
  EXPECT_EQ(CvWalletUtils::getRealPassword("$cvwallet(k)", nullptr), "s3cret");
  EXPECT_EQ(CvWalletUtils::replaceCvWalletPwdInQuery("password('$cvwallet(k)')", nullptr),
            "password('s3cret')");
}

}  // namespace
