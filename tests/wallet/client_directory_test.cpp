/*
 * Checks how the wallet's directory is found: a cvclientdir file beside the module wins, then the
 * environment value, then the system file. A source that is present but unusable raises an error
 * and the later ones are not tried. The fixture builds these sources in a temporary directory and
 * hands them to lookUp as arguments, so its tests do not depend on the machine's own settings. The
 * last test instead uses the real process environment and the value cached for the process.
 */
#include "wallet/client_directory.h"

#include <gtest/gtest.h>
#include <utf8cpp/utf8.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "wallet/cv_wallet_exception.h"
#include "wallet/sync.h"

namespace {

namespace fs = std::filesystem;
using Corvanta_CvWallet::CvWalletException;
using Corvanta_CvWallet::NotInstalledException;
using Corvanta_CvWallet::PrivateStuff::ClientDirectory_t;

// A module directory of its own, with or without a cvclientdir file, and a system file.
class ClientDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/tovo-clientdir-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ + "/lib");
    // The closing slash stays, because file names are appended directly and the expected messages
    // quote the directory with it.
    moduleDirectory_ = root_ + "/lib/";
    // No file of this name is created; the look-up gets along with the path alone.
    modulePath_ = moduleDirectory_ + "libtovo.so";
    systemFile_ = root_ + "/installdir";
  }
  void TearDown() override { fs::remove_all(root_); }

  void writeClientDir(const std::string& content) {
    // Opening truncates, so a second call replaces the earlier content. Binary mode keeps line
    // breaks and NUL bytes as given, and the temporary stream is closed at the end of the
    // statement, before a look-up reads the file.
    std::ofstream(moduleDirectory_ + "cvclientdir", std::ios::binary) << content;
  }
  void writeSystemFile(const std::string& content) {
    std::ofstream(systemFile_, std::ios::binary) << content;
  }
  // nullopt stands for an unset variable, which differs from one set to an empty text.
  std::string lookUp(const std::optional<std::string>& environment = std::nullopt) {
    return ClientDirectory_t::lookUp(modulePath_, environment, systemFile_);
  }
  std::string messageOf(const std::optional<std::string>& environment = std::nullopt) {
    try {
      lookUp(environment);
    } catch (const CvWalletException& error) {
      return error.what();
    }
    // This equals none of the expected messages, so a look-up that wrongly succeeds fails the
    // comparison.
    return "no exception";
  }

  std::string root_;
  std::string moduleDirectory_;
  std::string modulePath_;
  std::string systemFile_;
};

struct ClientDirCase {
  std::string content;
  std::string relativeToModule;  // "" when the result is absolute
  std::string directory;
};

class ClientDirFileTest : public ClientDirectoryTest,
                          public ::testing::WithParamInterface<ClientDirCase> {};

// The environment value is valid too, so a result other than "/ignored/" shows that the file took
// precedence.
TEST_P(ClientDirFileTest, NamesTheDirectory) {
  writeClientDir(GetParam().content);
  std::string expected = GetParam().relativeToModule.empty()
                             ? GetParam().directory
                             : moduleDirectory_ + GetParam().directory;
  EXPECT_EQ(lookUp(std::string("/ignored")), expected);
}

// One slash is appended without looking at the end of the name, so "/opt/w/" becomes "/opt/w//". A
// relative name is joined to the module directory and its ".." is not resolved. The text "yes" is
// a mere non-empty marker.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClientDirFileTest,
    ::testing::Values(ClientDirCase{"/opt/w", "", "/opt/w/"},
                      ClientDirCase{"/opt/w/", "", "/opt/w//"},
                      ClientDirCase{"wallet", "yes", "wallet/"},
                      ClientDirCase{"../w", "yes", "../w/"},
                      // Trailing line breaks are not part of the name; other blanks are.
                      ClientDirCase{"/opt/w\n", "", "/opt/w/"},
                      ClientDirCase{"/opt/w\r\n\r\n", "", "/opt/w/"},
                      ClientDirCase{"/opt/w \n", "", "/opt/w /"},
                      ClientDirCase{"/opt/\xc3\xa9", "", "/opt/\xc3\xa9/"}));

// A file holding just line breaks counts as empty once they are trimmed. Both later sources are
// usable here, so falling back would show up as "no exception".
TEST_F(ClientDirectoryTest, AnEmptyClientDirFileIsRefusedWithoutFallingBack) {
  for (const std::string content : {"", "\r\n"}) {
    writeClientDir(content);
    writeSystemFile("/sys/w");
    EXPECT_EQ(messageOf(std::string("/env/w")),
              "The cvclientdir file (in \"" + moduleDirectory_ + "\") is empty.");
  }
}

