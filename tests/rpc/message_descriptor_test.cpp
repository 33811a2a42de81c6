// The message engine over messages of every field kind: reset values, encoding, the decoder's
// checks (also on segmented input), merging and repetition, and the HTML table rules.
#include "rpc/message_descriptor.h"

#include <gtest/gtest.h>

#include <limits>

#include "rpc/html_table.h"
#include "rpc/wire_test_util.h"
#include "rpc_test/sample_messages.h"

namespace vorel::net {
namespace {

using sample::Colour;
using sample::Empty;
using sample::Leaf;
using sample::Sample;
using testing::encoded;
using testing::hexBytes;
using testing::hexOf;
using testing::invalidInputText;
using testing::segmentedBuffer;

// Tag 16 in two little-endian bytes, then the length 10 in four, then the nested field: tag 1,
// length 4 and a four-byte 1. The nested field takes 2 + 4 + 4 = 10 bytes, the whole 16.
constexpr char kCoreField[] = "10 00 0a 00 00 00 01 00 04 00 00 00 01 00 00 00";  // core.id = 1

String html(Ptr<HtmlTable> table) {
  String out;
  table->emitHtml(Ref<String>(out));
  return out;
}

// Message tables open with this text at every level, so nested and repeated fields are matched
// with it too.
constexpr char kMessageTableOpening[] =
    "<p><table bgcolor=\"#eeeeee\" cellpadding=\"4\" rules=\"all\" id=\"protomsg\" cellspacing=\"0\" "
    "frame=\"border\" border=\"1\" >\n";

// Changes a scalar, a string, a nested message and a repeated field before the reset, because a
// fresh message would show the same defaults without proving that reset restores them.
TEST(MessageEngineTest, ResetGivesTheDefaultsWithEveryFlagClear) {
  Ptr<Sample> m = Sample::newInstance();
  m->smallIs(1);
  m->nameIs("x");
  m->leafMutable();
  // This handle shares the message's vector, so the element pushed next is visible through it.
  // Since it is held, reset has to give the message a new vector instead of emptying this one.
  Ptr<Vector<String> const> oldNames = m->names();
  m->namesMutable()->push_back("kept");
  m->reset();
  EXPECT_FALSE(m->flagExists());
  EXPECT_FALSE(m->flag());
  EXPECT_FALSE(m->smallExists());
  // The value falls back to the schema's default, which need not be zero, while the exists flag is
  // cleared separately.
  EXPECT_EQ(m->small(), 7);
  EXPECT_EQ(m->count(), 0u);
  EXPECT_EQ(m->big(), -5);
  EXPECT_EQ(m->huge(), std::numeric_limits<uint64>::max());
  EXPECT_FALSE(m->nameExists());
  EXPECT_EQ(m->name(), "anon");
  EXPECT_EQ(m->colour(), sample::BLUE);
  EXPECT_EQ(m->mode(), Sample::PLAIN);
  EXPECT_FALSE(m->leafExists());
  EXPECT_FALSE(m->leaf());
  ASSERT_TRUE(m->names());
  EXPECT_TRUE(m->names()->empty());
  EXPECT_EQ(oldNames->size(), 1u);  // a holder of the old vector keeps its elements
  EXPECT_TRUE(m->leaves()->empty());
  // A required nested message exists after reset, unmarked.
  ASSERT_TRUE(m->core());
  EXPECT_FALSE(m->core()->labelExists());
  EXPECT_FALSE(m->detailExists());
  // Asking for the mutable message both creates it with its own defaults and marks it present.
  Ptr<Sample::Detail> detail = m->detailMutable();
  EXPECT_EQ(detail->mode(), Sample::FANCY);
  EXPECT_TRUE(m->detailExists());
}

// A repeated field's vector that nothing else holds is emptied and kept by reset (its memory
// serves the next elements) unless it grew large; a held one is left to its holder.
TEST(MessageEngineTest, ResetKeepsAnUnsharedSmallRepeatedVector) {
  // held adds a second owner before the reset; kept says whether the same vector object must still
  // be in place afterwards.
  struct Case {
    char const* what;
    std::size_t elements;
    bool held;
    bool kept;
  };
  Case const cases[] = {
      {"empty", 0, false, true},
      {"a few elements", 3, false, true},
      {"as many as are kept", detail::kKeptRepeatedElements, false, true},
      {"grown large", detail::kKeptRepeatedElements + 1, false, false},
      {"held elsewhere", 3, true, false},
  };
  for (Case const& c : cases) {
    Ptr<Sample> m = Sample::newInstance();
    for (std::size_t i = 0; i < c.elements; ++i) m->namesMutable()->push_back("n" + toString(uint64{i}));
    // A raw pointer, because a Ptr here would count as a holder and change the outcome. Its
    // address is compared and it is not dereferenced.
    Vector<String> const* before = m->names().ptr();
    Ptr<Vector<String> const> holder = c.held ? m->names() : Ptr<Vector<String> const>();
    m->reset();
    ASSERT_TRUE(m->names()) << c.what;
    EXPECT_TRUE(m->names()->empty()) << c.what;
    // The size limit is inclusive: exactly kKeptRepeatedElements elements keep the vector, one
    // more gives it up.
    EXPECT_EQ(m->names().ptr() == before, c.kept) << c.what;
    if (holder) {
      EXPECT_EQ(holder->size(), c.elements) << c.what;
    }
    // The field works as before: the next elements are the only ones.
    m->namesMutable()->push_back("next");
    EXPECT_EQ(m->names()->size(), 1u) << c.what;
  }
}

// The generated reset applies the engine's rule to each member: after the same changes, a
// message reset by it and one reset through the field table show the same fields.
TEST(MessageEngineTest, GeneratedResetIsTheTableReset) {
  // Builds the same changed message on each call, so both kinds of reset start from equal states.
  auto changed = [] {
    Ptr<Sample> m = Sample::newInstance();
    m->flagIs(true);
    m->smallIs(1);
    m->hugeIs(3);
    m->nameIs("x");
    m->colourIs(sample::RED);
    m->leafMutable()->idIs(4);
    m->namesMutable()->push_back("n");
    m->wordsMutable()->push_back(5);
    m->passwordIs("pw");
    m->coreMutable()->labelIs("core");
    m->detailMutable()->whenIs(6);
    return m;
  };
  Ptr<Sample> generated = changed();
  generated->reset();
  Ptr<Sample> table = changed();
  resetMessageFields(Sample::descriptor(), table.ptr());
  // The table shows presence as well as values, so a flag left set by one of the resets would make
  // the two outputs differ.
  EXPECT_EQ(html(generated->toHtmlTable()), html(table->toHtmlTable()));
  // core.id is required, so without it the encodings compared next would throw.
  generated->coreMutable()->idIs(1);
  table->coreMutable()->idIs(1);
  EXPECT_EQ(hexOf(encoded(*generated)), hexOf(encoded(*table)));
  Ptr<sample::Limits> limits = sample::Limits::newInstance();
  limits->lowestIs(0);
  limits->highest32Is(0);
  limits->reset();
  Ptr<sample::Limits> fresh = sample::Limits::newInstance();
  // This message was never changed, so the comparison also shows that the generated reset brings
  // limits back to its initial state.
  resetMessageFields(sample::Limits::descriptor(), fresh.ptr());
  EXPECT_EQ(html(limits->toHtmlTable()), html(fresh->toHtmlTable()));
}

TEST(MessageEngineTest, DefaultsAtTheEndsOfTheIntegerRanges) {
  Ptr<sample::Limits> m = sample::Limits::newInstance();
  EXPECT_EQ(m->lowest(), std::numeric_limits<int64>::min());
  EXPECT_EQ(m->highest(), std::numeric_limits<int64>::max());
  EXPECT_EQ(m->lowest32(), std::numeric_limits<int32>::min());
  EXPECT_EQ(m->highest32(), std::numeric_limits<uint32>::max());
  EXPECT_FALSE(m->lowestExists());
  // Assigning the default value still sets the exists flag, so the field is written: 2 + 4 + 8 =
  // 14 bytes, which is the 0e in the length word.
  m->lowestIs(m->lowest());
  EXPECT_EQ(hexOf(encoded(*m)), "01 0e 00 00 00 01 00 08 00 00 00 00 00 00 00 00 00 00 80");
}

// The body length 0x52 is 82: 7 for flag, 7 and 8 for the two names, 10 for the word, 16 for core
// and 34 for detail. Every element of a repeated field is written as a field of its own with the
// same tag.
TEST(MessageEngineTest, EncodesFieldsInTagOrder) {
  Ptr<Sample> m = Sample::newInstance();
  m->flagIs(false);
  m->namesMutable()->push_back("a");
  m->namesMutable()->push_back("bc");
  m->wordsMutable()->push_back(127);
  m->coreMutable()->idIs(1);
  m->detailMutable()->whenIs(2);
  m->detailMutable()->whyIs(3);
  EXPECT_EQ(hexOf(encoded(*m)), hexOf(hexBytes("01 52 00 00 00"
                                               "01 00 01 00 00 00 00"
                                               "0a 00 01 00 00 00 61"
                                               "0a 00 02 00 00 00 62 63"
                                               "0c 00 04 00 00 00 7f 00 00 00"
                                               "10 00 0a 00 00 00 01 00 04 00 00 00 01 00 00 00"
                                               "11 00 1c 00 00 00 01 00 08 00 00 00 02 00 00 00 00 00 00 00"
                                               "02 00 08 00 00 00 03 00 00 00 00 00 00 00")));
}

TEST(MessageEngineTest, AbsentOptionalFieldsWriteNothingWhateverTheirValue) {
  Ptr<Sample> m = Sample::newInstance();
  m->coreMutable()->idIs(1);
  m->smallIs(3);
  // The reset clears the flag, and the flag alone decides whether a field is written. The 16 bytes
  // of core are all that remains of the body.
  m->smallReset();
  m->leafMutable()->idIs(4);
  m->leafReset();
  EXPECT_EQ(hexOf(encoded(*m)), hexOf(hexBytes("01 10 00 00 00") + hexBytes(kCoreField)));
}

TEST(MessageEngineTest, RequiredFieldsAreCheckedWhenEncoding) {
  // Checks the three ways a required field can be missing: the nested message itself, a field in a
  // nested message that is present, and a field in an optional message that was started.
  Ptr<Sample> m = Sample::newInstance();
  m->flagIs(true);
  String out;
  ProtocolMessage::DataWriter writer(&out);
  EXPECT_EQ(invalidInputText([&] { m->serializeMessageType(Ref<ProtocolMessage::DataWriter>(writer)); }), "Sample:6");
  // The body starts with four zero bytes for the length, which are still unfilled when the
  // exception leaves, followed by the seven bytes of flag. Encoding thus checks as it goes and not
  // beforehand.
  EXPECT_EQ(hexOf(out), "00 00 00 00 01 00 01 00 00 00 01");
  // A nested message fails with its own text.
  m->coreMutable();
  EXPECT_EQ(invalidInputText([&] { encoded(*m); }), "Leaf:6");
  // Zero is a value like any other: once set, id counts as present and the failure moves on to
  // detail, where why is missing.
  m->coreMutable()->idIs(0);
  m->detailMutable()->whenIs(1);
  EXPECT_EQ(invalidInputText([&] { encoded(*m); }), "Detail:7");
}

// bytes is a complete encoding with version byte and length; an empty text means that decoding
// must succeed, otherwise it is the exact error expected.
struct DecodeCase {
  char const* what;
  char const* bytes;
  char const* text;
};

// Another test picks entry 17 by its index, so an insertion before that entry has to change the
// index there. In "nested body running past its parent" the outer length is 12 while core takes
// 16: the bytes exist in the input, so the nested decoding succeeds and the outer message notices
// the overrun.
DecodeCase const kSampleCases[] = {
    {"core only", "01 10 00 00 00 10 00 0a 00 00 00 01 00 04 00 00 00 01 00 00 00", ""},
    {"required nested missing", "01 00 00 00 00", "Sample:5"},
    {"nested body running past its parent", "01 0c 00 00 00 10 00 0a 00 00 00 01 00 04 00 00 00 01 00 00 00",
     "Sample:4"},
    {"nested body length beyond the input", "01 10 00 00 00 10 00 0b 00 00 00 01 00 04 00 00 00 01 00 00 00",
     "Leaf:1"},
    {"nested negative body length", "01 06 00 00 00 10 00 ff ff ff ff", "Leaf:4"},
    {"nested required field missing", "01 06 00 00 00 10 00 00 00 00 00", "Leaf:5"},
    {"nested body cut short", "01 04 00 00 00 10 00 0a 00", "ProtocolMessage:430"},
    {"nested unknown tag with negative length", "01 0c 00 00 00 10 00 06 00 00 00 07 00 ff ff ff ff", "Leaf:2"},
    {"nested unknown tag longer than the input", "01 0d 00 00 00 10 00 07 00 00 00 07 00 09 00 00 00 aa",
     "Leaf:3"},
    {"unknown tag in the gap skipped",
     "01 18 00 00 00 0f 00 02 00 00 00 aa bb 10 00 0a 00 00 00 01 00 04 00 00 00 01 00 00 00", ""},
    {"unknown tag with negative length", "01 06 00 00 00 0f 00 ff ff ff ff", "Sample:2"},
    {"unknown tag longer than the input", "01 07 00 00 00 63 00 02 00 00 00 aa", "Sample:2"},
    {"tag above every field skipped",
     "01 16 00 00 00 ff ff 00 00 00 00 10 00 0a 00 00 00 01 00 04 00 00 00 01 00 00 00", ""},
    {"bool byte 2", "01 17 00 00 00 01 00 01 00 00 00 02 10 00 0a 00 00 00 01 00 04 00 00 00 01 00 00 00", ""},
    {"bool with a length word of 4", "01 0a 00 00 00 01 00 04 00 00 00 01 00 00 00", "ProtocolMessage:426"},
    {"int32 with a length word of 8", "01 0e 00 00 00 02 00 08 00 00 00 07 00 00 00 00 00 00 00",
     "ProtocolMessage:426"},
    {"enumeration 7 kept",
     "01 1a 00 00 00 07 00 04 00 00 00 07 00 00 00 10 00 0a 00 00 00 01 00 04 00 00 00 01 00 00 00", ""},
    {"repeated element without its required field",
     "01 16 00 00 00 0b 00 0a 00 00 00 01 00 04 00 00 00 05 00 00 00 0b 00 00 00 00 00", "Leaf:5"},
    {"body length beyond the input", "01 11 00 00 00 10 00 0a 00 00 00 01 00 04 00 00 00 01 00 00 00", "Sample:1"},
    {"trailing bytes", "01 10 00 00 00 10 00 0a 00 00 00 01 00 04 00 00 00 01 00 00 00 00 00",
     "ProtocolMessage:624"},
};

// Decodes each case from flat memory, from two pieces cut at every position and from one-byte
// pieces. The error text must agree in all forms, and after a success the re-encoded message must
// agree as well, so a value gathered across a cut cannot differ unnoticed.
TEST(MessageEngineTest, DecodeTable) {
  for (DecodeCase const& c : kSampleCases) {
    String bytes = hexBytes(c.bytes);
    Ptr<Sample> flat = Sample::newInstance();
    EXPECT_EQ(invalidInputText([&] { flat->deSerialize(bytes, true); }), c.text) << c.what;
    // Both ends are included, which covers an empty first and an empty second piece.
    for (std::size_t split = 0; split <= bytes.size(); ++split) {
      Ptr<Sample> pieces = Sample::newInstance();
      EXPECT_EQ(invalidInputText([&] { pieces->deSerialize(Ptr<IOBuffer const>(segmentedBuffer(bytes, split)), true); }),
                c.text)
          << c.what << ", cut after " << split;
      // A failed decoding can leave a partly filled message that may not encode, so the comparison
      // is made for successful cases.
      if (!c.text[0]) {
        EXPECT_EQ(hexOf(encoded(*pieces)), hexOf(encoded(*flat))) << c.what << ", cut after " << split;
      }
    }
    Ptr<Sample> bytewise = Sample::newInstance();
    EXPECT_EQ(invalidInputText([&] { bytewise->deSerialize(Ptr<IOBuffer const>(testing::bytewiseBuffer(bytes)), true); }),
              c.text)
        << c.what << ", one byte per piece";
    if (!c.text[0]) {
      EXPECT_EQ(hexOf(encoded(*bytewise)), hexOf(encoded(*flat))) << c.what << ", one byte per piece";
    }
  }
}

// Puts the version byte and the length word in front of the fields. length has to match the number
// of field bytes and fit in one byte, since the upper three bytes of the word are fixed at zero.
Ptr<Sample> decoded(char const* bodyFields, int32 length) {
  String bytes = hexBytes("01");
  bytes.push_back(char(length));
  bytes += hexBytes("00 00 00");
  bytes += hexBytes(bodyFields);
  Ptr<Sample> m = Sample::newInstance();
  m->deSerialize(bytes, true);
  return m;
}

TEST(MessageEngineTest, BoolsAndEnumerationsAsTheyArrive) {
  Ptr<Sample> m = decoded("01 00 01 00 00 00 02 10 00 0a 00 00 00 01 00 04 00 00 00 01 00 00 00", 0x17);
  EXPECT_TRUE(m->flag());
  // Five bytes of version and length take 15 characters with their blanks, and the seven bytes of
  // flag take 7 * 3 - 1 = 20. The incoming 2 goes out again as 1.
  EXPECT_EQ(hexOf(encoded(*m)).substr(15, 20), "01 00 01 00 00 00 01");
  m = decoded("07 00 04 00 00 00 07 00 00 00 10 00 0a 00 00 00 01 00 04 00 00 00 01 00 00 00", 0x1a);
  // The number survives decoding as it came, whether or not the enumeration names it.
  EXPECT_EQ(static_cast<int32>(m->colour()), 7);
}

// The second occurrence carries just an id, which replaces the first one, while the label from the
// first occurrence stays. A decoder that began a new message for each occurrence would lose it.
// The length 0x37 is 23 + 16 + 16 = 55.
TEST(MessageEngineTest, NestedFieldTwiceMergesIntoOneMessage) {
  Ptr<Sample> m = decoded(
      "09 00 11 00 00 00 01 00 04 00 00 00 01 00 00 00 02 00 01 00 00 00 79"
      "09 00 0a 00 00 00 01 00 04 00 00 00 02 00 00 00"
      "10 00 0a 00 00 00 01 00 04 00 00 00 01 00 00 00",
      0x37);
  EXPECT_EQ(m->leaf()->id(), 2);
  EXPECT_EQ(m->leaf()->label(), "y");
}

// Other fields lie between the three names, and the middle name has length 0, which yields an
// empty element and not a skipped one. The body is 7 + 7 + 6 + 10 + 7 + 16 = 53 bytes, or 0x35.
TEST(MessageEngineTest, RepeatedFieldsCollectInterleavedElementsInOrder) {
  Ptr<Sample> m = decoded(
      "0a 00 01 00 00 00 61"
      "01 00 01 00 00 00 01"
      "0a 00 00 00 00 00"
      "0d 00 04 00 00 00 ff ff ff ff"
      "0a 00 01 00 00 00 62"
      "10 00 0a 00 00 00 01 00 04 00 00 00 01 00 00 00",
      0x35);
  ASSERT_EQ(m->names()->size(), 3u);
  EXPECT_EQ(m->names()->at(0), "a");
  EXPECT_EQ(m->names()->at(1), "");
  EXPECT_EQ(m->names()->at(2), "b");
  ASSERT_EQ(m->colours()->size(), 1u);
  EXPECT_EQ(static_cast<int32>(m->colours()->at(0)), -1);
}

TEST(MessageEngineTest, FailedRepeatedElementIsNotAppended) {
  // Entry 17 holds one complete element with id 5 and then an element with an empty body.
  String bytes = hexBytes(kSampleCases[17].bytes);
  Ptr<Sample> m = Sample::newInstance();
  EXPECT_EQ(invalidInputText([&] { m->deSerialize(bytes, true); }), "Leaf:5");
  // The elements decoded before the failure stay in the message, so a failed decoding does not
  // restore the earlier state.
  ASSERT_EQ(m->leaves()->size(), 1u);
  EXPECT_EQ(m->leaves()->at(0)->id(), 5);
}

TEST(MessageEngineDeathTest, NullElementOfARepeatedMessageField) {
  // This style runs the statement in a freshly started copy of the test program instead of a bare
  // fork, which matters once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        testing::showAssertionFailures();
        Ptr<Sample> m = Sample::newInstance();
        m->coreMutable()->idIs(1);
        m->leavesMutable()->push_back(nullptr);
        encoded(*m);
      },
      "Assertion failed: leaves_->at\\(i\\) != NULL");
}

