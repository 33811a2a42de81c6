#pragma once

// The exceptions of the credential-wallet client code. They derive from std::exception, not from
// the library's own exception family; they are raised by value and caught by reference.

#include <exception>
#include <string>

#include "wallet/cvwallet_api.h"

namespace Corvanta_CvWallet {

class CvWalletException : public std::exception {
 public:
  explicit CvWalletException(const std::string& message);
  explicit CvWalletException(const char* message);
  explicit CvWalletException(const std::exception& cause);
  // The message is the library's description of the error token, read under the wallet lock.
  explicit CvWalletException(CvWalletErrorToken_t ErrorToken);
  ~CvWalletException() override;

  const char* what() const noexcept override;
  std::string getMessage() const;

 protected:
  CvWalletException() = default;

  std::string m_Message;
};

// Declares a subclass that adds nothing but its type.
#define CVWALLET_DECLARE_EXCEPTION(Name)                   \
  class Name : public CvWalletException {                  \
   public:                                                 \
    Name();                                                \
    explicit Name(CvWalletErrorToken_t ErrorToken);        \
  };

// Declares a subclass that also has a constructor from a text.
#define CVWALLET_DECLARE_EXCEPTION_WITH_TEXT(Name)         \
  class Name : public CvWalletException {                  \
   public:                                                 \
    explicit Name(const std::string& text);                \
    explicit Name(CvWalletErrorToken_t ErrorToken);        \
  };

// Declares a subclass that carries the name of the wallet string concerned.
#define CVWALLET_DECLARE_EXCEPTION_WITH_NAME(Name)         \
  class Name : public CvWalletException {                  \
   public:                                                 \
    explicit Name(const std::string& stringName);          \
    explicit Name(CvWalletErrorToken_t ErrorToken);        \
    std::string getStringName() const;                     \
                                                           \
   private:                                                \
    std::string m_StringName;                              \
  };

CVWALLET_DECLARE_EXCEPTION_WITH_NAME(StringNotFoundException)
CVWALLET_DECLARE_EXCEPTION_WITH_NAME(StringAlreadyExistsException)
CVWALLET_DECLARE_EXCEPTION(NoPasswordEstablishedException)
CVWALLET_DECLARE_EXCEPTION(NoPasswordSuppliedException)
CVWALLET_DECLARE_EXCEPTION(WrongPasswordSuppliedException)
CVWALLET_DECLARE_EXCEPTION(PasswordConfirmFailedException)
CVWALLET_DECLARE_EXCEPTION_WITH_TEXT(PasswordUnacceptableException)
CVWALLET_DECLARE_EXCEPTION(NoSavedKeyEstablishedException)
CVWALLET_DECLARE_EXCEPTION_WITH_TEXT(PassphraseUnacceptableException)
CVWALLET_DECLARE_EXCEPTION(UnsupportedException)
CVWALLET_DECLARE_EXCEPTION_WITH_TEXT(NotInstalledException)

#undef CVWALLET_DECLARE_EXCEPTION
#undef CVWALLET_DECLARE_EXCEPTION_WITH_TEXT
#undef CVWALLET_DECLARE_EXCEPTION_WITH_NAME

namespace PrivateStuff {

[[noreturn]] void throw_CvWalletException(const std::string& message);
[[noreturn]] void throw_NotInstalledException(const std::string& message);

}  // namespace PrivateStuff

}  // namespace Corvanta_CvWallet
