// The basic values, the top-level frame, deep copy and the HTML page of ProtocolMessage.
#include "rpc/protocol_message.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/assert.h"
#include "rpc/html_table.h"
#include "rpc/rpc_headers.h"
#include "rpc/wire_test_util.h"
#include "rpc_test/sample_messages.h"

namespace vorel::net {
namespace {

using sample::Empty;
using sample::Leaf;
using sample::Sample;
using testing::encoded;
using testing::hexBytes;
using testing::hexOf;
using testing::invalidInputText;
using testing::segmentedBuffer;

using Writer = ProtocolMessage::DataWriter;
using Reader = ProtocolMessage::DataReader;

// Encodes one value through an appending writer over a fresh string, so the result holds nothing
// but that value's bytes. Naming T at the call fixes the width: basic<int32>(10, true) yields a
// four-byte length word and then four value bytes.
template <class T>
String basic(T const& value, bool hasLength) {
  String out;
  Writer writer(&out);
  ProtocolMessage::serializeBasicType(value, hasLength, Ref<Writer>(writer));
  return out;
}

// The length word counts the value's bytes and not itself, so an int64 is announced as 8 and takes
// 12 bytes in all. Signed values are two's complement, which makes -2 come out as fe ff ff ff. An
// empty string still writes its length word, four zero bytes.
TEST(ProtocolMessageBasicTest, NumbersAreLittleEndianWithTheirWidthAsLength) {
  EXPECT_EQ(hexOf(basic<int32>(10, true)), "04 00 00 00 0a 00 00 00");
  EXPECT_EQ(hexOf(basic<int32>(-2, false)), "fe ff ff ff");
  EXPECT_EQ(hexOf(basic<uint16>(0x0102, false)), "02 01");
  EXPECT_EQ(hexOf(basic<int64>(0x0102030405060708LL, true)), "08 00 00 00 08 07 06 05 04 03 02 01");
  EXPECT_EQ(hexOf(basic<uint64>(std::numeric_limits<uint64>::max(), false)), "ff ff ff ff ff ff ff ff");
  EXPECT_EQ(hexOf(basic(true, true)), "01 00 00 00 01");
  EXPECT_EQ(hexOf(basic(false, false)), "00");
  EXPECT_EQ(hexOf(basic(String("ab"), true)), "02 00 00 00 61 62");
  EXPECT_EQ(hexOf(basic(String(), true)), "00 00 00 00");
}

TEST(ProtocolMessageBasicTest, ReadingChecksEveryLength) {
  struct Case {
    char const* what;
    char const* bytes;
    // Tells the parser whether a length word comes before the value. It isn't encoded in the
    // input, so reader and writer must agree on it.
    bool hasLength;
    // Expected error text; the empty string means the value must decode.
    char const* text;
  };
  // The two error texts separate two failures. 430 is running out of input while reading a
  // fixed-width item: two bytes where a length word needs four, or three where an int32 does. 426
  // is a length word that was read in full but can't be honoured: 8 for a four-byte value, 4 with
  // two bytes left, or -1.
  Case const cases[] = {
      {"value", "04 00 00 00 0a 00 00 00", true, ""},
      {"no length word", "04 00", true, "ProtocolMessage:430"},
      {"length word 8", "08 00 00 00 0a 00 00 00 00 00 00 00", true, "ProtocolMessage:426"},
      {"length word beyond the input", "04 00 00 00 0a 00", true, "ProtocolMessage:426"},
      {"negative length word", "ff ff ff ff 0a 00 00 00", true, "ProtocolMessage:426"},
      {"short unprefixed value", "0a 00 00", false, "ProtocolMessage:430"},
      {"unprefixed value", "0a 00 00 00", false, ""},
  };
  for (Case const& c : cases) {
    String bytes = hexBytes(c.bytes);
    // The reader is built on a pointer and a count, so bytes has to be a named string that
    // outlives it.
    Reader reader(bytes.data(), int32(bytes.size()));
    int32 value = 0;
    EXPECT_EQ(invalidInputText([&] { ProtocolMessage::parseBasicType(Ref<Reader>(reader), &value, c.hasLength); }),
              c.text)
        << c.what;
    // On success the whole input must be used up, length word included. The first row has eight
    // bytes: four for the length and four for the value, leaving none available.
    if (!c.text[0]) {
      EXPECT_EQ(value, 10) << c.what;
      EXPECT_EQ(reader.available(), 0) << c.what;
    }
  }
}

TEST(ProtocolMessageBasicTest, StringsAndBools) {
  struct Case {
    char const* bytes;
    char const* text;
  };
  // A string's length can't be compared with a fixed width, so it is checked against the input: 5
  // with one byte left and -1 both give 523. A length word that is itself cut short fails earlier,
  // with 430.
  for (Case c : {Case{"05 00 00 00 61", "ProtocolMessage:523"}, Case{"ff ff ff ff 61", "ProtocolMessage:523"},
                 Case{"05 00", "ProtocolMessage:430"}}) {
    String bytes = hexBytes(c.bytes);
    Reader reader(bytes.data(), int32(bytes.size()));
    String value("kept");
    EXPECT_EQ(invalidInputText([&] { ProtocolMessage::parseBasicType(Ref<Reader>(reader), &value, true); }), c.text);
    // A failed parse must leave the target as it was, so a caller never sees half a string.
    EXPECT_EQ(value, "kept");
  }
  // Two prefixed values back to back: a string of three bytes, 00 80 ff, then a bool of length 1
  // whose byte is 02. The second parse works only if the first stops exactly at the string's end.
  String bytes = hexBytes("03 00 00 00 00 80 ff 01 00 00 00 02");
  Reader reader(bytes.data(), int32(bytes.size()));
  String text;
  ProtocolMessage::parseBasicType(Ref<Reader>(reader), &text, true);
  // The explicit count of 3 is needed because the text starts with a zero byte, where construction
  // from a bare C string would stop.
  EXPECT_EQ(text, String("\0\x80\xff", 3));
  bool flag = false;
  ProtocolMessage::parseBasicType(Ref<Reader>(reader), &flag, true);
  // The byte was 02, so a bool reads as true for a nonzero value other than the 01 that the
  // encoder writes.
  EXPECT_TRUE(flag);
}

// A string without a length word would have no end the reader could find, so hasLength == false is
// a caller's error. It asserts in both directions instead of throwing InvalidInput.
TEST(ProtocolMessageBasicDeathTest, StringsNeedTheirLength) {
  // The threadsafe style starts the test binary afresh for each death check instead of continuing
  // in a forked copy of the running process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        testing::showAssertionFailures();
        basic(String("x"), false);
      },
      "Assertion failed: hasLength");
  EXPECT_DEATH(
      {
        testing::showAssertionFailures();
        String bytes = hexBytes("00 00 00 00");
        Reader reader(bytes.data(), 4);
        String s;
        ProtocolMessage::parseBasicType(Ref<Reader>(reader), &s, false);
      },
      "Assertion failed: hasLength");
}