TEST(MessageEngineHtmlTest, FreshMessageShowsMissingValueTextsAndEmptyRepeatedTables) {
  String out = html(Sample::newInstance()->toHtmlTable());
  // An empty repeated field is shown as a table with just its header row and not by a
  // missing-value text.
  std::string repeatedEmpty = std::string("<td>") + kMessageTableOpening +
                              "<tr bgcolor=\"#cccccc\" align=\"center\" >\n<th>index</th><th>value</th></tr>\n"
                              "</table></p>\n</td></tr>\n";
  // Position 0 means that the output begins with the opening, not merely that it contains it.
  EXPECT_EQ(out.find(kMessageTableOpening), 0u);
  EXPECT_NE(out.find("<tr >\n<td>flag</td><td>--Optional value not present--</td></tr>\n"), std::string::npos);
  EXPECT_NE(out.find("<tr >\n<td>small</td><td>--Optional value not present--</td></tr>\n"), std::string::npos);
  EXPECT_NE(out.find("<tr >\n<td>names</td>" + repeatedEmpty), std::string::npos) << out;
  EXPECT_NE(out.find("<tr >\n<td>leaves</td>" + repeatedEmpty), std::string::npos) << out;
  // Allocated by reset but not present.
  EXPECT_NE(out.find("<tr >\n<td>core</td><td>--Required value not present!--</td></tr>\n"), std::string::npos);
  EXPECT_NE(out.find("<tr >\n<td>detail</td><td>--Optional value not present--</td></tr>\n</table></p>\n"),
            std::string::npos);
}

