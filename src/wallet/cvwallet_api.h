/*
 * The C interface of the credential-wallet library (libcvwallet.so), as this client uses it.
 *
 * Every entry point is listed once, in CVWALLET_ENTRY_POINTS, with its ordinal, name, result type
 * and parameters. The ordinal is the entry point's place in the client's binding table and the
 * order in which the client binds it; the library is bound by name. Ordinal 32 does not exist.
 *
 * Handles are opaque tokens owned by the library. A null error token means success; every
 * non-null error token must be given back with CvWallet_freeError exactly once. Sizes are
 * unsigned 32-bit byte counts. Texts are NUL-terminated UTF-8.
 */
#ifndef TOVO_WALLET_CVWALLET_API_H
#define TOVO_WALLET_CVWALLET_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* CvWalletObjectToken_t;
typedef void* CvWalletErrorToken_t;
typedef void* CvWalletLockedUTF8VectorToken_t;
typedef void* CvWalletUTF8VectorToken_t;

/* The error codes that CvWallet_getErrorCode answers (passed as int: a library may send others). */
enum eCvWalletErrorCode {
  CVWALLET_SUCCESS = 0,
  CVWALLET_STRING_NOT_FOUND = 1,
  CVWALLET_STRING_ALREADY_EXISTS = 2,
  CVWALLET_NO_PASSWORD_ESTABLISHED = 3,
  CVWALLET_NO_PASSWORD_SUPPLIED = 4,
  CVWALLET_WRONG_PASSWORD_SUPPLIED = 5,
  CVWALLET_PASSWORD_CONFIRM_FAILED = 6,
  CVWALLET_PASSWORD_UNACCEPTABLE = 7,
  CVWALLET_NO_SAVED_KEY_ESTABLISHED = 8,
  CVWALLET_PASSPHRASE_UNACCEPTABLE = 9,
  CVWALLET_UNSUPPORTED = 10,
  CVWALLET_FAILURE = 11,
  CVWALLET_NOT_INSTALLED = 12
};