// The frame is one leading byte, 01, and a four-byte body length. Each field in the body has a
// two-byte tag, a four-byte length and its bytes. In the last input the body length 0a is 2 + 4 +
// 4 = 10, and with the 5 bytes of frame the decoder returns 15.
TEST(ProtocolMessageTest, EmptyMessageIsFiveBytes) {
  Ptr<Empty> m = Empty::newInstance();
  EXPECT_EQ(hexOf(encoded(*m)), "01 00 00 00 00");
  EXPECT_EQ(m->deSerialize(hexBytes("01 00 00 00 00"), true), 5);
  // The last argument demands that the message fill the input. With true, one extra byte raises
  // 624; with false the same input returns 5, the count consumed, and the extra byte is left to
  // the caller.
  EXPECT_EQ(invalidInputText([&] { m->deSerialize(hexBytes("01 00 00 00 00 00"), true); }), "ProtocolMessage:624");
  EXPECT_EQ(m->deSerialize(hexBytes("01 00 00 00 00 00"), false), 5);
  EXPECT_EQ(invalidInputText([&] { m->deSerialize(String(), true); }), "ProtocolMessage:430");
  EXPECT_EQ(invalidInputText([&] { m->deSerialize(hexBytes("01"), true); }), "ProtocolMessage:430");
  // A null pointer with a negative length must be reported like input that is too short, without
  // being dereferenced.
  EXPECT_EQ(invalidInputText([&] { m->deSerialize(nullptr, -1, true); }), "ProtocolMessage:430");
  // An empty message steps over any well-formed field.
  EXPECT_EQ(m->deSerialize(hexBytes("01 0a 00 00 00 05 00 04 00 00 00 01 02 03 04"), true), 15);
}

