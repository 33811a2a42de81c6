// Hash64: the hash functions of the library's hash-map keys.
//
// The hash of a String is djb2 over its bytes, each byte taken as a signed 8-bit number:
// h = 5381, then h = h * 33 + byte modulo 2^32, and the result is h with its top bit cleared.
// The hash of an integer is its own value as an unsigned 64-bit number (signed keys widened
// with their sign). The maps reduce the hash modulo their bucket count, so these values decide
// which bucket a key lands in and therefore the order in which a map is walked.
#ifndef VOREL_BASE_HASH_H
#define VOREL_BASE_HASH_H

#include <cstddef>
#include <type_traits>

#include "base/string.h"
#include "base/types.h"

namespace vorel {

// djb2 over count bytes, as described above (5381 for no bytes).
inline uint64 djb2Hash(char const* bytes, std::size_t count) noexcept {
  uint32 h = 5381;
  for (std::size_t i = 0; i < count; ++i) {
    // The byte as a signed 8-bit number, widened with its sign, added in 32-bit arithmetic.
    h = h * 33u + static_cast<uint32>(static_cast<int32>(static_cast<int8>(bytes[i])));
  }
  return h & 0x7FFFFFFFu;
}

// The second parameter only selects specialisations; it is always void at the use sites.
template <class Key, class Enable = void>
struct Hash64;

template <>
struct Hash64<String, void> {
  uint64 operator()(String const& key) const noexcept { return djb2Hash(key.data(), key.size()); }
};

template <class Key>
struct Hash64<Key, std::enable_if_t<std::is_integral_v<Key>>> {
  // The conversion to an unsigned 64-bit number sign-extends signed keys: -1 gives 2^64 - 1.
  uint64 operator()(Key key) const noexcept { return static_cast<uint64>(key); }
};

}  // namespace vorel

#endif  // VOREL_BASE_HASH_H
