/*
 * Reads the test cluster's settings once per process, then starts a server child on them and polls
 * a file for the port the child listens on. Without a usable cluster, a program path or a
 * temporary directory nothing is forked and the port stays 0. The port file and the log lie in the
 * object's own temporary directory, which outlives the destructor body that stops the child.
 */
#include "core/sovan_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#ifndef TESTSOVAN_PATH
#define TESTSOVAN_PATH ""
#endif

namespace vorel::tovo::testing {

namespace {

// Lines "export NAME='value'" of a cluster env file.
std::map<std::string, std::string> readEnvFile(std::string const& path) {
  std::map<std::string, std::string> values;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("export ", 0) == 0) line = line.substr(7);
    size_t const eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    // Drops the first and last characters of a quoted value: export PGDATABASE='db' gives the key
    // PGDATABASE and the value db.
    if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"')) value = value.substr(1, value.size() - 2);
    values[line.substr(0, eq)] = value;
  }
  return values;
}

}  // namespace

PgCluster const& pgCluster() {
  static PgCluster const cluster = [] {
    PgCluster c;
    char const* env = std::getenv("TOVO_PG_ENV");
    if (env == nullptr || !std::filesystem::exists(env)) return c;
    std::map<std::string, std::string> values = readEnvFile(env);
    c.envFile = env;
    c.database = values["PGDATABASE"];
    c.user = values["TOVO_TEST_USER"];
    c.password = values["TOVO_TEST_PASSWORD"];
    c.ok = !c.user.empty();
    return c;
  }();
  return cluster;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tovo-core-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs the string's writable buffer; when it fails,
  // path_ is empty and the destructor removes nothing.
  char* made = ::mkdtemp(pattern.data());
  path_ = made != nullptr ? std::string(made) : std::string();
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

SovanProcess::SovanProcess(std::vector<std::string> const& extraArgs) : pid_(-1), port_(0) {
  std::string const program = TESTSOVAN_PATH;
  if (program.empty() || !pgCluster().ok || dir_.path().empty()) return;
  std::string const portFile = dir_.file("port");
  std::vector<std::string> args = {program, "--pg-env=" + pgCluster().envFile, "--port-file=" + portFile,
                                    "--log=" + dir_.file("sovan.log")};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_ = ::fork();
  // execv returns only on failure; _exit then ends the child without running the parent's exit
  // handlers or flushing its copied stdio buffers.
  if (pid_ == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (pid_ < 0) return;
  // 200 polls of 50 ms give the child about 10 seconds. After that port_ is still 0 but pid_ is
  // kept, so the destructor stops the child.
  for (int waited = 0; waited < 200; ++waited) {
    std::ifstream in(portFile);
    unsigned port = 0;
    if (in >> port && port != 0) {
      port_ = static_cast<uint16_t>(port);
      return;
    }
    int status = 0;
    // The child has ended and is reaped here, so its id may be reused; -1 keeps the destructor
    // from signalling another process.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

SovanProcess::~SovanProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    // SIGTERM gets about 2 seconds (100 polls of 20 ms) before SIGKILL and a blocking wait, which
    // leaves no zombie.
    for (int waited = 0; waited < 100; ++waited) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
}

std::string SovanProcess::logText() const {
  std::ifstream in(dir_.file("sovan.log"));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool makeSelfSignedCertificate(std::string const& certificate, std::string const& key) {
  std::string const command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                              "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
                              key + "' -out '" + certificate + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0 && std::filesystem::exists(certificate);
}

}  // namespace vorel::tovo::testing