TEST_F(ClientDirectoryTest, AClientDirFileThatCannotBeReadIsReported) {
  // A directory under the file's name makes reading fail whatever the rights of the user running
  // the test.
  fs::create_directory(moduleDirectory_ + "cvclientdir");
  EXPECT_EQ(messageOf(), "The attempt to read the cvclientdir file (in \"" + moduleDirectory_ +
                             "\") failed because: Is a directory");
}

// The length 18 is 13 + 1 + 4; without it the string would end at the NUL.
TEST_F(ClientDirectoryTest, ANulInAFileNamingTheDirectoryIsRefused) {
  // The loader would open the path only up to the NUL: another file than the one named.
  const std::string withNul("/opt/w/lib.so\0rest", 18);
  writeClientDir(withNul);
  EXPECT_EQ(messageOf(std::string("/env/w")),
            "The cvclientdir file (in \"" + moduleDirectory_ + "\") contains a NUL character.");
  // While this file exists it is read first, and the system file would not be reached.
  fs::remove(moduleDirectory_ + "cvclientdir");
  writeSystemFile(withNul);
  EXPECT_EQ(messageOf(), "The \"" + systemFile_ + "\" file contains a NUL character.");
}

TEST_F(ClientDirectoryTest, InvalidUtf8InTheClientDirFileRaisesTheUtf8Error) {
  // The byte 0xff never occurs in valid UTF-8. messageOf is not used because it catches wallet
  // exceptions alone.
  writeClientDir("/opt/\xff");
  EXPECT_THROW(lookUp(), utf8::exception);
}

// The system file stays usable throughout, so an empty or relative variable is seen to be refused
// and not skipped. Unlike in cvclientdir, a relative path is not accepted here.
TEST_F(ClientDirectoryTest, TheEnvironmentVariableComesNext) {
  writeSystemFile("/sys/w");
  EXPECT_EQ(lookUp(std::string("/env/w")), "/env/w/");
  EXPECT_EQ(messageOf(std::string("")), "The CVWALLET_INSTALLDIR environment variable is empty.");
  EXPECT_EQ(messageOf(std::string("env/w")),
            "The CVWALLET_INSTALLDIR environment variable (\"env/w\") does not name an absolute "
            "path.");
}

TEST_F(ClientDirectoryTest, TheSystemFileComesLast) {
  writeSystemFile("/sys/w\n");
  EXPECT_EQ(lookUp(), "/sys/w/");
  writeSystemFile("\n");
  EXPECT_EQ(messageOf(), "The \"" + systemFile_ + "\" file is empty.");
  writeSystemFile("sys/w");
  EXPECT_EQ(messageOf(),
            "The \"" + systemFile_ + "\" file (\"sys/w\") does not name an absolute path.");
  // create_directory cannot replace a regular file, so the file goes first.
  fs::remove(systemFile_);
  fs::create_directory(systemFile_);
  EXPECT_EQ(messageOf(),
            "The attempt to read the \"" + systemFile_ + "\" file failed because: Is a directory");
}

TEST_F(ClientDirectoryTest, WithNoSourceTheWalletIsNotInstalled) {
  try {
    lookUp();
    FAIL() << "no exception";
  } catch (const NotInstalledException& error) {
    EXPECT_STREQ(error.what(),
                 ("The Corvanta Wallet software is not installed (neither the CVWALLET_INSTALLDIR "
                  "environment variable nor the \"" +
                  systemFile_ + "\" file exists)")
                     .c_str());
  }
}

// The cache belongs to the process, so the first expectation holds only if nothing earlier in this
// program has filled it.
TEST(ClientDirectoryProcessTest, TheDirectoryIsLookedUpOnceAndCached) {
  setenv("CVWALLET_INSTALLDIR", "/first/dir", 1);
  Corvanta_CvWallet::PrivateStuff::Sync_t lock;
  EXPECT_EQ(ClientDirectory_t::getPathnameSingleThread(false), "/first/dir/");
  setenv("CVWALLET_INSTALLDIR", "/second/dir", 1);
  EXPECT_EQ(ClientDirectory_t::getPathnameSingleThread(false), "/first/dir/");
  // This test program does not lie inside that directory.
  try {
    // With true the changed variable is read, as "/second/dir/" in the message shows; the
    // exception leaves the cached "/first/dir/" in place.
    ClientDirectory_t::getPathnameSingleThread(true);
    FAIL() << "no exception";
  } catch (const CvWalletException& error) {
    std::string self = fs::canonical("/proc/self/exe").string();
    EXPECT_EQ(error.getMessage(), "Attempt to locate the \"" + self +
                                      "\" module that is not within the \"/second/dir/\" "
                                      "directory.");
  }
  EXPECT_EQ(ClientDirectory_t::getPathnameSingleThread(false), "/first/dir/");
  unsetenv("CVWALLET_INSTALLDIR");
}

}  // namespace
