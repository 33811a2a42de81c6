#include "wallet/client_directory.h"

#include <utf8cpp/utf8.h>

#include "platform/dynamic_library.h"
#include "platform/wallet_install_location.h"
#include "wallet/cv_wallet_exception.h"
#include "wallet/fmt_msg.h"

namespace Corvanta_CvWallet::PrivateStuff {

namespace {

using vorel::platform::DynamicLibrary;
using vorel::platform::WalletInstallLocation;
using FileStatus = WalletInstallLocation::FileStatus;

constexpr const char* kNoModuleHandle =
    "Cannot get the handle to the module containing the currently executing code because: %s";
constexpr const char* kNoModulePath =
    "Cannot get the pathname of the module containing the currently executing code because: %s";
constexpr const char* kCannotOpenClientDirFile =
    "Cannot open the cvclientdir file (in \"%s\") because: %s";
constexpr const char* kCannotReadClientDirFile =
    "The attempt to read the cvclientdir file (in \"%s\") failed because: %s";
constexpr const char* kClientDirFileEmpty = "The cvclientdir file (in \"%s\") is empty.";
constexpr const char* kClientDirFileNul =
    "The cvclientdir file (in \"%s\") contains a NUL character.";
constexpr const char* kModuleOutsideDirectory =
    "Attempt to locate the \"%s\" module that is not within the \"%s\" directory.";

constexpr const char* kEnvironmentEmpty = "The %s environment variable is empty.";
constexpr const char* kEnvironmentNotAbsolute =
    "The %s environment variable (\"%s\") does not name an absolute path.";
constexpr const char* kCannotOpenSystemFile = "Cannot open the \"%s\" file because: %s";
constexpr const char* kCannotReadSystemFile =
    "The attempt to read the \"%s\" file failed because: %s";
constexpr const char* kSystemFileEmpty = "The \"%s\" file is empty.";
constexpr const char* kSystemFileNul = "The \"%s\" file contains a NUL character.";
constexpr const char* kSystemFileNotAbsolute =
    "The \"%s\" file (\"%s\") does not name an absolute path.";
constexpr const char* kNotInstalled =
    "The Corvanta Wallet software is not installed (neither the %s environment variable nor "
    "the \"%s\" file exists)";

// An empty function of this module, whose address identifies the module.
void DummyFunction() {}

// Raises the UTF-8 library's error when the text is not valid UTF-8.
void validateUtf8(const std::string& text) {
  auto invalid = utf8::find_invalid(text.begin(), text.end());
  if (invalid != text.end()) {
    throw utf8::invalid_utf8(static_cast<utf8::uint8_t>(*invalid));
  }
}

// A directory named in a file: valid UTF-8, without trailing line breaks. A NUL byte would cut
// the path that the loader opens short of the one shown in messages, so it is refused.
template <class... Args>
std::string directoryText(const std::string& content, const char* nulMessage,
                          const Args&... args) {
  validateUtf8(content);
  if (content.find('\0') != std::string::npos) {
    throw_CvWalletException(FmtMsg_t(nulMessage, args...).str());
  }
  return WalletInstallLocation::withoutTrailingLineBreaks(content);
}

std::string modulePathOfThisCode() {
  std::string path;
  std::string error;
  switch (DynamicLibrary::pathOfModuleContaining(reinterpret_cast<const void*>(&DummyFunction),
                                                 path, error)) {
    case DynamicLibrary::ModuleLookup::kFound:
      return path;
    case DynamicLibrary::ModuleLookup::kNoModule:
      throw_CvWalletException(FmtMsg_t(kNoModuleHandle, error).str());
    case DynamicLibrary::ModuleLookup::kNoPath:
      break;
  }
  throw_CvWalletException(FmtMsg_t(kNoModulePath, error).str());
}

}  // namespace

std::string ClientDirectory_t::lookUp(const std::string& modulePath,
                                      const std::optional<std::string>& environmentValue,
                                      const std::string& systemFile) {
  const std::string moduleDirectory = WalletInstallLocation::directoryOf(modulePath);
  std::string content;
  int errorCode = 0;
  std::string directory;

  const std::string clientDirFile = moduleDirectory + WalletInstallLocation::kClientDirFileName;
  switch (WalletInstallLocation::readFile(clientDirFile, content, errorCode)) {
    case FileStatus::kRead:
      directory = directoryText(content, kClientDirFileNul, moduleDirectory);
      if (directory.empty()) {
        throw_CvWalletException(FmtMsg_t(kClientDirFileEmpty, moduleDirectory).str());
      }
      if (!WalletInstallLocation::isAbsolute(directory)) {
        directory = moduleDirectory + directory;
      }
      return directory + WalletInstallLocation::kSeparator;
    case FileStatus::kOpenFailed:
      throw_CvWalletException(
          FmtMsg_t(kCannotOpenClientDirFile, moduleDirectory, getMessageForErrorCode(errorCode))
              .str());
    case FileStatus::kReadFailed:
      throw_CvWalletException(
          FmtMsg_t(kCannotReadClientDirFile, moduleDirectory, getMessageForErrorCode(errorCode))
              .str());
    case FileStatus::kNotFound:
      break;
  }

  if (environmentValue.has_value()) {
    const char* variable = WalletInstallLocation::kEnvironmentVariable;
    directory = *environmentValue;
    if (directory.empty()) {
      throw_CvWalletException(FmtMsg_t(kEnvironmentEmpty, variable).str());
    }
    if (!WalletInstallLocation::isAbsolute(directory)) {
      throw_CvWalletException(FmtMsg_t(kEnvironmentNotAbsolute, variable, directory).str());
    }
    return directory + WalletInstallLocation::kSeparator;
  }

  switch (WalletInstallLocation::readFile(systemFile, content, errorCode)) {
    case FileStatus::kRead:
      directory = directoryText(content, kSystemFileNul, systemFile);
      if (directory.empty()) {
        throw_CvWalletException(FmtMsg_t(kSystemFileEmpty, systemFile).str());
      }
      if (!WalletInstallLocation::isAbsolute(directory)) {
        throw_CvWalletException(FmtMsg_t(kSystemFileNotAbsolute, systemFile, directory).str());
      }
      return directory + WalletInstallLocation::kSeparator;
    case FileStatus::kOpenFailed:
      throw_CvWalletException(
          FmtMsg_t(kCannotOpenSystemFile, systemFile, getMessageForErrorCode(errorCode)).str());
    case FileStatus::kReadFailed:
      throw_CvWalletException(
          FmtMsg_t(kCannotReadSystemFile, systemFile, getMessageForErrorCode(errorCode)).str());
    case FileStatus::kNotFound:
      break;
  }
  throw_NotInstalledException(
      FmtMsg_t(kNotInstalled, WalletInstallLocation::kEnvironmentVariable, systemFile).str());
}

std::string& ClientDirectory_t::getPathnameSingleThread(bool modulePath) {
  std::string& clientDirectory = getClientDirectoryRef();
  std::string& storedModulePath = getModulePathRef();
  bool& firstcall = getFirstcallRef<bool>();
  if (!firstcall) {
    if (!modulePath) {
      return clientDirectory;
    }
    if (!storedModulePath.empty()) {
      return storedModulePath;
    }
  }
  std::string thisModule = modulePathOfThisCode();
  std::string directory = lookUp(thisModule, WalletInstallLocation::environmentValue(),
                                 WalletInstallLocation::kSystemFile);
  if (modulePath && thisModule.rfind(directory, 0) != 0) {
    throw_CvWalletException(FmtMsg_t(kModuleOutsideDirectory, thisModule, directory).str());
  }
  clientDirectory = std::move(directory);
  firstcall = false;
  if (modulePath) {
    storedModulePath = std::move(thisModule);
    return storedModulePath;
  }
  return clientDirectory;
}

std::string& ClientDirectory_t::getClientDirectoryRef() {
  static std::string s_client_directory;
  return s_client_directory;
}

std::string& ClientDirectory_t::getModulePathRef() {
  static std::string s_module_path;
  return s_module_path;
}

template <>
bool& ClientDirectory_t::getFirstcallRef<bool>() {
  static bool s_firstcall = true;
  return s_firstcall;
}

}  // namespace Corvanta_CvWallet::PrivateStuff