// A message without fields knows no tag at all, tag 0 and the highest one included.
TEST(ProtocolMessageTest, EmptyMessageStepsOverEveryTag) {
  struct Case {
    char const* bytes;
    char const* text;
  };
  // Body lengths count whole fields: 08 is a tag (2), a length word (4) and two bytes. Empty:2 is
  // a field length that is negative or larger than what is left, 2 with one byte present. Empty:1
  // is a body length beyond the input, 6 with five bytes there. Empty:4 is a field that runs past
  // the declared body, six bytes in a body of 3. A field's length word cut short stays 430.
  Case const cases[] = {
      {"01 06 00 00 00 00 00 00 00 00 00", ""},
      {"01 08 00 00 00 00 00 02 00 00 00 aa bb", ""},
      {"01 06 00 00 00 ff ff 00 00 00 00", ""},
      {"01 0c 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00", ""},
      {"01 06 00 00 00 00 00 ff ff ff ff", "Empty:2"},
      {"01 07 00 00 00 00 00 02 00 00 00 aa", "Empty:2"},
      {"01 05 00 00 00 00 00 00 00 00", "ProtocolMessage:430"},
      {"01 06 00 00 00 00 00 00 00 00", "Empty:1"},
      {"01 03 00 00 00 00 00 00 00 00 00", "Empty:4"},
  };
  for (Case const& c : cases) {
    String bytes = hexBytes(c.bytes);
    // Cutting at each position puts the boundary inside tags, length words and values in turn. The
    // <= also includes the cut after the last byte, so both one-sided cuts are tried.
    for (std::size_t split = 0; split <= bytes.size(); ++split) {
      Ptr<Empty> m = Empty::newInstance();
      EXPECT_EQ(invalidInputText([&] { m->deSerialize(Ptr<IOBuffer const>(segmentedBuffer(bytes, split)), true); }),
                c.text)
          << c.bytes << ", cut after " << split;
    }
    Ptr<Empty> m = Empty::newInstance();
    EXPECT_EQ(invalidInputText([&] { m->deSerialize(bytes, true); }), c.text) << c.bytes;
  }
}

