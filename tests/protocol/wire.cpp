/*
 * Turns messages into bytes, error texts or HTML and back, so that tests can compare plain
 * strings. The encoding helpers come in two levels, a complete serialize and the bare body through
 * a DataWriter, and decode and parseBody mirror them. The failure variants wrap the body functions
 * and turn InvalidInput into its text, while other exceptions pass through.
 */
#include "protocol/wire.h"

#include <gtest/gtest.h>

#include <cctype>
#include <stdexcept>

#include "base/exception.h"
#include "base/io_buffer.h"
#include "rpc/html_table.h"

namespace vorel::sovan::testing {

using net::ProtocolMessage;

// pending holds the first digit of a pair, or -1 between pairs: "1A" stores 1, then pushes 1 * 16
// + 10 = 26. Separators are skipped even inside a pair, and a digit left over at the end throws.
std::string fromHex(std::string_view hex) {
  std::string out;
  int pending = -1;
  for (char c : hex) {
    if (c == ' ' || c == ',' || c == '\n') continue;
    int const v =
        std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
    if (v < 0 || v > 15) throw std::invalid_argument("not a hexadecimal digit");
    if (pending < 0) {
      pending = v;
    } else {
      out.push_back(static_cast<char>(pending * 16 + v));
      pending = -1;
    }
  }
  if (pending >= 0) throw std::invalid_argument("odd number of hexadecimal digits");
  return out;
}

std::string toHex(std::string_view bytes) {
  static char const kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Taking the bytes as unsigned char keeps the table index in 0 to 15; 0x9C gives 9 and then 12,
  // printed as "9C".
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::string encode(ProtocolMessage const& msg) {
  String out;
  msg.serialize(Ref<String>(out));
  return out;
}

std::string encodeBody(ProtocolMessage const& msg) {
  String out;
  ProtocolMessage::DataWriter writer(&out);
  msg.serializeMessageType(Ref<ProtocolMessage::DataWriter>(writer));
  return out;
}

std::string encodeBodyPartial(ProtocolMessage const& msg) {
  // Declared outside the try block so that what was written before the exception survives it.
  String out;
  ProtocolMessage::DataWriter writer(&out);
  try {
    msg.serializeMessageType(Ref<ProtocolMessage::DataWriter>(writer));
  } catch (InvalidInput const&) {
  }
  return out;
}

std::string encodeFailure(ProtocolMessage const& msg) {
  try {
    encodeBody(msg);
  } catch (InvalidInput const& e) {
    return e.message();
  }
  return "";
}

void decode(ProtocolMessage& msg, std::string_view bytes) {
  String const s{std::string(bytes)};
  msg.deSerialize(s, true);
}

int parseBody(ProtocolMessage& msg, std::string_view body) {
  // A copy of exactly the body's bytes, so that a read past its end is seen by the sanitizers.
  std::string const copy(body);
  ProtocolMessage::DataReader reader(copy.data(), static_cast<int32>(copy.size()));
  msg.parseMessageType(Ref<ProtocolMessage::DataReader>(reader));
  // What the reader has not consumed is subtracted from the body's size, so trailing bytes show up
  // as a smaller result and not as an error.
  return static_cast<int>(copy.size()) - reader.available();
}

std::string parseBodyFailure(ProtocolMessage& msg, std::string_view body) {
  try {
    parseBody(msg, body);
  } catch (InvalidInput const& e) {
    return e.message();
  }
  return "";
}

// split must not exceed bytes.size(), or the length of the second piece would wrap. At 0 and at
// the full size one piece is empty. A failed ASSERT leaves just this helper: the decoding is
// skipped, but the calling test goes on.
void decodeSplit(ProtocolMessage& msg, std::string_view bytes, std::size_t split) {
  Ptr<IOBuffer> buffer = IOBuffer::newInstance();
  Ptr<IOBuffer> second = IOBuffer::newInstance();
  buffer->append(bytes.data(), static_cast<int32>(split));
  second->append(bytes.data() + split, static_cast<int32>(bytes.size() - split));
  buffer->appendIOBuffer(Ptr<IOBuffer const>(second));
  ASSERT_EQ(buffer->size(), static_cast<int32>(bytes.size()));
  // Values that straddle the cut are then gathered from two pieces.
  ASSERT_GE(buffer->numPhysicalBuffers(), split > 0 && split < bytes.size() ? 2 : 1);
  msg.deSerialize(Ptr<IOBuffer const>(buffer), true);
}

std::string html(ProtocolMessage const& msg) {
  String out;
  msg.toHtmlTable()->emitHtml(Ref<String>(out));
  return out;
}

// These strings are built at run time before main, in no fixed order relative to other source
// files, so namespace-scope initialisers elsewhere must not depend on them.
std::string const kTableOpen =
    "<p><table bgcolor=\"#eeeeee\" cellpadding=\"4\" rules=\"all\" id=\"protomsg\" cellspacing=\"0\" "
    "frame=\"border\" border=\"1\" >\n";
std::string const kTableClose = "</table></p>\n";
std::string const kHeaderRowOpen = "<tr bgcolor=\"#cccccc\" align=\"center\" >\n";
std::string const kRequiredMissing = "--Required value not present!--";
std::string const kOptionalMissing = "--Optional value not present--";

std::string row(std::string_view name, std::string_view value) {
  // Both texts go in unescaped, so markup in a value stays markup.
  return "<tr >\n<td>" + std::string(name) + "</td><td>" + std::string(value) + "</td></tr>\n";
}

}  // namespace vorel::sovan::testing
