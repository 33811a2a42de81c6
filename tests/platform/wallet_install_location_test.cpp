#include "platform/wallet_install_location.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using vorel::platform::WalletInstallLocation;
using FileStatus = WalletInstallLocation::FileStatus;

TEST(WalletInstallLocationTest, TheLibraryLiesBelowTheVersionAndPlatform) {
  EXPECT_EQ(WalletInstallLocation::libraryRelativePath(),
            "15.10/cvwallet/linux-x8664/libcvwallet.so");
}

class ReadFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tovo-install-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(ReadFileTest, ReadsAWholeFileInChunks) {
  std::string content(2500, 'a');
  content += "\r\n";
  std::ofstream(dir_ + "/f", std::ios::binary) << content;
  std::string read;
  int error = -1;
  EXPECT_EQ(WalletInstallLocation::readFile(dir_ + "/f", read, error), FileStatus::kRead);
  EXPECT_EQ(read, content);
  EXPECT_EQ(error, 0);
}

TEST_F(ReadFileTest, TellsAbsentFromUnreadable) {
  std::string read = "old";
  int error = 0;
  EXPECT_EQ(WalletInstallLocation::readFile(dir_ + "/none", read, error), FileStatus::kNotFound);
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(WalletInstallLocation::readFile(dir_, read, error), FileStatus::kReadFailed);
  EXPECT_EQ(error, EISDIR);
  std::ofstream(dir_ + "/file") << "x";
  EXPECT_EQ(WalletInstallLocation::readFile(dir_ + "/file/below", read, error),
            FileStatus::kOpenFailed);
  EXPECT_EQ(error, ENOTDIR);
  EXPECT_TRUE(read.empty());
}

TEST_F(ReadFileTest, RefusesAFileTooLongToNameADirectory) {
  std::ofstream(dir_ + "/big", std::ios::binary)
      << std::string(WalletInstallLocation::kMaxFileSize + 1, 'a');
  std::string read;
  int error = 0;
  EXPECT_EQ(WalletInstallLocation::readFile(dir_ + "/big", read, error), FileStatus::kReadFailed);
  EXPECT_EQ(error, EFBIG);
  // A device without end is refused the same way instead of being read forever.
  EXPECT_EQ(WalletInstallLocation::readFile("/dev/zero", read, error), FileStatus::kReadFailed);
  EXPECT_EQ(error, EFBIG);
}

TEST(WalletInstallLocationTest, ReadsTheEnvironmentVariable) {
  unsetenv("CVWALLET_INSTALLDIR");
  EXPECT_FALSE(WalletInstallLocation::environmentValue().has_value());
  setenv("CVWALLET_INSTALLDIR", "", 1);
  EXPECT_EQ(WalletInstallLocation::environmentValue(), std::string());
  setenv("CVWALLET_INSTALLDIR", "/opt/w", 1);
  EXPECT_EQ(WalletInstallLocation::environmentValue(), std::string("/opt/w"));
  unsetenv("CVWALLET_INSTALLDIR");
}

TEST(WalletInstallLocationTest, PathHelpers) {
  EXPECT_TRUE(WalletInstallLocation::isAbsolute("/a"));
  EXPECT_FALSE(WalletInstallLocation::isAbsolute("a/b"));
  EXPECT_FALSE(WalletInstallLocation::isAbsolute(""));
  EXPECT_EQ(WalletInstallLocation::withoutTrailingLineBreaks("/a\r\n\n"), "/a");
  EXPECT_EQ(WalletInstallLocation::withoutTrailingLineBreaks("/a \n"), "/a ");
  EXPECT_EQ(WalletInstallLocation::withoutTrailingLineBreaks("\r\n"), "");
  EXPECT_EQ(WalletInstallLocation::directoryOf("/usr/lib/libtovo.so"), "/usr/lib/");
  EXPECT_EQ(WalletInstallLocation::directoryOf("libtovo.so"), "");
}

}  // namespace
