// The loopback sovan's single-sign-on pieces that need no KDC: the role a principal names, the
// command-line switches, and the refusal of a token that is no Kerberos token (the whole exchange
// runs against the run's KDC in the end-to-end tests).
#include "gss_acceptor.h"

#include <gtest/gtest.h>

#include <string>

#include "options.h"

namespace testsovan {
namespace {

TEST(GssAcceptor, TheRoleIsThePrincipalsFirstComponent) {
  struct Case {
    char const* principal;
    char const* role;
  } const cases[] = {
      {"alice@TOVO.TEST", "alice"},
      {"alice/admin@TOVO.TEST", "alice"},
      {"alice", "alice"},
      {"a\\/b@TOVO.TEST", "a/b"},
      {"a\\@b/x@TOVO.TEST", "a@b"},
      {"@TOVO.TEST", ""},
      {"", ""},
  };
  for (Case const& c : cases) EXPECT_EQ(firstComponent(c.principal), c.role) << c.principal;
}

TEST(GssAcceptor, KeytabAndFaultSwitches) {
  std::string error;
  auto options = parseOptions({"--keytab=/k/sovan.keytab", "--gss-fault=tamper-token"}, &error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->keytab, "/k/sovan.keytab");
  EXPECT_EQ(options->gssFault, GssFault::TamperToken);
  options = parseOptions({}, &error);
  ASSERT_TRUE(options);
  EXPECT_EQ(options->keytab, "");
  EXPECT_EQ(options->gssFault, GssFault::None);
  EXPECT_EQ(parseGssFault("no-token"), GssFault::NoToken);
  for (char const* bad : {"--keytab=", "--gss-fault=flip", "--gss-fault="}) {
    EXPECT_FALSE(parseOptions({bad}, &error)) << bad;
  }
}

TEST(GssAcceptor, ATokenThatIsNoKerberosTokenIsRefused) {
  GssAcceptor acceptor("/nonexistent/sovan.keytab", GssFault::None);
  GssAcceptor::Step const step = acceptor.accept("not a token");
  EXPECT_FALSE(step.error.empty());
  EXPECT_FALSE(step.complete);
  EXPECT_TRUE(step.role.empty());
}

}  // namespace
}  // namespace testsovan