// Every truncation and every single-byte change of a valid input either decodes or throws
// InvalidInput, the same way from a string and from a buffer cut at the changed byte; nothing is
// read outside the input (the sanitizer build checks that).
template <class M>
void damageEveryByte(char const* what, String const& wire) {
  // Decodes into a new message for each form, so nothing left by one attempt can influence the
  // next. Success gives an empty text, so the comparison also catches one form decoding while the
  // other fails.
  auto decodeBoth = [what](String const& bytes, std::size_t split) {
    Ptr<M> flat = M::newInstance();
    std::string flatText = invalidInputText([&] { flat->deSerialize(bytes, true); });
    Ptr<M> pieces = M::newInstance();
    std::string piecesText =
        invalidInputText([&] { pieces->deSerialize(Ptr<IOBuffer const>(segmentedBuffer(bytes, split)), true); });
    EXPECT_EQ(flatText, piecesText) << what << ": " << hexOf(bytes) << ", cut after " << split;
  };
  // Prefixes from zero bytes up to one short of the full length, each cut near its middle.
  for (std::size_t len = 0; len < wire.size(); ++len) decodeBoth(String(wire.substr(0, len)), len / 2);
  for (std::size_t pos = 0; pos < wire.size(); ++pos) {
    // The values matter most in length words. In the top byte of a little-endian int32, 7f makes a
    // huge positive length, while 80, fe and ff make it negative; in the low byte, small values
    // make it slightly wrong.
    for (unsigned char value : {0x00, 0x01, 0x04, 0x08, 0x7f, 0x80, 0xfe, 0xff}) {
      // Copied from wire each time, so exactly one position differs at most.
      String damaged = wire;
      damaged[pos] = static_cast<char>(value);
      // Cutting at pos makes the changed byte the first one after the boundary.
      decodeBoth(damaged, pos);
    }
  }
}

TEST(ProtocolMessageTest, DamagedInputOfEveryKindNeverEscapesInvalidInput) {
  damageEveryByte<Empty>("empty message with an unknown field",
                         hexBytes("01 0c 00 00 00 00 00 02 00 00 00 aa bb 07 00 00 00 00 00"));
  Ptr<RpcRequestHeader> request = RpcRequestHeader::newInstance();
  request->rpcIdIs(1);
  request->requestSizeIs(10);
  request->payloadSizeIs(3);
  request->methodTagIs(4);
  request->serviceNameIs("svc");
  request->clusterIncarnationIs(9);
  damageEveryByte<RpcRequestHeader>("request header", encoded(*request));
  Ptr<RpcResponseHeader> response = RpcResponseHeader::newInstance();
  response->rpcIdIs(1);
  response->statusIs(RpcResponseHeader::AppError);
  response->errorReasonIs("why");
  response->responseSizeIs(12);
  damageEveryByte<RpcResponseHeader>("response header", encoded(*response));
}

TEST(ProtocolMessageTest, BufferAndStringTargetsGetTheSameBytes) {
  Ptr<RpcRequestHeader> h = RpcRequestHeader::newInstance();
  h->rpcIdIs(1);
  h->requestSizeIs(10);
  h->methodTagIs(4);
  h->serviceNameIs(String(5000, 'x'));
  Ptr<IOBuffer> buf = IOBuffer::newInstance();
  // Bytes already in the buffer must stay in front of the encoding.
  buf->append("ab", 2);
  h->serialize(buf);
  String fromBuffer;
  Ptr<IOBuffer::Accessor> ac = buf->accessor();
  String scratch;
  // The count is passed explicitly because the encoding contains zero bytes.
  fromBuffer.append(ac->data(buf->size(), Ref<String>(scratch)), std::size_t(buf->size()));
  EXPECT_EQ(hexOf(fromBuffer), hexOf("ab" + encoded(*h)));
}

