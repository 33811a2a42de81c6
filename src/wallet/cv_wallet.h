#pragma once

#include "wallet/cv_wallet_v1.h"
#include "wallet/cvwallet_api.h"

namespace Corvanta_CvWallet::PrivateStuff {

// The wallet object over the entry points of the wallet library.
class CvWallet_t : public ICvWalletV1 {
 public:
  CvWallet_t() = default;
  CvWallet_t(const CvWallet_t&) = delete;
  CvWallet_t& operator=(const CvWallet_t&) = delete;
  // Frees the library's object and releases the use; never raises.
  ~CvWallet_t() override;

  void setToken(CvWalletObjectToken_t WalletToken) { m_WalletToken = WalletToken; }
  // Records that this object holds a use of the library, released by the destructor.
  void setHoldsUse() { m_holdsUse = true; }

  apLockedUTF8Vector_t getStringValue(const std::string& stringName) override;
  void addString(const std::string& stringName, LockedUTF8Vector_t& stringValue) override;
  void addStringFromTerminal(const std::string& stringName,
                             const std::string& promptForValue) override;
  void addSavedKeyString(const std::string& stringName, LockedUTF8Vector_t& stringValue) override;
  void addSavedKeyStringFromTerminal(const std::string& stringName,
                                     const std::string& promptForValue) override;
  void deleteString(const std::string& stringName) override;
  std::unique_ptr<std::vector<std::string>> getStringNames() override;
  bool checkPasswordEstablished() override;
  bool checkPasswordSupplied() override;
  void changePassword(LockedUTF8Vector_t& newPassword) override;
  void changePasswordFromTerminal(const std::string& promptForNewPassword,
                                  const std::string& promptReenter) override;
  void supplyPassword(LockedUTF8Vector_t& password) override;
  void supplyPasswordFromTerminal(const std::string& promptForPassword) override;
  void forgetPassword() override;
  bool checkSavedKeyEstablished() override;
  void changeSavedKey(LockedUTF8Vector_t& passphrase) override;
  void changeSavedKeyFromTerminal(const std::string& promptForPassphrase) override;
  void resetPassword(LockedUTF8Vector_t& newPassword) override;
  void resetPasswordFromTerminal(const std::string& promptForNewPassword,
                                 const std::string& promptReenter) override;
  void shutdown() override;
  bool checkSystemPrompting() override;
  apLockedUTF8Vector_t supplyPasswordTty(const std::string& promptForPassword) override;
  void changePasswordTty(const std::string& promptForNewPassword, const std::string& promptReenter,
                         const LockedUTF8Vector_t& oldPassword) override;
  void addPlaintextString(const std::string& stringName, LockedUTF8Vector_t& stringValue) override;
  void addPlaintextStringFromTerminal(const std::string& stringName,
                                      const std::string& promptForValue) override;
  apUTF8Vector_t getVersion() override;

 private:
  CvWalletObjectToken_t m_WalletToken = nullptr;
  bool m_holdsUse = false;
};

// A library copy of a locked vector, made for one call and freed with it.
class RemoteUTF8_t {
 public:
  explicit RemoteUTF8_t(const LockedUTF8Vector_t& value);
  ~RemoteUTF8_t();
  RemoteUTF8_t(const RemoteUTF8_t&) = delete;
  RemoteUTF8_t& operator=(const RemoteUTF8_t&) = delete;

  CvWalletLockedUTF8VectorToken_t getToken() const { return m_token; }

 private:
  CvWalletLockedUTF8VectorToken_t m_token = nullptr;
};

}  // namespace Corvanta_CvWallet::PrivateStuff
