#include "wallet/cv_wallet.h"

#include <cstring>
#include <limits>

#include "wallet/cv_wallet_exception.h"
#include "wallet/error_tokens.h"
#include "wallet/fmt_msg.h"
#include "wallet/sync.h"
#include "wallet/wallet_function_pointers.h"

namespace Corvanta_CvWallet {

namespace PrivateStuff {

namespace {

constexpr const char* kNoWalletObject = "The CV Wallet library returned no wallet object.";
constexpr const char* kNoResult = "The CV Wallet library returned no result.";
constexpr const char* kResultWithError =
    "The CV Wallet library returned a result together with an error.";
constexpr const char* kNoData =
    "The CV Wallet library returned a vector of %u bytes without its data.";
constexpr const char* kWrongSize =
    "The CV Wallet library returned a vector of %u bytes where %u bytes were asked for.";
constexpr const char* kValueTooLong = "A value of %s bytes is too long for the CV Wallet library.";
constexpr const char* kNulInText =
    "A name or prompt given to the CV Wallet must not contain a NUL character.";

WalletFunctionPointers_t& lib() {
  return WalletFunctionPointers_t::get();
}

// Raises the wallet error of a non-null error token, which holds a use until it is freed.
void check(CvWalletErrorToken_t error) {
  if (error != nullptr) {
    takeUseForErrorToken(error);
    throwExceptionForError(error);
  }
}

// A call that hands back a result: the result and the error token must not come together, and
// success must bring a result. freeResult gives back a result that is not used.
template <class FreeResult>
void checkResult(CvWalletErrorToken_t error, bool haveResult, FreeResult freeResult) {
  if (error != nullptr) {
    if (haveResult) {
      freeResult();
    }
    check(error);
    throw CvWalletException(haveResult ? kResultWithError : kNoResult);
  }
  if (!haveResult) {
    throw CvWalletException(kNoResult);
  }
}

// A name or prompt as the library takes it: NUL-terminated, so it must hold no NUL itself.
const char* text(const std::string& value) {
  if (value.find('\0') != std::string::npos) {
    throw CvWalletException(kNulInText);
  }
  return value.c_str();
}

// Frees a library vector when it goes out of scope.
class LockedVectorGuard {
 public:
  explicit LockedVectorGuard(CvWalletLockedUTF8VectorToken_t vector) : m_vector(vector) {}
  ~LockedVectorGuard() { WalletFunctionPointers_t::freeLockedUTF8Vector(m_vector); }
  LockedVectorGuard(const LockedVectorGuard&) = delete;
  LockedVectorGuard& operator=(const LockedVectorGuard&) = delete;

