#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace vorel::platform {

// Where the credential wallet's client software is installed on this platform, and the names
// below it. The wallet's version and this platform's name live here and nowhere else.
//
// The client directory is named, in this order, by the file "cvclientdir" beside the module that
// holds the wallet client code, by the CVWALLET_INSTALLDIR environment variable, or by the file
// /etc/cvwallet/installdir. The wallet library lies at libraryRelativePath() below it.
class WalletInstallLocation {
 public:
  static constexpr const char* kVersion = "15.10";
  static constexpr const char* kPlatformName = "linux-x8664";
  static constexpr const char* kLibraryFileName = "libcvwallet.so";
  static constexpr const char* kClientDirFileName = "cvclientdir";
  static constexpr const char* kEnvironmentVariable = "CVWALLET_INSTALLDIR";
  static constexpr const char* kSystemFile = "/etc/cvwallet/installdir";
  static constexpr char kSeparator = '/';

  // A file that names a directory is never longer than this; a longer one is refused unread.
  static constexpr std::size_t kMaxFileSize = 64 * 1024;

  enum class FileStatus { kRead, kNotFound, kOpenFailed, kReadFailed };

  // "15.10/cvwallet/linux-x8664/libcvwallet.so"
  static std::string libraryRelativePath();

  // Reads the whole file. kNotFound when it does not exist; kOpenFailed and kReadFailed with the
  // system's error code otherwise (EFBIG for a file longer than kMaxFileSize).
  static FileStatus readFile(const std::string& path, std::string& content, int& errorCode);

  // The value of CVWALLET_INSTALLDIR, ignored in a set-user-id or set-group-id process.
  static std::optional<std::string> environmentValue();

  static bool isAbsolute(const std::string& path);

  // The text without its trailing run of carriage returns and line feeds.
  static std::string withoutTrailingLineBreaks(std::string text);

  // The directory part of a file path, up to and including its last separator ("" when none).
  static std::string directoryOf(const std::string& path);
};

}  // namespace vorel::platform
