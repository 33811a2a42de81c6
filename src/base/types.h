// Fixed-width integer names of the foundation library and small meta-programming tags.
#ifndef VOREL_BASE_TYPES_H
#define VOREL_BASE_TYPES_H

#include <cstddef>
#include <cstdint>

namespace vorel {

using int8 = std::int8_t;
using int16 = std::int16_t;
using int32 = std::int32_t;
using int64 = std::int64_t;
using uint8 = std::uint8_t;
using uint16 = std::uint16_t;
using uint32 = std::uint32_t;
using uint64 = std::uint64_t;

// The unsigned 64-bit size of the byte buffers.
using sizeb = uint64;

static_assert(sizeof(sizeb) == sizeof(std::size_t), "sizeb is the platform's 64-bit size");

namespace meta {

// An empty tag passed as an extra argument to choose an overload by its result type, e.g.
// fromString(text, meta::Identity<int>()).
template <class T>
struct Identity {};

}  // namespace meta

}  // namespace vorel

#endif  // VOREL_BASE_TYPES_H