 private:
  CvWalletLockedUTF8VectorToken_t m_vector;
};

// Copies a library vector into a locked vector of our own.
apLockedUTF8Vector_t copyLocked(CvWalletLockedUTF8VectorToken_t vector) {
  std::uint32_t size = lib().m_CvWallet_getSizeLockedUTF8Vector(vector);
  const char* bytes = lib().m_CvWallet_getPtrLockedUTF8Vector(vector);
  if (size != 0 && bytes == nullptr) {
    throw CvWalletException(FmtMsg_t(kNoData, size).str());
  }
  auto copy = std::make_unique<LockedUTF8Vector_t>(size);
  if (size != 0) {
    std::memcpy(copy->data(), bytes, size);
  }
  return copy;
}

// Runs a call that answers with a library locked vector and copies the vector out.
template <class Call>
apLockedUTF8Vector_t lockedResult(Call call) {
  CvWalletLockedUTF8VectorToken_t vector = nullptr;
  CvWalletErrorToken_t error = call(&vector);
  checkResult(error, vector != nullptr,
              [&] { WalletFunctionPointers_t::freeLockedUTF8Vector(vector); });
  LockedVectorGuard guard(vector);
  return copyLocked(vector);
}

}  // namespace

RemoteUTF8_t::RemoteUTF8_t(const LockedUTF8Vector_t& value) {
  if (value.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw CvWalletException(FmtMsg_t(kValueTooLong, std::to_string(value.size())).str());
  }
  auto size = static_cast<std::uint32_t>(value.size());
  CvWalletLockedUTF8VectorToken_t vector = nullptr;
  CvWalletErrorToken_t error = lib().m_CvWallet_allocLockedUTF8Vector(size, &vector);
  checkResult(error, vector != nullptr,
              [&] { WalletFunctionPointers_t::freeLockedUTF8Vector(vector); });
  m_token = vector;
  std::uint32_t given = lib().m_CvWallet_getSizeLockedUTF8Vector(m_token);
  char* bytes = lib().m_CvWallet_getPtrLockedUTF8Vector(m_token);
  if (given != size || (size != 0 && bytes == nullptr)) {
    WalletFunctionPointers_t::freeLockedUTF8Vector(m_token);
    m_token = nullptr;
    if (given != size) {
      throw CvWalletException(FmtMsg_t(kWrongSize, given, size).str());
    }
    throw CvWalletException(FmtMsg_t(kNoData, size).str());
  }
  if (size != 0) {
    std::memcpy(bytes, value.data(), size);
  }
}

RemoteUTF8_t::~RemoteUTF8_t() {
  if (m_token != nullptr) {
    WalletFunctionPointers_t::freeLockedUTF8Vector(m_token);
  }
}

CvWallet_t::~CvWallet_t() {
  try {
    if (m_WalletToken != nullptr) {
      lib().m_CvWallet_freeV1(m_WalletToken);
      m_WalletToken = nullptr;
    }
    if (m_holdsUse) {
      m_holdsUse = false;
      Sync_t lock;
      WalletFunctionPointers_t::DecrementUseCount();
    }
  } catch (const std::exception&) {
    // Destruction always completes; a failure to free the library is dropped.
  }
}

apLockedUTF8Vector_t CvWallet_t::getStringValue(const std::string& stringName) {
  const char* name = text(stringName);
  return lockedResult([&](CvWalletLockedUTF8VectorToken_t* out) {
    return lib().m_CvWallet_getStringValue(m_WalletToken, name, out);
  });
}

void CvWallet_t::addString(const std::string& stringName, LockedUTF8Vector_t& stringValue) {
  const char* name = text(stringName);
  RemoteUTF8_t value(stringValue);
  check(lib().m_CvWallet_addString(m_WalletToken, name, value.getToken()));
}

void CvWallet_t::addStringFromTerminal(const std::string& stringName,
                                       const std::string& promptForValue) {
  check(lib().m_CvWallet_addStringFromTerminal(m_WalletToken, text(stringName),
                                                text(promptForValue)));
}

void CvWallet_t::addSavedKeyString(const std::string& stringName,
                                   LockedUTF8Vector_t& stringValue) {
  const char* name = text(stringName);
  RemoteUTF8_t value(stringValue);
  check(lib().m_CvWallet_addSavedKeyString(m_WalletToken, name, value.getToken()));
}

void CvWallet_t::addSavedKeyStringFromTerminal(const std::string& stringName,
                                               const std::string& promptForValue) {
  check(lib().m_CvWallet_addSavedKeyStringFromTerminal(m_WalletToken, text(stringName),
                                                        text(promptForValue)));
}

void CvWallet_t::deleteString(const std::string& stringName) {
  check(lib().m_CvWallet_deleteString(m_WalletToken, text(stringName)));
}

std::unique_ptr<std::vector<std::string>> CvWallet_t::getStringNames() {
  char** names = nullptr;
  CvWalletErrorToken_t error = lib().m_CvWallet_getStringNames(m_WalletToken, &names);
  checkResult(error, names != nullptr, [&] { WalletFunctionPointers_t::freeStringNames(names); });
  std::unique_ptr<std::vector<std::string>> result;
  try {
    std::size_t count = 0;
    while (names[count] != nullptr) {
      ++count;
    }
    result = std::make_unique<std::vector<std::string>>(count);
    for (std::size_t i = 0; i < count; ++i) {
      (*result)[i] = names[i];
    }
  } catch (const std::exception& cause) {
    WalletFunctionPointers_t::freeStringNames(names);
    throw CvWalletException(cause);
  }
  lib().m_CvWallet_freeStringNames(names);
  return result;
}

bool CvWallet_t::checkPasswordEstablished() {
  int answer = 0;
  check(lib().m_CvWallet_checkPasswordEstablished(m_WalletToken, &answer));
  return answer != 0;
}

bool CvWallet_t::checkPasswordSupplied() {
  int answer = 0;
  check(lib().m_CvWallet_checkPasswordSupplied(m_WalletToken, &answer));
  return answer != 0;
}

void CvWallet_t::changePassword(LockedUTF8Vector_t& newPassword) {
  RemoteUTF8_t value(newPassword);
  check(lib().m_CvWallet_changePassword(m_WalletToken, value.getToken()));
}

void CvWallet_t::changePasswordFromTerminal(const std::string& promptForNewPassword,
                                            const std::string& promptReenter) {
  check(lib().m_CvWallet_changePasswordFromTerminal(m_WalletToken, text(promptForNewPassword),
                                                     text(promptReenter)));
}

void CvWallet_t::supplyPassword(LockedUTF8Vector_t& password) {
  RemoteUTF8_t value(password);
  check(lib().m_CvWallet_supplyPassword(m_WalletToken, value.getToken()));
}

void CvWallet_t::supplyPasswordFromTerminal(const std::string& promptForPassword) {
  check(lib().m_CvWallet_supplyPasswordFromTerminal(m_WalletToken, text(promptForPassword)));
}

void CvWallet_t::forgetPassword() {
  check(lib().m_CvWallet_forgetPassword(m_WalletToken));
}

bool CvWallet_t::checkSavedKeyEstablished() {
  int answer = 0;
  check(lib().m_CvWallet_checkSavedKeyEstablished(m_WalletToken, &answer));
  return answer != 0;
}

void CvWallet_t::changeSavedKey(LockedUTF8Vector_t& passphrase) {
  RemoteUTF8_t value(passphrase);
  check(lib().m_CvWallet_changeSavedKey(m_WalletToken, value.getToken()));
}

void CvWallet_t::changeSavedKeyFromTerminal(const std::string& promptForPassphrase) {
  check(lib().m_CvWallet_changeSavedKeyFromTerminal(m_WalletToken, text(promptForPassphrase)));
}

void CvWallet_t::resetPassword(LockedUTF8Vector_t& newPassword) {
  RemoteUTF8_t value(newPassword);
  check(lib().m_CvWallet_resetPassword(m_WalletToken, value.getToken()));
}

void CvWallet_t::resetPasswordFromTerminal(const std::string& promptForNewPassword,
                                           const std::string& promptReenter) {
  check(lib().m_CvWallet_resetPasswordFromTerminal(m_WalletToken, text(promptForNewPassword),
                                                    text(promptReenter)));
}

void CvWallet_t::shutdown() {
  check(lib().m_CvWallet_shutdown(m_WalletToken));
}

bool CvWallet_t::checkSystemPrompting() {
  int answer = 0;
  check(lib().m_CvWallet_checkSystemPrompting(m_WalletToken, &answer));
  return answer != 0;
}

apLockedUTF8Vector_t CvWallet_t::supplyPasswordTty(const std::string& promptForPassword) {
  const char* prompt = text(promptForPassword);
  return lockedResult([&](CvWalletLockedUTF8VectorToken_t* out) {
    return lib().m_CvWallet_supplyPasswordTty(m_WalletToken, prompt, out);
  });
}

void CvWallet_t::changePasswordTty(const std::string& promptForNewPassword,
                                   const std::string& promptReenter,
                                   const LockedUTF8Vector_t& oldPassword) {
  const char* first = text(promptForNewPassword);
  const char* second = text(promptReenter);
  RemoteUTF8_t value(oldPassword);
  check(lib().m_CvWallet_changePasswordTty(m_WalletToken, first, second, value.getToken()));
}

void CvWallet_t::addPlaintextString(const std::string& stringName,
                                    LockedUTF8Vector_t& stringValue) {
  const char* name = text(stringName);
  RemoteUTF8_t value(stringValue);
  check(lib().m_CvWallet_addPlaintextString(m_WalletToken, name, value.getToken()));
}

void CvWallet_t::addPlaintextStringFromTerminal(const std::string& stringName,
                                                const std::string& promptForValue) {
  check(lib().m_CvWallet_addPlaintextStringFromTerminal(m_WalletToken, text(stringName),
                                                         text(promptForValue)));
}

apUTF8Vector_t CvWallet_t::getVersion() {
  CvWalletUTF8VectorToken_t vector = nullptr;
  CvWalletErrorToken_t error = lib().m_CvWallet_getVersion(m_WalletToken, &vector);
  checkResult(error, vector != nullptr, [&] { lib().m_CvWallet_freeUTF8Vector(vector); });
  struct Guard {
    CvWalletUTF8VectorToken_t vector;
    ~Guard() { lib().m_CvWallet_freeUTF8Vector(vector); }
  } guard{vector};
  std::uint32_t size = lib().m_CvWallet_getSizeUTF8Vector(vector);
  const char* bytes = lib().m_CvWallet_getPtrUTF8Vector(vector);
  if (size != 0 && bytes == nullptr) {
    throw CvWalletException(FmtMsg_t(kNoData, size).str());
  }
  return std::make_unique<std::vector<char>>(bytes, bytes + size);
}

}  // namespace PrivateStuff

std::unique_ptr<ICvWalletV1> CvWalletFactory::generateCvWalletV1() {
  using PrivateStuff::lib;
  auto wallet = std::make_unique<PrivateStuff::CvWallet_t>();
  {
    PrivateStuff::Sync_t lock;
    lib().IncrementUseCountInst();
    wallet->setHoldsUse();
  }
  CvWalletObjectToken_t object = nullptr;
  CvWalletErrorToken_t error = lib().m_CvWalletFactory_generateCvWalletV1(&object);
  try {
    PrivateStuff::check(error);
  } catch (...) {
    // An object that came with an error is not used.
    if (object != nullptr) {
      lib().m_CvWallet_freeV1(object);
    }
    throw;
  }
  if (object == nullptr) {
    throw CvWalletException(PrivateStuff::kNoWalletObject);
  }
  wallet->setToken(object);
  return wallet;
}

}  // namespace Corvanta_CvWallet
