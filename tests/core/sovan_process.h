// The loopback sovan as a child process for the connection core's tests, over the run's
// throwaway PostgreSQL cluster (the file named by TOVO_PG_ENV), and small helpers around it.
#ifndef VOREL_TESTS_CORE_SOVAN_PROCESS_H
#define VOREL_TESTS_CORE_SOVAN_PROCESS_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorel::tovo::testing {

// The cluster's settings; ok is false when TOVO_PG_ENV names no readable file.
struct PgCluster {
  bool ok = false;
  std::string envFile;
  std::string database;
  std::string user;
  std::string password;
};

PgCluster const& pgCluster();

// A fresh directory below the system's temporary directory, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string const& path() const { return path_; }
  std::string file(std::string const& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

class SovanProcess {
 public:
  // Starts testsovan on a free loopback port with the given extra options; started() tells
  // whether it listens.
  explicit SovanProcess(std::vector<std::string> const& extraArgs = {});
  ~SovanProcess();

  bool started() const { return port_ != 0; }
  uint16_t port() const { return port_; }
  // The server's own log (one line per request), for diagnosing failures.
  std::string logText() const;

 private:
  TempDir dir_;
  pid_t pid_;
  uint16_t port_;
};

// A test suite that shares one loopback sovan (started for the suite, stopped after it); each
// test is skipped without a cluster and fails at once when the sovan did not start.
class SharedSovanTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sovan_ = new SovanProcess(); }
  static void TearDownTestSuite() {
    delete sovan_;
    sovan_ = nullptr;
  }
  void SetUp() override {
    if (!pgCluster().ok) GTEST_SKIP() << "no PostgreSQL cluster (TOVO_PG_ENV)";
    ASSERT_TRUE(sovan_->started()) << "the loopback sovan did not start";
  }

  static SovanProcess& sovan() { return *sovan_; }

 private:
  static inline SovanProcess* sovan_ = nullptr;
};

// Makes a self-signed certificate for 127.0.0.1 and its key (PEM) with the openssl command.
bool makeSelfSignedCertificate(std::string const& certificate, std::string const& key);

}  // namespace vorel::tovo::testing

#endif  // VOREL_TESTS_CORE_SOVAN_PROCESS_H
