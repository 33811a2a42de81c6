#include "wallet/cv_wallet_exception.h"

#include "wallet/error_tokens.h"
#include "wallet/fmt_msg.h"
#include "wallet/sync.h"
#include "wallet/wallet_function_pointers.h"

namespace Corvanta_CvWallet {

using PrivateStuff::getOutOfMemoryRef;
using PrivateStuff::Single_t;
using PrivateStuff::Sync_t;
using PrivateStuff::WalletFunctionPointers_t;

namespace {

constexpr const char* kOutOfMemoryDescription = "An out of memory condition exists.";

// Texts the subclasses give when made without arguments.
constexpr const char* kNoPasswordEstablished = "No wallet password has been established.";
constexpr const char* kNoPasswordSupplied = "The wallet password has not been supplied.";
constexpr const char* kWrongPasswordSupplied = "The wallet password supplied is wrong.";
constexpr const char* kPasswordConfirmFailed = "The wallet password was not confirmed.";
constexpr const char* kNoSavedKeyEstablished = "No saved key has been established.";
constexpr const char* kUnsupported = "The wallet does not support this operation.";

std::string descriptionOf(CvWalletErrorToken_t token) {
  if (token == &getOutOfMemoryRef<int>()) {
    return kOutOfMemoryDescription;
  }
  try {
    Sync_t lock;
    const char* text =
        WalletFunctionPointers_t::get().m_CvWallet_getErrorDescription(token);
    return text == nullptr ? std::string() : std::string(text);
  } catch (const std::exception&) {
    return std::string();
  }
}

std::string stringNameOf(CvWalletErrorToken_t token) {
  if (token == &getOutOfMemoryRef<int>()) {
    return std::string();
  }
  try {
    Sync_t lock;
    return Single_t<PrivateStuff::ErrorTokensInst_t>::getStringName(token);
  } catch (const std::exception&) {
    return std::string();
  }
}

}  // namespace

CvWalletException::CvWalletException(const std::string& message) : m_Message(message) {}

CvWalletException::CvWalletException(const char* message)
    : m_Message(message == nullptr ? "" : message) {}

CvWalletException::CvWalletException(const std::exception& cause) : m_Message(cause.what()) {}

CvWalletException::CvWalletException(CvWalletErrorToken_t ErrorToken)
    : m_Message(descriptionOf(ErrorToken)) {}

CvWalletException::~CvWalletException() = default;

const char* CvWalletException::what() const noexcept {
  return m_Message.c_str();
}

std::string CvWalletException::getMessage() const {
  return m_Message;
}

#define CVWALLET_DEFINE_EXCEPTION(Name, text)                                \
  Name::Name() : CvWalletException(text) {}                                  \
  Name::Name(CvWalletErrorToken_t ErrorToken) : CvWalletException(ErrorToken) {}

#define CVWALLET_DEFINE_EXCEPTION_WITH_TEXT(Name)                            \
  Name::Name(const std::string& text) : CvWalletException(text) {}           \
  Name::Name(CvWalletErrorToken_t ErrorToken) : CvWalletException(ErrorToken) {}

#define CVWALLET_DEFINE_EXCEPTION_WITH_NAME(Name, text)                      \
  Name::Name(const std::string& stringName)                                  \
      : CvWalletException(text + stringName + "\""), m_StringName(stringName) {} \
  Name::Name(CvWalletErrorToken_t ErrorToken)                                \
      : CvWalletException(ErrorToken), m_StringName(stringNameOf(ErrorToken)) {} \
  std::string Name::getStringName() const { return m_StringName; }

CVWALLET_DEFINE_EXCEPTION_WITH_NAME(StringNotFoundException,
                                    std::string("The wallet holds no string named \""))
CVWALLET_DEFINE_EXCEPTION_WITH_NAME(StringAlreadyExistsException,
                                    std::string("The wallet already holds a string named \""))
CVWALLET_DEFINE_EXCEPTION(NoPasswordEstablishedException, kNoPasswordEstablished)
CVWALLET_DEFINE_EXCEPTION(NoPasswordSuppliedException, kNoPasswordSupplied)
CVWALLET_DEFINE_EXCEPTION(WrongPasswordSuppliedException, kWrongPasswordSupplied)
CVWALLET_DEFINE_EXCEPTION(PasswordConfirmFailedException, kPasswordConfirmFailed)
CVWALLET_DEFINE_EXCEPTION_WITH_TEXT(PasswordUnacceptableException)
CVWALLET_DEFINE_EXCEPTION(NoSavedKeyEstablishedException, kNoSavedKeyEstablished)
CVWALLET_DEFINE_EXCEPTION_WITH_TEXT(PassphraseUnacceptableException)
CVWALLET_DEFINE_EXCEPTION(UnsupportedException, kUnsupported)
CVWALLET_DEFINE_EXCEPTION_WITH_TEXT(NotInstalledException)

namespace PrivateStuff {

void throw_CvWalletException(const std::string& message) {
  throw CvWalletException(message);
}

void throw_NotInstalledException(const std::string& message) {
  throw NotInstalledException(message);
}

}  // namespace PrivateStuff

}  // namespace Corvanta_CvWallet
