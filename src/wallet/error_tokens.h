#pragma once

#include <set>
#include <string>

#include "wallet/cvwallet_api.h"

namespace Corvanta_CvWallet::PrivateStuff {

// The registry of error tokens made outside the library. Nothing in this client adds to it, so
// every error token that reaches throwExceptionForError comes from the library.
struct ErrorTokensInst_t {
  std::set<CvWalletErrorToken_t> m_libErrors;
  std::set<CvWalletErrorToken_t> m_localErrors;
};

template <class T>
class Single_t;

template <>
class Single_t<ErrorTokensInst_t> {
 public:
  static ErrorTokensInst_t& get();
  // The name of the wallet string that the error token concerns (the wallet lock held).
  static std::string getStringName(CvWalletErrorToken_t ErrorToken);
};

// Turns an error token into the wallet exception of its code and frees the token, releasing the
// use of the library that it held. Returns when the token is null or its code is 0 (a token with
// code 0 is freed and its use released all the same).
void throwExceptionForError(CvWalletErrorToken_t ErrorToken);

// Takes the use of the library that a non-null error token holds until it is freed.
void takeUseForErrorToken(CvWalletErrorToken_t ErrorToken);

}  // namespace Corvanta_CvWallet::PrivateStuff
