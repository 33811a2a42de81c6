// The loopback sovan as a child process for the connection core's tests, over the run's
// throwaway PostgreSQL cluster (the file named by TOVO_PG_ENV), and small helpers around it.
#ifndef VOREL_TESTS_CORE_SOVAN_PROCESS_H
#define VOREL_TESTS_CORE_SOVAN_PROCESS_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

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

// Makes a self-signed certificate for 127.0.0.1 and its key (PEM) with the openssl command.
bool makeSelfSignedCertificate(std::string const& certificate, std::string const& key);

}  // namespace vorel::tovo::testing

#endif  // VOREL_TESTS_CORE_SOVAN_PROCESS_H
