#pragma once

#include "wallet/cvwallet_api.h"
#include "wallet/library_loader_base.h"

namespace Corvanta_CvWallet::PrivateStuff {

// The wallet library's loader and its 41 bound entry points, m_ + the entry point's name, in
// ordinal order.
class WalletFunctionPointers_t : public LibraryLoaderBase_t<WalletFunctionPointers_t> {
 public:
#define CVWALLET_DECLARE_MEMBER(ordinal, name, result, parameters) name##_fn m_##name = nullptr;
  CVWALLET_ENTRY_POINTS(CVWALLET_DECLARE_MEMBER)
#undef CVWALLET_DECLARE_MEMBER

  // Binds every entry point, in ordinal order; the first missing one raises.
  void Load();

  // Frees a library vector or a name list through the loaded library.
  static void freeLockedUTF8Vector(CvWalletLockedUTF8VectorToken_t vector);
  static void freeStringNames(char** names);

 private:
  friend class LibraryLoaderBase_t<WalletFunctionPointers_t>;
  WalletFunctionPointers_t() = default;
};

template <>
WalletFunctionPointers_t& LibraryLoaderBase_t<WalletFunctionPointers_t>::get();
template <>
void LibraryLoaderBase_t<WalletFunctionPointers_t>::IncrementUseCountInst();
template <>
void LibraryLoaderBase_t<WalletFunctionPointers_t>::DecrementUseCount();
template <>
void LibraryLoaderBase_t<WalletFunctionPointers_t>::UnloadLibrary();
template <>
std::string LibraryLoaderBase_t<WalletFunctionPointers_t>::getDynErr(
    const std::string& format, const std::string& systemText) const;

}  // namespace Corvanta_CvWallet::PrivateStuff
