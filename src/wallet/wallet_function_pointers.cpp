#include "wallet/wallet_function_pointers.h"

#include "platform/wallet_install_location.h"
#include "wallet/client_directory.h"
#include "wallet/cv_wallet_exception.h"
#include "wallet/fmt_msg.h"

namespace Corvanta_CvWallet::PrivateStuff {

namespace {

using vorel::platform::WalletInstallLocation;

constexpr const char* kCannotLoad = "Cannot load the \"%s\" library%s";
constexpr const char* kNotInstalled =
    "Corvanta Wallet %s is not installed (the \"%s\" module could not be found)";
constexpr const char* kCannotUnload = "Cannot unload the \"%s\" library%s";
constexpr const char* kBecause = " because: ";

}  // namespace

template <>
WalletFunctionPointers_t& LibraryLoaderBase_t<WalletFunctionPointers_t>::get() {
  static WalletFunctionPointers_t s_funcs;
  return s_funcs;
}

template <>
std::string LibraryLoaderBase_t<WalletFunctionPointers_t>::getDynErr(
    const std::string& format, const std::string& systemText) const {
  std::string suffix = systemText.empty() ? std::string() : kBecause + systemText;
  return FmtMsg_t(format.c_str(), m_path, suffix).str();
}

template <>
template <class T>
void LibraryLoaderBase_t<WalletFunctionPointers_t>::getFunctionPointer(const char* name,
                                                                      long long /*ordinal*/,
                                                                      T* place) {
  std::string error;
  *place = reinterpret_cast<T>(m_hLibrary.symbol(name, error));
  if (*place == nullptr) {
    std::string format = std::string("Cannot find the ") + '"' + name + '"' +
                         " function in the " + '"' + "%s" + '"' + " library" + "%s";
    throw_CvWalletException(getDynErr(format, error));
  }
}

template <>
void LibraryLoaderBase_t<WalletFunctionPointers_t>::UnloadLibrary() {
  std::string error;
  if (!m_hLibrary.close(error)) {
    throw_CvWalletException(getDynErr(kCannotUnload, error));
  }
}

template <>
void LibraryLoaderBase_t<WalletFunctionPointers_t>::IncrementUseCountInst() {
  m_useCount.increment();
  if (!m_useCount.isOne()) {
    return;
  }
  try {
    m_path = ClientDirectory_t::getPathnameSingleThread(false) +
             WalletInstallLocation::libraryRelativePath();
    std::string error;
    bool notFound = false;
    if (!m_hLibrary.open(m_path, error, notFound)) {
      std::string message = getDynErr(kCannotLoad, error);
      if (notFound) {
        throw_NotInstalledException(
            FmtMsg_t(kNotInstalled, WalletInstallLocation::kVersion, m_path).str());
      }
      throw_CvWalletException(message);
    }
    try {
      static_cast<WalletFunctionPointers_t*>(this)->Load();
    } catch (...) {
      try {
        UnloadLibrary();
      } catch (...) {
        // The binding error is the one reported.
      }
      throw;
    }
  } catch (...) {
    m_useCount.decrement();
    throw;
  }
}

template <>
void LibraryLoaderBase_t<WalletFunctionPointers_t>::DecrementUseCount() {
  WalletFunctionPointers_t& loader = get();
  if (loader.m_useCount.decrement()) {
    loader.UnloadLibrary();
  }
}

void WalletFunctionPointers_t::Load() {
#define CVWALLET_BIND(ordinal, name, result, parameters) \
  getFunctionPointer(#name, ordinal, &m_##name);
  CVWALLET_ENTRY_POINTS(CVWALLET_BIND)
#undef CVWALLET_BIND
}

void WalletFunctionPointers_t::freeLockedUTF8Vector(CvWalletLockedUTF8VectorToken_t vector) {
  get().m_CvWallet_freeLockedUTF8Vector(vector);
}

void WalletFunctionPointers_t::freeStringNames(char** names) {
  get().m_CvWallet_freeStringNames(names);
}

}  // namespace Corvanta_CvWallet::PrivateStuff
