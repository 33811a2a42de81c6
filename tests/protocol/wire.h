// Helpers of the client-protocol tests: hexadecimal byte texts, and encoding and decoding of one
// message at top level (with the version byte) or as a bare body.
#ifndef VOREL_TESTS_PROTOCOL_WIRE_H
#define VOREL_TESTS_PROTOCOL_WIRE_H

#include <string>
#include <string_view>

#include "base/ptr.h"
#include "base/string.h"
#include "rpc/protocol_message.h"

namespace vorel::sovan::testing {

// "01 1A 00, 02" -> the bytes; blanks and commas are ignored.
std::string fromHex(std::string_view hex);
// The bytes as upper-case hexadecimal pairs separated by single blanks.
std::string toHex(std::string_view bytes);

// The top-level encoding: the version byte 01, then the body.
std::string encode(vorel::net::ProtocolMessage const& msg);
// The body only, as serializeMessageType writes it.
std::string encodeBody(vorel::net::ProtocolMessage const& msg);
// The InvalidInput text of a failed body encoding; "" when the encoding succeeds.
std::string encodeFailure(vorel::net::ProtocolMessage const& msg);
// The bytes a failed body encoding left in the writer (nothing is rolled back).
std::string encodeBodyPartial(vorel::net::ProtocolMessage const& msg);

// Decodes a top-level encoding through the generic entry (reset, version byte, body, all bytes
// consumed).
void decode(vorel::net::ProtocolMessage& msg, std::string_view bytes);
// Decodes one body into the message as it stands, without reset and without the version byte;
// returns the number of bytes consumed.
int parseBody(vorel::net::ProtocolMessage& msg, std::string_view body);
// The InvalidInput text of a failed parseBody; "" when it succeeds.
std::string parseBodyFailure(vorel::net::ProtocolMessage& msg, std::string_view body);
// As decode, but the input lies in a segmented buffer cut into two pieces at `split`.
void decodeSplit(vorel::net::ProtocolMessage& msg, std::string_view bytes, std::size_t split);

// The HTML that msg's table emits.
std::string html(vorel::net::ProtocolMessage const& msg);

// The opening line of every message table, and its closing line.
extern std::string const kTableOpen;
extern std::string const kTableClose;
extern std::string const kHeaderRowOpen;
// One data row with a text value: "<tr >\n<td>name</td><td>value</td></tr>\n".
std::string row(std::string_view name, std::string_view value);
extern std::string const kRequiredMissing;
extern std::string const kOptionalMissing;

}  // namespace vorel::sovan::testing

#endif  // VOREL_TESTS_PROTOCOL_WIRE_H
