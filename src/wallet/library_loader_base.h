#pragma once

#include <string>

#include "platform/dynamic_library.h"
#include "wallet/use_count.h"

namespace Corvanta_CvWallet::PrivateStuff {

// The loader of a dynamic library that is loaded by its first user and freed by its last one.
// Exactly one exists per process (get()); Funcs, the derived table of entry points, binds them in
// Load(). Every operation expects the wallet lock (Sync_t) held.
template <class Funcs>
class LibraryLoaderBase_t {
 public:
  virtual ~LibraryLoaderBase_t() = default;

  // The one loader, made on first use and destroyed at exit (which never frees the library).
  static Funcs& get();

  // One use more; the step from zero to one loads the library and binds its entry points. A
  // failed first use leaves the count at zero and the library freed.
  void IncrementUseCountInst();

  // One use less (of get()); the step to zero frees the library.
  static void DecrementUseCount();

  // Frees the library without touching the count.
  void UnloadLibrary();

  // The loader message of format, filled with the library path and, when systemText is not
  // empty, " because: " + systemText.
  std::string getDynErr(const std::string& format, const std::string& systemText) const;

  // Binds the entry point name (ordinal: its place in the table) into *place; a missing entry
  // point raises a message that names it and the library.
  template <class T>
  void getFunctionPointer(const char* name, long long ordinal, T* place);

  const std::string& path() const { return m_path; }
  const UseCount_t<unsigned long long>& useCount() const { return m_useCount; }

 protected:
  LibraryLoaderBase_t() = default;

  std::string m_path;
  vorel::platform::DynamicLibrary m_hLibrary;
  UseCount_t<unsigned long long> m_useCount;
};

}  // namespace Corvanta_CvWallet::PrivateStuff
