#pragma once

#include <string>

namespace vorel::platform {

// A shared library opened at run time (dlopen) and its symbols (dlsym, by name).
//
// The handle is closed only by close(): destroying the object leaves the library loaded, so that a
// process-wide owner destroyed at exit never unloads code that other exit handlers may still run.
class DynamicLibrary {
 public:
  // Outcome of finding the module that holds an address.
  enum class ModuleLookup { kFound, kNoModule, kNoPath };

  DynamicLibrary() = default;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Loads the library at path with every symbol bound now and kept local. On failure returns
  // false, errorText holds the loader's text and notFound tells whether the file does not exist.
  // A path that contains a NUL character is refused unopened.
  bool open(const std::string& path, std::string& errorText, bool& notFound);

  // The address of the named symbol, or null with errorText set.
  void* symbol(const char* name, std::string& errorText) const;

  // Unloads the library (one dlclose per open). False with errorText set when that fails; the
  // handle is forgotten either way.
  bool close(std::string& errorText);

  bool isOpen() const { return handle_ != nullptr; }

  // Whether the file at path is loaded in this process now (dlopen with RTLD_NOLOAD).
  static bool isLoaded(const std::string& path);

  // The full, symlink-free path of the executable or shared object that holds address. kNoModule
  // when no loaded module holds it; kNoPath when the module's file cannot be resolved (errorText
  // tells why).
  static ModuleLookup pathOfModuleContaining(const void* address, std::string& path,
                                             std::string& errorText);

 private:
  void* handle_ = nullptr;
};

}  // namespace vorel::platform