// A string target appended to holds exactly the bytes of the encoding when the encoder returns,
// and a reusing writer's first size() bytes are the encoding: also when the message grows the
// string several times over (long texts, nested and repeated messages) or is shorter than what
// the string held.
TEST(ProtocolMessageTest, StringTargetsHoldExactlyTheEncoding) {
  Ptr<Sample> large = Sample::newInstance();
  large->coreMutable()->idIs(1);
  large->coreMutable()->labelIs(String(std::size_t(700), 'c'));
  large->nameIs(String(std::size_t(300), 'n'));
  // Label lengths run from 0 to 19 * 13 = 247. Together with the 700 and 300 byte texts that is
  // 3470 bytes of text, which forces a string starting at zero or two bytes to grow.
  for (int i = 0; i < 20; ++i) {
    Ptr<Leaf> leaf = Leaf::newInstance();
    leaf->idIs(i);
    leaf->labelIs(String(std::size_t(i * 13), 'l'));
    large->leavesMutable()->push_back(leaf);
  }
  Ptr<Sample> small = Sample::newInstance();
  small->coreMutable()->idIs(2);
  struct Case {
    char const* what;
    std::string before;
    bool reusing;
    Ptr<Sample> message;
  };
  std::string const longer(5000, 'z');
  Case const cases[] = {
      {"appended to nothing", "", false, large},
      {"appended after bytes", "ab", false, large},
      {"appended after many bytes", longer, false, small},
      {"written over nothing", "", true, large},
      {"written over fewer bytes", "ab", true, large},
      {"written over more bytes", longer, true, small},
      {"written over more bytes, long message", longer, true, large},
  };
  for (Case const& c : cases) {
    String out(c.before);
    Writer writer = c.reusing ? Writer::reusing(&out) : Writer(&out);
    c.message->serializeInternal(Ref<Writer>(writer));
    // An appending writer counts the bytes that were there before: over "ab" its size() is 2 plus
    // the encoding. A reusing writer starts again at zero, so the old bytes drop out of the
    // expectation.
    std::string const expected = (c.reusing ? std::string() : c.before) + encoded(*c.message);
    EXPECT_EQ(writer.size(), int32(expected.size())) << c.what;
    if (c.reusing) {
      // The first size() bytes are the encoding; the rest is room.
      ASSERT_GE(out.size(), expected.size()) << c.what;
      EXPECT_EQ(hexOf(out.substr(0, expected.size())), hexOf(expected)) << c.what;
    } else {
      // An appending writer's string is exact whenever the encoder has returned.
      EXPECT_EQ(hexOf(out), hexOf(expected)) << c.what;
    }
  }
}

// Many nested messages, each with a text, in a string after bytes it held and in a segmented
// buffer: the same bytes (the string is not cut between nested messages, so every body must land
// right after the bytes written, not after the string's room).
TEST(ProtocolMessageTest, ManyNestedMessagesEncodeAlikeIntoStringAndBuffer) {
  Ptr<Sample> many = Sample::newInstance();
  many->coreMutable()->idIs(1);
  // Label lengths cycle through 0 to 36, so nested bodies of many sizes, some with an empty text,
  // follow one another.
  for (int i = 0; i < 3000; ++i) {
    Ptr<Leaf> leaf = Leaf::newInstance();
    leaf->idIs(i);
    leaf->labelIs(String(std::size_t(i % 37), 'l'));
    many->leavesMutable()->push_back(leaf);
  }
  many->nameIs("end");
  Ptr<IOBuffer> buf = IOBuffer::newInstance();
  buf->append("ab", 2);
  many->serialize(buf);
  String fromBuffer;
  String scratch;
  // The temporary accessor lives until the end of this full expression, so the bytes it hands out
  // are still valid while append copies them.
  fromBuffer.append(buf->accessor()->data(buf->size(), Ref<String>(scratch)), std::size_t(buf->size()));
  String out("ab");
  many->serialize(Ref<String>(out));
  EXPECT_EQ(out.size(), fromBuffer.size());
  // Compared as a bool so that a failure doesn't print two very long strings; the size check
  // before it gives the first hint.
  EXPECT_TRUE(out == fromBuffer);
}

