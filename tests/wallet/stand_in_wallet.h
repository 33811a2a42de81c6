#pragma once

// The stand-in wallet library as the wallet tests use it: a private install directory for this
// test process (named by CVWALLET_INSTALLDIR), with the stand-in, its variant without one entry
// point, no library or a file that is not a library at the library's path; the wallet strings;
// failures on demand; and the stand-in's trace of calls.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace wallet_test {

class StandInWallet {
 public:
  // The one install of this process, made on first use.
  static StandInWallet& instance();

  const std::string& installDirectory() const { return installDirectory_; }
  const std::string& libraryPath() const { return libraryPath_; }

  void installComplete();
  void installIncomplete();
  void installNothing();
  void installNotALibrary();

  // Replaces the wallet strings (read by the stand-in when it is loaded).
  void writeStrings(const std::vector<std::pair<std::string, std::string>>& strings);

  // "function=failure,..." as the stand-in reads it; empty for no failures.
  void failWith(const std::string& failure);

  std::vector<std::string> trace() const;
  void clearTrace();

  bool isLoaded() const;

 private:
  StandInWallet();
  void installFile(const std::string& source);

  std::string root_;
  std::string installDirectory_;
  std::string libraryPath_;
  std::string dataPath_;
  std::string tracePath_;
};

// A test that runs against a freshly installed, complete stand-in with no failures, and checks
// afterwards that the library has been unloaded and every handle given back.
class StandInWalletTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  static StandInWallet& standIn() { return StandInWallet::instance(); }

  // The trace lines of the calls, without "load" and "unload" lines.
  std::vector<std::string> calls() const;
  // How often the library was loaded and unloaded, and whether every unload found no live handle.
  int loads() const;
  int unloads() const;
  bool everyUnloadClean() const;
};

}  // namespace wallet_test
