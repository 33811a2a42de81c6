// The fetch messages: ClientsFetchMsg and ClientsFetchRet.
#include <gtest/gtest.h>

#include "protocol/clients.h"
#include "protocol/wire.h"

namespace vorel::sovan {
namespace {

using testing::decode;
using testing::encodeBody;
using testing::fromHex;
using testing::parseBody;
using testing::parseBodyFailure;

// Pins fetch bodies to exact bytes, starting with a request that has no field set: only the zero
// length word is written. The defaults, 1 row and PG_TEXT, come from the getters and are not sent,
// so the presence flags are the only way to tell a default from a value that was set.
TEST(ClientsFetchMsg, FreshMessageIsAnEmptyBodyWithDefaults) {
  Ptr<ClientsFetchMsg> msg = ClientsFetchMsg::newInstance();
  EXPECT_EQ(encodeBody(*msg), fromHex("00 00 00 00"));
  EXPECT_EQ(msg->rows(), 1u);
  EXPECT_EQ(msg->encType(), PG_TEXT);
  EXPECT_FALSE(msg->rowsExists());
  EXPECT_FALSE(msg->encTypeExists());
}

TEST(ClientsFetchMsg, RowCount) {
  Ptr<ClientsFetchMsg> msg = ClientsFetchMsg::newInstance();
  msg->rowsIs(100);
  // The length 0A is 10: 2 for the tag, 4 for the length word and 4 for the value, where 100 is 64
  // hex.
  EXPECT_EQ(encodeBody(*msg), fromHex("0A 00 00 00 01 00 04 00 00 00 64 00 00 00"));
  // The largest uint32 has the same bytes as an int32 of -1, so it shows that the count is read
  // back as unsigned.
  msg->rowsIs(4294967295u);
  // Setting the default value still writes the field, which adds another 10 bytes and makes the
  // body length 14 hex, or 20.
  msg->encTypeIs(PG_TEXT);
  std::string const bytes = encodeBody(*msg);
  EXPECT_EQ(bytes, fromHex("14 00 00 00 01 00 04 00 00 00 FF FF FF FF 02 00 04 00 00 00 00 00 00 00"));
  Ptr<ClientsFetchMsg> back = ClientsFetchMsg::newInstance();
  parseBody(*back, bytes);
  EXPECT_EQ(back->rows(), 4294967295u);
  EXPECT_TRUE(back->encTypeExists());
}

// The body length 1D is 29: 8 bytes for the row "r1", 7 for the end-of-data flag and 14 for the
// status "SELECT 1". With the length word that makes 33.
std::string const kFetchRet =
    "1D 00 00 00 02 00 02 00 00 00 72 31 03 00 01 00 00 00 01 05 00 08 00 00 00 53 45 4C 45 43 54 20 31";

TEST(ClientsFetchRet, ThirtyThreeByteReply) {
  std::string const bytes = fromHex(kFetchRet);
  ASSERT_EQ(bytes.size(), 33u);
  Ptr<ClientsFetchRet> ret = ClientsFetchRet::newInstance();
  parseBody(*ret, bytes);
  ASSERT_EQ(ret->rows()->size(), 1u);
  EXPECT_EQ(ret->rows()->at(0), "r1");
  EXPECT_TRUE(ret->endOfDataExists());
  EXPECT_TRUE(ret->endOfData());
  EXPECT_EQ(ret->commandStatus(), "SELECT 1");
  EXPECT_FALSE(ret->errInfoExists());
  // An unset nested message comes back as an empty pointer, unlike the scalar and text getters,
  // which return a default.
  EXPECT_FALSE(ret->errInfo());
  EXPECT_FALSE(ret->rowDescExists());
  EXPECT_EQ(ret->rowDesc(), "");
  EXPECT_FALSE(ret->encTypeExists());
  EXPECT_EQ(ret->encType(), PG_TEXT);
  EXPECT_FALSE(ret->isMsgCompressedExists());
  EXPECT_FALSE(ret->isMsgCompressed());
  EXPECT_FALSE(ret->fetchMsgLengthExists());
  EXPECT_EQ(ret->fetchMsgLength(), 0u);
  EXPECT_EQ(encodeBody(*ret), bytes);
}

TEST(ClientsFetchRet, BuiltReplyEncodesAsTheSameBytes) {
  Ptr<ClientsFetchRet> ret = ClientsFetchRet::newInstance();
  ret->rowsMutable()->push_back("r1");
  ret->endOfDataIs(true);
  ret->commandStatusIs("SELECT 1");
  EXPECT_EQ(encodeBody(*ret), fromHex(kFetchRet));
}

TEST(ClientsFetchRet, EndOfDataByteTwoIsTrue) {
  std::string bytes = fromHex(kFetchRet);
  // Offset 18 is the value of the flag: 4 bytes of body length, 8 of row field, then 2 of tag and
  // 4 of length.
  bytes[18] = 2;
  Ptr<ClientsFetchRet> ret = ClientsFetchRet::newInstance();
  parseBody(*ret, bytes);
  EXPECT_TRUE(ret->endOfData());
  // The flag is written back as 1, so re-encoding normalises the byte instead of repeating the 2.
  EXPECT_EQ(encodeBody(*ret), fromHex(kFetchRet));
}

// Rows are separate fields with the same tag and may be interrupted by others; each is appended as
// it is met. The body adds up to 28, or 1C hex: 7 for "a", 7 for the flag, 6 for the empty row and
// 8 for the last.
TEST(ClientsFetchRet, ThreeRowsInFieldOrderWithAnEmptyOne) {
  Ptr<ClientsFetchRet> ret = ClientsFetchRet::newInstance();
  parseBody(*ret, fromHex("1C 00 00 00 02 00 01 00 00 00 61 03 00 01 00 00 00 00 "
                          "02 00 00 00 00 00 02 00 02 00 00 00 63 00"));
  ASSERT_EQ(ret->rows()->size(), 3u);
  EXPECT_EQ(ret->rows()->at(0), "a");
  EXPECT_EQ(ret->rows()->at(1), "");
  EXPECT_EQ(ret->rows()->at(2), std::string("c\0", 2));
  EXPECT_TRUE(ret->endOfDataExists());
  EXPECT_FALSE(ret->endOfData());
}

TEST(ClientsFetchRet, CompressionFieldsAreCarried) {
  Ptr<ClientsFetchRet> ret = ClientsFetchRet::newInstance();
  parseBody(*ret, fromHex("11 00 00 00 07 00 01 00 00 00 01 08 00 04 00 00 00 00 02 00 00"));
  EXPECT_TRUE(ret->isMsgCompressedExists());
  EXPECT_TRUE(ret->isMsgCompressed());
  EXPECT_TRUE(ret->fetchMsgLengthExists());
  EXPECT_EQ(ret->fetchMsgLength(), 512u);
  EXPECT_EQ(ret->rows()->size(), 0u);
  EXPECT_FALSE(ret->endOfDataExists());
}

// The number is kept as received, so code that switches on the encoding must expect values without
// an enumerator.
TEST(ClientsFetchRet, EncodingOutsideTheEnumIsKept) {
  Ptr<ClientsFetchRet> ret = ClientsFetchRet::newInstance();
  parseBody(*ret, fromHex("0A 00 00 00 06 00 04 00 00 00 09 00 00 00"));
  EXPECT_EQ(static_cast<int>(ret->encType()), 9);
}

TEST(ClientsFetchRet, UnknownTagNineIsSkippedUnlessItsLengthIsBad) {
  Ptr<ClientsFetchRet> ret = ClientsFetchRet::newInstance();
  parseBody(*ret, fromHex("0E 00 00 00 09 00 01 00 00 00 7A 03 00 01 00 00 00 01"));
  EXPECT_TRUE(ret->endOfData());
  // Skipped fields are not stored, so the 7 bytes of tag 9 are gone and only the flag remains.
  EXPECT_EQ(encodeBody(*ret), fromHex("07 00 00 00 03 00 01 00 00 00 01"));
  Ptr<ClientsFetchRet> bad = ClientsFetchRet::newInstance();
  EXPECT_EQ(parseBodyFailure(*bad, fromHex("0E 00 00 00 09 00 FF FF FF FF 7A 03 00 01 00 00 00 01")),
            "Clients.pm:1459");
}

TEST(ClientsFetchRet, EmptyBodyIsAValidReply) {
  Ptr<ClientsFetchRet> ret = ClientsFetchRet::newInstance();
  // Leftovers from an earlier reply, which decode must clear before reading.
  ret->rowsMutable()->push_back("old");
  ret->endOfDataIs(true);
  decode(*ret, fromHex("01 00 00 00 00"));
  EXPECT_EQ(ret->rows()->size(), 0u);
  EXPECT_FALSE(ret->endOfDataExists() || ret->rowDescExists() || ret->commandStatusExists() || ret->encTypeExists() ||
               ret->isMsgCompressedExists() || ret->fetchMsgLengthExists() || ret->errInfoExists());
}

TEST(ClientsFetchRet, ErrorInfoFailureKeepsEarlierRows) {
  // A row, then an error info whose error state lacks its SQLSTATE.
  Ptr<ClientsFetchRet> ret = ClientsFetchRet::newInstance();
  // The nested lengths are consistent: 7 bytes of row, then 6 of tag and length and 13 of error
  // info make 26, or 1A hex. The failure therefore comes from the required-field check of the
  // error state, two levels down.
  EXPECT_EQ(parseBodyFailure(*ret, fromHex("1A 00 00 00 02 00 01 00 00 00 61 01 00 0D 00 00 00 01 00 07 00 00 00 "
                                           "01 00 01 00 00 00 65")),
            "Clients.pm:167");
  // A failed parse is not rolled back, so a caller that catches the error still sees the fields
  // read before it.
  EXPECT_EQ(ret->rows()->size(), 1u);
}

TEST(ClientsFetchRet, FullReplyRoundTrips) {
  Ptr<ClientsFetchRet> ret = ClientsFetchRet::newInstance();
  Ptr<ClientsErrorState> state = ret->errInfoMutable()->errStateMutable();
  state->errorMsgIs("m");
  // Without this code the error state would be rejected when it is parsed back.
  state->sqlStateCodeIs("s");
  ret->rowsMutable()->push_back("1");
  ret->rowsMutable()->push_back("2");
  ret->endOfDataIs(false);
  ret->rowDescIs("d");
  // Empty text and false are set on purpose, as their presence must survive the trip.
  ret->commandStatusIs("");
  ret->encTypeIs(PG_TEXT);
  ret->isMsgCompressedIs(false);
  ret->fetchMsgLengthIs(7);
  std::string const bytes = encodeBody(*ret);
  Ptr<ClientsFetchRet> back = ClientsFetchRet::newInstance();
  parseBody(*back, bytes);
  EXPECT_EQ(back->errInfo()->errState()->errorMsg(), "m");
  EXPECT_EQ(back->rows()->size(), 2u);
  EXPECT_TRUE(back->commandStatusExists());
  EXPECT_TRUE(back->isMsgCompressedExists());
  EXPECT_EQ(back->fetchMsgLength(), 7u);
  EXPECT_EQ(encodeBody(*back), bytes);
}

}  // namespace
}  // namespace vorel::sovan
