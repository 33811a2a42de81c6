#include "platform/wallet_install_location.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vorel::platform {

std::string WalletInstallLocation::libraryRelativePath() {
  return std::string(kVersion) + kSeparator + "cvwallet" + kSeparator + kPlatformName +
         kSeparator + kLibraryFileName;
}

WalletInstallLocation::FileStatus WalletInstallLocation::readFile(const std::string& path,
                                                                 std::string& content,
                                                                 int& errorCode) {
  content.clear();
  errorCode = 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    errorCode = errno;
    return errorCode == ENOENT ? FileStatus::kNotFound : FileStatus::kOpenFailed;
  }
  constexpr std::size_t kChunk = 1000;
  char buffer[kChunk];
  for (;;) {
    ssize_t got = ::read(fd, buffer, kChunk);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      errorCode = errno;
      break;
    }
    if (got == 0) {
      break;
    }
    if (content.size() + static_cast<std::size_t>(got) > kMaxFileSize) {
      errorCode = EFBIG;
      break;
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (errorCode != 0) {
    content.clear();
    return FileStatus::kReadFailed;
  }
  return FileStatus::kRead;
}

std::optional<std::string> WalletInstallLocation::environmentValue() {
  const char* value = secure_getenv(kEnvironmentVariable);
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

bool WalletInstallLocation::isAbsolute(const std::string& path) {
  return !path.empty() && path[0] == kSeparator;
}

std::string WalletInstallLocation::withoutTrailingLineBreaks(std::string text) {
  std::size_t end = text.find_last_not_of("\r\n");
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

std::string WalletInstallLocation::directoryOf(const std::string& path) {
  std::size_t last = path.rfind(kSeparator);
  return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

}  // namespace vorel::platform