TEST(MessageEngineHtmlTest, PresentValues) {
  Ptr<Sample> m = Sample::newInstance();
  // A present false prints as 0, which distinguishes it from the missing-value text of an unset
  // flag.
  m->flagIs(false);
  m->smallIs(-5);
  m->countIs(4294967295u);
  m->hugeIs(std::numeric_limits<uint64>::max());
  m->nameIs("<b>&");
  // Enumerations are printed as unsigned numbers, so -1 appears as 4294967295, while the signed
  // field small prints its minus sign.
  m->colourIs(static_cast<Colour>(-1));
  m->modeIs(Sample::FANCY);
  m->namesMutable()->push_back("a");
  m->namesMutable()->push_back("b");
  m->coreMutable()->idIs(1);
  String out = html(m->toHtmlTable());
  EXPECT_NE(out.find("<td>flag</td><td>0</td>"), std::string::npos);
  EXPECT_NE(out.find("<td>small</td><td>-5</td>"), std::string::npos);
  EXPECT_NE(out.find("<td>count</td><td>4294967295</td>"), std::string::npos);
  EXPECT_NE(out.find("<td>huge</td><td>18446744073709551615</td>"), std::string::npos);
  // Field text is not escaped on its way into the table.
  EXPECT_NE(out.find("<td>name</td><td><b>&</td>"), std::string::npos);
  EXPECT_NE(out.find("<td>colour</td><td>4294967295</td>"), std::string::npos);
  EXPECT_NE(out.find("<td>mode</td><td>1</td>"), std::string::npos);
  EXPECT_NE(out.find(std::string("<tr >\n<td>names</td><td>") + kMessageTableOpening +
                     "<tr bgcolor=\"#cccccc\" align=\"center\" >\n<th>index</th><th>value</th></tr>\n"
                     "<tr >\n<td>0</td><td>a</td></tr>\n"
                     "<tr >\n<td>1</td><td>b</td></tr>\n"
                     "</table></p>\n</td></tr>\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(std::string("<tr >\n<td>core</td><td>") + kMessageTableOpening +
                     "<tr >\n<td>id</td><td>1</td></tr>\n"
                     "<tr >\n<td>label</td><td>--Optional value not present--</td></tr>\n"
                     "</table></p>\n</td></tr>\n"),
            std::string::npos)
      << out;
}

