// The single-sign-on initiator over the scripted GSS-API: target names, the legs and their
// tokens, the texts of every kind of failure, and that every handle, token and block it takes is
// given back (the fake's blocks are real heap memory, so LeakSanitizer sees any that are lost).
#include "net/sso_initiator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake_gss_api.h"

namespace vorel::net {
namespace {

using platform::FakeGssApi;
using platform::KerberosMinor;

// Expected in three situations below: a completed exchange without the mutual flag, a server token
// that is rejected, and the status SEC_E_WRONG_PRINCIPAL.
constexpr char kMutualFailure[] =
    "The principal that received the authentication request is not the same as the one specified. This indicates a "
    "mutual authentication failure";

// Built from the stored length and not from a terminator, so zero bytes inside a token survive. A
// buffer without a value gives an empty string.
std::string tokenOf(InitiatorBuf const& buffer) {
  return buffer.value == nullptr ? std::string() : std::string(static_cast<char const*>(buffer.value), buffer.length);
}

// A null text becomes "(none)", since building a string from a null pointer is undefined. It also
// keeps a missing text apart from an empty one.
std::string errorOf(InitiatorContext const& ctx) {
  return ctx.errorInformation == nullptr ? std::string("(none)") : std::string(ctx.errorInformation);
}

// Scripts a leg that hands out a token and asks for another round. Fields not set here keep the
// defaults of Leg.
FakeGssApi::Leg continueWith(std::string token) {
  FakeGssApi::Leg leg;
  leg.major = GSS_S_CONTINUE_NEEDED;
  leg.token = std::move(token);
  return leg;
}

FakeGssApi::Leg failure(OM_uint32 major, OM_uint32 minor) {
  FakeGssApi::Leg leg;
  leg.major = major;
  leg.minor = minor;
  return leg;
}

// Meant to be called after finalizeInitiator, while the fake still exists. The three counts are
// separate because handles, tokens and heap blocks are given back by different calls.
void expectNothingHeld(FakeGssApi const& gss) {
  EXPECT_EQ(gss.liveHandles(), 0);
  EXPECT_EQ(gss.liveTokens(), 0);
  EXPECT_EQ(gss.liveAllocations(), 0);
}

TEST(SsoInitiator, TargetNameIsTheServiceClassASlashAndTheHost) {
  struct Case {
    // A null service selects the built-in class "zentrav", while an empty string is taken
    // literally and leaves the name starting with the slash.
    char const* service;
    std::string expected;
  } const cases[] = {
      {nullptr, "zentrav/db.example"},
      {"other", "other/db.example"},
      {"", "/db.example"},
  };
  for (Case const& c : cases) {
    FakeGssApi gss;
    // The braces zero the record, so no field holds a stray pointer when initializeInitiator
    // starts.
    InitiatorContext ctx{};
    // The library directory does not exist, and the call still has to succeed.
    ASSERT_EQ(initializeInitiator(&ctx, c.service, "db.example", "/no/such/library/dir", gss), 0) << errorOf(ctx);
    EXPECT_EQ(std::string(static_cast<char const*>(ctx.targetName)), c.expected);
    EXPECT_EQ(gss.importedNames(), std::vector<std::string>{c.expected});
    // Already 1 although nothing was sent: a caller can loop on this field from the start.
    // authStarted becomes 1 only with the first successful leg.
    EXPECT_EQ(ctx.continueNeeded, 1);
    EXPECT_EQ(ctx.authStarted, 0);
    EXPECT_EQ(ctx.errorInformation, nullptr);
    finalizeInitiator(&ctx);
    expectNothingHeld(gss);
  }
}

TEST(SsoInitiator, TwoLegExchangeSendsTheFirstTokenAndCompletesOnTheServersProof) {
  FakeGssApi gss;
  // Legs are played in the order they are added, one for each initiateAuth call.
  gss.addLeg(continueWith("AP-REQ"));
  FakeGssApi::Leg done;  // complete, mutual, no token
  gss.addLeg(done);
  InitiatorContext ctx{};
  ASSERT_EQ(initializeInitiator(&ctx, nullptr, "host", nullptr, gss), 0);

  // The record's inbuf is still zero, so the first leg gets an empty input token, as the list of
  // inputs further down confirms.
  ASSERT_EQ(initiateAuth(&ctx), 0) << errorOf(ctx);
  EXPECT_EQ(ctx.authStarted, 1);
  EXPECT_EQ(ctx.continueNeeded, 1);
  EXPECT_EQ(ctx.established, 0);
  EXPECT_EQ(tokenOf(ctx.outbuf), "AP-REQ");
  EXPECT_NE(ctx.authContext, nullptr);

  // Eight bytes: six of text, a zero byte and an x. An implementation that used the string length
  // would pass on six, and the comparison of the input tokens would fail.
  std::string reply("AP-REP\0x", 8);
  // Points into the test's own string, which stays the owner. The initiator must not free it, and
  // the string has to live until the call returns.
  ctx.inbuf = InitiatorBuf{reply.size(), reply.data()};
  ASSERT_EQ(initiateAuth(&ctx), 0) << errorOf(ctx);
  EXPECT_EQ(ctx.continueNeeded, 0);
  EXPECT_EQ(ctx.established, 1);
  // No new token: outbuf keeps the last one.
  EXPECT_EQ(tokenOf(ctx.outbuf), "AP-REQ");
  EXPECT_EQ(gss.inputTokens(), (std::vector<std::string>{"", reply}));

  finalizeInitiator(&ctx);
  expectNothingHeld(gss);
  EXPECT_EQ(ctx.outbuf.value, nullptr);
  EXPECT_EQ(ctx.authContext, nullptr);
  EXPECT_EQ(ctx.sspiCred, nullptr);
  EXPECT_EQ(ctx.targetName, nullptr);
  // The token was overwritten before it went back.
  EXPECT_EQ(gss.wipedTokens(), 1);
}

TEST(SsoInitiator, ANewTokenReleasesThePreviousOne) {
  FakeGssApi gss;
  gss.addLeg(continueWith("first"));
  gss.addLeg(continueWith("second"));
  InitiatorContext ctx{};
  ASSERT_EQ(initializeInitiator(&ctx, nullptr, "host", nullptr, gss), 0);
  ASSERT_EQ(initiateAuth(&ctx), 0);
  std::string reply = "server";
  ctx.inbuf = InitiatorBuf{reply.size(), reply.data()};
  ASSERT_EQ(initiateAuth(&ctx), 0);
  EXPECT_EQ(tokenOf(ctx.outbuf), "second");
  // Two tokens were handed out but one is live: the first was wiped and released when the second
  // replaced it, not kept until finalizeInitiator.
  EXPECT_EQ(gss.liveTokens(), 1);
  EXPECT_EQ(gss.wipedTokens(), 1);
  finalizeInitiator(&ctx);
  expectNothingHeld(gss);
}

TEST(SsoInitiator, CompletionWithoutMutualAuthenticationIsAFailure) {
  for (bool withToken : {false, true}) {
    FakeGssApi gss;
    FakeGssApi::Leg leg;
    // The leg reports completion but without the mutual flag, meaning that the server has not
    // proved its identity. That has to count as a failure.
    leg.flags = 0;
    if (withToken) leg.token = "final";
    gss.addLeg(leg);
    InitiatorContext ctx{};
    ASSERT_EQ(initializeInitiator(&ctx, nullptr, "host", nullptr, gss), 0);
    EXPECT_EQ(initiateAuth(&ctx), -1);
    EXPECT_EQ(errorOf(ctx), kMutualFailure);
    EXPECT_EQ(ctx.established, 0);
    // Even the token that came with the rejected leg is not published, so the caller cannot send
    // it on by mistake.
    EXPECT_EQ(tokenOf(ctx.outbuf), "");
    finalizeInitiator(&ctx);
    expectNothingHeld(gss);
  }
}

TEST(SsoInitiator, FailuresOfTheCredentialAndTheNameAreReportedAndReleaseWhatWasTaken) {
  struct Case {
    char const* what;
    bool failAcquire;
    OM_uint32 major;
    OM_uint32 minor;
    std::string expected;
    // Shows how far the call got: 0 means that it stopped at the credential, 1 that the credential
    // was acquired and importing the name failed.
    size_t namesImported;
  } const cases[] = {
      {"no credential cache", true, GSS_S_NO_CRED, KerberosMinor::kCacheNotFound, "No credentials available.", 0},
      {"cache without the principal", true, GSS_S_FAILURE, KerberosMinor::kCacheEntryNotFound,
       "No credentials available.", 0},
      {"expired credential", true, GSS_S_CREDENTIALS_EXPIRED, 1234, "Ticket expired", 0},
      {"bad target name", false, GSS_S_BAD_NAME, 0, "The target was not recognized.", 1},
      {"out of memory", false, GSS_S_FAILURE, KerberosMinor::kOutOfMemory, "Insufficient memory.", 1},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    FakeGssApi gss;
    // The expired-credential row expects this text: where no fixed status text fits, the
    // mechanism's own message is passed on.
    gss.minorTextIs(1234, "Ticket expired");
    if (c.failAcquire) {
      gss.acquireStatusIs(c.major, c.minor);
    } else {
      gss.importStatusIs(c.major, c.minor);
    }
    InitiatorContext ctx{};
    EXPECT_EQ(initializeInitiator(&ctx, nullptr, "host", nullptr, gss), -1);
    EXPECT_EQ(errorOf(ctx), c.expected);
    EXPECT_EQ(gss.importedNames().size(), c.namesImported);
    // Only the error text is left, for finalizeInitiator.
    EXPECT_EQ(gss.liveHandles(), 0);
    // The one block left is the error text. In the rows where the name fails, a credential had
    // already been acquired, so it has to have been released by now.
    EXPECT_EQ(gss.liveAllocations(), 1);
    EXPECT_EQ(ctx.sspiCred, nullptr);
    EXPECT_EQ(ctx.targetName, nullptr);
    finalizeInitiator(&ctx);
    expectNothingHeld(gss);
  }
}

TEST(SsoInitiator, LegFailuresMapOntoTheStatusTextsOrKeepTheMechanismsText) {
  struct Case {
    char const* what;
    // Decides which call fails. On the second leg a failure means that the server's token was
    // rejected, so minor code 79 gives the mutual-failure text although it has a text of its own.
    // Running out of memory is the exception and keeps its own message.
    bool secondLeg;
    OM_uint32 major;
    OM_uint32 minor;
    std::string expected;
  } const cases[] = {
      {"service principal unknown to the KDC", false, GSS_S_FAILURE, KerberosMinor::kServerNotFound,
       "The target was not recognized."},
      {"KDC unreachable", false, GSS_S_FAILURE, KerberosMinor::kKdcUnreachable,
       "No authority could be contacted for authentication."},
      {"no KDC for the realm", false, GSS_S_FAILURE, KerberosMinor::kRealmUnknown,
       "No authority could be contacted for authentication."},
      {"no credentials", false, GSS_S_NO_CRED, 0, "No credentials available."},
      {"mechanism missing", false, GSS_S_BAD_MECH, 0, "Security package not found."},
      {"a failure no text fits", false, GSS_S_FAILURE, 77, "Clock skew too great"},
      {"a failure without any text", false, GSS_S_FAILURE, 78, "Unknown error."},
      {"server token malformed", true, GSS_S_DEFECTIVE_TOKEN, 0, kMutualFailure},
      {"server token fails its check", true, GSS_S_FAILURE, 79, kMutualFailure},
      {"server token with a bad checksum", true, GSS_S_BAD_SIG, 0, kMutualFailure},
      {"out of memory on the server's token", true, GSS_S_FAILURE, KerberosMinor::kOutOfMemory,
       "Insufficient memory."},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    FakeGssApi gss;
    // Codes 77 and 79 get a text and 78 does not, which is why the row with 78 expects "Unknown
    // error.".
    gss.minorTextIs(77, "Clock skew too great");
    gss.minorTextIs(79, "Decrypt integrity check failed");
    if (c.secondLeg) gss.addLeg(continueWith("AP-REQ"));
    gss.addLeg(failure(c.major, c.minor));
    InitiatorContext ctx{};
    ASSERT_EQ(initializeInitiator(&ctx, nullptr, "host", nullptr, gss), 0);
    // Declared outside the branch because inbuf points into it until the failing call below has
    // returned.
    std::string reply = "tampered";
    if (c.secondLeg) {
      ASSERT_EQ(initiateAuth(&ctx), 0);
      ctx.inbuf = InitiatorBuf{reply.size(), reply.data()};
    }
    EXPECT_EQ(initiateAuth(&ctx), -1);
    EXPECT_EQ(errorOf(ctx), c.expected);
    // The failed leg changed nothing else.
    EXPECT_EQ(ctx.authStarted, c.secondLeg ? 1 : 0);
    EXPECT_EQ(ctx.continueNeeded, 1);
    // After a failed second leg the token of the first is still in place, and so is the context.
    // After a failed first leg there is neither.
    EXPECT_EQ(tokenOf(ctx.outbuf), c.secondLeg ? "AP-REQ" : "");
    EXPECT_EQ(ctx.authContext != nullptr, c.secondLeg);
    finalizeInitiator(&ctx);
    expectNothingHeld(gss);
  }
}

TEST(SsoInitiator, ANewFailureFreesTheEarlierText) {
  FakeGssApi gss;
  gss.addLeg(failure(GSS_S_FAILURE, KerberosMinor::kKdcUnreachable));
  gss.addLeg(failure(GSS_S_FAILURE, KerberosMinor::kServerNotFound));
  InitiatorContext ctx{};
  ASSERT_EQ(initializeInitiator(&ctx, nullptr, "host", nullptr, gss), 0);
  // Taken as the baseline because a successful initialisation already holds blocks. One more after
  // two failures means that the second text replaced the first; two more would be a leak.
  int const afterInit = gss.liveAllocations();
  EXPECT_EQ(initiateAuth(&ctx), -1);
  EXPECT_EQ(initiateAuth(&ctx), -1);
  EXPECT_EQ(errorOf(ctx), "The target was not recognized.");
  EXPECT_EQ(gss.liveAllocations(), afterInit + 1);
  finalizeInitiator(&ctx);
  expectNothingHeld(gss);
}

TEST(SsoInitiator, EveryFailedAllocationIsInsufficientMemoryAndLosesNothing) {
  // Allocations in order: the credential holder, the target name, the context holder.
  for (int passing = 0; passing < 3; ++passing) {
    SCOPED_TRACE(passing);
    FakeGssApi gss;
    gss.addLeg(continueWith("AP-REQ"));
    // Lets the given number of allocations through and fails the next: 0 hits the credential
    // holder, 1 the target name and 2 the context holder. The error text is allocated after that
    // and succeeds, so it can be compared.
    gss.failAllocationAfter(passing);
    InitiatorContext ctx{};
    int rc = initializeInitiator(&ctx, nullptr, "host", nullptr, gss);
    // The third allocation belongs to the first leg, so with passing at 2 the initialisation
    // succeeds and the failure comes from here.
    if (rc == 0) rc = initiateAuth(&ctx);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(errorOf(ctx), "Insufficient memory.");
    finalizeInitiator(&ctx);
    expectNothingHeld(gss);
  }
}

TEST(SsoInitiator, WhenEvenTheErrorTextCannotBeAllocatedItIsNull) {
  FakeGssApi gss;
  // With the second argument the failure persists, so the allocation for the message fails too.
  // The return value is then the sole sign of the error, and finalizeInitiator has to cope with
  // the null text.
  gss.failAllocationAfter(0, true);
  InitiatorContext ctx{};
  EXPECT_EQ(initializeInitiator(&ctx, nullptr, "host", nullptr, gss), -1);
  EXPECT_EQ(ctx.errorInformation, nullptr);
  finalizeInitiator(&ctx);
  expectNothingHeld(gss);
}

TEST(SsoInitiator, TheRecordCanBeInitialisedAgainAfterFinalize) {
  FakeGssApi gss;
  // Declared outside the loop and not cleared between rounds, so the second round depends on
  // finalizeInitiator leaving nothing behind that disturbs a new start.
  InitiatorContext ctx{};
  for (int round = 0; round < 2; ++round) {
    gss.addLeg(continueWith("token"));
    ASSERT_EQ(initializeInitiator(&ctx, nullptr, "host", nullptr, gss), 0);
    ASSERT_EQ(initiateAuth(&ctx), 0);
    EXPECT_EQ(tokenOf(ctx.outbuf), "token");
    finalizeInitiator(&ctx);
    expectNothingHeld(gss);
  }
}

TEST(SsoInitiator, StatusTextsAreExact) {
  struct Case {
    SecurityStatus status;
    char const* text;
  } const cases[] = {
      {SEC_E_OK, "No error."},
      {SEC_E_INSUFFICIENT_MEMORY, "Insufficient memory."},
      {SEC_E_INVALID_HANDLE, "Invalid handle."},
      {SEC_E_UNSUPPORTED_FUNCTION, "Invalid context attribute specified"},
      {SEC_E_TARGET_UNKNOWN, "The target was not recognized."},
      {SEC_E_INTERNAL_ERROR, "Internal error."},
      {SEC_E_SECPKG_NOT_FOUND, "Security package not found."},
      {SEC_E_NOT_OWNER, "Insufficient permissions."},
      {SEC_E_INVALID_TOKEN, "Invalid token."},
      {SEC_E_LOGON_DENIED, "Logon failed"},
      {SEC_E_UNKNOWN_CREDENTIALS, "Unknown credentials."},
      {SEC_E_NO_CREDENTIALS, "No credentials available."},
      {SEC_E_NO_AUTHENTICATING_AUTHORITY, "No authority could be contacted for authentication."},
      {SEC_E_WRONG_PRINCIPAL, kMutualFailure},
      {0x80090307, "Unknown error."},
  };
  // The last row is a code without an entry of its own and has to fall back to "Unknown error.".
  // The code is printed in hexadecimal to make a failing row easy to find.
  for (Case const& c : cases) EXPECT_STREQ(sspiErrorInformation(c.status), c.text) << std::hex << c.status;
}

TEST(SsoInitiator, CopyStringCopiesTheTextAndItsTerminator) {
  char* copy = copyString("abc");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "abc");
  // The caller owns the copy and returns it with free, so copyString has to take its memory from
  // the malloc family and not from new.
  free(copy);
}

}  // namespace
}  // namespace vorel::net
