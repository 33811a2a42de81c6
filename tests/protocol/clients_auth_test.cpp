// The authentication messages: ClientsUserInfo, ClientsAuthData, ClientsAuthMsg with its nested
// SqlFnDriverFuncParent, and ClientsAuthRet.
#include <gtest/gtest.h>

#include "protocol/clients.h"
#include "protocol/wire.h"

namespace vorel::sovan {
namespace {

using testing::decode;
using testing::encodeBody;
using testing::encodeBodyPartial;
using testing::encodeFailure;
using testing::fromHex;
using testing::parseBody;
using testing::parseBodyFailure;

std::string const kUserInfoBody = "0F 00 00 00 01 00 01 00 00 00 75 02 00 02 00 00 00 64 62";

TEST(ClientsUserInfo, EncodesToNineteenBytes) {
  Ptr<ClientsUserInfo> info = ClientsUserInfo::newInstance();
  info->userNameIs("u");
  info->dbNameIs("db");
  EXPECT_EQ(encodeBody(*info), fromHex(kUserInfoBody));
}

TEST(ClientsUserInfo, RequiredFieldsInOrder) {
  Ptr<ClientsUserInfo> info = ClientsUserInfo::newInstance();
  EXPECT_EQ(encodeFailure(*info), "Clients.pm:383");
  info->userNameIs("u");
  EXPECT_EQ(encodeFailure(*info), "Clients.pm:388");
  EXPECT_EQ(encodeBodyPartial(*info), fromHex("00 00 00 00 01 00 01 00 00 00 75"));
}

TEST(ClientsAuthMsg, FreshRequestHoldsDefaultsAndAnUnmarkedBlock) {
  Ptr<ClientsAuthMsg> msg = ClientsAuthMsg::newInstance();
  EXPECT_EQ(msg->authMsgType(), CRED_USERINFO);
  EXPECT_FALSE(msg->authMsgTypeExists());
  EXPECT_TRUE(msg->authData());  // a valid, empty block...
  EXPECT_FALSE(msg->authData()->userInfoExists());
  EXPECT_EQ(msg->tovoProtocolVersion(), "1.1");
  EXPECT_EQ(msg->tovoProtocolVersionMajor(), 1u);
  EXPECT_EQ(msg->tovoProtocolVersionMinor(), 1u);
  EXPECT_EQ(msg->tovoReleaseNumberMajor(), 0u);
  EXPECT_EQ(msg->tovoReleaseNumberMinor(), 0u);
  EXPECT_EQ(msg->tovoReleaseNumberSubMinor(), 0u);
  EXPECT_EQ(msg->tovoReleaseRevNumber(), 0u);
  EXPECT_FALSE(msg->tovoProtocolVersionExists());
  EXPECT_FALSE(msg->tovoProtocolVersionMajorExists());
  EXPECT_EQ(msg->tovoFeatureVector()->size(), 0u);
  EXPECT_FALSE(msg->compressMessage());
  EXPECT_FALSE(msg->compressMessageExists());
  EXPECT_FALSE(msg->sqlFnDriverFuncParent());
  EXPECT_FALSE(msg->sqlFnDriverFuncParentExists());
  // ...that is not marked present, so the request cannot be encoded.
  EXPECT_EQ(encodeFailure(*msg), "Clients.pm:703");
  EXPECT_EQ(encodeBodyPartial(*msg), fromHex("00 00 00 00"));
}

TEST(ClientsAuthMsg, AuthDataMutableGivesTheTenByteRequest) {
  Ptr<ClientsAuthMsg> msg = ClientsAuthMsg::newInstance();
  Ptr<ClientsAuthData> block = msg->authDataMutable();
  ASSERT_TRUE(block);
  EXPECT_EQ(block.ptr(), msg->authData().ptr());  // shared, not copied
  EXPECT_EQ(encodeBody(*msg), fromHex("06 00 00 00 02 00 00 00 00 00"));
}

TEST(ClientsAuthMsg, OpeningCallEncodesToFortyEightBytes) {
  Ptr<ClientsAuthMsg> msg = ClientsAuthMsg::newInstance();
  Ptr<ClientsUserInfo> user = msg->authDataMutable()->userInfoMutable();
  user->userNameIs("u");
  user->dbNameIs("db");
  msg->tovoFeatureVectorMutable()->push_back(127);
  msg->compressMessageIs(false);
  std::string const expected = fromHex(
      "2C 00 00 00 02 00 15 00 00 00 01 00 0F 00 00 00 01 00 01 00 00 00 75 02 00 02 00 00 00 64 62 "
      "0B 00 04 00 00 00 7F 00 00 00 0C 00 01 00 00 00 00");
  ASSERT_EQ(expected.size(), 48u);
  EXPECT_EQ(encodeBody(*msg), expected);

  Ptr<ClientsAuthMsg> back = ClientsAuthMsg::newInstance();
  parseBody(*back, expected);
  ASSERT_TRUE(back->authData()->userInfoExists());
  EXPECT_EQ(back->authData()->userInfo()->userName(), "u");
  EXPECT_EQ(back->authData()->userInfo()->dbName(), "db");
  ASSERT_EQ(back->tovoFeatureVector()->size(), 1u);
  EXPECT_EQ(back->tovoFeatureVector()->at(0), 127u);
  EXPECT_TRUE(back->compressMessageExists());
  EXPECT_FALSE(back->compressMessage());
  EXPECT_EQ(encodeBody(*back), expected);
}

TEST(ClientsAuthMsg, CredentialLegWithAllFields) {
  Ptr<ClientsAuthMsg> msg = ClientsAuthMsg::newInstance();
  msg->authMsgTypeIs(CRED_PASSWD);
  msg->authDataMutable()->auxAuthInfoIs("pw");
  msg->tovoProtocolVersionIs("1.1");
  msg->tovoProtocolVersionMajorIs(1);
  msg->tovoProtocolVersionMinorIs(2);
  msg->tovoReleaseNumberMajorIs(15);
  msg->tovoReleaseNumberMinorIs(10);
  msg->tovoReleaseNumberSubMinorIs(3);
  msg->tovoReleaseRevNumberIs(0xFFFFFFFFFFFFFFFFull);
  Ptr<ClientsAuthMsg::SqlFnDriverFuncParent> parent = msg->sqlFnDriverFuncParentMutable();
  parent->statementIdIs(-1);
  parent->sessionIdIs(2);
  parent->txIdIs(3);
  parent->retryNumberIs(4);
  std::string const expected = fromHex(
      "AF 00 00 00 "
      "01 00 04 00 00 00 01 00 00 00 "
      "02 00 08 00 00 00 02 00 02 00 00 00 70 77 "
      "04 00 03 00 00 00 31 2E 31 "
      "05 00 08 00 00 00 01 00 00 00 00 00 00 00 "
      "06 00 08 00 00 00 02 00 00 00 00 00 00 00 "
      "07 00 08 00 00 00 0F 00 00 00 00 00 00 00 "
      "08 00 08 00 00 00 0A 00 00 00 00 00 00 00 "
      "09 00 08 00 00 00 03 00 00 00 00 00 00 00 "
      "0A 00 08 00 00 00 FF FF FF FF FF FF FF FF "
      "0D 00 34 00 00 00 "
      "01 00 08 00 00 00 FF FF FF FF FF FF FF FF "
      "02 00 08 00 00 00 02 00 00 00 00 00 00 00 "
      "03 00 08 00 00 00 03 00 00 00 00 00 00 00 "
      "04 00 04 00 00 00 04 00 00 00");
  EXPECT_EQ(encodeBody(*msg), expected);
  Ptr<ClientsAuthMsg> back = ClientsAuthMsg::newInstance();
  parseBody(*back, expected);
  EXPECT_EQ(back->authMsgType(), CRED_PASSWD);
  EXPECT_EQ(back->authData()->auxAuthInfo(), "pw");
  EXPECT_EQ(back->tovoProtocolVersionMinor(), 2u);
  EXPECT_EQ(back->tovoReleaseRevNumber(), 0xFFFFFFFFFFFFFFFFull);
  ASSERT_TRUE(back->sqlFnDriverFuncParentExists());
  EXPECT_EQ(back->sqlFnDriverFuncParent()->statementId(), -1);
  EXPECT_EQ(back->sqlFnDriverFuncParent()->retryNumber(), 4);
  EXPECT_EQ(encodeBody(*back), expected);
}

TEST(ClientsAuthMsg, TagThreeIsSkippedLikeAnUnknownTag) {
  Ptr<ClientsAuthMsg> msg = ClientsAuthMsg::newInstance();
  // tag 3 with two bytes, then tag 2 with an empty block.
  parseBody(*msg, fromHex("0E 00 00 00 03 00 02 00 00 00 AA BB 02 00 00 00 00 00"));
  EXPECT_EQ(encodeBody(*msg), fromHex("06 00 00 00 02 00 00 00 00 00"));
  Ptr<ClientsAuthMsg> bad = ClientsAuthMsg::newInstance();
  EXPECT_EQ(parseBodyFailure(*bad, fromHex("0C 00 00 00 03 00 FF FF FF FF 02 00 00 00 00 00")), "Clients.pm:679");
}

TEST(ClientsAuthMsg, AuthDataIsTheOnlyRequiredTag) {
  Ptr<ClientsAuthMsg> msg = ClientsAuthMsg::newInstance();
  EXPECT_EQ(parseBodyFailure(*msg, fromHex("0A 00 00 00 01 00 04 00 00 00 03 00 00 00")), "Clients.pm:687");
  EXPECT_EQ(msg->authMsgType(), CRED_TOKEN);  // read before the check failed
}

TEST(ClientsAuthMsg, AuthDataTwiceMergesIntoTheSameBlock) {
  Ptr<ClientsAuthMsg> msg = ClientsAuthMsg::newInstance();
  Ptr<ClientsAuthData const> before = msg->authData();
  // First block: auxAuthInfo "a"; second block: user info "u"/"db".
  parseBody(*msg, fromHex("28 00 00 00 "
                          "02 00 07 00 00 00 02 00 01 00 00 00 61 "
                          "02 00 15 00 00 00 01 00 " +
                          kUserInfoBody));
  EXPECT_EQ(msg->authData().ptr(), before.ptr());
  EXPECT_EQ(msg->authData()->auxAuthInfo(), "a");
  EXPECT_EQ(msg->authData()->userInfo()->dbName(), "db");
}

TEST(ClientsAuthMsg, ResetGivesANewFeatureVector) {
  Ptr<ClientsAuthMsg> msg = ClientsAuthMsg::newInstance();
  Ptr<Vector<uint32>> held = msg->tovoFeatureVectorMutable();
  held->push_back(5);
  msg->reset();
  EXPECT_EQ(held->size(), 1u);
  EXPECT_EQ(msg->tovoFeatureVector()->size(), 0u);
  EXPECT_NE(msg->tovoFeatureVector().ptr(), held.ptr());
}

TEST(ClientsAuthMsg, UserInfoFailureSurfacesWithItsOwnText) {
  Ptr<ClientsAuthMsg> msg = ClientsAuthMsg::newInstance();
  msg->authDataMutable()->userInfoMutable()->userNameIs("u");
  EXPECT_EQ(encodeFailure(*msg), "Clients.pm:388");
}

TEST(ClientsAuthData, CloneFromCopiesTheBlock) {
  Ptr<ClientsAuthData> mine = ClientsAuthData::newInstance();
  mine->userInfoMutable()->userNameIs("u");
  mine->userInfoMutable()->dbNameIs("db");
  mine->auxAuthInfoIs("secret");
  Ptr<ClientsAuthMsg> msg = ClientsAuthMsg::newInstance();
  msg->authDataMutable()->cloneFrom(Ptr<ClientsAuthData const>(mine));
  EXPECT_NE(msg->authData().ptr(), mine.ptr());
  EXPECT_EQ(msg->authData()->userInfo()->userName(), "u");
  EXPECT_EQ(msg->authData()->auxAuthInfo(), "secret");
  EXPECT_EQ(encodeBody(*msg->authData()),
            fromHex("21 00 00 00 01 00 " + kUserInfoBody + " 02 00 06 00 00 00 73 65 63 72 65 74"));
}

TEST(SqlFnDriverFuncParent, RequiredFieldsInOrder) {
  Ptr<ClientsAuthMsg::SqlFnDriverFuncParent> p = ClientsAuthMsg::SqlFnDriverFuncParent::newInstance();
  EXPECT_EQ(p->statementId(), 0);
  EXPECT_EQ(encodeFailure(*p), "Clients.pm:555");
  p->statementIdIs(1);
  EXPECT_EQ(encodeFailure(*p), "Clients.pm:560");
  p->sessionIdIs(1);
  EXPECT_EQ(encodeFailure(*p), "Clients.pm:565");
  p->txIdIs(1);
  EXPECT_EQ(encodeFailure(*p), "Clients.pm:570");
  p->retryNumberIs(1);
  EXPECT_EQ(encodeFailure(*p), "");
}

TEST(SqlFnDriverFuncParent, WithoutTxIdFailsToDecode) {
  Ptr<ClientsAuthMsg::SqlFnDriverFuncParent> p = ClientsAuthMsg::SqlFnDriverFuncParent::newInstance();
  EXPECT_EQ(parseBodyFailure(*p, fromHex("30 00 00 00 "
                                         "01 00 08 00 00 00 01 00 00 00 00 00 00 00 "
                                         "02 00 08 00 00 00 02 00 00 00 00 00 00 00 "
                                         "04 00 04 00 00 00 04 00 00 00 "
                                         "04 00 04 00 00 00 05 00 00 00")),
            "Clients.pm:545");
}

TEST(ClientsAuthRet, EmptyBodyReadsTheDefaults) {
  Ptr<ClientsAuthRet> ret = ClientsAuthRet::newInstance();
  ret->gssMixedModeIs(true);
  ret->serverTypeIs("other");
  decode(*ret, fromHex("01 00 00 00 00"));
  EXPECT_EQ(ret->expectedAuthType(), CRED_NONE);
  EXPECT_EQ(ret->authStatus(), ClientsAuthRet::AUTH_FAIL);
  EXPECT_EQ(ret->tovoProtocolVersion(), "1.1");
  EXPECT_EQ(ret->tovoProtocolVersionMajor(), 1u);
  EXPECT_EQ(ret->tovoProtocolVersionMinor(), 1u);
  EXPECT_EQ(ret->tovoReleaseNumberMajor(), 0u);
  EXPECT_EQ(ret->tovoReleaseRevNumber(), 0u);
  EXPECT_EQ(ret->tovoFeatureVector()->size(), 0u);
  EXPECT_EQ(ret->serverType(), "Vorel Database");
  EXPECT_FALSE(ret->gssMixedMode());
  EXPECT_FALSE(ret->errInfo());
  EXPECT_FALSE(ret->expectedAuthTypeExists() || ret->auxAuthInfoExists() || ret->authStatusExists() ||
               ret->errInfoExists() || ret->tovoProtocolVersionExists() || ret->tovoProtocolVersionMajorExists() ||
               ret->tovoProtocolVersionMinorExists() || ret->tovoReleaseNumberMajorExists() ||
               ret->tovoReleaseNumberMinorExists() || ret->tovoReleaseNumberSubMinorExists() ||
               ret->tovoReleaseRevNumberExists() || ret->serverTypeExists() || ret->gssMixedModeExists());
}

TEST(ClientsAuthRet, FeatureWordsArriveInWireOrder) {
  Ptr<ClientsAuthRet> ret = ClientsAuthRet::newInstance();
  parseBody(*ret, fromHex("1E 00 00 00 "
                          "0C 00 04 00 00 00 03 00 00 00 "
                          "0C 00 04 00 00 00 01 00 00 00 "
                          "0C 00 04 00 00 00 02 00 00 00"));
  ASSERT_EQ(ret->tovoFeatureVector()->size(), 3u);
  EXPECT_EQ(ret->tovoFeatureVector()->at(0), 3u);
  EXPECT_EQ(ret->tovoFeatureVector()->at(1), 1u);
  EXPECT_EQ(ret->tovoFeatureVector()->at(2), 2u);
}

TEST(ClientsAuthRet, ServerAnswerRoundTrips) {
  Ptr<ClientsAuthRet> ret = ClientsAuthRet::newInstance();
  ret->expectedAuthTypeIs(CRED_GSS);
  ret->auxAuthInfoIs("tok");
  ret->authStatusIs(ClientsAuthRet::AUTH_INPROGRESS);
  ret->errInfoMutable();
  ret->tovoProtocolVersionMajorIs(1);
  ret->tovoFeatureVectorMutable()->push_back(0x7F);
  ret->serverTypeIs("Vorel Database");
  ret->gssMixedModeIs(true);
  std::string const expected = fromHex(
      "56 00 00 00 "
      "01 00 04 00 00 00 02 00 00 00 "
      "02 00 03 00 00 00 74 6F 6B "
      "03 00 04 00 00 00 01 00 00 00 "
      "04 00 00 00 00 00 "
      "06 00 08 00 00 00 01 00 00 00 00 00 00 00 "
      "0C 00 04 00 00 00 7F 00 00 00 "
      "0D 00 0E 00 00 00 56 6F 72 65 6C 20 44 61 74 61 62 61 73 65 "
      "0E 00 01 00 00 00 01");
  EXPECT_EQ(encodeBody(*ret), expected);
  Ptr<ClientsAuthRet> back = ClientsAuthRet::newInstance();
  parseBody(*back, expected);
  EXPECT_EQ(back->expectedAuthType(), CRED_GSS);
  EXPECT_EQ(back->authStatus(), ClientsAuthRet::AUTH_INPROGRESS);
  EXPECT_TRUE(back->errInfoExists());
  EXPECT_FALSE(back->errInfo()->errStateExists());
  EXPECT_TRUE(back->gssMixedMode());
  EXPECT_EQ(encodeBody(*back), expected);
}

TEST(AuthEnums, Values) {
  EXPECT_EQ(static_cast<int>(CRED_USERINFO), 0);
  EXPECT_EQ(static_cast<int>(CRED_PASSWD), 1);
  EXPECT_EQ(static_cast<int>(CRED_GSS), 2);
  EXPECT_EQ(static_cast<int>(CRED_TOKEN), 3);
  EXPECT_EQ(static_cast<int>(CRED_NONE), 4);
  EXPECT_EQ(static_cast<int>(ClientsAuthRet::AUTH_SUCCESS), 0);
  EXPECT_EQ(static_cast<int>(ClientsAuthRet::AUTH_INPROGRESS), 1);
  EXPECT_EQ(static_cast<int>(ClientsAuthRet::AUTH_FAIL), 2);
}

}  // namespace
}  // namespace vorel::sovan
