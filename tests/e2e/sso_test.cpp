// Single sign-on end to end: tovo_authenticate proving the logged-in user by Kerberos against
// the run's real KDC, with the loopback sovan as the Kerberos acceptor (its keytab from the KDC)
// over the run's PostgreSQL, where the principal's role is a role with only its own rights.
#include <gtest/gtest.h>

#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "tovo/tovo.h"

extern char** environ;

namespace e2e {
namespace {

constexpr char kMutualFailure[] =
    "08006 Failed to initialize gss for authentication: The principal that received the authentication request is "
    "not the same as the one specified. This indicates a mutual authentication failure";

// The run's KDC (the file named by TOVO_KDC_ENV); its krb5.conf is this process's (and so its
// sovans') Kerberos configuration.
std::map<std::string, std::string> const& kdc() {
  static std::map<std::string, std::string> const values = [] {
    char const* file = std::getenv("TOVO_KDC_ENV");
    if (file == nullptr) {
      ADD_FAILURE() << "TOVO_KDC_ENV is not set: run the test through ctest";
      return std::map<std::string, std::string>();
    }
    std::map<std::string, std::string> v = readEnvFile(file);
    if (v["TOVO_SSO_USER"].empty()) ADD_FAILURE() << "the KDC settings in " << file << " cannot be read";
    setenv("KRB5_CONFIG", v["KRB5_CONFIG"].c_str(), 1);
    // The sovans' replay caches go into the KDC's folder and go with it.
    setenv("KRB5RCACHEDIR", v["KRB5RCACHEDIR"].c_str(), 1);
    return v;
  }();
  return values;
}

std::string kdcValue(std::string const& name) {
  auto found = kdc().find(name);
  return found == kdc().end() ? std::string() : found->second;
}

// Runs a program to its end; its exit status (-1 when it could not run).
int runProgram(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A folder of this test's own, removed at the end.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/tovo-e2e-sso.XXXXXX";
    char* made = mkdtemp(pattern);
    if (made != nullptr) path_ = made;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string const& path() const { return path_; }

 private:
  std::string path_;
};

// The sovan of this program that accepts single sign-on, with the given fault switches.
class SsoSovan : public SovanProcess {
 public:
  explicit SsoSovan(std::vector<std::string> extra = {}) : SovanProcess(argsWith(std::move(extra))) {}

 private:
  static std::vector<std::string> argsWith(std::vector<std::string> extra) {
    extra.insert(extra.begin(), "--keytab=" + kdcValue("TOVO_SSO_SOVAN_KEYTAB"));
    return extra;
  }
};

SsoSovan& ssoSovan() {
  static SsoSovan* sovan = new SsoSovan();
  // Stopped (its folder removed) when the program ends, like the shared sovan.
  static struct Stopper {
    ~Stopper() { delete sovan; }
  } stopper;
  return *sovan;
}

// A KDC of a test's own (scripts/kdc.sh), stopped on every way out of the test. Its folder lies
// inside the run's KDC folder, whose stop also stops the KDCs of such folders: a test program
// that dies before its own stop leaves no KDC behind either.
class OwnKdc {
 public:
  explicit OwnKdc(std::string const& name) : dir_(kdcValue("TOVO_KDC_DIR") + "/" + name) {}
  ~OwnKdc() { stop(); }
  OwnKdc(OwnKdc const&) = delete;
  OwnKdc& operator=(OwnKdc const&) = delete;

  std::string const& dir() const { return dir_; }
  int start(std::string const& realm) {
    started_ = true;
    return runProgram({TOVO_KDC_SCRIPT, "start", dir_, realm});
  }
  int keytab(std::string const& principal, std::string const& file) {
    return runProgram({TOVO_KDC_SCRIPT, "keytab", dir_, principal, file});
  }
  int stop() {
    if (!started_) return 0;
    started_ = false;
    return runProgram({TOVO_KDC_SCRIPT, "stop", dir_});
  }

 private:
  std::string const dir_;
  bool started_ = false;
};

class SsoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(kdcValue("TOVO_SSO_USER").empty());
    cache_ = "FILE:" + dir_.path() + "/ccache";
    setenv("KRB5CCNAME", cache_.c_str(), 1);
    setenv("KRB5_CONFIG", kdcValue("KRB5_CONFIG").c_str(), 1);
  }
  void TearDown() override {
    if (conn_ != nullptr) tovo_disconnect(conn_);
  }

  // A ticket-granting ticket of the single-sign-on user in this test's cache.
  void kinit() {
    ASSERT_EQ(runProgram({"kinit", "-k", "-t", kdcValue("TOVO_SSO_USER_KEYTAB"), "-c", cache_,
                          kdcValue("TOVO_SSO_USER")}),
              0);
  }

  // tovo_authenticate with single sign-on on (user name and password empty, as a driver gives
  // them); its outcome.
  std::string authenticate(std::string const& host, int port, char const* libraryPath = nullptr) {
    if (conn_ == nullptr) conn_ = tovo_getConnectionContext();
    tovo_registerLogger(conn_, &log_, &LogCapture::record);
    tovoConnectionParams params{};
    params.ssoEnabled = true;
    params.gssSharedLibFilePath = const_cast<char*>(libraryPath);
    tovo_setConnectionParameters(conn_, &params);
    return outcome(tovo_authenticate(conn_, host.c_str(), port, pgSettings().database.c_str(), "", ""));
  }