TEST(MessageEngineHtmlTest, RepeatedMessagesNestTheirTables) {
  Ptr<Sample> m = Sample::newInstance();
  Ptr<Leaf> leaf = Leaf::newInstance();
  leaf->idIs(3);
  // A label set to the empty string is present, so its cell is empty instead of showing the
  // missing-value text.
  leaf->labelIs("");
  m->leavesMutable()->push_back(leaf);
  String out = html(m->toHtmlTable());
  // Three tables lie inside one another here: the message's, the index and value table of the
  // repeated field, and the element's own.
  EXPECT_NE(out.find(std::string("<tr >\n<td>leaves</td><td>") + kMessageTableOpening +
                     "<tr bgcolor=\"#cccccc\" align=\"center\" >\n<th>index</th><th>value</th></tr>\n"
                     "<tr >\n<td>0</td><td>" + kMessageTableOpening +
                     "<tr >\n<td>id</td><td>3</td></tr>\n"
                     "<tr >\n<td>label</td><td></td></tr>\n"
                     "</table></p>\n</td></tr>\n"
                     "</table></p>\n</td></tr>\n"),
            std::string::npos)
      << out;
}

TEST(MessageEngineHtmlTest, SecretsAreMasked) {
  Ptr<Sample> m = Sample::newInstance();
  // The mask is the same whatever the secret: its length is not shown either.
  for (char const* secret : {"hunter2", "", "a much longer passphrase than that"}) {
    m->passwordIs(secret);
    String const out = html(m->toHtmlTable());
    EXPECT_NE(out.find("<tr >\n<td>password</td><td>********</td></tr>\n"), std::string::npos) << out;
    // The empty secret is left out because searching for an empty string succeeds at position 0.
    if (*secret != '\0') {
      EXPECT_EQ(out.find(secret), std::string::npos) << out;
    }
    EXPECT_EQ(out.find("bytes"), std::string::npos) << out;
  }
  // The mask stands for a present value; after the reset the usual missing-value text returns.
  m->passwordReset();
  String const out = html(m->toHtmlTable());
  EXPECT_NE(out.find("<td>password</td><td>--Optional value not present--</td>"), std::string::npos);
}

