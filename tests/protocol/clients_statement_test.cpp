// The statement messages: ClientsExecMsg, ClientsPrepareMsg, ClientsPlanMsg, ClientsParameter and
// ClientsDescribeParams.
#include <gtest/gtest.h>

#include "base/assert.h"
#include "protocol/clients.h"
#include "protocol/wire.h"

namespace vorel::sovan {
namespace {

using testing::encodeBody;
using testing::encodeBodyPartial;
using testing::encodeFailure;
using testing::fromHex;
using testing::parseBody;
using testing::parseBodyFailure;

// Hex text rather than bytes: it is spliced into longer hex strings before fromHex converts them.
// It stands for eight bytes, hence the field length 08 00 00 00 in front of it.
std::string const kSelect1 = "73 65 6C 65 63 74 20 31";  // "select 1"

// encodeFailure returns the text of the failed check, which identifies the required field that was
// missing. Optional fields read as their defaults while their Exists() functions stay false, so a
// getter alone cannot tell an unset field from one set to the default.
TEST(ClientsExecMsg, FreshMessageNeedsItsStatement) {
  Ptr<ClientsExecMsg> msg = ClientsExecMsg::newInstance();
  EXPECT_EQ(encodeFailure(*msg), "Clients.pm:1255");
  EXPECT_EQ(msg->type(), ClientsExecMsg::Sql);
  EXPECT_EQ(msg->execMode(), ClientsExecMsg::Complete);
  EXPECT_FALSE(msg->typeExists());
  EXPECT_FALSE(msg->execModeExists());
  // The list exists from the start, so it can be read without a null check even when there are no
  // parameters.
  ASSERT_TRUE(msg->params());
  EXPECT_EQ(msg->params()->size(), 0u);
}

TEST(ClientsExecMsg, PlainStatementIsEighteenBytes) {
  Ptr<ClientsExecMsg> msg = ClientsExecMsg::newInstance();
  msg->statementIs("select 1");
  // A body is a four-byte length followed by fields, each made of a two-byte tag, a four-byte
  // length and the value, low byte first. Here the field takes 2 + 4 + 8 = 14 (0E) bytes, and 4 +
  // 14 gives 18. Type and mode were not set and so are not written.
  EXPECT_EQ(encodeBody(*msg), fromHex("0E 00 00 00 01 00 08 00 00 00 " + kSelect1));
  EXPECT_EQ(msg->type(), ClientsExecMsg::Sql);
  EXPECT_EQ(msg->execMode(), ClientsExecMsg::Complete);
}

// The fields take 8 bytes for the statement, 10 for the type, and 7 and 8 for the parameters: 33
// (21 hex), plus the four-byte length makes 37. A list has no count of its own; each element is a
// separate field with tag 3.
TEST(ClientsExecMsg, PlanExecutionIsThirtySevenBytes) {
  Ptr<ClientsExecMsg> msg = ClientsExecMsg::newInstance();
  msg->statementIs("p1");
  msg->typeIs(ClientsExecMsg::PlanName);
  msg->paramsMutable()->push_back("a");
  msg->paramsMutable()->push_back("bc");
  std::string const expected = fromHex(
      "21 00 00 00 01 00 02 00 00 00 70 31 02 00 04 00 00 00 01 00 00 00 "
      "03 00 01 00 00 00 61 03 00 02 00 00 00 62 63");
  ASSERT_EQ(expected.size(), 37u);
  EXPECT_EQ(encodeBody(*msg), expected);

  Ptr<ClientsExecMsg> back = ClientsExecMsg::newInstance();
  parseBody(*back, expected);
  EXPECT_EQ(back->statement(), "p1");
  EXPECT_EQ(back->type(), ClientsExecMsg::PlanName);
  ASSERT_EQ(back->params()->size(), 2u);
  EXPECT_EQ(back->params()->at(0), "a");
  EXPECT_EQ(back->params()->at(1), "bc");
  // Parsing does not fill in defaults: a field missing from the bytes stays absent in the message.
  EXPECT_FALSE(back->execModeExists());
}

TEST(ClientsExecMsg, DescriptionRequestIsTwentyEightBytes) {
  Ptr<ClientsExecMsg> msg = ClientsExecMsg::newInstance();
  msg->statementIs("select 1");
  msg->execModeIs(ClientsExecMsg::MetadataOnly);
  // The mode adds a field of 2 + 4 + 4 = 10 bytes to the 14 of the statement, giving 24 (18 hex),
  // or 28 with the length in front.
  std::string const expected = fromHex("18 00 00 00 01 00 08 00 00 00 " + kSelect1 + " 04 00 04 00 00 00 01 00 00 00");
  ASSERT_EQ(expected.size(), 28u);
  EXPECT_EQ(encodeBody(*msg), expected);
}

// Fields may arrive in a different order from the one the encoder writes. The parameters keep
// their relative order around the statement, and the one of length zero still counts as an
// element, so the positions of later ones do not shift.
TEST(ClientsExecMsg, ParamsBeforeStatementKeepTheirOrder) {
  Ptr<ClientsExecMsg> msg = ClientsExecMsg::newInstance();
  parseBody(*msg, fromHex("1C 00 00 00 03 00 01 00 00 00 78 01 00 02 00 00 00 70 31 "
                          "03 00 00 00 00 00 03 00 01 00 00 00 79"));
  EXPECT_EQ(msg->statement(), "p1");
  ASSERT_EQ(msg->params()->size(), 3u);
  EXPECT_EQ(msg->params()->at(0), "x");
  EXPECT_EQ(msg->params()->at(1), "");
  EXPECT_EQ(msg->params()->at(2), "y");
}

// The known types end at 2, yet 7 is neither rejected nor replaced and encodes back to the same
// bytes. Code that switches on type() has to expect values without a name.
TEST(ClientsExecMsg, StatementTypeOutsideTheEnumIsKept) {
  Ptr<ClientsExecMsg> msg = ClientsExecMsg::newInstance();
  parseBody(*msg, fromHex("12 00 00 00 01 00 02 00 00 00 70 31 02 00 04 00 00 00 07 00 00 00"));
  EXPECT_EQ(static_cast<int>(msg->type()), 7);
  EXPECT_EQ(encodeBody(*msg), fromHex("12 00 00 00 01 00 02 00 00 00 70 31 02 00 04 00 00 00 07 00 00 00"));
}

TEST(ClientsPrepareMsg, BothFieldsAreRequiredInOrder) {
  Ptr<ClientsPrepareMsg> msg = ClientsPrepareMsg::newInstance();
  msg->planNameIs("p1");
  EXPECT_EQ(encodeFailure(*msg), "Clients.pm:1660");
  // Clears the plan name, so that the next failure comes from a message holding the statement
  // alone.
  msg->reset();
  msg->statementIs("select 1");
  EXPECT_EQ(encodeFailure(*msg), "Clients.pm:1665");
  // The encoder checks each field as it reaches it, so the statement is already written when the
  // plan name fails. The leading length is still zero because it is filled in once the body is
  // complete.
  EXPECT_EQ(encodeBodyPartial(*msg), fromHex("00 00 00 00 01 00 08 00 00 00 " + kSelect1));
  msg->planNameIs("p1");
  EXPECT_EQ(encodeBody(*msg), fromHex("16 00 00 00 01 00 08 00 00 00 " + kSelect1 + " 02 00 02 00 00 00 70 31"));
}

TEST(ClientsPlanMsg, EncodesAndRequiresItsName) {
  Ptr<ClientsPlanMsg> msg = ClientsPlanMsg::newInstance();
  EXPECT_EQ(encodeFailure(*msg), "Clients.pm:2880");
  msg->planNameIs("p1");
  EXPECT_EQ(encodeBody(*msg), fromHex("08 00 00 00 01 00 02 00 00 00 70 31"));
  Ptr<ClientsPlanMsg> empty = ClientsPlanMsg::newInstance();
  // A zero length is a well-formed body, so the failure comes from the required check after
  // parsing. Its text differs from the one above because parsing and encoding have separate
  // checks.
  EXPECT_EQ(parseBodyFailure(*empty, fromHex("00 00 00 00")), "Clients.pm:2870");
}

// One parameter and its count. The element takes 10 + 10 + 10 + 7 + 10 = 47 (2F) bytes, the flag
// being a single byte, and has no leading length besides that of its field. With 6 bytes of field
// header and 10 for the count this makes 63 (3F), or 67 with the body length.
std::string const kDescribeReply =
    "3F 00 00 00 02 00 04 00 00 00 01 00 00 00 04 00 2F 00 00 00 "
    "01 00 04 00 00 00 00 00 00 00 02 00 04 00 00 00 17 00 00 00 03 00 04 00 00 00 04 00 00 00 "
    "04 00 01 00 00 00 01 05 00 04 00 00 00 01 00 00 00";

TEST(ClientsDescribeParams, SixtySevenByteReply) {
  std::string const bytes = fromHex(kDescribeReply);
  ASSERT_EQ(bytes.size(), 67u);
  Ptr<ClientsDescribeParams> reply = ClientsDescribeParams::newInstance();
  parseBody(*reply, bytes);
  EXPECT_EQ(reply->numParameters(), 1u);
  EXPECT_FALSE(reply->errInfoExists());
  EXPECT_FALSE(reply->queryTypeExists());
  ASSERT_EQ(reply->params()->size(), 1u);
  Ptr<ClientsParameter> p = reply->params()->at(0);
  EXPECT_EQ(p->paramMode(), ClientsParameter::PARAMETER_MODE_INPUT);
  EXPECT_EQ(p->paramType(), 23u);
  EXPECT_EQ(p->paramSize(), 4);
  EXPECT_TRUE(p->paramNullable());
  EXPECT_EQ(p->paramPosition(), 1u);
  EXPECT_FALSE(p->paramNameExists());
  EXPECT_EQ(encodeBody(*reply), bytes);
}

TEST(ClientsDescribeParams, CountAndElementsAreNotCompared) {
  std::string bytes = fromHex(kDescribeReply);
  // Offset 10 is the low byte of the count: 4 bytes of body length, 2 of tag and 4 of field length
  // come before it.
  bytes[10] = 3;  // numParameters
  Ptr<ClientsDescribeParams> reply = ClientsDescribeParams::newInstance();
  parseBody(*reply, bytes);
  EXPECT_EQ(reply->numParameters(), 3u);
  // The list holds what was really parsed, so loops must be bounded by params()->size() and not by
  // numParameters().
  EXPECT_EQ(reply->params()->size(), 1u);
}

TEST(ClientsDescribeParams, BuiltReplyEncodesAsTheSameBytes) {
  Ptr<ClientsDescribeParams> reply = ClientsDescribeParams::newInstance();
  reply->numParametersIs(1);
  Ptr<ClientsParameter> p = ClientsParameter::newInstance();
  p->paramModeIs(ClientsParameter::PARAMETER_MODE_INPUT);
  p->paramTypeIs(23);
  p->paramSizeIs(4);
  p->paramNullableIs(true);
  p->paramPositionIs(1);
  reply->paramsMutable()->push_back(p);
  EXPECT_EQ(encodeBody(*reply), fromHex(kDescribeReply));
}

TEST(ClientsDescribeParams, ElementFailureKeepsEarlierElements) {
  // Two elements; the second lacks paramPosition (tag 5).
  std::string const element =
      "01 00 04 00 00 00 00 00 00 00 02 00 04 00 00 00 17 00 00 00 03 00 04 00 00 00 04 00 00 00 "
      "04 00 01 00 00 00 01";
  // The shared part is 37 (25 hex) bytes. The first element is completed to 47 (2F) by the
  // appended position field, and the second is left short. Together with two field headers that is
  // 53 + 43 = 96 (60 hex).
  std::string const body = fromHex("60 00 00 00 04 00 2F 00 00 00 " + element +
                                   " 05 00 04 00 00 00 01 00 00 00 04 00 25 00 00 00 " + element);
  Ptr<ClientsDescribeParams> reply = ClientsDescribeParams::newInstance();
  EXPECT_EQ(parseBodyFailure(*reply, body), "Clients.pm:2953");
  // An element that fails to parse is not left in the list, while those parsed before it remain.
  // After a failure the message is therefore partly filled.
  EXPECT_EQ(reply->params()->size(), 1u);
}

TEST(ClientsDescribeParams, ElementWithoutModeFailsToEncode) {
  Ptr<ClientsDescribeParams> reply = ClientsDescribeParams::newInstance();
  reply->numParametersIs(2);
  reply->paramsMutable()->push_back(ClientsParameter::newInstance());
  // The same text as for a lone ClientsParameter without a mode: the nested check fails the whole
  // reply.
  EXPECT_EQ(encodeFailure(*reply), "Clients.pm:2963");
  // Both the outer length and the length of the element field are still zero, since each is filled
  // in after its content.
  EXPECT_EQ(encodeBodyPartial(*reply), fromHex("00 00 00 00 02 00 04 00 00 00 02 00 00 00 04 00 00 00 00 00"));
}

TEST(ClientsDescribeParams, ErrorInfoAndQueryType) {
  Ptr<ClientsDescribeParams> reply = ClientsDescribeParams::newInstance();
  // The two Mutable calls create the error info and the error state inside it, and mark both as
  // present.
  Ptr<ClientsErrorState> state = reply->errInfoMutable()->errStateMutable();
  state->errorMsgIs("e");
  state->sqlStateCodeIs("26000");
  reply->queryTypeIs("SELECT");
  // The lengths nest: the state has 7 + 11 = 18 (12 hex) bytes, the info 6 + 18 = 24 (18 hex), and
  // the body 30 + 12 = 42 (2A). The count was never set and is simply left out.
  std::string const expected = fromHex(
      "2A 00 00 00 01 00 18 00 00 00 01 00 12 00 00 00 01 00 01 00 00 00 65 02 00 05 00 00 00 32 36 30 30 30 "
      "03 00 06 00 00 00 53 45 4C 45 43 54");
  EXPECT_EQ(encodeBody(*reply), expected);
  Ptr<ClientsDescribeParams> back = ClientsDescribeParams::newInstance();
  parseBody(*back, expected);
  EXPECT_EQ(back->errInfo()->errState()->sqlStateCode(), "26000");
  EXPECT_EQ(back->queryType(), "SELECT");
}

TEST(ClientsDescribeParamsDeathTest, NullElementIsABrokenInvariant) {
  Ptr<ClientsDescribeParams> reply = ClientsDescribeParams::newInstance();
  // The list accepts a null pointer; the assertion fires later, when the encoder reaches the
  // element. The parentheses in the pattern are escaped because it is a regular expression.
  reply->paramsMutable()->push_back(Ptr<ClientsParameter>());
  EXPECT_DEATH(
      {
        detail::testAssertionFailureHookIs(&detail::stderrAssertionFailureHook);
        encodeBody(*reply);
      },
      "params_->at\\(i\\) != NULL");
}

// A nonzero flag byte reads as true and is written back as 1, so 05 becomes 01 and the bytes do
// not survive a round trip unchanged.
TEST(ClientsParameter, NullableByteFiveEncodesAsOne) {
  Ptr<ClientsParameter> p = ClientsParameter::newInstance();
  parseBody(*p, fromHex("2F 00 00 00 01 00 04 00 00 00 02 00 00 00 02 00 04 00 00 00 19 00 00 00 "
                        "03 00 04 00 00 00 FF FF FF FF 04 00 01 00 00 00 05 05 00 04 00 00 00 02 00 00 00"));
  EXPECT_TRUE(p->paramNullable());
  EXPECT_EQ(p->paramMode(), ClientsParameter::PARAMETER_MODE_INPUT_OUTPUT);
  EXPECT_EQ(p->paramSize(), -1);
  EXPECT_EQ(encodeBody(*p),
            fromHex("2F 00 00 00 01 00 04 00 00 00 02 00 00 00 02 00 04 00 00 00 19 00 00 00 "
                    "03 00 04 00 00 00 FF FF FF FF 04 00 01 00 00 00 01 05 00 04 00 00 00 02 00 00 00"));
}

// Setting one field moves the failure on to the next, which shows that the checks follow tag
// order. The name is optional: encoding already succeeds before it is set.
TEST(ClientsParameter, RequiredFieldsInOrder) {
  Ptr<ClientsParameter> p = ClientsParameter::newInstance();
  EXPECT_EQ(encodeFailure(*p), "Clients.pm:2963");
  p->paramModeIs(ClientsParameter::PARAMETER_MODE_OUTPUT);
  EXPECT_EQ(encodeFailure(*p), "Clients.pm:2968");
  p->paramTypeIs(1);
  EXPECT_EQ(encodeFailure(*p), "Clients.pm:2973");
  p->paramSizeIs(1);
  EXPECT_EQ(encodeFailure(*p), "Clients.pm:2978");
  // A false flag satisfies the check, because what counts is that the field was set and not its
  // value.
  p->paramNullableIs(false);
  EXPECT_EQ(encodeFailure(*p), "Clients.pm:2983");
  p->paramPositionIs(1);
  EXPECT_EQ(encodeFailure(*p), "");
  p->paramNameIs("$1");
  Ptr<ClientsParameter> back = ClientsParameter::newInstance();
  parseBody(*back, encodeBody(*p));
  EXPECT_EQ(back->paramName(), "$1");
  EXPECT_FALSE(back->paramNullable());
}

// These numbers travel in the messages, so renumbering a name would change its meaning for the
// other side. The zero values Sql and Complete are also what a fresh ClientsExecMsg reports.
TEST(StatementEnums, Values) {
  EXPECT_EQ(static_cast<int>(ClientsExecMsg::Sql), 0);
  EXPECT_EQ(static_cast<int>(ClientsExecMsg::PlanName), 1);
  EXPECT_EQ(static_cast<int>(ClientsExecMsg::PortalName), 2);
  EXPECT_EQ(static_cast<int>(ClientsExecMsg::Complete), 0);
  EXPECT_EQ(static_cast<int>(ClientsExecMsg::MetadataOnly), 1);
  EXPECT_EQ(static_cast<int>(ClientsParameter::PARAMETER_MODE_INPUT), 0);
  EXPECT_EQ(static_cast<int>(ClientsParameter::PARAMETER_MODE_OUTPUT), 1);
  EXPECT_EQ(static_cast<int>(ClientsParameter::PARAMETER_MODE_INPUT_OUTPUT), 2);
  EXPECT_EQ(static_cast<int>(ClientsParameter::PARAMETER_MODE_UNKNOWN), 3);
}

}  // namespace
}  // namespace vorel::sovan