  // The single row of a query on the connection.
  Row queryRow(std::string const& sql) {
    void* stmt = tovo_getStatementContext(conn_);
    run(stmt, sql);
    Fetched const f = fetchAll(stmt, 10);
    tovo_deleteStatementContext(stmt);
    EXPECT_EQ(f.error, "");
    EXPECT_EQ(f.rows.size(), 1u) << sql;
    return f.rows.empty() ? Row() : f.rows[0];
  }

  std::string statementOutcome(std::string const& sql) {
    void* stmt = tovo_getStatementContext(conn_);
    std::string const result = outcome(tovo_executeDirect(stmt, sql.c_str()));
    tovo_deleteStatementContext(stmt);
    return result;
  }

  TempDir dir_;
  std::string cache_;
  void* conn_ = nullptr;
  LogCapture log_;
};

TEST_F(SsoTest, AUserWithATicketLogsInAsItsOwnRoleWithItsOwnRights) {
  kinit();
  std::string const role = kdcValue("TOVO_SSO_USER");
  ASSERT_EQ(authenticate("127.0.0.1", ssoSovan().port()), "");
  EXPECT_EQ(log_.count("TovoInterface authenticateSso - end. Authenticated"), 1);
  EXPECT_EQ(queryRow("SELECT current_user, session_user"), (Row{role, role}));
  EXPECT_EQ(queryRow("SELECT rolsuper::text FROM pg_roles WHERE rolname = current_user"), (Row{"false"}));
  // The session's own login is the role: there is no other identity to fall back to.
  EXPECT_EQ(statementOutcome("SET SESSION AUTHORIZATION " + pgSettings().user).substr(0, 5), "42501");
  EXPECT_EQ(statementOutcome("RESET SESSION AUTHORIZATION"), "");
  EXPECT_EQ(queryRow("SELECT current_user"), (Row{role}));
  EXPECT_NE(ssoSovan().logText().find("as role " + role), std::string::npos);
}

TEST_F(SsoTest, APasswordStillLogsInWhereSingleSignOnIsExpected) {
  PgSettings const& pg = pgSettings();
  void* conn = tovo_getConnectionContext();
  tovoConnectionParams params{};
  tovo_setConnectionParameters(conn, &params);
  EXPECT_EQ(outcome(tovo_authenticate(conn, "127.0.0.1", ssoSovan().port(), pg.database.c_str(), pg.user.c_str(),
                                      pg.password.c_str())),
            "");
  tovo_disconnect(conn);
}

TEST_F(SsoTest, WithoutACredentialCacheNoCredentialsAreAvailable) {
  // No kinit: the cache does not exist.
  EXPECT_EQ(authenticate("127.0.0.1", ssoSovan().port()),
            "08006 Failed to initialize gss for authentication: No credentials available.");
  EXPECT_EQ(log_.count("Failed to initialize gss for authentication: No credentials available."), 1);
}

TEST_F(SsoTest, AServerReachedUnderANameTheKdcDoesNotKnowIsNotRecognized) {
  kinit();
  // Same sovan, another host name: the service principal zentrav/localhost does not exist.
  EXPECT_EQ(authenticate("localhost", ssoSovan().port()),
            "08006 Failed to initialize gss for authentication: The target was not recognized.");
}

TEST_F(SsoTest, AKdcThatHasStoppedSinceTheLoginCannotBeContacted) {
  // A KDC of this test's own, stopped between kinit and the service ticket.
  OwnKdc own("stopped-" + std::to_string(getpid()));
  std::string const keytab = dir_.path() + "/user.keytab";
  std::string const config = dir_.path() + "/krb5.conf";
  ASSERT_EQ(own.start("STOPPED.TEST"), 0);
  ASSERT_EQ(own.keytab("someone", keytab), 0);
  std::filesystem::copy_file(own.dir() + "/krb5.conf", config);
  setenv("KRB5_CONFIG", config.c_str(), 1);
  ASSERT_EQ(runProgram({"kinit", "-k", "-t", keytab, "-c", cache_, "someone"}), 0);
  ASSERT_EQ(own.stop(), 0);

  EXPECT_EQ(authenticate("127.0.0.1", ssoSovan().port()),
            "08006 Failed to initialize gss for authentication: No authority could be contacted for authentication.");
}

TEST_F(SsoTest, AServerThatDoesNotProveItselfIsRefused) {
  for (char const* fault : {"--gss-fault=tamper-token", "--gss-fault=no-token"}) {
    SCOPED_TRACE(fault);
    kinit();
    SsoSovan sovan({fault});
    EXPECT_EQ(authenticate("127.0.0.1", sovan.port()), kMutualFailure);
    tovo_disconnect(conn_);
    conn_ = nullptr;
  }
}

TEST_F(SsoTest, AServerWithoutSingleSignOnSaysSoWithTheLoggedInUser) {
  kinit();
  std::string const loggedIn = getpwuid(geteuid())->pw_name;
  EXPECT_EQ(authenticate("127.0.0.1", sharedSovan().port()),
            "08006 Server does not support single sign on authentication:Username: " + loggedIn +
                " Database: " + pgSettings().database);
}

}  // namespace
}  // namespace e2e
