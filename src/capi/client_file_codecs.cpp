/*
 * Converts bytes to octal escapes through a table computed at compile time, and back in a single
 * left-to-right scan. Both directions allocate for the largest possible result plus a closing NUL
 * before writing. The output length is stored only on success, so callers must test the returned
 * pointer before using it.
 */
#include "capi/client_file_codecs.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vorel::tovo {

namespace {

// The escape of every byte value: a backslash and three octal digits.
constexpr std::array<std::array<char, encodedByteSize>, 256> makeOctalTable() {
  std::array<std::array<char, encodedByteSize>, 256> table{};
  for (int b = 0; b < 256; ++b) {
    // Two, three and three bits from the top: 200 gives 3, 1 and 0, hence \310.
    table[b] = {'\\', static_cast<char>('0' + ((b >> 6) & 7)), static_cast<char>('0' + ((b >> 3) & 7)),
                static_cast<char>('0' + (b & 7))};
  }
  return table;
}

constexpr auto kOctalTable = makeOctalTable();

bool isOctal(unsigned char c) { return c >= '0' && c <= '7'; }

}  // namespace

unsigned char* escapeBytea(unsigned char const* from, size_t from_length, size_t* to_length, bool /*std_strings*/) {
  // Dividing keeps the product plus one from wrapping round to a buffer too small for the loop.
  if (from_length > (SIZE_MAX - 1) / encodedByteSize) return nullptr;
  size_t const length = from_length * encodedByteSize;
  auto* to = static_cast<unsigned char*>(std::malloc(length + 1));
  if (to == nullptr) return nullptr;
  unsigned char* out = to;
  for (size_t i = 0; i < from_length; ++i, out += encodedByteSize) {
    std::memcpy(out, kOctalTable[from[i]].data(), encodedByteSize);
  }
  *out = '\0';
  *to_length = length;
  return to;
}

unsigned char* unescapeBytea(unsigned char const* strtext, size_t strtextlen, size_t* retbuflen) {
  if (strtextlen == SIZE_MAX) return nullptr;
  auto* buffer = static_cast<unsigned char*>(std::malloc(strtextlen + 1));
  if (buffer == nullptr) return nullptr;
  size_t i = 0;
  size_t j = 0;
  while (i < strtextlen) {
    if (strtext[i] != '\\') {
      buffer[j++] = strtext[i++];
      continue;
    }
    ++i;
    if (i < strtextlen && strtext[i] == '\\') {
      buffer[j++] = '\\';
      ++i;
    } else if (i + 2 < strtextlen && strtext[i] >= '0' && strtext[i] <= '3' && isOctal(strtext[i + 1]) &&
               isOctal(strtext[i + 2])) {
      // A first digit of at most 3 keeps the value within a byte: \377 is 192 + 56 + 7 = 255,
      // while \400 loses its backslash and yields the characters 400.
      buffer[j++] = static_cast<unsigned char>(((strtext[i] - '0') << 6) | ((strtext[i + 1] - '0') << 3) |
                                               (strtext[i + 2] - '0'));
      i += 3;
    }
  }
  buffer[j] = '\0';
  // j + 1 is at least 1, so the size is never zero. A failed realloc leaves the old block
  // allocated, hence the free below.
  auto* shrunk = static_cast<unsigned char*>(std::realloc(buffer, j + 1));
  if (shrunk == nullptr) {
    std::free(buffer);
    return nullptr;
  }
  *retbuflen = j;
  return shrunk;
}

}  // namespace vorel::tovo