// A reusing writer writes from the start of a kept string and leaves the string as long as it
// was or grew to: after a longer message, a shorter one's bytes are the first size() bytes, and
// the rest is room the next message may use.
TEST(ProtocolMessageTest, ReusingWriterKeepsTheStringsLengthAsRoom) {
  Ptr<Sample> large = Sample::newInstance();
  large->coreMutable()->idIs(7);
  large->namesMutable()->push_back(String(3000, 'n'));
  Ptr<Sample> small = Sample::newInstance();
  small->coreMutable()->idIs(2);
  String kept;
  std::size_t longest = 0;
  // The order covers growth, then a short message over a long string, then a long one into room
  // that already exists. On the third pass kept must still hold over 3000 bytes, though the
  // message needs few.
  for (Ptr<Sample> const& message : {small, large, small, large}) {
    std::string const expected = encoded(*message);
    int32 written = 0;
    {
      // The writer lives in its own scope, so kept is examined after it has been destroyed; its
      // size is copied out first.
      Writer writer = Writer::reusing(&kept);
      message->serializeInternal(Ref<Writer>(writer));
      written = writer.size();
    }
    ASSERT_EQ(written, int32(expected.size()));
    ASSERT_GE(kept.size(), expected.size());
    EXPECT_EQ(hexOf(kept.substr(0, expected.size())), hexOf(expected));
    // Never cut: the string only grows, and only when a message needs more than it holds.
    EXPECT_GE(kept.size(), longest);
    longest = kept.size();
  }
}

// Decoding replaces a message and does not merge into it. The source sets neither small nor names,
// so a leftover 99 or "old" would show that the reset was skipped. An absent small reads as 7.
TEST(ProtocolMessageTest, DecodingResetsFirst) {
  Ptr<Sample> m = Sample::newInstance();
  m->smallIs(99);
  m->namesMutable()->push_back("old");
  Ptr<Sample> source = Sample::newInstance();
  // A Sample can't be encoded without its core, so even minimal messages here set it.
  source->coreMutable()->idIs(1);
  m->deSerialize(encoded(*source), true);
  EXPECT_FALSE(m->smallExists());
  EXPECT_EQ(m->small(), 7);
  EXPECT_TRUE(m->names()->empty());
}

TEST(ProtocolMessageTest, CloneFromIsADeepCopy) {
  Ptr<Sample> src = Sample::newInstance();
  src->coreMutable()->idIs(4);
  src->leafMutable()->labelIs("leaf");
  src->leafMutable()->idIs(2);
  src->namesMutable()->push_back("a");
  Ptr<Leaf> element = Leaf::newInstance();
  element->idIs(8);
  src->leavesMutable()->push_back(element);
  src->passwordIs("pw");

  Ptr<Sample> copy = Sample::newInstance();
  copy->cloneFrom(src);
  EXPECT_EQ(hexOf(encoded(*copy)), hexOf(encoded(*src)));
  // Changes one thing at each depth: a list of strings, a nested message and an element of a
  // message list. A copy that shared any of them would show the change in src.
  copy->namesMutable()->push_back("b");
  copy->leafMutable()->labelIs("changed");
  copy->leavesMutable()->at(0)->idIs(9);
  EXPECT_EQ(src->names()->size(), 1u);
  EXPECT_EQ(src->leaf()->label(), "leaf");
  EXPECT_EQ(src->leaves()->at(0)->id(), 8);
  // Compares addresses, since equal contents alone wouldn't reveal a shared element.
  EXPECT_NE(copy->leaves()->at(0).ptr(), element.ptr());
}

// cloneFrom has the same precondition as encoding: a source whose core is absent is refused with
// InvalidInput.
TEST(ProtocolMessageTest, CloneFromFailsAsEncodingFails) {
  Ptr<Sample> src = Sample::newInstance();  // core never marked present
  Ptr<Sample> copy = Sample::newInstance();
  EXPECT_EQ(invalidInputText([&] { copy->cloneFrom(src); }), "Sample:6");
}

TEST(ProtocolMessageTest, SegmentedDecodeOfALargeMessage) {
  Ptr<Sample> src = Sample::newInstance();
  src->coreMutable()->idIs(1);
  // Lengths go from 0 to 343, so the first entry is an empty string that has to survive as an
  // element of its own.
  for (int i = 0; i < 50; ++i) src->namesMutable()->push_back(String(std::size_t(i * 7), char('a' + i % 26)));
  String wire = encoded(*src);
  // Each round decodes the whole message, over 8575 bytes of text, so the cut moves in steps of 37
  // and not of one.
  for (std::size_t split = 0; split <= wire.size(); split += 37) {
    Ptr<Sample> back = Sample::newInstance();
    EXPECT_EQ(back->deSerialize(Ptr<IOBuffer const>(segmentedBuffer(wire, split)), true), int32(wire.size()));
    EXPECT_EQ(encoded(*back), wire) << "cut after " << split;
  }
}

