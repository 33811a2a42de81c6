// Readers of the row layouts that the loopback sovan sends, for checking them in tests.
#ifndef TESTS_TESTSOVAN_WIRE_DECODE_H
#define TESTS_TESTSOVAN_WIRE_DECODE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsovan::test {

struct FieldDescription {
  std::string name;
  uint32_t tableOid = 0;
  int16_t column = 0;
  uint32_t typeOid = 0;
  int16_t typeSize = 0;
  int32_t typeModifier = 0;
  int16_t format = 0;
};

// A RowDescription body; fails the test (and returns what it read) when it is malformed.
std::vector<FieldDescription> decodeRowDescription(std::string const& body);
// A DataRow body: one value per column, nothing for NULL.
std::vector<std::optional<std::string>> decodeDataRow(std::string const& body);
// Row data: the records (4-byte big-endian length, then the row) one by one.
std::vector<std::string> splitRowData(std::string const& rowData);

}  // namespace testsovan::test

#endif  // TESTS_TESTSOVAN_WIRE_DECODE_H
