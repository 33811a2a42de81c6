#include "base/wipe.h"

namespace vorel {

void wipeBytes(void* data, std::size_t size) noexcept {
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
}

void wipeString(std::string& text) noexcept {
  // Within the capacity: no new buffer is made, every byte of the old one is reached.
  text.resize(text.capacity());
  wipeBytes(text.data(), text.size());
  text.clear();
}

}  // namespace vorel
