// The RPC request and response headers: golden bytes, round trips, the malformed-input table of
// each header (contiguous and as a segmented buffer cut at every point), accessors and HTML.
#include <gtest/gtest.h>

#include <vector>

#include "rpc/html_table.h"
#include "rpc/rpc_headers.h"
#include "rpc/wire_test_util.h"

namespace vorel::net {
namespace {

using testing::encoded;
using testing::hexBytes;
using testing::hexOf;
using testing::invalidInputText;
using testing::segmentedBuffer;

// Body of the request header with rpcId 1, requestSize 10 and methodTag 4.
constexpr char kRequestExample[] =
    "22 00 00 00"
    "01 00 08 00 00 00 01 00 00 00 00 00 00 00"
    "02 00 04 00 00 00 0a 00 00 00"
    "06 00 04 00 00 00 04 00 00 00";

// A new header already reads like a reset one: each getter answers a default and no presence flag
// is set, so a getter alone cannot tell an unset field from one that was set to its default.
TEST(RpcRequestHeaderTest, FreshHeaderIsResetWithRcidMinusOne) {
  Ptr<RpcRequestHeader> h = RpcRequestHeader::newInstance();
  EXPECT_EQ(h->rpcId(), 0);
  // The default of rcid is -1 and not 0 like rpcId, so code that treats 0 as "no rcid" would
  // misread an unset header; rcidExists() is the test for presence.
  EXPECT_EQ(h->rcid(), -1);
  EXPECT_FALSE(h->rcidExists());
  EXPECT_FALSE(h->payloadSizeExists());
  EXPECT_FALSE(h->serviceNameExists());
  EXPECT_EQ(h->serviceName(), "");
}

// The 38 bytes are a length word of 4 and three fields. A field is a 2-byte tag, a 4-byte payload
// length and the payload, so rpcId takes 2+4+8 = 14 bytes and the two int32 fields 10 each. The
// length word does not count itself: 14+10+10 = 34 = 0x22.
TEST(RpcRequestHeaderTest, EncodesTheThirtyEightByteExample) {
  Ptr<RpcRequestHeader> h = RpcRequestHeader::newInstance();
  h->rpcIdIs(1);
  h->requestSizeIs(10);
  h->methodTagIs(4);
  String body;
  ProtocolMessage::DataWriter writer(&body);
  // serializeMessageType writes the length word and the fields without the leading format byte;
  // the top-level encoding below is the same 38 bytes behind an 01.
  h->serializeMessageType(Ref<ProtocolMessage::DataWriter>(writer));
  EXPECT_EQ(hexOf(body), hexOf(hexBytes(kRequestExample)));
  EXPECT_EQ(body.size(), 38u);
  EXPECT_EQ(hexOf(encoded(*h)), hexOf(hexBytes("01") + hexBytes(kRequestExample)));
}

TEST(RpcRequestHeaderTest, EncodesRpcIdFiveRequestSizeFifteenMethodTagFive) {
  Ptr<RpcRequestHeader> h = RpcRequestHeader::newInstance();
  h->rpcIdIs(5);
  h->requestSizeIs(15);
  h->methodTagIs(5);
  EXPECT_EQ(hexOf(encoded(*h)), hexOf(hexBytes("01 22 00 00 00"
                                               "01 00 08 00 00 00 05 00 00 00 00 00 00 00"
                                               "02 00 04 00 00 00 0f 00 00 00"
                                               "06 00 04 00 00 00 05 00 00 00")));
}

// Setting all eight fields pins their order on the wire, which is ascending by tag. Their sizes
// are 14+10+10+14+14+10+8+10 = 90 = 0x5a, where serviceName takes 6 bytes of tag and length plus
// its 2 characters.
TEST(RpcRequestHeaderTest, EncodesEveryOptionalField) {
  Ptr<RpcRequestHeader> h = RpcRequestHeader::newInstance();
  // The negative id shows that all eight bytes are written in two's complement: -2 becomes fe
  // followed by seven ff.
  h->rpcIdIs(-2);
  h->requestSizeIs(16);
  h->payloadSizeIs(6);
  // Eight different byte values make the little-endian order visible: the lowest byte, 08, comes
  // first on the wire.
  h->deadlineUsecsIs(0x0102030405060708LL);
  h->rcidIs(9);
  h->methodTagIs(7);
  h->serviceNameIs("ab");
  // As a signed 32-bit number this value would be -2, so the getter check further down also shows
  // that the field stays unsigned through a round trip.
  h->clusterIncarnationIs(0xfffffffeu);
  EXPECT_EQ(hexOf(encoded(*h)), hexOf(hexBytes("01 5a 00 00 00"
                                               "01 00 08 00 00 00 fe ff ff ff ff ff ff ff"
                                               "02 00 04 00 00 00 10 00 00 00"
                                               "03 00 04 00 00 00 06 00 00 00"
                                               "04 00 08 00 00 00 08 07 06 05 04 03 02 01"
                                               "05 00 08 00 00 00 09 00 00 00 00 00 00 00"
                                               "06 00 04 00 00 00 07 00 00 00"
                                               "07 00 02 00 00 00 61 62"
                                               "08 00 04 00 00 00 fe ff ff ff")));
  Ptr<RpcRequestHeader> back = RpcRequestHeader::newInstance();
  // The returned count covers the whole encoding: 1 format byte, 4 bytes of length and 90 bytes of
  // fields make 95.
  EXPECT_EQ(back->deSerialize(encoded(*h), true), 95);
  // Comparing the second encoding covers presence as well as values, because a field that was not
  // marked as read would be missing from it.
  EXPECT_EQ(hexOf(encoded(*back)), hexOf(encoded(*h)));
  EXPECT_EQ(back->deadlineUsecs(), 0x0102030405060708LL);
  EXPECT_EQ(back->clusterIncarnation(), 0xfffffffeu);
  EXPECT_EQ(back->serviceName(), "ab");
}

// The required fields are checked while the message is being written, each at its turn in tag
// order, and not up front. A throw therefore leaves a partial message in the output, which a
// caller has to discard.
TEST(RpcRequestHeaderTest, MissingRequiredFieldThrowsAfterTheFieldsBeforeIt) {
  struct Case {
    bool rpcId, requestSize, methodTag;
    char const* text;
    // The length word is still 00 00 00 00 in each row: it is reserved first and gets its real
    // value only after the last field has been written.
    char const* written;  // what stays in the writer
  };
  Case const cases[] = {
      {false, true, true, "RpcHeaders:80", "00 00 00 00"},
      {true, false, true, "RpcHeaders:85", "00 00 00 00 01 00 08 00 00 00 01 00 00 00 00 00 00 00"},
      {true, true, false, "RpcHeaders:108",
       "00 00 00 00 01 00 08 00 00 00 01 00 00 00 00 00 00 00 02 00 04 00 00 00 0a 00 00 00"
       "03 00 04 00 00 00 02 00 00 00"},
  };
  for (Case const& c : cases) {
    Ptr<RpcRequestHeader> h = RpcRequestHeader::newInstance();
    if (c.rpcId) h->rpcIdIs(1);
    if (c.requestSize) h->requestSizeIs(10);
    if (c.methodTag) h->methodTagIs(4);
    // payloadSize has tag 3, between requestSize (2) and methodTag (6). It therefore shows up only
    // in the output of the case without methodTag, where writing gets beyond tag 3 before it
    // throws.
    h->payloadSizeIs(2);
    String body;
    ProtocolMessage::DataWriter writer(&body);
    EXPECT_EQ(invalidInputText([&] { h->serializeMessageType(Ref<ProtocolMessage::DataWriter>(writer)); }), c.text);
    EXPECT_EQ(hexOf(body), hexOf(hexBytes(c.written))) << c.text;
  }
}

// rpcId is the one field a response cannot be encoded without; a status that is set does not make
// up for it.
TEST(RpcResponseHeaderTest, MissingRpcIdThrows) {
  Ptr<RpcResponseHeader> h = RpcResponseHeader::newInstance();
  h->statusIs(RpcResponseHeader::AppError);
  EXPECT_EQ(invalidInputText([&] { encoded(*h); }), "RpcHeaders:262");
}

TEST(RpcResponseHeaderTest, RoundTripOfEveryField) {
  Ptr<RpcResponseHeader> h = RpcResponseHeader::newInstance();
  h->rpcIdIs(3);
  h->statusIs(RpcResponseHeader::TransportError);
  h->appStatusIs(-1);
  // The explicit length of 3 is needed because a String built from the bare literal would end at
  // the embedded zero. The bytes 61 00 ff on the wire show that the reason is handled by length
  // and not as zero-terminated text.
  h->errorReasonIs(String("a\0\xff", 3));
  h->responseSizeIs(120);
  h->payloadSizeIs(20);
  String wire = encoded(*h);
  // The body length is 14+10+10+9+10+10 = 63 = 0x3f; the 9 is errorReason with 6 bytes of tag and
  // length and its 3 characters. The enumerator TransportError travels as the int32 value 4, and
  // the appStatus of -1 as four ff bytes.
  EXPECT_EQ(hexOf(wire), hexOf(hexBytes("01 3f 00 00 00"
                                        "01 00 08 00 00 00 03 00 00 00 00 00 00 00"
                                        "02 00 04 00 00 00 04 00 00 00"
                                        "03 00 04 00 00 00 ff ff ff ff"
                                        "04 00 03 00 00 00 61 00 ff"
                                        "05 00 04 00 00 00 78 00 00 00"
                                        "06 00 04 00 00 00 14 00 00 00")));
  Ptr<RpcResponseHeader> back = RpcResponseHeader::newInstance();
  back->deSerialize(wire, true);
  EXPECT_EQ(back->rpcId(), 3);
  EXPECT_EQ(back->status(), RpcResponseHeader::TransportError);
  EXPECT_EQ(back->appStatus(), -1);
  EXPECT_EQ(back->errorReason(), String("a\0\xff", 3));
  EXPECT_EQ(back->responseSize(), 120);
  EXPECT_EQ(back->payloadSize(), 20);
  EXPECT_TRUE(back->payloadSizeExists());
}

TEST(RpcResponseHeaderTest, OnlyRpcIdReadsAsOk) {
  Ptr<RpcResponseHeader> h = RpcResponseHeader::newInstance();
  // Both values are set only to show that deSerialize clears the header before it reads. Without
  // that reset, a reused header would still report AppError and "old" for a message that carries
  // neither field.
  h->statusIs(RpcResponseHeader::AppError);
  h->errorReasonIs("old");
  h->deSerialize(hexBytes("01 0e 00 00 00 01 00 08 00 00 00 07 00 00 00 00 00 00 00"), true);
  EXPECT_EQ(h->rpcId(), 7);
  // An absent status reads as Ok, so success needs no status field on the wire; statusExists()
  // tells it apart from an Ok that was sent.
  EXPECT_EQ(h->status(), RpcResponseHeader::Ok);
  EXPECT_FALSE(h->statusExists());
  EXPECT_FALSE(h->errorReasonExists());
  EXPECT_EQ(h->errorReason(), "");
}

// The decoder does not check status against the enumerators: 7 is stored as it came. Code that
// switches over status() therefore has to expect values without a name.
TEST(RpcResponseHeaderTest, StatusOutsideTheEnumerationIsKept) {
  Ptr<RpcResponseHeader> h = RpcResponseHeader::newInstance();
  h->deSerialize(hexBytes("01 18 00 00 00 01 00 08 00 00 00 07 00 00 00 00 00 00 00"
                          "02 00 04 00 00 00 07 00 00 00"),
                 true);
  EXPECT_EQ(static_cast<int32>(h->status()), 7);
}

// A repeated field is not an error; the later value replaces the earlier one. The body holds rpcId
// twice, 14+14 = 28 = 0x1c bytes, first as 7 and then as 8.
TEST(RpcResponseHeaderTest, SecondOccurrenceWins) {
  Ptr<RpcResponseHeader> h = RpcResponseHeader::newInstance();
  h->deSerialize(hexBytes("01 1c 00 00 00"
                          "01 00 08 00 00 00 07 00 00 00 00 00 00 00"
                          "01 00 08 00 00 00 08 00 00 00 00 00 00 00"),
                 true);
  EXPECT_EQ(h->rpcId(), 8);
}

// One malformed or unusual input and what decoding it with all bytes demanded gives: the
// InvalidInput text, or "" for a successful decode.
struct DecodeCase {
  // Names the row in failure messages; it has no effect on the decoding.
  char const* what;
  char const* bytes;
  // This is compared exactly, so it fixes which check rejects the input and not merely that one
  // does. Moving or reordering checks in the decoder changes these texts.
  char const* text;
};

// The order of rows matters, since SkippedFieldLeavesTheOthers picks the row "tag 9 of three bytes
// skipped" by its index 12. Fields are read whole before the body end is compared: with body
// length 0x12 = 18 the second field starts at 14 and runs to 24, giving RpcHeaders:69. With 0x18 =
// 24 the reading stops exactly between fields, so the missing methodTag is reported as
// RpcHeaders:70, ahead of any complaint about left-over bytes. The last row holds three fields but
// only two different required tags, so it fails too.
DecodeCase const kRequestCases[] = {
    {"empty input", "", "ProtocolMessage:430"},
    {"format byte alone", "01", "ProtocolMessage:430"},
    {"short body length", "01 00 00", "ProtocolMessage:430"},
    {"the example", "01 22 00 00 00 01 00 08 00 00 00 01 00 00 00 00 00 00 00 02 00 04 00 00 00 0a 00 00 00"
                    "06 00 04 00 00 00 04 00 00 00", ""},
    {"format byte 7 accepted", "07 22 00 00 00 01 00 08 00 00 00 01 00 00 00 00 00 00 00 02 00 04 00 00 00 0a 00 00 00"
                               "06 00 04 00 00 00 04 00 00 00", ""},
    {"fields in another order", "01 22 00 00 00 06 00 04 00 00 00 04 00 00 00 02 00 04 00 00 00 0a 00 00 00"
                                "01 00 08 00 00 00 01 00 00 00 00 00 00 00", ""},
    {"empty body", "01 00 00 00 00", "RpcHeaders:70"},
    {"two of three required tags", "01 18 00 00 00 01 00 08 00 00 00 01 00 00 00 00 00 00 00 02 00 04 00 00 00 0a 00 00 00",
     "RpcHeaders:70"},
    {"body length beyond the input", "01 23 00 00 00 01 00 08 00 00 00 01 00 00 00 00 00 00 00 02 00 04 00 00 00 0a 00 00 00"
                                     "06 00 04 00 00 00 04 00 00 00", "RpcHeaders:25"},
    {"negative body length", "01 ff ff ff ff", "RpcHeaders:69"},
    {"body length ends inside a field", "01 12 00 00 00 01 00 08 00 00 00 01 00 00 00 00 00 00 00 02 00 04 00 00 00 0a 00 00 00",
     "RpcHeaders:69"},
    {"body length ends between fields, bytes left over",
     "01 18 00 00 00 01 00 08 00 00 00 01 00 00 00 00 00 00 00 02 00 04 00 00 00 0a 00 00 00"
     "06 00 04 00 00 00 04 00 00 00", "RpcHeaders:70"},
    {"tag 9 of three bytes skipped", "01 2b 00 00 00 01 00 08 00 00 00 01 00 00 00 00 00 00 00 02 00 04 00 00 00 0a 00 00 00"
                                     "09 00 03 00 00 00 aa bb cc 06 00 04 00 00 00 04 00 00 00", ""},
    {"tag 9 of zero bytes skipped", "01 28 00 00 00 09 00 00 00 00 00 01 00 08 00 00 00 01 00 00 00 00 00 00 00"
                                    "02 00 04 00 00 00 0a 00 00 00 06 00 04 00 00 00 04 00 00 00", ""},
    {"unknown tag with a negative length", "01 06 00 00 00 09 00 ff ff ff ff", "RpcHeaders:62"},
    {"unknown tag longer than the input", "01 07 00 00 00 09 00 05 00 00 00 aa", "RpcHeaders:69"},
    {"unknown tag without its length", "01 04 00 00 00 09 00 05 00", "ProtocolMessage:430"},
    {"half a tag", "01 01 00 00 00 09", "ProtocolMessage:430"},
    {"int32 with a length word of 8", "01 0e 00 00 00 02 00 08 00 00 00 0a 00 00 00 00 00 00 00", "ProtocolMessage:426"},
    {"int64 with a length word of 4", "01 0a 00 00 00 01 00 04 00 00 00 01 00 00 00", "ProtocolMessage:426"},
    {"clusterIncarnation with a length word of 8", "01 0e 00 00 00 08 00 08 00 00 00 01 00 00 00 00 00 00 00",
     "ProtocolMessage:426"},
    {"length word beyond the input", "01 07 00 00 00 02 00 04 00 00 00 0a", "ProtocolMessage:426"},
    {"serviceName longer than the input", "01 07 00 00 00 07 00 05 00 00 00 61", "ProtocolMessage:523"},
    {"serviceName with a negative length", "01 06 00 00 00 07 00 fe ff ff ff", "ProtocolMessage:523"},
    {"trailing byte after the message", "01 22 00 00 00 01 00 08 00 00 00 01 00 00 00 00 00 00 00 02 00 04 00 00 00 0a 00 00 00"
                                        "06 00 04 00 00 00 04 00 00 00 00", "ProtocolMessage:624"},
    {"rpcId twice and requestSize: a tag counts once", "01 26 00 00 00 01 00 08 00 00 00 01 00 00 00 00 00 00 00"
     "01 00 08 00 00 00 02 00 00 00 00 00 00 00 02 00 04 00 00 00 0a 00 00 00", "RpcHeaders:70"},
};

// These rows mirror the request table, but only rpcId is required, so a body of 14 bytes already
// decodes. In "unknown tag skipped", tag 0x0b with 1 byte comes first: 7+14 = 21 = 0x15, and rpcId
// is still found behind it. An errorReason of zero bytes is valid and takes just its 6 bytes of
// tag and length.
DecodeCase const kResponseCases[] = {
    {"empty input", "", "ProtocolMessage:430"},
    {"only rpcId", "01 0e 00 00 00 01 00 08 00 00 00 07 00 00 00 00 00 00 00", ""},
    {"empty body", "01 00 00 00 00", "RpcHeaders:252"},
    {"status without rpcId", "01 0a 00 00 00 02 00 04 00 00 00 01 00 00 00", "RpcHeaders:252"},
    {"body length beyond the input", "01 0f 00 00 00 01 00 08 00 00 00 07 00 00 00 00 00 00 00", "RpcHeaders:215"},
    {"negative body length", "01 f0 ff ff ff 01 00 08 00 00 00 07 00 00 00 00 00 00 00", "RpcHeaders:251"},
    {"body length ends inside a field", "01 0a 00 00 00 01 00 08 00 00 00 07 00 00 00 00 00 00 00", "RpcHeaders:251"},
    {"unknown tag with a negative length", "01 06 00 00 00 09 00 ff ff ff ff", "RpcHeaders:244"},
    {"unknown tag longer than the input", "01 07 00 00 00 09 00 05 00 00 00 aa", "RpcHeaders:251"},
    {"unknown tag skipped", "01 15 00 00 00 0b 00 01 00 00 00 aa 01 00 08 00 00 00 07 00 00 00 00 00 00 00", ""},
    {"status with a length word of 8", "01 1c 00 00 00 01 00 08 00 00 00 07 00 00 00 00 00 00 00"
                                       "02 00 08 00 00 00 01 00 00 00 00 00 00 00", "ProtocolMessage:426"},
    {"errorReason of zero bytes", "01 14 00 00 00 01 00 08 00 00 00 07 00 00 00 00 00 00 00 04 00 00 00 00 00", ""},
    {"errorReason longer than the input", "01 15 00 00 00 01 00 08 00 00 00 07 00 00 00 00 00 00 00 04 00 07 00 00 00 61",
     "ProtocolMessage:523"},
    {"trailing byte after the message", "01 0e 00 00 00 01 00 08 00 00 00 07 00 00 00 00 00 00 00 ff",
     "ProtocolMessage:624"},
};

// Decodes each row from one contiguous string, from two pieces cut at each possible point, and
// from single-byte pieces, and demands the same outcome each time. A 39-byte message is thus
// decoded 1+40+1 = 42 times. Header has to be named by the caller, as it cannot be deduced from
// the table pointers.
template <class Header>
void checkDecodeCases(DecodeCase const* begin, DecodeCase const* end) {
  for (DecodeCase const* c = begin; c != end; ++c) {
    String bytes = hexBytes(c->bytes);
    Ptr<Header> flat = Header::newInstance();
    // The inner check runs only when deSerialize returns. A good row must then report all its
    // bytes as used, while a throwing row skips it and is judged by its text alone.
    EXPECT_EQ(invalidInputText([&] { EXPECT_EQ(flat->deSerialize(bytes, true), int32(bytes.size())); }), c->text)
        << c->what;
    // A header from a failed row may lack required fields, and encoding it would throw outside
    // invalidInputText, so only good rows are encoded. The reference is this encoding and not the
    // input, because encoding puts the fields in tag order and drops unknown ones.
    String flatAgain = c->text[0] ? String() : encoded(*flat);
    // The same input as a buffer of two pieces, cut at every point.
    for (std::size_t split = 0; split <= bytes.size(); ++split) {
      // At the cuts 0 and bytes.size() one side is empty and segmentedBuffer leaves it out, so
      // these rounds cover a buffer of a single piece, or of none for the empty input.
      Ptr<IOBuffer> buf = segmentedBuffer(bytes, split);
      Ptr<Header> pieces = Header::newInstance();
      EXPECT_EQ(invalidInputText([&] { pieces->deSerialize(Ptr<IOBuffer const>(buf), true); }), c->text)
          << c->what << ", cut after " << split;
      if (!c->text[0]) {
        EXPECT_EQ(hexOf(encoded(*pieces)), hexOf(flatAgain)) << c->what << ", cut after " << split;
      }
    }
    // Every byte a piece of its own.
    Ptr<Header> bytewise = Header::newInstance();
    // Here each value longer than one byte, including tags and length words, crosses several piece
    // borders, which a single cut cannot achieve.
    EXPECT_EQ(invalidInputText([&] { bytewise->deSerialize(Ptr<IOBuffer const>(testing::bytewiseBuffer(bytes)), true); }),
              c->text)
        << c->what << ", one byte per piece";
    if (!c->text[0]) {
      EXPECT_EQ(hexOf(encoded(*bytewise)), hexOf(flatAgain)) << c->what << ", one byte per piece";
    }
  }
}

TEST(RpcRequestHeaderTest, DecodeTable) {
  checkDecodeCases<RpcRequestHeader>(std::begin(kRequestCases), std::end(kRequestCases));
}

TEST(RpcResponseHeaderTest, DecodeTable) {
  checkDecodeCases<RpcResponseHeader>(std::begin(kResponseCases), std::end(kResponseCases));
}

TEST(RpcRequestHeaderTest, SkippedFieldLeavesTheOthers) {
  Ptr<RpcRequestHeader> h = RpcRequestHeader::newInstance();
  // Index 12 is the row with the unknown tag 9 between requestSize and methodTag. Reading
  // methodTag as 4 shows that the skip moved on by exactly the 3 payload bytes; rows added to the
  // table belong behind this one.
  h->deSerialize(hexBytes(kRequestCases[12].bytes), true);
  EXPECT_EQ(h->rpcId(), 1);
  EXPECT_EQ(h->requestSize(), 10);
  EXPECT_EQ(h->methodTag(), 4);
}

// With consumeAll false, the bytes behind the message are left alone and the count tells the
// caller where they begin: 1+38 = 39, with the two ee bytes not counted. With true, a byte left
// over is an error, as the decode tables show.
TEST(RpcRequestHeaderTest, DecodingWithoutConsumeAllReturnsTheBytesUsed) {
  String bytes = hexBytes("01") + hexBytes(kRequestExample) + hexBytes("ee ee");
  Ptr<RpcRequestHeader> h = RpcRequestHeader::newInstance();
  EXPECT_EQ(h->deSerialize(bytes, false), 39);
}

// The check for required fields comes after the fields have been stored, so a throw does not
// restore the header. Whoever catches InvalidInput must not take the header for unchanged or
// empty.
TEST(RpcRequestHeaderTest, FailedDecodeKeepsWhatWasRead) {
  Ptr<RpcRequestHeader> h = RpcRequestHeader::newInstance();
  // There is no format byte here, because parseMessageType starts at the length word. The body of
  // 0x18 = 24 bytes holds rpcId and requestSize but no methodTag.
  String body = hexBytes("18 00 00 00 01 00 08 00 00 00 09 00 00 00 00 00 00 00 02 00 04 00 00 00 0a 00 00 00");
  ProtocolMessage::DataReader reader(body.data(), int32(body.size()));
  EXPECT_EQ(invalidInputText([&] { h->parseMessageType(Ref<ProtocolMessage::DataReader>(reader)); }),
            "RpcHeaders:70");
  EXPECT_EQ(h->rpcId(), 9);
  EXPECT_EQ(h->requestSize(), 10);
}

// Unlike encoding, the HTML form accepts a header without its required fields. It prints a row for
// each field in tag order, and the text in the cell, with or without the exclamation mark, tells
// required from optional.
TEST(RpcRequestHeaderTest, HtmlOfAResetHeader) {
  Ptr<RpcRequestHeader> h = RpcRequestHeader::newInstance();
  String html;
  h->toHtmlTable()->emitHtml(Ref<String>(html));
  EXPECT_EQ(html,
            "<p><table bgcolor=\"#eeeeee\" cellpadding=\"4\" rules=\"all\" id=\"protomsg\" cellspacing=\"0\" "
            "frame=\"border\" border=\"1\" >\n"
            "<tr >\n<td>rpcId</td><td>--Required value not present!--</td></tr>\n"
            "<tr >\n<td>requestSize</td><td>--Required value not present!--</td></tr>\n"
            "<tr >\n<td>payloadSize</td><td>--Optional value not present--</td></tr>\n"
            "<tr >\n<td>deadlineUsecs</td><td>--Optional value not present--</td></tr>\n"
            "<tr >\n<td>rcid</td><td>--Optional value not present--</td></tr>\n"
            "<tr >\n<td>methodTag</td><td>--Required value not present!--</td></tr>\n"
            "<tr >\n<td>serviceName</td><td>--Optional value not present--</td></tr>\n"
            "<tr >\n<td>clusterIncarnation</td><td>--Optional value not present--</td></tr>\n"
            "</table></p>\n");
}

TEST(RpcResponseHeaderTest, HtmlValues) {
  struct Case {
    int32 status;
    char const* shown;
  };
  // The status is printed as an unsigned number and not by name: -1 appears as 2^32 - 1 =
  // 4294967295, and 7, which has no enumerator, is printed as it is.
  for (Case c : {Case{0, "0"}, Case{7, "7"}, Case{-1, "4294967295"}}) {
    Ptr<RpcResponseHeader> h = RpcResponseHeader::newInstance();
    // The signed rpcId keeps its minus sign in the same table in which a negative status loses it.
    h->rpcIdIs(-3);
    h->statusIs(static_cast<RpcResponseHeader::RpcStatus>(c.status));
    // An empty reason that was set gives an empty cell and not the "not present" text: presence
    // decides, not the content.
    h->errorReasonIs("");
    String html;
    h->toHtmlTable()->emitHtml(Ref<String>(html));
    EXPECT_NE(html.find("<td>rpcId</td><td>-3</td>"), std::string::npos) << html;
    EXPECT_NE(html.find(std::string("<td>status</td><td>") + c.shown + "</td>"), std::string::npos) << html;
    EXPECT_NE(html.find("<td>errorReason</td><td></td>"), std::string::npos) << html;
  }
}

TEST(RpcRequestHeaderTest, HtmlOfUnsignedClusterIncarnation) {
  Ptr<RpcRequestHeader> h = RpcRequestHeader::newInstance();
  // The largest 32-bit value would be printed as -1 if the field were formatted as a signed
  // number.
  h->clusterIncarnationIs(4294967295u);
  String html;
  h->toHtmlTable()->emitHtml(Ref<String>(html));
  EXPECT_NE(html.find("<td>clusterIncarnation</td><td>4294967295</td>"), std::string::npos) << html;
}

// The names come back as C strings, so the contents are compared here and not the pointers.
TEST(RpcResponseHeaderTest, StatusNames) {
  EXPECT_STREQ(RpcResponseHeader::convertRpcStatusToString(RpcResponseHeader::Ok), "Ok");
  EXPECT_STREQ(RpcResponseHeader::convertRpcStatusToString(RpcResponseHeader::TransportError), "TransportError");
}

}  // namespace
}  // namespace vorel::net
