// Rows in PostgreSQL's own wire layout: the body of a RowDescription ('T') message and the body
// of a DataRow ('D') message, without their type byte and length word. These bodies are what the
// loopback sovan sends as a fetch answer's row description and as each record of its row data.
//
// RowDescription body: int16 field count, then per field the NUL-terminated name, int32 table
// OID, int16 column number, int32 type OID, int16 type size, int32 type modifier, int16 format.
// DataRow body: int16 column count, then per column an int32 length (-1 for NULL) and the bytes.
// All integers big-endian, as PostgreSQL writes them.
#ifndef TESTSOVAN_ROW_ENCODING_H
#define TESTSOVAN_ROW_ENCODING_H

#include <cstdint>
#include <string>

#include <libpq-fe.h>

namespace testsovan {

// Appends big-endian integers to out.
void appendInt16(std::string& out, int16_t value);
void appendInt32(std::string& out, int32_t value);
// Writes a big-endian integer over the 4 bytes at out.
void writeInt32(char* out, int32_t value);
// Reads a big-endian integer at data (the caller checks the bounds).
int16_t readInt16(char const* data);
int32_t readInt32(char const* data);

// The RowDescription body of a result (a query result or a statement description).
std::string rowDescriptionBody(PGresult const* result);
// The DataRow body of row `row` of a query result.
std::string dataRowBody(PGresult const* result, int row);
// Appends the DataRow body of row `row` to out; returns the bytes appended.
size_t appendDataRowBody(std::string& out, PGresult const* result, int row);

}  // namespace testsovan

#endif  // TESTSOVAN_ROW_ENCODING_H