/* X(ordinal, name, result, (parameters)) for each of the 41 entry points, in ordinal order. */
#define CVWALLET_ENTRY_POINTS(X)                                                                   \
  X(1, CvWallet_getErrorDescription, const char*, (CvWalletErrorToken_t error))                   \
  X(2, CvWallet_getErrorCode, int, (CvWalletErrorToken_t error))                                   \
  X(3, CvWallet_getStringName, const char*, (CvWalletErrorToken_t error))                         \
  X(4, CvWallet_freeError, void, (CvWalletErrorToken_t error))                                     \
  X(5, CvWalletFactory_generateCvWalletV1, CvWalletErrorToken_t,                                   \
    (CvWalletObjectToken_t * walletOut))                                                           \
  X(6, CvWalletFactory_generateLocaleCvWalletV1, CvWalletErrorToken_t,                             \
    (const char* locale, CvWalletObjectToken_t* walletOut))                                        \
  X(7, CvWallet_freeV1, void, (CvWalletObjectToken_t wallet))                                      \
  X(8, CvWallet_allocLockedUTF8Vector, CvWalletErrorToken_t,                                       \
    (uint32_t size, CvWalletLockedUTF8VectorToken_t * vectorOut))                                  \
  X(9, CvWallet_getPtrLockedUTF8Vector, char*, (CvWalletLockedUTF8VectorToken_t vector))          \
  X(10, CvWallet_getSizeLockedUTF8Vector, uint32_t, (CvWalletLockedUTF8VectorToken_t vector))     \
  X(11, CvWallet_freeLockedUTF8Vector, void, (CvWalletLockedUTF8VectorToken_t vector))            \
  X(12, CvWallet_getStringValue, CvWalletErrorToken_t,                                             \
    (CvWalletObjectToken_t wallet, const char* stringName,                                         \
     CvWalletLockedUTF8VectorToken_t* valueOut))                                                   \
  X(13, CvWallet_addString, CvWalletErrorToken_t,                                                  \
    (CvWalletObjectToken_t wallet, const char* stringName,                                         \
     CvWalletLockedUTF8VectorToken_t stringValue))                                                 \
  X(14, CvWallet_addStringFromTerminal, CvWalletErrorToken_t,                                      \
    (CvWalletObjectToken_t wallet, const char* stringName, const char* promptForValue))            \
  X(15, CvWallet_addSavedKeyString, CvWalletErrorToken_t,                                          \
    (CvWalletObjectToken_t wallet, const char* stringName,                                         \
     CvWalletLockedUTF8VectorToken_t stringValue))                                                 \
  X(16, CvWallet_addSavedKeyStringFromTerminal, CvWalletErrorToken_t,                              \
    (CvWalletObjectToken_t wallet, const char* stringName, const char* promptForValue))            \
  X(17, CvWallet_deleteString, CvWalletErrorToken_t,                                               \
    (CvWalletObjectToken_t wallet, const char* stringName))                                        \
  X(18, CvWallet_getStringNames, CvWalletErrorToken_t,                                             \
    (CvWalletObjectToken_t wallet, char*** namesOut))                                              \
  X(19, CvWallet_freeStringNames, void, (char** names))                                            \
  X(20, CvWallet_checkPasswordEstablished, CvWalletErrorToken_t,                                   \
    (CvWalletObjectToken_t wallet, int* resultOut))                                                \
  X(21, CvWallet_checkPasswordSupplied, CvWalletErrorToken_t,                                      \
    (CvWalletObjectToken_t wallet, int* resultOut))                                                \
  X(22, CvWallet_changePassword, CvWalletErrorToken_t,                                             \
    (CvWalletObjectToken_t wallet, CvWalletLockedUTF8VectorToken_t newPassword))                   \
  X(23, CvWallet_changePasswordFromTerminal, CvWalletErrorToken_t,                                 \
    (CvWalletObjectToken_t wallet, const char* promptForNewPassword, const char* promptReenter))   \
  X(24, CvWallet_supplyPassword, CvWalletErrorToken_t,                                             \
    (CvWalletObjectToken_t wallet, CvWalletLockedUTF8VectorToken_t password))                      \
  X(25, CvWallet_supplyPasswordFromTerminal, CvWalletErrorToken_t,                                 \
    (CvWalletObjectToken_t wallet, const char* promptForPassword))                                 \
  X(26, CvWallet_forgetPassword, CvWalletErrorToken_t, (CvWalletObjectToken_t wallet))             \
  X(27, CvWallet_checkSavedKeyEstablished, CvWalletErrorToken_t,                                   \
    (CvWalletObjectToken_t wallet, int* resultOut))                                                \
  X(28, CvWallet_changeSavedKey, CvWalletErrorToken_t,                                             \
    (CvWalletObjectToken_t wallet, CvWalletLockedUTF8VectorToken_t passphrase))                    \
  X(29, CvWallet_changeSavedKeyFromTerminal, CvWalletErrorToken_t,                                 \
    (CvWalletObjectToken_t wallet, const char* promptForPassphrase))                               \
  X(30, CvWallet_resetPassword, CvWalletErrorToken_t,                                              \
    (CvWalletObjectToken_t wallet, CvWalletLockedUTF8VectorToken_t newPassword))                   \
  X(31, CvWallet_resetPasswordFromTerminal, CvWalletErrorToken_t,                                  \
    (CvWalletObjectToken_t wallet, const char* promptForNewPassword, const char* promptReenter))   \
  X(33, CvWallet_shutdown, CvWalletErrorToken_t, (CvWalletObjectToken_t wallet))                   \
  X(34, CvWallet_getPtrUTF8Vector, const char*, (CvWalletUTF8VectorToken_t vector))               \
  X(35, CvWallet_getSizeUTF8Vector, uint32_t, (CvWalletUTF8VectorToken_t vector))                 \
  X(36, CvWallet_freeUTF8Vector, void, (CvWalletUTF8VectorToken_t vector))                         \
  X(37, CvWallet_getVersion, CvWalletErrorToken_t,                                                 \
    (CvWalletObjectToken_t wallet, CvWalletUTF8VectorToken_t * versionOut))                        \
  X(38, CvWallet_checkSystemPrompting, CvWalletErrorToken_t,                                       \
    (CvWalletObjectToken_t wallet, int* resultOut))                                                \
  X(39, CvWallet_supplyPasswordTty, CvWalletErrorToken_t,                                          \
    (CvWalletObjectToken_t wallet, const char* promptForPassword,                                  \
     CvWalletLockedUTF8VectorToken_t* passwordOut))                                                \
  X(40, CvWallet_changePasswordTty, CvWalletErrorToken_t,                                          \
    (CvWalletObjectToken_t wallet, const char* promptForNewPassword, const char* promptReenter,    \
     CvWalletLockedUTF8VectorToken_t oldPassword))                                                 \
  X(41, CvWallet_addPlaintextString, CvWalletErrorToken_t,                                         \
    (CvWalletObjectToken_t wallet, const char* stringName,                                         \
     CvWalletLockedUTF8VectorToken_t stringValue))                                                 \
  X(42, CvWallet_addPlaintextStringFromTerminal, CvWalletErrorToken_t,                             \
    (CvWalletObjectToken_t wallet, const char* stringName, const char* promptForValue))

/* The number of entry points in the table above. */
#define CVWALLET_ENTRY_POINT_COUNT 41

/* One function-pointer type per entry point: CvWallet_getStringValue_fn and so on. */
#define CVWALLET_DECLARE_POINTER_TYPE(ordinal, name, result, parameters) \
  typedef result(*name##_fn) parameters;
CVWALLET_ENTRY_POINTS(CVWALLET_DECLARE_POINTER_TYPE)
#undef CVWALLET_DECLARE_POINTER_TYPE

#ifdef __cplusplus
}
#endif

#endif /* TOVO_WALLET_CVWALLET_API_H */
