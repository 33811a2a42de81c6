/*
 * Decodes the binary row layouts into plain C++ values that tests can compare: field descriptions,
 * the column values of one row, or the records cut out of a longer run. Each function moves a byte
 * offset forward and checks the bounds before it reads. Malformed input is recorded as a non-fatal
 * googletest failure and what was decoded so far is returned, since the fatal assertions need a
 * function that returns void.
 */
#include "wire_decode.h"

#include <gtest/gtest.h>

#include "row_encoding.h"

namespace testsovan::test {

std::vector<FieldDescription> decodeRowDescription(std::string const& body) {
  std::vector<FieldDescription> fields;
  if (body.size() < 2) {
    ADD_FAILURE() << "row description shorter than its count";
    return fields;
  }
  int const count = readInt16(body.data());
  size_t at = 2;
  for (int i = 0; i < count; ++i) {
    size_t const nul = body.find('\0', at);
    // The 18 bytes are the fixed part after the name: 4 + 2 + 4 + 2 + 4 + 2. A body with one field
    // named "id" is 2 + 3 + 18 = 23 bytes long.
    if (nul == std::string::npos || nul + 1 + 18 > body.size()) {
      ADD_FAILURE() << "row description field " << i << " runs past the end";
      return fields;
    }
    FieldDescription field;
    field.name = body.substr(at, nul - at);
    char const* p = body.data() + nul + 1;
    field.tableOid = static_cast<uint32_t>(readInt32(p));
    field.column = readInt16(p + 4);
    field.typeOid = static_cast<uint32_t>(readInt32(p + 6));
    field.typeSize = readInt16(p + 10);
    field.typeModifier = readInt32(p + 12);
    field.format = readInt16(p + 16);
    fields.push_back(field);
    at = nul + 1 + 18;
  }
  EXPECT_EQ(at, body.size()) << "bytes after the last field";
  return fields;
}

std::vector<std::optional<std::string>> decodeDataRow(std::string const& body) {
  std::vector<std::optional<std::string>> values;
  if (body.size() < 2) {
    ADD_FAILURE() << "data row shorter than its count";
    return values;
  }
  int const count = readInt16(body.data());
  size_t at = 2;
  for (int i = 0; i < count; ++i) {
    if (at + 4 > body.size()) {
      ADD_FAILURE() << "data row column " << i << " runs past the end";
      return values;
    }
    int32_t const length = readInt32(body.data() + at);
    at += 4;
    // A negative length means NULL and no value bytes follow it; length 0 gives an empty string
    // instead.
    if (length < 0) {
      values.emplace_back(std::nullopt);
      continue;
    }
    if (at + static_cast<size_t>(length) > body.size()) {
      ADD_FAILURE() << "data row value " << i << " runs past the end";
      return values;
    }
    values.emplace_back(body.substr(at, static_cast<size_t>(length)));
    at += static_cast<size_t>(length);
  }
  EXPECT_EQ(at, body.size()) << "bytes after the last column";
  return values;
}

std::vector<std::string> splitRowData(std::string const& rowData) {
  std::vector<std::string> rows;
  size_t at = 0;
  while (at < rowData.size()) {
    if (at + 4 > rowData.size()) {
      ADD_FAILURE() << "row data ends inside a length";
      break;
    }
    int32_t const length = readInt32(rowData.data() + at);
    at += 4;
    // The sign is tested first: -1 cast to size_t would wrap the sum to at - 1, which passes the
    // bound check.
    if (length < 0 || at + static_cast<size_t>(length) > rowData.size()) {
      ADD_FAILURE() << "row length past the end";
      break;
    }
    rows.push_back(rowData.substr(at, static_cast<size_t>(length)));
    at += static_cast<size_t>(length);
  }
  return rows;
}

}  // namespace testsovan::test
