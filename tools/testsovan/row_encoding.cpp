/*
 * Turns libpq results into the bodies of PostgreSQL row messages and converts 16-bit and 32-bit
 * integers to and from big-endian bytes. The row builders walk the fields in libpq's column order
 * and put their numbers through the append helpers, so the byte order does not depend on the host.
 * No state is kept between calls.
 */
#include "row_encoding.h"

namespace testsovan {

void appendInt16(std::string& out, int16_t value) {
  // Shifting the unsigned value gives the two's complement bytes: 258 becomes 01 02 and -1 becomes
  // FF FF.
  uint16_t const v = static_cast<uint16_t>(value);
  char const bytes[2] = {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
  out.append(bytes, sizeof bytes);
}

void writeInt32(char* out, int32_t value) {
  uint32_t const v = static_cast<uint32_t>(value);
  out[0] = static_cast<char>(v >> 24);
  out[1] = static_cast<char>((v >> 16) & 0xFF);
  out[2] = static_cast<char>((v >> 8) & 0xFF);
  out[3] = static_cast<char>(v & 0xFF);
}

void appendInt32(std::string& out, int32_t value) {
  char bytes[4];
  writeInt32(bytes, value);
  out.append(bytes, sizeof bytes);
}

int16_t readInt16(char const* data) {
  // Plain char may be signed; a byte of 0x80 or more would then spread its sign bits over the
  // higher byte.
  auto const* p = reinterpret_cast<unsigned char const*>(data);
  return static_cast<int16_t>(static_cast<uint16_t>((p[0] << 8) | p[1]));
}

int32_t readInt32(char const* data) {
  auto const* p = reinterpret_cast<unsigned char const*>(data);
  return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                              (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]));
}

std::string rowDescriptionBody(PGresult const* result) {
  std::string out;
  int const fields = PQnfields(result);
  appendInt16(out, static_cast<int16_t>(fields));
  for (int i = 0; i < fields; ++i) {
    char const* name = PQfname(result, i);
    out.append(name != nullptr ? name : "");
    out.push_back('\0');
    appendInt32(out, static_cast<int32_t>(PQftable(result, i)));
    appendInt16(out, static_cast<int16_t>(PQftablecol(result, i)));
    appendInt32(out, static_cast<int32_t>(PQftype(result, i)));
    appendInt16(out, static_cast<int16_t>(PQfsize(result, i)));
    appendInt32(out, static_cast<int32_t>(PQfmod(result, i)));
    appendInt16(out, static_cast<int16_t>(PQfformat(result, i)));
  }
  return out;
}

size_t appendDataRowBody(std::string& out, PGresult const* result, int row) {
  size_t const start = out.size();
  int const fields = PQnfields(result);
  appendInt16(out, static_cast<int16_t>(fields));
  for (int i = 0; i < fields; ++i) {
    // NULL is a length of -1 with no bytes behind it, which keeps it apart from an empty value of
    // length 0.
    if (PQgetisnull(result, row, i)) {
      appendInt32(out, -1);
      continue;
    }
    int const length = PQgetlength(result, row, i);
    appendInt32(out, length);
    // The explicit length keeps zero bytes inside a binary value.
    out.append(PQgetvalue(result, row, i), static_cast<size_t>(length));
  }
  return out.size() - start;
}

std::string dataRowBody(PGresult const* result, int row) {
  std::string out;
  appendDataRowBody(out, result, row);
  return out;
}

}  // namespace testsovan
