// The catalog request messages.
#include <gtest/gtest.h>

#include "protocol/clients.h"
#include "protocol/wire.h"

namespace vorel::sovan {
namespace {

using testing::decode;
using testing::encode;
using testing::encodeBody;
using testing::fromHex;
using testing::parseBody;
using testing::parseBodyFailure;

TEST(CatalogMessages, FreshMessagesEncodeEmptyAndDecodeBack) {
  std::vector<Ptr<net::ProtocolMessage>> const messages = {
      ClientsCatalogMsg::newInstance(),   ClientsSchemaMsg::newInstance(),          ClientsColumnMsg::newInstance(),
      ClientsRelationMsg::newInstance(),  ClientsIndexMsg::newInstance(),           ClientsConstraintMsg::newInstance(),
      ClientsProcedureMsg::newInstance(), ClientsProcedureColumnMsg::newInstance(), ClientsDataTypeMsg::newInstance(),
  };
  for (Ptr<net::ProtocolMessage> const& m : messages) {
    EXPECT_EQ(encode(*m), fromHex("01 00 00 00 00"));
    decode(*m, fromHex("01 00 00 00 00"));
    EXPECT_EQ(encode(*m), fromHex("01 00 00 00 00"));
  }
}

TEST(ClientsCatalogMsg, NameAndEmptyName) {
  Ptr<ClientsCatalogMsg> msg = ClientsCatalogMsg::newInstance();
  EXPECT_EQ(msg->catalogName(), "");
  msg->catalogNameIs("db");
  EXPECT_EQ(encodeBody(*msg), fromHex("08 00 00 00 01 00 02 00 00 00 64 62"));
  msg->catalogNameIs("");
  EXPECT_EQ(encodeBody(*msg), fromHex("06 00 00 00 01 00 00 00 00 00"));
  Ptr<ClientsCatalogMsg> back = ClientsCatalogMsg::newInstance();
  parseBody(*back, fromHex("06 00 00 00 01 00 00 00 00 00"));
  EXPECT_TRUE(back->catalogNameExists());
  EXPECT_EQ(back->catalogName(), "");
  back->catalogNameReset();
  EXPECT_FALSE(back->catalogNameExists());
}

TEST(ClientsCatalogMsg, UnknownTagAroundKnownFields) {
  Ptr<ClientsCatalogMsg> msg = ClientsCatalogMsg::newInstance();
  parseBody(*msg, fromHex("0F 00 00 00 05 00 01 00 00 00 00 01 00 02 00 00 00 64 62"));
  EXPECT_EQ(msg->catalogName(), "db");
  EXPECT_EQ(parseBodyFailure(*msg, fromHex("06 00 00 00 05 00 FE FF FF FF")), "Clients.pm:2020");
}

TEST(ClientsCatalogMsg, RepeatedNameKeepsTheLast) {
  Ptr<ClientsCatalogMsg> msg = ClientsCatalogMsg::newInstance();
  parseBody(*msg, fromHex("0F 00 00 00 01 00 01 00 00 00 61 01 00 02 00 00 00 62 63"));
  EXPECT_EQ(msg->catalogName(), "bc");
}

TEST(ClientsRelationMsg, TypesEncodeAsTenByteElements) {
  Ptr<ClientsRelationMsg> msg = ClientsRelationMsg::newInstance();
  msg->typesMutable()->push_back(ClientsRelationMsg::TABLES);
  msg->typesMutable()->push_back(ClientsRelationMsg::VIEWS);
  std::string const expected = fromHex("14 00 00 00 04 00 04 00 00 00 00 00 00 00 04 00 04 00 00 00 01 00 00 00");
  EXPECT_EQ(encodeBody(*msg), expected);
  Ptr<ClientsRelationMsg> back = ClientsRelationMsg::newInstance();
  parseBody(*back, expected);
  ASSERT_EQ(back->types()->size(), 2u);
  EXPECT_EQ(back->types()->at(0), ClientsRelationMsg::TABLES);
  EXPECT_EQ(back->types()->at(1), ClientsRelationMsg::VIEWS);
}

TEST(ClientsRelationMsg, AllFields) {
  Ptr<ClientsRelationMsg> msg = ClientsRelationMsg::newInstance();
  msg->catalogNameIs("c");
  msg->schemaNameIs("");
  msg->relationNameIs("t%");
  msg->typesMutable()->push_back(ClientsRelationMsg::VIEWS);
  EXPECT_EQ(encodeBody(*msg), fromHex("1F 00 00 00 01 00 01 00 00 00 63 02 00 00 00 00 00 03 00 02 00 00 00 74 25 "
                                      "04 00 04 00 00 00 01 00 00 00"));
}

TEST(ClientsRelationMsg, DecodingAppendsAndOddValuesAreKept) {
  Ptr<ClientsRelationMsg> msg = ClientsRelationMsg::newInstance();
  msg->typesMutable()->push_back(ClientsRelationMsg::VIEWS);
  parseBody(*msg, fromHex("0A 00 00 00 04 00 04 00 00 00 07 00 00 00"));
  ASSERT_EQ(msg->types()->size(), 2u);
  EXPECT_EQ(static_cast<int>(msg->types()->at(1)), 7);
  // Through the generic entry the message is reset first.
  decode(*msg, fromHex("01 0A 00 00 00 04 00 04 00 00 00 00 00 00 00"));
  EXPECT_EQ(msg->types()->size(), 1u);
}

TEST(ClientsRelationMsg, ElementLengthMustBeFour) {
  for (char const* body :
       {"09 00 00 00 04 00 03 00 00 00 00 00 00", "0E 00 00 00 04 00 08 00 00 00 00 00 00 00 00 00 00 00"}) {
    Ptr<ClientsRelationMsg> msg = ClientsRelationMsg::newInstance();
    EXPECT_EQ(parseBodyFailure(*msg, fromHex(body)), "ProtocolMessage:426") << body;
  }
}

TEST(ClientsRelationMsg, ResetGivesANewList) {
  Ptr<ClientsRelationMsg> msg = ClientsRelationMsg::newInstance();
  Ptr<Vector<ClientsRelationMsg::RelationType>> held = msg->typesMutable();
  held->push_back(ClientsRelationMsg::TABLES);
  msg->reset();
  EXPECT_EQ(held->size(), 1u);
  EXPECT_EQ(msg->types()->size(), 0u);
}

TEST(ClientsConstraintMsg, PrimaryKeyQuery) {
  Ptr<ClientsConstraintMsg> msg = ClientsConstraintMsg::newInstance();
  msg->catalogNameIs("");
  msg->schemaNameIs("s");
  msg->relationNameIs("t");
  msg->constraintNameIs("");
  msg->constraintTypesMutable()->push_back(ClientsConstraintMsg::PRIMARY_KEYS);
  std::string const expected = fromHex(
      "24 00 00 00 01 00 00 00 00 00 02 00 01 00 00 00 73 03 00 01 00 00 00 74 04 00 00 00 00 00 "
      "05 00 04 00 00 00 00 00 00 00");
  EXPECT_EQ(encodeBody(*msg), expected);
  Ptr<ClientsConstraintMsg> back = ClientsConstraintMsg::newInstance();
  parseBody(*back, expected);
  EXPECT_EQ(back->relationName(), "t");
  ASSERT_EQ(back->constraintTypes()->size(), 1u);
  EXPECT_EQ(back->constraintTypes()->at(0), ClientsConstraintMsg::PRIMARY_KEYS);
  EXPECT_EQ(static_cast<int>(ClientsConstraintMsg::FOREIGN_KEYS), 1);
}

TEST(ClientsColumnMsg, FourNames) {
  Ptr<ClientsColumnMsg> msg = ClientsColumnMsg::newInstance();
  msg->catalogNameIs("a");
  msg->schemaNameIs("b");
  msg->relationNameIs("c");
  msg->columnNameIs("d");
  std::string const expected =
      fromHex("1C 00 00 00 01 00 01 00 00 00 61 02 00 01 00 00 00 62 03 00 01 00 00 00 63 04 00 01 00 00 00 64");
  EXPECT_EQ(encodeBody(*msg), expected);
  Ptr<ClientsColumnMsg> back = ClientsColumnMsg::newInstance();
  parseBody(*back, expected);
  EXPECT_EQ(back->columnName(), "d");
}

TEST(ClientsIndexMsg, IndexNameIsCarried) {
  Ptr<ClientsIndexMsg> msg = ClientsIndexMsg::newInstance();
  msg->relationNameIs("t");
  msg->indexNameIs("i");
  std::string const expected = fromHex("0E 00 00 00 03 00 01 00 00 00 74 04 00 01 00 00 00 69");
  EXPECT_EQ(encodeBody(*msg), expected);
  Ptr<ClientsIndexMsg> back = ClientsIndexMsg::newInstance();
  parseBody(*back, expected);
  EXPECT_TRUE(back->indexNameExists());
  EXPECT_FALSE(back->catalogNameExists());
}

TEST(ClientsProcedureMessages, Names) {
  Ptr<ClientsProcedureMsg> proc = ClientsProcedureMsg::newInstance();
  proc->procedureNameIs("f");
  EXPECT_EQ(encodeBody(*proc), fromHex("07 00 00 00 03 00 01 00 00 00 66"));
  Ptr<ClientsProcedureColumnMsg> col = ClientsProcedureColumnMsg::newInstance();
  col->procedureNameIs("f");
  col->procedureColumnIs("x");
  std::string const expected = fromHex("0E 00 00 00 03 00 01 00 00 00 66 04 00 01 00 00 00 78");
  EXPECT_EQ(encodeBody(*col), expected);
  Ptr<ClientsProcedureColumnMsg> back = ClientsProcedureColumnMsg::newInstance();
  parseBody(*back, expected);
  EXPECT_EQ(back->procedureColumn(), "x");
}

TEST(ClientsDataTypeMsg, DataTypeIsAPlainInteger) {
  Ptr<ClientsDataTypeMsg> msg = ClientsDataTypeMsg::newInstance();
  EXPECT_EQ(msg->dataType(), 0);
  msg->dataTypeIs(-4);
  std::string const expected = fromHex("0A 00 00 00 01 00 04 00 00 00 FC FF FF FF");
  EXPECT_EQ(encodeBody(*msg), expected);
  Ptr<ClientsDataTypeMsg> back = ClientsDataTypeMsg::newInstance();
  parseBody(*back, expected);
  EXPECT_EQ(back->dataType(), -4);
  EXPECT_TRUE(back->dataTypeExists());
}

TEST(ClientsSchemaMsg, LastFieldRunningPastTheBodyFails) {
  // Body length 6, but the field takes 9 bytes; the input itself holds them.
  Ptr<ClientsSchemaMsg> msg = ClientsSchemaMsg::newInstance();
  EXPECT_EQ(parseBodyFailure(*msg, fromHex("06 00 00 00 02 00 03 00 00 00 61 62 63")), "Clients.pm:1949");
  EXPECT_EQ(msg->schemaName(), "abc");
  Ptr<ClientsSchemaMsg> beyond = ClientsSchemaMsg::newInstance();
  EXPECT_EQ(parseBodyFailure(*beyond, fromHex("0A 00 00 00 02 00 03 00 00 00 61")), "Clients.pm:1926");
  EXPECT_FALSE(beyond->schemaNameExists());
}

}  // namespace
}  // namespace vorel::sovan
