#include "wallet/stand_in_wallet.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/dynamic_library.h"
#include "platform/wallet_install_location.h"
#include "wallet/wallet_function_pointers.h"

namespace wallet_test {

namespace fs = std::filesystem;
using vorel::platform::WalletInstallLocation;

namespace {

// Keeps tabs and line breaks out of the data file, where they separate fields and records. A tab
// becomes \x09, a backslash is doubled, and the two bytes of an accented e become \xC3\xA9.
std::string escaped(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    // char may be signed; without the cast 0xC3 would be negative and could not serve as an index
    // into kHex.
    auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (byte < 0x20 || byte >= 0x7f) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// Removes the install directory when the test process ends.
struct Cleanup {
  std::string root;
  ~Cleanup() {
    // With an error code remove_all reports a failed deletion there instead of throwing, which in
    // a destructor would end the process.
    std::error_code ignored;
    if (!root.empty()) {
      fs::remove_all(root, ignored);
    }
  }
};

Cleanup g_cleanup;

}  // namespace

StandInWallet& StandInWallet::instance() {
  static StandInWallet wallet;
  return wallet;
}

StandInWallet::StandInWallet() {
  // A writable array, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/tovo-wallet-test-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  root_ = made;
  g_cleanup.root = root_;
  installDirectory_ = root_ + "/install";
  libraryPath_ = installDirectory_ + "/" + WalletInstallLocation::libraryRelativePath();
  dataPath_ = root_ + "/strings";
  tracePath_ = root_ + "/trace";
  // Only the directories are made here; the library file appears with the first install call.
  fs::create_directories(fs::path(libraryPath_).parent_path());
  setenv(WalletInstallLocation::kEnvironmentVariable, installDirectory_.c_str(), 1);
  setenv("CVWALLET_STANDIN_DATA", dataPath_.c_str(), 1);
  setenv("CVWALLET_STANDIN_TRACE", tracePath_.c_str(), 1);
  unsetenv("CVWALLET_STANDIN_FAIL");

  // A cvclientdir file beside the test program would win over the environment variable.
  std::string self = fs::read_symlink("/proc/self/exe").string();
  if (fs::exists(fs::path(self).parent_path() / WalletInstallLocation::kClientDirFileName)) {
    std::fprintf(stderr, "a cvclientdir file lies beside %s; remove it\n", self.c_str());
    std::abort();
  }
}

void StandInWallet::installFile(const std::string& source) {
  std::error_code ignored;
  // copy_file fails if the target exists, so the old file goes first. Removing it also gives the
  // copy a new inode instead of writing into a file that may still be mapped.
  fs::remove(libraryPath_, ignored);
  fs::copy_file(source, libraryPath_);
}

void StandInWallet::installComplete() {
  installFile(CVWALLET_STANDIN_PATH);
}

void StandInWallet::installIncomplete() {
  installFile(CVWALLET_STANDIN_INCOMPLETE_PATH);
}

void StandInWallet::installNothing() {
  std::error_code ignored;
  fs::remove(libraryPath_, ignored);
}

void StandInWallet::installNotALibrary() {
  installNothing();
  // The temporary stream is closed at the end of the statement, so the text is on disk when the
  // function returns.
  std::ofstream(libraryPath_) << "this is not a shared library\n";
}

void StandInWallet::writeStrings(const std::vector<std::pair<std::string, std::string>>& strings) {
  std::ofstream out(dataPath_, std::ios::trunc);
  for (const auto& [name, value] : strings) {
    out << escaped(name) << '\t' << escaped(value) << '\n';
  }
}

void StandInWallet::failWith(const std::string& failure) {
  if (failure.empty()) {
    unsetenv("CVWALLET_STANDIN_FAIL");
  } else {
    setenv("CVWALLET_STANDIN_FAIL", failure.c_str(), 1);
  }
}

std::vector<std::string> StandInWallet::trace() const {
  std::vector<std::string> lines;
  // The file is read anew on each call. If it does not exist, the first getline fails and the
  // result is empty.
  std::ifstream in(tracePath_);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

void StandInWallet::clearTrace() {
  std::error_code ignored;
  fs::remove(tracePath_, ignored);
}

bool StandInWallet::isLoaded() const {
  return vorel::platform::DynamicLibrary::isLoaded(libraryPath_);
}

// A fixture that overrides this must call it before writing its own strings, since the strings are
// emptied here.
void StandInWalletTest::SetUp() {
  standIn().installComplete();
  standIn().failWith("");
  standIn().writeStrings({});
  standIn().clearTrace();
}

void StandInWalletTest::TearDown() {
  // The variable belongs to the process, so it is unset before the checks and cannot reach the
  // next test.
  standIn().failWith("");
  EXPECT_FALSE(standIn().isLoaded());
  EXPECT_TRUE(
      Corvanta_CvWallet::PrivateStuff::WalletFunctionPointers_t::get().useCount().isZero());
  EXPECT_TRUE(everyUnloadClean());
  EXPECT_EQ(loads(), unloads());
}

std::vector<std::string> StandInWalletTest::calls() const {
  std::vector<std::string> result;
  for (const std::string& line : standIn().trace()) {
    // rfind with position 0 tests for a prefix: unload lines carry a count after the word, as in
    // "unload live=0".
    if (line != "load" && line.rfind("unload", 0) != 0) {
      result.push_back(line);
    }
  }
  return result;
}

int StandInWalletTest::loads() const {
  int count = 0;
  for (const std::string& line : standIn().trace()) {
    count += line == "load" ? 1 : 0;
  }
  return count;
}

int StandInWalletTest::unloads() const {
  int count = 0;
  for (const std::string& line : standIn().trace()) {
    count += line.rfind("unload", 0) == 0 ? 1 : 0;
  }
  return count;
}

// A line such as "unload live=2" gives false. Without any unload line the result is true, which is
// why TearDown also compares the number of loads and unloads.
bool StandInWalletTest::everyUnloadClean() const {
  for (const std::string& line : standIn().trace()) {
    if (line.rfind("unload", 0) == 0 && line != "unload live=0") {
      return false;
    }
  }
  return true;
}

}  // namespace wallet_test
