// Connection attributes, system and statement information, and cancel: ClientsConnectionAttrMsg,
// ClientsSystemInfo, ClientsSovanStatementInfo and CancelQueryMsg.
#include <gtest/gtest.h>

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

std::string const kAllAttributes =
    "39 00 00 00 01 00 04 00 00 00 01 00 00 00 02 00 01 00 00 00 01 03 00 01 00 00 00 01 "
    "04 00 01 00 00 00 01 05 00 00 00 00 00 06 00 04 00 00 00 00 00 50 00 07 00 04 00 00 00 03 00 00 00";

TEST(ClientsConnectionAttrMsg, FreshMessageEncodesEmptyButReadsTheDefaults) {
  Ptr<ClientsConnectionAttrMsg> msg = ClientsConnectionAttrMsg::newInstance();
  EXPECT_EQ(encodeBody(*msg), fromHex("00 00 00 00"));
  EXPECT_EQ(msg->accessMode(), ClientsConnectionAttrMsg::READ_WRITE);
  EXPECT_TRUE(msg->asyncEnable());
  EXPECT_TRUE(msg->asyncDbcFuncEnable());
  EXPECT_TRUE(msg->autoCommit());
  EXPECT_EQ(msg->currentCatalog(), "");
  EXPECT_EQ(msg->packetSize(), 5242880u);
  EXPECT_EQ(msg->transactionIsolation(), ClientsConnectionAttrMsg::TRX_SERIALIZABLE);
  EXPECT_FALSE(msg->accessModeExists() || msg->asyncEnableExists() || msg->asyncDbcFuncEnableExists() ||
               msg->autoCommitExists() || msg->currentCatalogExists() || msg->packetSizeExists() ||
               msg->transactionIsolationExists());
}

TEST(ClientsConnectionAttrMsg, AllSevenFieldsAreSixtyOneBytes) {
  Ptr<ClientsConnectionAttrMsg> msg = ClientsConnectionAttrMsg::newInstance();
  msg->accessModeIs(ClientsConnectionAttrMsg::READ_WRITE);
  msg->asyncEnableIs(true);
  msg->asyncDbcFuncEnableIs(true);
  msg->autoCommitIs(true);
  msg->currentCatalogIs("");
  msg->packetSizeIs(5242880);
  msg->transactionIsolationIs(ClientsConnectionAttrMsg::TRX_SERIALIZABLE);
  std::string const expected = fromHex(kAllAttributes);
  ASSERT_EQ(expected.size(), 61u);
  EXPECT_EQ(encodeBody(*msg), expected);
}

TEST(ClientsConnectionAttrMsg, OddValuesAndUnknownTag) {
  // autoCommit byte 2, accessMode 7, then a field with tag 8.
  Ptr<ClientsConnectionAttrMsg> msg = ClientsConnectionAttrMsg::newInstance();
  parseBody(*msg, fromHex("1B 00 00 00 04 00 01 00 00 00 02 01 00 04 00 00 00 07 00 00 00 "
                          "08 00 04 00 00 00 01 02 03 04"));
  EXPECT_TRUE(msg->autoCommit());
  EXPECT_EQ(static_cast<int>(msg->accessMode()), 7);
  EXPECT_EQ(encodeBody(*msg), fromHex("11 00 00 00 01 00 04 00 00 00 07 00 00 00 04 00 01 00 00 00 01"));
}

TEST(ClientsConnectionAttrMsg, DecodesTheFullRequest) {
  Ptr<ClientsConnectionAttrMsg> msg = ClientsConnectionAttrMsg::newInstance();
  parseBody(*msg, fromHex(kAllAttributes));
  EXPECT_TRUE(msg->currentCatalogExists());
  EXPECT_EQ(msg->packetSize(), 5242880u);
  EXPECT_EQ(encodeBody(*msg), fromHex(kAllAttributes));
}

TEST(ConnectionEnums, Values) {
  EXPECT_EQ(static_cast<int>(ClientsConnectionAttrMsg::READ_ONLY), 0);
  EXPECT_EQ(static_cast<int>(ClientsConnectionAttrMsg::READ_WRITE), 1);
  EXPECT_EQ(static_cast<int>(ClientsConnectionAttrMsg::TRX_READ_UNCOMMITTED), 0);
  EXPECT_EQ(static_cast<int>(ClientsConnectionAttrMsg::TRX_READ_COMMITTED), 1);
  EXPECT_EQ(static_cast<int>(ClientsConnectionAttrMsg::TRX_REPEATABLE_READ), 2);
  EXPECT_EQ(static_cast<int>(ClientsConnectionAttrMsg::TRX_SERIALIZABLE), 3);
}

