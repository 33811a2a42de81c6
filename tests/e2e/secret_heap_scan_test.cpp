// No copy of a secret outlives its use: after tovo_disconnect the process's writable memory
// (heap, stacks, anonymous and data mappings, read through /proc/self/maps and /proc/self/mem)
// holds no copy of the password or token that was given to tovo_authenticate, whether it went out
// in the clear or under TLS, was resolved from a wallet reference, or was refused by the server;
// nor of a wallet secret resolved into the password clause of a statement.
//
// Each secret is made at random in a page of its own, which the scan skips, and never passes
// through a string of the test's own: the files that name it (the role's SQL, the wallet's
// strings, the sovan's token table) are written from that page with write(2) and read by other
// processes or by the wallet library under test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "net/test_support.h"
#include "platform/wallet_install_location.h"
#include "tovo/tovo.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using vorel::platform::WalletInstallLocation;

constexpr size_t kPageSize = 4096;

// A sanitizer's shadow memory is terabytes of mappings that reading would fault in: the
// sanitized builds run the cases without the scan, the plain builds scan.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kScanMemory = false;
#else
constexpr bool kScanMemory = true;
#endif

// Bytes in a private anonymous mapping of their own, out of reach of every allocator.
class PrivatePages {
 public:
  explicit PrivatePages(size_t size) : size_(size) {
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    bytes_ = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
  }
  ~PrivatePages() {
    if (bytes_ != nullptr) munmap(bytes_, size_);
  }
  PrivatePages(PrivatePages const&) = delete;
  PrivatePages& operator=(PrivatePages const&) = delete;

  char* bytes() const { return bytes_; }
  size_t size() const { return size_; }
  bool contains(uintptr_t address) const {
    auto const begin = reinterpret_cast<uintptr_t>(bytes_);
    return address >= begin && address < begin + size_;
  }

 private:
  char* bytes_ = nullptr;
  size_t size_;
};

// A secret made at random: "Hs" and 62 letters and digits, zero-terminated, in a page of its own.
// It is long enough that no string keeps it inside its own object, and the scan looks for each
// quarter of it, so that a copy whose first bytes an allocator has overwritten with its own
// bookkeeping (a freed block) is found too.
class Secret {
 public:
  static constexpr size_t kLength = 64;
  static constexpr size_t kPiece = kLength / 4;

  Secret() : page_(kPageSize) {
    char* text = page_.bytes();
    if (text == nullptr) return;
    static char const kAlphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    int const fd = open("/dev/urandom", O_RDONLY);
    bool const ok = fd >= 0 && read(fd, text, kLength) == static_cast<ssize_t>(kLength);
    if (fd >= 0) close(fd);
    if (!ok) return;
    for (size_t i = 0; i < kLength; ++i) {
      text[i] = i == 0 ? 'H' : i == 1 ? 's' : kAlphabet[static_cast<unsigned char>(text[i]) % (sizeof kAlphabet - 1)];
    }
    text[kLength] = '\0';
    ok_ = true;
  }

  bool ok() const { return ok_; }
  char const* text() const { return page_.bytes(); }
  PrivatePages const& page() const { return page_; }

 private:
  PrivatePages page_;
  bool ok_ = false;
};

// A place where a piece of the secret was found: where the copy would begin, and the mapping.
struct Hit {
  uintptr_t address;
  std::string mapping;
  bool operator==(Hit const& other) const { return address == other.address; }
};

// Every copy (or piece of a copy) of the secret in the process's readable and writable
// mappings, outside the secret's own page.
std::vector<Hit> copiesInMemory(Secret const& secret) {
  std::vector<Hit> hits;
  PrivatePages window(1 << 20);
  int const mem = open("/proc/self/mem", O_RDONLY);
  if (window.bytes() == nullptr || mem < 0) {
    ADD_FAILURE() << "cannot read the process's memory";
    if (mem >= 0) close(mem);
    return hits;
  }
  size_t const piece = Secret::kPiece;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, path;
    fields >> range >> perms >> offset >> device >> inode;
    std::getline(fields, path);
    if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
    uintptr_t const begin = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
    uintptr_t const end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
    if (secret.page().contains(begin) || window.contains(begin)) continue;
    // Windows overlap by a piece's length less one byte, so that no piece falls between two.
    for (uintptr_t at = begin; at < end;) {
      size_t const want = std::min<uintptr_t>(window.size(), end - at);
      ssize_t const got = pread(mem, window.bytes(), want, static_cast<off_t>(at));
      if (got < static_cast<ssize_t>(piece)) break;
      char const* const last = window.bytes() + got;
      for (size_t start = 0; start < Secret::kLength; start += piece) {
        for (char const* from = window.bytes(); from < last;) {
          void const* found = memmem(from, static_cast<size_t>(last - from), secret.text() + start, piece);
          if (found == nullptr) break;
          auto const* bytes = static_cast<char const*>(found);
          Hit const hit{at + static_cast<uintptr_t>(bytes - window.bytes()) - start, path};
          if (std::find(hits.begin(), hits.end(), hit) == hits.end()) hits.push_back(hit);
          from = bytes + 1;
        }
      }
      if (at + static_cast<uintptr_t>(got) >= end) break;
      at += static_cast<uintptr_t>(got) - (piece - 1);
    }
  }
  close(mem);
  return hits;
}

