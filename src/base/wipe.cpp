#include "base/wipe.h"

#include <string.h>

namespace vorel {

void wipeBytes(void* data, std::size_t size) noexcept {
  if (size > 0) ::explicit_bzero(data, size);
}

void wipeString(std::string& text) noexcept {
  // Within the capacity: no new buffer is made, every byte of the old one is reached.
  text.resize(text.capacity());
  wipeBytes(text.data(), text.size());
  text.clear();
}

}  // namespace vorel