TEST(CancelQueryMsg, ThirtyTwoBytes) {
  Ptr<CancelQueryMsg> msg = CancelQueryMsg::newInstance();
  msg->curStatementIdIs(5);
  msg->sovanProcessIdIs(9);
  std::string const expected =
      fromHex("1C 00 00 00 01 00 08 00 00 00 05 00 00 00 00 00 00 00 02 00 08 00 00 00 09 00 00 00 00 00 00 00");
  ASSERT_EQ(expected.size(), 32u);
  EXPECT_EQ(encodeBody(*msg), expected);
  Ptr<CancelQueryMsg> back = CancelQueryMsg::newInstance();
  parseBody(*back, expected);
  EXPECT_EQ(back->curStatementId(), 5);
  EXPECT_EQ(back->sovanProcessId(), 9u);
}

TEST(CancelQueryMsg, RequiredFieldsInOrder) {
  Ptr<CancelQueryMsg> msg = CancelQueryMsg::newInstance();
  msg->sovanProcessIdIs(9);
  EXPECT_EQ(encodeFailure(*msg), "Clients.pm:3433");
  msg->reset();
  msg->curStatementIdIs(5);
  EXPECT_EQ(encodeFailure(*msg), "Clients.pm:3438");
  EXPECT_EQ(encodeBodyPartial(*msg), fromHex("00 00 00 00 01 00 08 00 00 00 05 00 00 00 00 00 00 00"));
}

TEST(CancelQueryMsg, OnlyTagOneFailsToDecodeEvenTwice) {
  Ptr<CancelQueryMsg> once = CancelQueryMsg::newInstance();
  EXPECT_EQ(parseBodyFailure(*once, fromHex("0E 00 00 00 01 00 08 00 00 00 05 00 00 00 00 00 00 00")),
            "Clients.pm:3423");
  Ptr<CancelQueryMsg> twice = CancelQueryMsg::newInstance();
  EXPECT_EQ(parseBodyFailure(*twice, fromHex("1C 00 00 00 01 00 08 00 00 00 05 00 00 00 00 00 00 00 "
                                             "01 00 08 00 00 00 06 00 00 00 00 00 00 00")),
            "Clients.pm:3423");
  EXPECT_EQ(twice->curStatementId(), 6);
}

TEST(ClientsSystemInfo, BothTextsAreRequired) {
  Ptr<ClientsSystemInfo> info = ClientsSystemInfo::newInstance();
  EXPECT_EQ(parseBodyFailure(*info, fromHex("06 00 00 00 01 00 00 00 00 00")), "Clients.pm:3226");
  Ptr<ClientsSystemInfo> empty = ClientsSystemInfo::newInstance();
  parseBody(*empty, fromHex("0C 00 00 00 02 00 00 00 00 00 03 00 00 00 00 00"));
  EXPECT_EQ(empty->databaseName(), "");
  EXPECT_FALSE(empty->errInfoExists());
}

TEST(ClientsSystemInfo, EncodeChecksInOrder) {
  Ptr<ClientsSystemInfo> info = ClientsSystemInfo::newInstance();
  EXPECT_EQ(encodeFailure(*info), "Clients.pm:3242");
  info->databaseNameIs("vdb");
  EXPECT_EQ(encodeFailure(*info), "Clients.pm:3247");
  info->databaseVersionIs("15.1");
  info->errInfoMutable();
  std::string const expected =
      fromHex("19 00 00 00 01 00 00 00 00 00 02 00 03 00 00 00 76 64 62 03 00 04 00 00 00 31 35 2E 31");
  EXPECT_EQ(encodeBody(*info), expected);
  Ptr<ClientsSystemInfo> back = ClientsSystemInfo::newInstance();
  parseBody(*back, expected);
  EXPECT_TRUE(back->errInfoExists());
  EXPECT_EQ(back->databaseVersion(), "15.1");
}

TEST(ClientsSovanStatementInfo, ExtremeIdsRoundTrip) {
  Ptr<ClientsSovanStatementInfo> info = ClientsSovanStatementInfo::newInstance();
  EXPECT_EQ(info->statementId(), 0);
  EXPECT_EQ(info->sovanProcessId(), 0u);
  info->sovanProcessIdIs(18446744073709551615ull);
  info->statementIdIs(-1);
  std::string const expected =
      fromHex("1C 00 00 00 02 00 08 00 00 00 FF FF FF FF FF FF FF FF 03 00 08 00 00 00 FF FF FF FF FF FF FF FF");
  EXPECT_EQ(encodeBody(*info), expected);
  Ptr<ClientsSovanStatementInfo> back = ClientsSovanStatementInfo::newInstance();
  parseBody(*back, expected);
  EXPECT_EQ(back->statementId(), -1);
  EXPECT_EQ(back->sovanProcessId(), 18446744073709551615ull);
}

}  // namespace
}  // namespace vorel::sovan
