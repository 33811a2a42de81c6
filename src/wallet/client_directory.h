#pragma once

#include <optional>
#include <string>

namespace Corvanta_CvWallet::PrivateStuff {

// The wallet's client directory, below which the wallet library is installed, found once per
// process and then served from a cache. Every operation expects the wallet lock (Sync_t) held.
//
// It is named, in this order, by the file "cvclientdir" beside the module that holds this code (a
// relative text counts from that module's directory), by the CVWALLET_INSTALLDIR environment
// variable, or by the file /etc/cvwallet/installdir (both of which must name an absolute path).
// Trailing line breaks of a file are not part of the name. The directory is kept with one "/"
// appended.
class ClientDirectory_t {
 public:
  // false: the client directory; true: the path of the module that holds this code, which must
  // lie inside the client directory. Failures raise CvWalletException or NotInstalledException
  // and leave nothing cached, so the next request tries again.
  static std::string& getPathnameSingleThread(bool modulePath);

  static std::string& getClientDirectoryRef();
  static std::string& getModulePathRef();
  template <class T>
  static T& getFirstcallRef();

  // The look-up itself over the given sources: the module's full path, the environment
  // variable's value (none when it is not set) and the system file's path.
  static std::string lookUp(const std::string& modulePath,
                            const std::optional<std::string>& environmentValue,
                            const std::string& systemFile);
};

template <>
bool& ClientDirectory_t::getFirstcallRef<bool>();

}  // namespace Corvanta_CvWallet::PrivateStuff