TEST(ProtocolMessageTest, HtmlPageOfAResponseHeader) {
  Ptr<RpcResponseHeader> h = RpcResponseHeader::newInstance();
  h->rpcIdIs(7);
  h->statusIs(RpcResponseHeader::Ok);
  h->responseSizeIs(120);
  // Starts non-empty to show that the page overwrites the string and isn't appended to it.
  String page("replaced");
  String const& result = ProtocolMessage::toHtmlPage(h, Ref<String>(page));
  // The returned reference is the caller's own string, so it is valid just as long as that string.
  EXPECT_EQ(&result, &page);
  String css =
      "#protomsg{   font-family:'Lucida Sans Unicode', 'Lucida Grande', Sans-Serif;   font-size:12px;   "
      "text-align:left;   border-collapse:collapse;   margin:5px;}#protomsg th{  font-size:12px;  "
      "font-weight:normal;  background:#b9c9fe;  color:#039;  border-top:1px solid #b9c9fe;  "
      "border-left:1px solid #b9c9fe;  border-right:1px solid #b9c9fe;  padding:8px;}#protomsg td{  "
      "background:#e8edff;  color:#669;  border-right:1px solid #b9b9fe;  border-left:1px solid #b9c9fe;  "
      "border-bottom:1px solid #b9c9fe;  border-top:1px solid #b9c9fe;  padding:8px;}";
  // Checks the expected text itself, so a slip in the literals above is told apart from a change
  // in gCss.
  EXPECT_EQ(css.size(), 544u);
  EXPECT_EQ(String(ProtocolMessage::gCss), css);
  // Rows follow one order whether or not a field is set, and an absent field gets a placeholder
  // instead of being dropped. The status appears as its number, 0 for Ok.
  EXPECT_EQ(page,
            "<html>\n"
            "<head>\n"
            "<meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\">\n"
            "<title>Untitled</title>\n"
            "</head>\n"
            "<body text=\"black\" bgcolor=\"white\">\n"
            "<style>" +
                css +
                "</style><p><table bgcolor=\"#eeeeee\" cellpadding=\"4\" rules=\"all\" id=\"protomsg\" "
                "cellspacing=\"0\" frame=\"border\" border=\"1\" >\n"
                "<tr >\n"
                "<td>rpcId</td><td>7</td></tr>\n"
                "<tr >\n"
                "<td>status</td><td>0</td></tr>\n"
                "<tr >\n"
                "<td>appStatus</td><td>--Optional value not present--</td></tr>\n"
                "<tr >\n"
                "<td>errorReason</td><td>--Optional value not present--</td></tr>\n"
                "<tr >\n"
                "<td>responseSize</td><td>120</td></tr>\n"
                "<tr >\n"
                "<td>payloadSize</td><td>--Optional value not present--</td></tr>\n"
                "</table></p>\n"
                "</body>\n"
                "</html>\n");
}

// With no fields the table is still emitted, with its attributes and no rows.
TEST(ProtocolMessageTest, MessageTableOfAnEmptyMessage) {
  String html;
  Empty::newInstance()->toHtmlTable()->emitHtml(Ref<String>(html));
  EXPECT_EQ(html,
            "<p><table bgcolor=\"#eeeeee\" cellpadding=\"4\" rules=\"all\" id=\"protomsg\" cellspacing=\"0\" "
            "frame=\"border\" border=\"1\" >\n</table></p>\n");
}

}  // namespace
}  // namespace vorel::net