// Every truncation and every single-byte corruption of a full encoding either decodes or throws
// InvalidInput; nothing is read outside the input (the sanitizer build checks that).
TEST(MessageEngineTest, DamagedInputNeverEscapesInvalidInput) {
  // Covers scalar, string, nested and repeated fields, so that damage can land in many kinds of
  // tag, length and value.
  Ptr<Sample> m = Sample::newInstance();
  m->flagIs(true);
  m->nameIs("name");
  m->leafMutable()->idIs(3);
  m->namesMutable()->push_back("x");
  Ptr<Leaf> element = Leaf::newInstance();
  element->idIs(4);
  element->labelIs("e");
  m->leavesMutable()->push_back(element);
  m->wordsMutable()->push_back(9);
  m->coreMutable()->idIs(1);
  m->detailMutable()->whenIs(1);
  m->detailMutable()->whyIs(2);
  String const wire = encoded(*m);
  // Decodes the same bytes flat and in two pieces and compares the outcomes. What the text says is
  // left open, because some damaged inputs are still valid encodings.
  auto decodeBoth = [](String const& bytes, std::size_t split) {
    Ptr<Sample> flat = Sample::newInstance();
    std::string flatText = invalidInputText([&] { flat->deSerialize(bytes, true); });
    Ptr<Sample> pieces = Sample::newInstance();
    std::string piecesText = invalidInputText(
        [&] { pieces->deSerialize(Ptr<IOBuffer const>(segmentedBuffer(bytes, split)), true); });
    EXPECT_EQ(flatText, piecesText) << hexOf(bytes) << ", cut after " << split;
  };
  // Stops one byte short of the full encoding, so every input here is truncated; the cut falls in
  // the middle of what is left.
  for (std::size_t len = 0; len < wire.size(); ++len) decodeBoth(String(wire.substr(0, len)), len / 2);
  for (std::size_t pos = 0; pos < wire.size(); ++pos) {
    // Values at the edges of a byte: 0x7f and 0x80 differ in the top bit, which in the last byte
    // of a length word makes the length negative.
    for (unsigned char value : {0x00, 0x01, 0x7f, 0x80, 0xfe, 0xff}) {
      String damaged = wire;
      damaged[pos] = static_cast<char>(value);
      // Cutting at pos makes the damaged byte the first of the second piece.
      decodeBoth(damaged, pos);
    }
  }
}

TEST(MessageEngineTest, DescriptorDescribesTheSchema) {
  MessageDescriptor const& d = Sample::descriptor();
  EXPECT_EQ(d.fieldCount, 16);
  EXPECT_EQ(d.fields[0].tag, 1);
  // Sixteen fields span the tags 1 to 17, so one tag is unused and a field's index cannot be
  // derived from its tag: core has tag 16 but index 14.
  EXPECT_EQ(d.fields[15].tag, 17);
  EXPECT_STREQ(d.fields[14].name, "core");
  // A message without fields still has a descriptor, with a count of 0.
  EXPECT_EQ(Empty::descriptor().fieldCount, 0);
}

}  // namespace
}  // namespace vorel::net
