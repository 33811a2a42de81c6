// Overwriting secrets (passwords, tokens, wallet values) before their memory is given back, so
// that no copy of one outlives its use in freed heap memory.
//
// The stores are made by the C library's explicit_bzero, which the compiler may not drop as dead
// stores to memory that is about to be freed (and which clears whole words at a time, where a
// loop of volatile byte stores takes one store a byte).
#ifndef VOREL_BASE_WIPE_H
#define VOREL_BASE_WIPE_H

#include <cstddef>
#include <string>

namespace vorel {

// Overwrites size bytes from data with zeros.
void wipeBytes(void* data, std::size_t size) noexcept;

// Overwrites every byte of the text's buffer, the bytes past its end up to its capacity
// included (a text that was longer once keeps them), then empties it; the capacity stays.
void wipeString(std::string& text) noexcept;

// Wipes the given text when the scope ends, on every way out (exceptions included); nothing
// when active is false.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& text, bool active = true) : text_(text), active_(active) {}
  ~WipeOnExit() {
    if (active_) wipeString(text_);
  }
  WipeOnExit(WipeOnExit const&) = delete;
  WipeOnExit& operator=(WipeOnExit const&) = delete;

 private:
  std::string& text_;
  bool const active_;
};

}  // namespace vorel

#endif  // VOREL_BASE_WIPE_H
