#include "wallet/error_tokens.h"

#include "wallet/cv_wallet_exception.h"
#include "wallet/fmt_msg.h"
#include "wallet/sync.h"
#include "wallet/wallet_function_pointers.h"

namespace Corvanta_CvWallet::PrivateStuff {

namespace {

constexpr int kOutOfMemoryCode = CVWALLET_FAILURE;

WalletFunctionPointers_t& library() {
  return WalletFunctionPointers_t::get();
}

bool isOutOfMemoryToken(CvWalletErrorToken_t token) {
  return token == &getOutOfMemoryRef<int>();
}

// Frees the token and releases its use.
void freeToken(CvWalletErrorToken_t token) {
  if (isOutOfMemoryToken(token)) {
    return;
  }
  Sync_t lock;
  library().m_CvWallet_freeError(token);
  WalletFunctionPointers_t::DecrementUseCount();
}

[[noreturn]] void raiseFor(int code, CvWalletErrorToken_t token) {
  switch (code) {
    case CVWALLET_STRING_NOT_FOUND: throw StringNotFoundException(token);
    case CVWALLET_STRING_ALREADY_EXISTS: throw StringAlreadyExistsException(token);
    case CVWALLET_NO_PASSWORD_ESTABLISHED: throw NoPasswordEstablishedException(token);
    case CVWALLET_NO_PASSWORD_SUPPLIED: throw NoPasswordSuppliedException(token);
    case CVWALLET_WRONG_PASSWORD_SUPPLIED: throw WrongPasswordSuppliedException(token);
    case CVWALLET_PASSWORD_CONFIRM_FAILED: throw PasswordConfirmFailedException(token);
    case CVWALLET_PASSWORD_UNACCEPTABLE: throw PasswordUnacceptableException(token);
    case CVWALLET_NO_SAVED_KEY_ESTABLISHED: throw NoSavedKeyEstablishedException(token);
    case CVWALLET_PASSPHRASE_UNACCEPTABLE: throw PassphraseUnacceptableException(token);
    case CVWALLET_UNSUPPORTED: throw UnsupportedException(token);
    case CVWALLET_NOT_INSTALLED: throw NotInstalledException(token);
    default:
      // CVWALLET_FAILURE, and codes this client does not know.
      throw CvWalletException(token);
  }
}

}  // namespace

ErrorTokensInst_t& Single_t<ErrorTokensInst_t>::get() {
  static ErrorTokensInst_t s_registry;
  return s_registry;
}

std::string Single_t<ErrorTokensInst_t>::getStringName(CvWalletErrorToken_t ErrorToken) {
  get();
  const char* name = library().m_CvWallet_getStringName(ErrorToken);
  return name == nullptr ? std::string() : std::string(name);
}

void takeUseForErrorToken(CvWalletErrorToken_t ErrorToken) {
  if (ErrorToken == nullptr || isOutOfMemoryToken(ErrorToken)) {
    return;
  }
  Sync_t lock;
  try {
    library().IncrementUseCountInst();
  } catch (...) {
    // Without its own use the token cannot be accounted for: give it back at once.
    library().m_CvWallet_freeError(ErrorToken);
    throw;
  }
}

void throwExceptionForError(CvWalletErrorToken_t ErrorToken) {
  if (ErrorToken == nullptr) {
    return;
  }
  int code = kOutOfMemoryCode;
  try {
    Sync_t lock;
    Single_t<ErrorTokensInst_t>::get();
    if (!isOutOfMemoryToken(ErrorToken)) {
      code = library().m_CvWallet_getErrorCode(ErrorToken);
    }
  } catch (...) {
    try {
      freeToken(ErrorToken);
    } catch (...) {
      // The first error is the one reported.
    }
    throw;
  }
  if (code == CVWALLET_SUCCESS) {
    freeToken(ErrorToken);
    return;
  }
  try {
    raiseFor(code, ErrorToken);
  } catch (...) {
    try {
      freeToken(ErrorToken);
    } catch (...) {
      // An unload failure never hides the wallet error in flight.
    }
    throw;
  }
}

}  // namespace Corvanta_CvWallet::PrivateStuff
