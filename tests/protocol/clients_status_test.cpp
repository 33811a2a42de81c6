// The status and error messages: ClientsVoidMsg, ClientsNodeInfoMsg, ClientsSomeRet,
// ClientsErrorState and ClientsErrorInfo.
#include <gtest/gtest.h>

#include "base/exception.h"
#include "protocol/clients.h"
#include "protocol/wire.h"

namespace vorel::sovan {
namespace {

using testing::decode;
using testing::encode;
using testing::encodeBody;
using testing::encodeBodyPartial;
using testing::encodeFailure;
using testing::fromHex;
using testing::parseBody;
using testing::parseBodyFailure;

TEST(ClientsErrorInfo, WorkedExampleEncodesToThirtyOneBytes) {
  Ptr<ClientsErrorInfo> info = ClientsErrorInfo::newInstance();
  Ptr<ClientsErrorState> state = info->errStateMutable();
  state->errorMsgIs("bad");
  state->sqlStateCodeIs("XX000");
  // encode puts one byte, 01, before the body that encodeBody would give. The state takes 9 + 11 =
  // 20 (14 hex) bytes, its field 26 (1A), and 1 + 4 + 26 makes 31.
  std::string const expected = fromHex(
      "01 1A 00 00 00 01 00 14 00 00 00 01 00 03 00 00 00 62 61 64 "
      "02 00 05 00 00 00 58 58 30 30 30");
  ASSERT_EQ(expected.size(), 31u);
  EXPECT_EQ(encode(*info), expected);
}

TEST(ClientsErrorInfo, WorkedExampleDecodesBack) {
  Ptr<ClientsErrorInfo> info = ClientsErrorInfo::newInstance();
  decode(*info, fromHex("01 1A 00 00 00 01 00 14 00 00 00 01 00 03 00 00 00 62 61 64 "
                        "02 00 05 00 00 00 58 58 30 30 30"));
  // Presence is asserted before the state is used, since errState() is null when the field is
  // absent.
  ASSERT_TRUE(info->errStateExists());
  ASSERT_TRUE(info->errState());
  EXPECT_EQ(info->errState()->errorMsg(), "bad");
  EXPECT_EQ(info->errState()->sqlStateCode(), "XX000");
  EXPECT_FALSE(info->errState()->severityExists());
  EXPECT_FALSE(info->errState()->detailExists());
  EXPECT_FALSE(info->errState()->hintExists());
  EXPECT_FALSE(info->errState()->positionExists());
}

TEST(ClientsErrorInfo, EmptyBodyIsSuccess) {
  Ptr<ClientsErrorInfo> info = ClientsErrorInfo::newInstance();
  // Leaves an old error in the message, so that the test can show decode clears earlier content
  // instead of adding to it.
  info->errStateMutable()->errorMsgIs("stale");
  // A zero-length body means that no error is reported. Without the clearing, a reused message
  // would still show "stale".
  decode(*info, fromHex("01 00 00 00 00"));
  EXPECT_FALSE(info->errStateExists());
  EXPECT_FALSE(info->errState());
}

TEST(ClientsErrorInfo, FreshInfoHasNoErrorStateAndEncodesEmpty) {
  Ptr<ClientsErrorInfo> info = ClientsErrorInfo::newInstance();
  EXPECT_FALSE(info->errStateExists());
  EXPECT_FALSE(info->errState());
  EXPECT_EQ(encode(*info), fromHex("01 00 00 00 00"));
}

// A second call returns the same object, so texts set through an earlier pointer are kept. Since
// the call marks the field present, code that merely wants to look should use errState().
TEST(ClientsErrorInfo, ErrStateMutableCreatesOnceAndMarksPresent) {
  Ptr<ClientsErrorInfo> info = ClientsErrorInfo::newInstance();
  Ptr<ClientsErrorState> first = info->errStateMutable();
  EXPECT_TRUE(info->errStateExists());
  Ptr<ClientsErrorState> second = info->errStateMutable();
  EXPECT_EQ(first.ptr(), second.ptr());
  info->errStateReset();
  EXPECT_FALSE(info->errStateExists());
}

TEST(ClientsErrorInfo, EmptySqlStateDecodesAsPresentAndEmpty) {
  // errorMsg "x", sqlStateCode present with no bytes: the connection core counts this as success.
  Ptr<ClientsErrorInfo> info = ClientsErrorInfo::newInstance();
  // The state has 7 + 6 = 13 (0D) bytes; the second field is a bare header with length zero.
  // Presence depends on the header being there, not on the length of the text, so the required
  // check passes.
  decode(*info, fromHex("01 13 00 00 00 01 00 0D 00 00 00 01 00 01 00 00 00 78 02 00 00 00 00 00"));
  ASSERT_TRUE(info->errStateExists());
  EXPECT_EQ(info->errState()->errorMsg(), "x");
  EXPECT_EQ(info->errState()->sqlStateCode(), "");
}

TEST(ClientsErrorInfo, ErrorStateWithoutSqlStateFailsTheWholeInfo) {
  Ptr<ClientsErrorInfo> info = ClientsErrorInfo::newInstance();
  // Nested body with tag 1 only: the nested required check fires.
  std::string const body = fromHex("0F 00 00 00 01 00 09 00 00 00 01 00 03 00 00 00 62 61 64");
  EXPECT_EQ(parseBodyFailure(*info, body), "Clients.pm:167");
}

TEST(ClientsErrorInfo, SecondErrStateMergesIntoTheFirst) {
  // Tag 1 twice: errorMsg "a", sqlStateCode "XX0", severity "ERR"; then errorMsg "b" and
  // sqlStateCode "XX1". Fields of both take the later value, the severity stays.
  Ptr<ClientsErrorInfo> info = ClientsErrorInfo::newInstance();
  // The first state has 7 + 9 + 9 = 25 (19 hex) bytes and the second 7 + 9 = 16 (10 hex); with two
  // headers that is 53 (35 hex). The second is parsed into the existing object, which is why a
  // field it does not mention survives.
  parseBody(*info, fromHex("35 00 00 00 "
                           "01 00 19 00 00 00 01 00 01 00 00 00 61 02 00 03 00 00 00 58 58 30 "
                           "03 00 03 00 00 00 45 52 52 "
                           "01 00 10 00 00 00 01 00 01 00 00 00 62 02 00 03 00 00 00 58 58 31"));
  ASSERT_TRUE(info->errState());
  EXPECT_EQ(info->errState()->errorMsg(), "b");
  EXPECT_EQ(info->errState()->sqlStateCode(), "XX1");
  EXPECT_EQ(info->errState()->severity(), "ERR");
}

// The six texts all differ, so two fields swapped in the encoder or parser would show up. The last
// line compares bytes as well, which also covers the order of the fields.
TEST(ClientsErrorState, AllSixFieldsRoundTrip) {
  Ptr<ClientsErrorState> state = ClientsErrorState::newInstance();
  state->errorMsgIs("relation \"t\" does not exist");
  state->sqlStateCodeIs("42P01");
  state->severityIs("ERROR");
  state->detailIs("d");
  state->hintIs("h");
  state->positionIs("15");
  std::string const bytes = encode(*state);
  Ptr<ClientsErrorState> back = ClientsErrorState::newInstance();
  decode(*back, bytes);
  EXPECT_EQ(back->errorMsg(), "relation \"t\" does not exist");
  EXPECT_EQ(back->sqlStateCode(), "42P01");
  EXPECT_EQ(back->severity(), "ERROR");
  EXPECT_EQ(back->detail(), "d");
  EXPECT_EQ(back->hint(), "h");
  EXPECT_EQ(back->position(), "15");
  EXPECT_TRUE(back->severityExists() && back->detailExists() && back->hintExists() && back->positionExists());
  EXPECT_EQ(encode(*back), bytes);
}

TEST(ClientsErrorState, ResetClearsFlagsAndTexts) {
  Ptr<ClientsErrorState> state = ClientsErrorState::newInstance();
  state->errorMsgIs("m");
  state->sqlStateCodeIs("s");
  state->severityIs("v");
  state->hintIs("h");
  // Covers required and optional fields alike. Afterwards the getters still return a text, so the
  // failing encode below is what shows that the required fields count as unset again.
  state->reset();
  EXPECT_EQ(state->errorMsg(), "");
  EXPECT_EQ(state->sqlStateCode(), "");
  EXPECT_EQ(state->severity(), "");
  EXPECT_FALSE(state->severityExists());
  EXPECT_FALSE(state->hintExists());
  EXPECT_EQ(encodeFailure(*state), "Clients.pm:177");
}

TEST(ClientsErrorState, PerFieldResetMakesTheFieldAbsent) {
  Ptr<ClientsErrorState> state = ClientsErrorState::newInstance();
  state->errorMsgIs("m");
  state->sqlStateCodeIs("s");
  state->detailIs("d");
  // Removes the field entirely instead of leaving an empty one: the bytes hold just the two
  // required fields, 7 + 7 = 14 (0E).
  state->detailReset();
  EXPECT_FALSE(state->detailExists());
  EXPECT_EQ(encodeBody(*state), fromHex("0E 00 00 00 01 00 01 00 00 00 6D 02 00 01 00 00 00 73"));
}

TEST(ClientsErrorState, MissingSqlStateFailsAfterErrorMsgWasWritten) {
  Ptr<ClientsErrorState> state = ClientsErrorState::newInstance();
  state->errorMsgIs("m");
  EXPECT_EQ(encodeFailure(*state), "Clients.pm:182");
  // Required fields are checked one by one while writing, not up front. Output left behind by a
  // failed encode is incomplete, with its length still zero, and must be thrown away.
  EXPECT_EQ(encodeBodyPartial(*state), fromHex("00 00 00 00 01 00 01 00 00 00 6D"));
}

TEST(ClientsErrorState, MissingErrorMsgFailsFirst) {
  Ptr<ClientsErrorState> state = ClientsErrorState::newInstance();
  state->sqlStateCodeIs("s");
  EXPECT_EQ(encodeFailure(*state), "Clients.pm:177");
  // The check for errorMsg comes before anything is written, so nothing but the length placeholder
  // is there, although sqlStateCode was set.
  EXPECT_EQ(encodeBodyPartial(*state), fromHex("00 00 00 00"));
}

TEST(ClientsErrorState, EmptyRequiredTextsStillEncode) {
  // The connection core's error builder sets both required fields, possibly to empty texts.
  Ptr<ClientsErrorState> state = ClientsErrorState::newInstance();
  state->errorMsgIs("");
  state->sqlStateCodeIs("");
  // Each field is a header of 6 bytes with length zero, 12 (0C) together. Calling the setter
  // satisfies the check, whatever the text.
  EXPECT_EQ(encodeBody(*state), fromHex("0C 00 00 00 01 00 00 00 00 00 02 00 00 00 00 00"));
}

TEST(ClientsErrorState, DeepCopyThroughCloneFrom) {
  Ptr<ClientsErrorState> state = ClientsErrorState::newInstance();
  state->errorMsgIs("no connection");
  state->sqlStateCodeIs("08006");
  state->severityIs("ERROR");
  state->detailIs("");
  Ptr<ClientsErrorInfo> info = ClientsErrorInfo::newInstance();
  // Copies into the state that errStateMutable has just created inside info. The pointer
  // comparison below shows that the two messages do not share it, so a later change to one leaves
  // the other alone.
  info->errStateMutable()->cloneFrom(Ptr<ClientsErrorState const>(state));
  ASSERT_TRUE(info->errStateExists());
  EXPECT_NE(info->errState().ptr(), state.ptr());
  EXPECT_EQ(info->errState()->errorMsg(), "no connection");
  EXPECT_EQ(info->errState()->sqlStateCode(), "08006");
  EXPECT_EQ(info->errState()->severity(), "ERROR");
  // Presence is copied along with the texts: detail was set on the source and is present in the
  // copy, while hint was not set and stays absent.
  EXPECT_TRUE(info->errState()->detailExists());
  EXPECT_FALSE(info->errState()->hintExists());
}

// Neither message has fields to write, so what remains is the leading 01 and a zero length.
TEST(ClientsVoidMsg, EncodesToTheEmptyBody) {
  EXPECT_EQ(encode(*ClientsVoidMsg::newInstance()), fromHex("01 00 00 00 00"));
  EXPECT_EQ(encode(*ClientsNodeInfoMsg::newInstance()), fromHex("01 00 00 00 00"));
}

TEST(ClientsVoidMsg, SkipsEveryWellFormedField) {
  // Tag 1 text "ab", tag 7 int32 3: both unknown to the empty message.
  std::string const body = fromHex("12 00 00 00 01 00 02 00 00 00 61 62 07 00 04 00 00 00 03 00 00 00");
  Ptr<ClientsVoidMsg> v = ClientsVoidMsg::newInstance();
  // parseBody returns the number of bytes consumed: 4 for the length, 8 for the text field and 10
  // for the number, 22 in total. The length in each header lets the parser step over tags it does
  // not know.
  EXPECT_EQ(parseBody(*v, body), 22);
  // Skipped fields are dropped, not stored, so encoding the message again does not bring them
  // back.
  EXPECT_EQ(encodeBody(*v), fromHex("00 00 00 00"));
  Ptr<ClientsNodeInfoMsg> n = ClientsNodeInfoMsg::newInstance();
  EXPECT_EQ(parseBody(*n, body), 22);
}

// A fresh value reads as 0 but is not present, so encoding fails until the setter has run. The
// value is signed: -2 is written as FE FF FF FF.
TEST(ClientsSomeRet, RequiredValueRoundTrips) {
  Ptr<ClientsSomeRet> ret = ClientsSomeRet::newInstance();
  EXPECT_EQ(ret->someVal(), 0);
  EXPECT_EQ(encodeFailure(*ret), "Clients.pm:97");
  ret->someValIs(-2);
  EXPECT_EQ(encodeBody(*ret), fromHex("0A 00 00 00 01 00 04 00 00 00 FE FF FF FF"));
}

TEST(ClientsSomeRet, SecondOccurrenceWinsAndCountsOnce) {
  Ptr<ClientsSomeRet> ret = ClientsSomeRet::newInstance();
  // Two complete fields of 10 bytes make up the 20 (14 hex). A repeated tag overwrites the earlier
  // value and is not an error, and the required check is still met.
  parseBody(*ret, fromHex("14 00 00 00 01 00 04 00 00 00 01 00 00 00 01 00 04 00 00 00 02 00 00 00"));
  EXPECT_EQ(ret->someVal(), 2);
}

TEST(ClientsSomeRet, MissingTagFails) {
  Ptr<ClientsSomeRet> ret = ClientsSomeRet::newInstance();
  // Parsing checks for the required tag after the last field, so even an empty body fails. The
  // text differs from the one encoding gives for the same field.
  EXPECT_EQ(parseBodyFailure(*ret, fromHex("00 00 00 00")), "Clients.pm:87");
}

}  // namespace
}  // namespace vorel::sovan
