#pragma once

// The wallet as its users see it: the abstract wallet interface and the factory of wallet objects.

#include <memory>
#include <string>
#include <vector>

#include "wallet/locked_memory.h"

namespace Corvanta_CvWallet {

// One wallet of the credential-wallet library. Every operation raises CvWalletException or a
// subclass of it on failure. An object is used by one thread at a time.
class ICvWalletV1 {
 public:
  virtual apLockedUTF8Vector_t getStringValue(const std::string& stringName) = 0;
  virtual void addString(const std::string& stringName, LockedUTF8Vector_t& stringValue) = 0;
  virtual void addStringFromTerminal(const std::string& stringName,
                                     const std::string& promptForValue) = 0;
  virtual void addSavedKeyString(const std::string& stringName,
                                 LockedUTF8Vector_t& stringValue) = 0;
  virtual void addSavedKeyStringFromTerminal(const std::string& stringName,
                                             const std::string& promptForValue) = 0;
  virtual void deleteString(const std::string& stringName) = 0;
  virtual std::unique_ptr<std::vector<std::string>> getStringNames() = 0;
  virtual bool checkPasswordEstablished() = 0;
  virtual bool checkPasswordSupplied() = 0;
  virtual void changePassword(LockedUTF8Vector_t& newPassword) = 0;
  virtual void changePasswordFromTerminal(const std::string& promptForNewPassword,
                                          const std::string& promptReenter) = 0;
  virtual void supplyPassword(LockedUTF8Vector_t& password) = 0;
  virtual void supplyPasswordFromTerminal(const std::string& promptForPassword) = 0;
  virtual void forgetPassword() = 0;
  virtual bool checkSavedKeyEstablished() = 0;
  virtual void changeSavedKey(LockedUTF8Vector_t& passphrase) = 0;
  virtual void changeSavedKeyFromTerminal(const std::string& promptForPassphrase) = 0;
  virtual void resetPassword(LockedUTF8Vector_t& newPassword) = 0;
  virtual void resetPasswordFromTerminal(const std::string& promptForNewPassword,
                                         const std::string& promptReenter) = 0;
  virtual void shutdown() = 0;
  virtual bool checkSystemPrompting() = 0;
  virtual apLockedUTF8Vector_t supplyPasswordTty(const std::string& promptForPassword) = 0;
  virtual void changePasswordTty(const std::string& promptForNewPassword,
                                 const std::string& promptReenter,
                                 const LockedUTF8Vector_t& oldPassword) = 0;
  virtual void addPlaintextString(const std::string& stringName,
                                  LockedUTF8Vector_t& stringValue) = 0;
  virtual void addPlaintextStringFromTerminal(const std::string& stringName,
                                              const std::string& promptForValue) = 0;
  virtual ~ICvWalletV1() = default;
  virtual apUTF8Vector_t getVersion() = 0;
};

class CvWalletFactory {
 public:
  // A new wallet object; it holds one use of the wallet library (loaded by the first use) for its
  // whole life.
  static std::unique_ptr<ICvWalletV1> generateCvWalletV1();
};

}  // namespace Corvanta_CvWallet
