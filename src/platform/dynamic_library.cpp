/*
 * Wraps the dl* loader calls and turns their failures into return values and error text. open
 * stores the handle that symbol searches and close gives back, while isLoaded and
 * pathOfModuleContaining use no object state. Where a message will be taken, dlerror is called
 * first to drop any older one.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vorel::platform {

namespace {

// Reading the message also clears it, so a second call in a row returns an empty string.
std::string takeDlError() {
  const char* text = dlerror();
  return text == nullptr ? std::string() : std::string(text);
}

std::string errnoText(int code) {
  char buffer[256];
  // GNU strerror_r: returns either buffer or a static text.
  return std::string(strerror_r(code, buffer, sizeof buffer));
}

}  // namespace

bool DynamicLibrary::open(const std::string& path, std::string& errorText, bool& notFound) {
  notFound = false;
  if (path.find('\0') != std::string::npos) {
    // The loader would open the file named by the text before the NUL, not this path.
    errorText = "the path contains a NUL character";
    return false;
  }
  struct stat status;
  // Other stat errors, such as EACCES, leave notFound false; dlopen runs in every case and
  // supplies the error text.
  if (stat(path.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    notFound = true;
  }
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    errorText = takeDlError();
    return false;
  }
  // A name without a slash can miss in stat and still be found on the loader's search path, so
  // success resets the flag.
  notFound = false;
  // The old handle is closed only after the new open succeeded: a failed open keeps it, and
  // reopening the same library takes its reference count from 1 to 2 and back to 1, without
  // unloading.
  if (handle_ != nullptr) {
    // Keep one open per object: an earlier handle is given back first.
    dlclose(handle_);
  }
  handle_ = handle;
  return true;
}

void* DynamicLibrary::symbol(const char* name, std::string& errorText) const {
  if (handle_ == nullptr) {
    errorText = "the library is not loaded";
    return nullptr;
  }
  dlerror();
  void* address = dlsym(handle_, name);
  if (address == nullptr) {
    errorText = takeDlError();
    // dlsym can return null without an error when the symbol's value is null, so a text is made
    // here.
    if (errorText.empty()) {
      errorText = std::string("the symbol ") + name + " has a null address";
    }
  }
  return address;
}

bool DynamicLibrary::close(std::string& errorText) {
  if (handle_ == nullptr) {
    return true;
  }
  void* handle = handle_;
  handle_ = nullptr;
  dlerror();
  if (dlclose(handle) != 0) {
    errorText = takeDlError();
    return false;
  }
  return true;
}

bool DynamicLibrary::isLoaded(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) {
    dlerror();
    return false;
  }
  // A successful RTLD_NOLOAD open still adds a reference; without this close the library could
  // never be unloaded.
  dlclose(handle);
  return true;
}

DynamicLibrary::ModuleLookup DynamicLibrary::pathOfModuleContaining(const void* address,
                                                                    std::string& path,
                                                                    std::string& errorText) {
  Dl_info info;
  struct link_map* map = nullptr;
  if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
      map == nullptr) {
    errorText = "no loaded module contains the address";
    return ModuleLookup::kNoModule;
  }
  // The main program's link map has an empty name; its file is found through /proc.
  const char* file = (map->l_name == nullptr || map->l_name[0] == '\0') ? "/proc/self/exe"
                                                                       : map->l_name;
  // With a null second argument realpath allocates the result with malloc, hence free as the
  // deleter.
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(file, nullptr), &std::free);
  if (resolved == nullptr) {
    errorText = errnoText(errno);
    return ModuleLookup::kNoPath;
  }
  path = resolved.get();
  return ModuleLookup::kFound;
}

}  // namespace vorel::platform