std::string describe(std::vector<Hit> const& hits) {
  std::ostringstream text;
  text << hits.size() << " copies of the secret:";
  for (Hit const& hit : hits) text << "\n  at 0x" << std::hex << hit.address << " in" << hit.mapping;
  return text.str();
}

// Writes before, the secret and after to a new file, straight from the secret's page.
bool writeWithSecret(std::string const& path, std::string const& before, Secret const& secret,
                     std::string const& after) {
  int const fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  bool const ok = write(fd, before.data(), before.size()) == static_cast<ssize_t>(before.size()) &&
                  write(fd, secret.text(), Secret::kLength) == static_cast<ssize_t>(Secret::kLength) &&
                  write(fd, after.data(), after.size()) == static_cast<ssize_t>(after.size());
  close(fd);
  return ok;
}

// Runs the SQL file with psql as the cluster's superuser, in a process of its own.
bool runSqlFileAsSuperuser(std::string const& file) {
  PgSettings const& pg = pgSettings();
  pid_t const pid = fork();
  if (pid == 0) {
    setenv("PGPASSWORD", pg.superPassword.c_str(), 1);
    int const devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    execl("/usr/lib/postgresql/15/bin/psql", "psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", pg.host.c_str(), "-p",
          pg.port.c_str(), "-U", pg.superuser.c_str(), "-d", "postgres", "-f", file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// How a case presents the secret to the library.
enum class Way {
  Password,        // as the password of a role
  WalletPassword,  // a wallet reference whose string is the password of a role
  WalletStatement, // a wallet reference in the password clause of statements
  Token,           // as a token that the sovan's token table maps to the test role
  RefusedPassword  // as a password that no role has
};

struct Case {
  char const* name;
  Way way;
  bool tls;
};

// What a case needs around the library: a private directory for its files, the role, the
// wallet and the sovan.
class Stage {
 public:
  Stage(Case const& c, Secret const& secret) {
    char pattern[] = "/tmp/tovo-heap-scan.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    std::vector<std::string> sovanArgs;
    if (c.tls) {
      certificates_ = std::make_unique<vorel::testing::TestCertificates>();
      if (!certificates_->ok()) return;
      sovanArgs = {"--tls-cert=" + certificates_->file("server.pem"), "--tls-key=" + certificates_->file("server.key")};
    }
    if (c.way == Way::Password || c.way == Way::WalletPassword) {
      user_ = "heap_scan_role";
      std::string const sql = dir_ + "/role.sql";
      if (!writeWithSecret(sql, "DROP ROLE IF EXISTS " + user_ + ";\nCREATE ROLE " + user_ + " LOGIN PASSWORD '",
                           secret, "';\n")) {
        return;
      }
      roleMade_ = runSqlFileAsSuperuser(sql);
      fs::remove(sql);
      if (!roleMade_) return;
    } else {
      user_ = pgSettings().user;
    }
    if ((c.way == Way::WalletPassword || c.way == Way::WalletStatement) && !installWallet(secret)) return;
    if (c.way == Way::Token) {
      std::string const table = dir_ + "/tokens";
      if (!writeWithSecret(table, "", secret, " " + pgSettings().user + " " + pgSettings().password + "\n")) return;
      sovanArgs.push_back("--tokens=" + table);
    }
    sovan_ = std::make_unique<SovanProcess>(sovanArgs);
    ready_ = sovan_->port() > 0;
  }

  ~Stage() {
    sovan_.reset();
    if (roleMade_) {
      std::string const sql = dir_ + "/drop.sql";
      std::ofstream(sql) << "DROP ROLE IF EXISTS " << user_ << ";\n";
      runSqlFileAsSuperuser(sql);
    }
    if (!dir_.empty()) {
      std::error_code ignored;
      fs::remove_all(dir_, ignored);
    }
    unsetenv("CVWALLET_STANDIN_DATA");
  }

  bool ready() const { return ready_; }
  int port() const { return sovan_->port(); }
  std::string const& user() const { return user_; }
  std::string caFile() const { return certificates_ ? certificates_->file("ca.pem") : std::string(); }

 private:
  // The stand-in wallet library holding the secret as the string "heap-scan". The library finds
  // the wallet's install once per process: one install serves every stage.
  bool installWallet(Secret const& secret) {
    static WalletInstall const install;
    if (!install.ok) return false;
    std::string const strings = dir_ + "/strings";
    if (!writeWithSecret(strings, "heap-scan\t", secret, "\n")) return false;
    setenv("CVWALLET_STANDIN_DATA", strings.c_str(), 1);
    return true;
  }

  struct WalletInstall {
    vorel::testing::TempDir dir;
    bool ok = false;
    WalletInstall() {
      std::string const library = dir.path() + "/" + WalletInstallLocation::kVersion + "/cvwallet/" +
                                  WalletInstallLocation::kPlatformName + "/" +
                                  WalletInstallLocation::kLibraryFileName;
      std::error_code error;
      fs::create_directories(fs::path(library).parent_path(), error);
      if (!error) fs::copy_file(CVWALLET_STANDIN_PATH, library, error);
      ok = !error;
      setenv(WalletInstallLocation::kEnvironmentVariable, dir.path().c_str(), 1);
    }
  };

  std::string dir_;
  std::unique_ptr<vorel::testing::TestCertificates> certificates_;
  std::unique_ptr<SovanProcess> sovan_;
  std::string user_;
  bool roleMade_ = false;
  bool ready_ = false;
};

// One connection as the case asks, a query when it is accepted, then disconnect.
std::string connectQueryAndDisconnect(Case const& c, Stage const& stage, Secret const& secret) {
  void* conn = tovo_getConnectionContext();
  LogCapture log;
  tovo_registerLogger(conn, &log, &LogCapture::record);
  std::string caFile = stage.caFile();
  tovoConnectionParams params{};
  params.sslEnabled = c.tls;
  params.sslEncryptReads = c.tls;
  params.sslTrustedCAFileName = c.tls ? caFile.data() : nullptr;
  params.tokenAuthEnabled = c.way == Way::Token;
  tovo_setConnectionParameters(conn, &params);
  char const* password = c.way == Way::WalletPassword    ? "$cvwallet(heap-scan)"
                         : c.way == Way::WalletStatement ? pgSettings().password.c_str()
                                                         : secret.text();
  std::string const result = outcome(tovo_authenticate(conn, "127.0.0.1", stage.port(), pgSettings().database.c_str(),
                                                       stage.user().c_str(), password));
  if (result.empty()) {
    void* stmt = tovo_getStatementContext(conn);
    if (c.way == Way::WalletStatement) {
      // The secret goes to the server inside the statements; only its digest comes back.
      run(stmt, "CREATE FUNCTION pg_temp.password(text) RETURNS text LANGUAGE sql AS 'SELECT md5($1)'");
      fetchAll(stmt, 10);
      run(stmt, "SELECT pg_temp.password('$cvwallet(heap-scan)')");
      EXPECT_EQ(fetchAll(stmt, 10).rows.size(), 1u);
      tovoFetchRet* plan = tovo_prepare(stmt, "heap_scan_plan", "SELECT pg_temp.password('$cvwallet(heap-scan)')");
      EXPECT_TRUE(tovo_isSuccess(plan->errInfo));
      tovo_freeFetchRet(plan);
      string_vector* none = string_vector_create(0);
      EXPECT_EQ(outcome(tovo_execute(stmt, "heap_scan_plan", none)), "");
      string_vector_free(none);
      EXPECT_EQ(fetchAll(stmt, 10).rows.size(), 1u);
    }
    run(stmt, "SELECT current_user");
    EXPECT_EQ(fetchAll(stmt, 10).rows, (std::vector<Row>{Row{stage.user()}}));
    tovo_deleteStatementContext(stmt);
  }
  tovo_disconnect(conn);
  return result;
}

TEST(SecretHeapScan, NoCopyOfTheSecretIsLeftAfterDisconnect) {
  Case const cases[] = {
      {"password", Way::Password, false},
      {"password under TLS", Way::Password, true},
      {"password from a wallet reference", Way::WalletPassword, false},
      {"wallet references in statements", Way::WalletStatement, false},
      {"wallet references in statements under TLS", Way::WalletStatement, true},
      {"token", Way::Token, false},
      {"refused password", Way::RefusedPassword, false},
      {"refused password under TLS", Way::RefusedPassword, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Secret const secret;
    ASSERT_TRUE(secret.ok()) << "no random secret";
    {
      Stage const stage(c, secret);
      ASSERT_TRUE(stage.ready()) << "the case could not be set up";
      std::string const result = connectQueryAndDisconnect(c, stage, secret);
      if (c.way == Way::RefusedPassword) {
        EXPECT_NE(result, "");
      } else {
        EXPECT_EQ(result, "");
      }
    }
    if (kScanMemory) {
      std::vector<Hit> const hits = copiesInMemory(secret);
      EXPECT_TRUE(hits.empty()) << describe(hits);
    }
  }
}

// The scan is not blind: a copy in the middle of a heap block is found.
TEST(SecretHeapScan, TheScanFindsACopyInTheHeap) {
  if (!kScanMemory) GTEST_SKIP() << "no scan in a sanitized build";
  Secret const secret;
  ASSERT_TRUE(secret.ok());
  std::unique_ptr<char[]> block(new char[300]());
  std::memcpy(block.get() + 100, secret.text(), Secret::kLength);
  std::vector<Hit> const hits = copiesInMemory(secret);
  ASSERT_EQ(hits.size(), 1u) << describe(hits);
  EXPECT_EQ(hits[0].address, reinterpret_cast<uintptr_t>(block.get() + 100));
  explicit_bzero(block.get(), 300);
}

}  // namespace
}  // namespace e2e
