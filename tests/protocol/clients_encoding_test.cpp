// The rules every client-protocol message shares: the decoder's checks and their texts for each
// of the thirty messages, round trips of every message with all its fields set, and decoding of
// cut and segmented input.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/exception.h"
#include "protocol/clients.h"
#include "protocol/wire.h"

namespace vorel::sovan {
namespace {

using net::ProtocolMessage;
using testing::decode;
using testing::decodeSplit;
using testing::encode;
using testing::encodeBody;
using testing::fromHex;
using testing::parseBodyFailure;
using testing::toHex;

// Two tables drive the tests here: one holds the failure texts expected of each message's decoder,
// the other builds each message with its fields filled in. The tests loop over a table and ask it
// for a new message each time, so no case sees state left by an earlier one. Malformed bodies are
// written out as hex and the resulting text is compared exactly, while the round-trip, cut, damage
// and split tests start from the encoding of a filled message. Both tables have to list a message
// for it to be covered by both groups.
struct DecoderTexts {
  char const* name;
  std::function<Ptr<ProtocolMessage>()> make;
  // Expected when the body length word claims more bytes than the input still holds, as in length
  // 5 followed by a single byte.
  char const* bodyBeyond;
  // Expected when an unknown field cannot be skipped, because its length is negative or larger
  // than the bytes left.
  char const* badSkip;
  // Expected when the bytes consumed do not end exactly where the body length said. A negative
  // body length is reported here too, not by the check for too few bytes.
  char const* overrun;
  char const* requiredMissing;  // "" for a message without required fields
};

// Returns a factory that hides the concrete class behind the base pointer, so that one table can
// hold all message types. M cannot be deduced, since there is no argument, and has to be named at
// each use.
template <class M>
std::function<Ptr<ProtocolMessage>()> maker() {
  return [] { return Ptr<ProtocolMessage>(M::newInstance()); };
}

// A row stores a factory and literals, so no message is created while the table is being
// initialised. The texts belong to one decoder each and differ from row to row, which shows that a
// failure came from the intended message's own check and not from that of a nested one.
std::vector<DecoderTexts> const kDecoderTexts = {
    {"ClientsVoidMsg", maker<ClientsVoidMsg>(), "Clients.pm:25", "Clients.pm:34", "Clients.pm:39", ""},
    {"ClientsSomeRet", maker<ClientsSomeRet>(), "Clients.pm:65", "Clients.pm:79", "Clients.pm:86", "Clients.pm:87"},
    {"ClientsErrorState", maker<ClientsErrorState>(), "Clients.pm:129", "Clients.pm:159", "Clients.pm:166",
     "Clients.pm:167"},
    {"ClientsErrorInfo", maker<ClientsErrorInfo>(), "Clients.pm:283", "Clients.pm:297", "Clients.pm:304", ""},
    {"ClientsNodeInfoMsg", maker<ClientsNodeInfoMsg>(), "Clients.pm:1769", "Clients.pm:1778", "Clients.pm:1783", ""},
    {"ClientsUserInfo", maker<ClientsUserInfo>(), "Clients.pm:347", "Clients.pm:365", "Clients.pm:372",
     "Clients.pm:373"},
    {"ClientsAuthData", maker<ClientsAuthData>(), "Clients.pm:429", "Clients.pm:446", "Clients.pm:453", ""},
    {"SqlFnDriverFuncParent", maker<ClientsAuthMsg::SqlFnDriverFuncParent>(), "Clients.pm:511", "Clients.pm:537",
     "Clients.pm:544", "Clients.pm:545"},
    {"ClientsAuthMsg", maker<ClientsAuthMsg>(), "Clients.pm:629", "Clients.pm:679", "Clients.pm:686", "Clients.pm:687"},
    {"ClientsAuthRet", maker<ClientsAuthRet>(), "Clients.pm:904", "Clients.pm:958", "Clients.pm:965", ""},
    {"ClientsExecMsg", maker<ClientsExecMsg>(), "Clients.pm:1213", "Clients.pm:1237", "Clients.pm:1244",
     "Clients.pm:1245"},
    {"ClientsPrepareMsg", maker<ClientsPrepareMsg>(), "Clients.pm:1624", "Clients.pm:1642", "Clients.pm:1649",
     "Clients.pm:1650"},
    {"ClientsPlanMsg", maker<ClientsPlanMsg>(), "Clients.pm:2848", "Clients.pm:2862", "Clients.pm:2869",
     "Clients.pm:2870"},
    {"ClientsParameter", maker<ClientsParameter>(), "Clients.pm:2912", "Clients.pm:2945", "Clients.pm:2952",
     "Clients.pm:2953"},
    {"ClientsDescribeParams", maker<ClientsDescribeParams>(), "Clients.pm:3066", "Clients.pm:3090", "Clients.pm:3097",
     ""},
    {"ClientsFetchMsg", maker<ClientsFetchMsg>(), "Clients.pm:1342", "Clients.pm:1358", "Clients.pm:1365", ""},
    {"ClientsFetchRet", maker<ClientsFetchRet>(), "Clients.pm:1423", "Clients.pm:1459", "Clients.pm:1466", ""},
    {"ClientsDataTypeMsg", maker<ClientsDataTypeMsg>(), "Clients.pm:1706", "Clients.pm:1719", "Clients.pm:1726", ""},
    {"ClientsColumnMsg", maker<ClientsColumnMsg>(), "Clients.pm:1809", "Clients.pm:1831", "Clients.pm:1838", ""},
    {"ClientsSchemaMsg", maker<ClientsSchemaMsg>(), "Clients.pm:1926", "Clients.pm:1942", "Clients.pm:1949", ""},
    {"ClientsCatalogMsg", maker<ClientsCatalogMsg>(), "Clients.pm:2007", "Clients.pm:2020", "Clients.pm:2027", ""},
    {"ClientsRelationMsg", maker<ClientsRelationMsg>(), "Clients.pm:2070", "Clients.pm:2093", "Clients.pm:2100", ""},
    {"ClientsIndexMsg", maker<ClientsIndexMsg>(), "Clients.pm:2198", "Clients.pm:2220", "Clients.pm:2227", ""},
    {"ClientsConstraintMsg", maker<ClientsConstraintMsg>(), "Clients.pm:2315", "Clients.pm:2341", "Clients.pm:2348",
     ""},
    {"ClientsProcedureMsg", maker<ClientsProcedureMsg>(), "Clients.pm:2632", "Clients.pm:2651", "Clients.pm:2658", ""},
    {"ClientsProcedureColumnMsg", maker<ClientsProcedureColumnMsg>(), "Clients.pm:2731", "Clients.pm:2753",
     "Clients.pm:2760", ""},
    {"ClientsConnectionAttrMsg", maker<ClientsConnectionAttrMsg>(), "Clients.pm:2461", "Clients.pm:2492",
     "Clients.pm:2499", ""},
    {"ClientsSystemInfo", maker<ClientsSystemInfo>(), "Clients.pm:3196", "Clients.pm:3218", "Clients.pm:3225",
     "Clients.pm:3226"},
    {"ClientsSovanStatementInfo", maker<ClientsSovanStatementInfo>(), "Clients.pm:3297", "Clients.pm:3317",
     "Clients.pm:3324", ""},
    {"CancelQueryMsg", maker<CancelQueryMsg>(), "Clients.pm:3397", "Clients.pm:3415", "Clients.pm:3422",
     "Clients.pm:3423"},
};

// The other tests loop over the table and would still pass if a row were lost, so the count is
// pinned here. A new message needs a row and a higher count, both here and in the table of filled
// messages.
TEST(DecoderChecks, TableCoversThirtyMessages) { EXPECT_EQ(kDecoderTexts.size(), 30u); }

// Runs bodies that any decoder must reject and expects the text of that message's own check. A
// body is a four-byte little-endian length followed by fields, each a two-byte tag, a four-byte
// length and the value. In the third case the body length is 10: tag and length word take 6, 4
// bytes remain, and the field asks for 5. In the fourth the body length is 1, but tag and length
// word already consume 6, so the decoder ends beyond its body.
TEST(DecoderChecks, EachMessageHasItsOwnTexts) {
  struct Case {
    char const* what;
    char const* body;
    // A pointer to member picks the column of the table, so one case can be checked against a
    // different text for each message.
    char const* DecoderTexts::*text;
  };
  // Tag 99 is unknown to every message of the protocol.
  std::vector<Case> const cases = {
      {"body length beyond the bytes left", "05 00 00 00 00", &DecoderTexts::bodyBeyond},
      {"unknown field with a negative length", "06 00 00 00 63 00 FF FF FF FF", &DecoderTexts::badSkip},
      {"unknown field longer than the bytes left", "0A 00 00 00 63 00 05 00 00 00 00 00 00 00", &DecoderTexts::badSkip},
      {"field running past the body end", "01 00 00 00 63 00 00 00 00 00", &DecoderTexts::overrun},
      {"negative body length", "FF FF FF FF", &DecoderTexts::overrun},
  };
  for (DecoderTexts const& m : kDecoderTexts) {
    for (Case const& c : cases) {
      Ptr<ProtocolMessage> msg = m.make();
      // Applies the case's column to the current row, so m supplies the text and c decides which
      // one.
      EXPECT_EQ(parseBodyFailure(*msg, fromHex(c.body)), m.*(c.text)) << m.name << ": " << c.what;
    }
    // A zero length passes the length checks and leaves no fields to read, so only the check for
    // required fields can fail. For messages without them the expected text is empty, meaning that
    // no failure is reported.
    Ptr<ProtocolMessage> empty = m.make();
    EXPECT_EQ(parseBodyFailure(*empty, fromHex("00 00 00 00")), m.requiredMissing) << m.name << ": empty body";
  }
}

// These inputs end inside a length word or a tag, so the failure comes from the shared reading
// code and the text is the same for all messages. In the third case the body length 1 matches the
// one byte left and passes the first check, but a tag needs two bytes. In the last, the body holds
// a whole tag and nothing after it.
TEST(DecoderChecks, ShortInputFailsInTheReaders) {
  struct Case {
    char const* what;
    char const* body;
    char const* text;
  };
  std::vector<Case> const cases = {
      {"no body length", "", "ProtocolMessage:430"},
      {"half a body length", "01 00", "ProtocolMessage:430"},
      {"half a tag", "01 00 00 00 63", "ProtocolMessage:430"},
      {"no length of an unknown field", "02 00 00 00 63 00", "ProtocolMessage:430"},
  };
  for (DecoderTexts const& m : kDecoderTexts) {
    for (Case const& c : cases) {
      Ptr<ProtocolMessage> msg = m.make();
      EXPECT_EQ(parseBodyFailure(*msg, fromHex(c.body)), c.text) << m.name << ": " << c.what;
    }
  }
}

// Checks the readers of known fields, where the length word must suit the type. A fixed-width
// value reports 426 both for a wrong length word and for a value that is cut off, text reports 523
// for a negative or excessive length, and a length word that is absent altogether still gives 430.
TEST(DecoderChecks, ValueReaders) {
  struct Case {
    char const* what;
    char const* body;
    char const* text;
  };
  // ClientsDataTypeMsg: tag 1 int32. ClientsFetchRet: tag 3 bool, tag 4 text.
  std::vector<Case> const dataType = {
      {"int32 with length word 8", "0E 00 00 00 01 00 08 00 00 00 00 00 00 00 00 00 00 00", "ProtocolMessage:426"},
      {"int32 length beyond the input", "06 00 00 00 01 00 04 00 00 00", "ProtocolMessage:426"},
      {"int32 with no length word", "02 00 00 00 01 00", "ProtocolMessage:430"},
  };
  // In the first case the body length 14 is correct (2 for the tag, 4 for the length word, 8 for
  // the value), so only the width of 8 for an int32 can be at fault. The second announces 4 bytes
  // with none left.
  for (Case const& c : dataType) {
    Ptr<ClientsDataTypeMsg> msg = ClientsDataTypeMsg::newInstance();
    EXPECT_EQ(parseBodyFailure(*msg, fromHex(c.body)), c.text) << c.what;
    EXPECT_TRUE(msg->dataTypeExists()) << c.what;  // the flag is set before the value is read
  }
  std::vector<Case> const fetchRet = {
      {"bool with length word 4", "0A 00 00 00 03 00 04 00 00 00 01 00 00 00", "ProtocolMessage:426"},
      {"text longer than the input", "08 00 00 00 04 00 09 00 00 00 61 62", "ProtocolMessage:523"},
      {"text with a negative length", "06 00 00 00 04 00 FF FF FF FF", "ProtocolMessage:523"},
      {"row text longer than the input", "08 00 00 00 02 00 03 00 00 00 61 62", "ProtocolMessage:523"},
  };
  // The text cases announce more bytes than follow: 9 with only two present, and 3 with two
  // present for a row.
  for (Case const& c : fetchRet) {
    Ptr<ClientsFetchRet> msg = ClientsFetchRet::newInstance();
    EXPECT_EQ(parseBodyFailure(*msg, fromHex(c.body)), c.text) << c.what;
    EXPECT_EQ(msg->rows()->size(), 0u) << c.what;  // an element that fails is not appended
  }
}

// Zero is the smallest length the skip accepts. The result 10 counts the bytes consumed including
// the body's own length word: 4 for that word, 2 for the tag and 4 for the field length.
TEST(DecoderChecks, UnknownFieldOfLengthZeroIsSkipped) {
  Ptr<ClientsDataTypeMsg> msg = ClientsDataTypeMsg::newInstance();
  EXPECT_EQ(testing::parseBody(*msg, fromHex("06 00 00 00 63 00 00 00 00 00")), 10);
  EXPECT_FALSE(msg->dataTypeExists());
}

// One message of each class with every field set, including every nested block and two
// elements in every repeated field.
struct Filled {
  char const* name;
  // Creates an empty message of the same class, used as the target of a decode or a clone.
  std::function<Ptr<ProtocolMessage>()> make;
  // Builds a new filled message on each call, so a test may change or reset what it gets without
  // affecting the others.
  std::function<Ptr<ProtocolMessage>()> fill;
};

// Also used for the error state nested in other messages. The decoder of this class rejects a body
// that lacks a required field, so a filler that left one out would make the round trips fail.
void fillErrorState(ClientsErrorState& s) {
  s.errorMsgIs("division by zero");
  s.sqlStateCodeIs("22012");
  s.severityIs("ERROR");
  s.detailIs("d");
  // A text that is set but empty is a case of its own: the field is present with length 0, unlike
  // a field that was never set.
  s.hintIs("");
  s.positionIs("8");
}

void fillErrorInfo(ClientsErrorInfo& e) { fillErrorState(*e.errStateMutable()); }

void fillUserInfo(ClientsUserInfo& u) {
  u.userNameIs("dbadmin");
  u.dbNameIs("vdb");
}

// The position is a parameter so that two elements of one list differ; with equal elements a
// swapped or doubled one would go unnoticed. The size of -1 exercises a negative value.
void fillParameter(ClientsParameter& p, uint32 position) {
  p.paramModeIs(ClientsParameter::PARAMETER_MODE_UNKNOWN);
  p.paramTypeIs(1043);
  p.paramSizeIs(-1);
  p.paramNullableIs(true);
  p.paramPositionIs(position);
  p.paramNameIs("p");
}

// Adapts a filler written for the concrete class to a row that knows only the base class. M is
// named explicitly by the callers because it cannot be deduced from a lambda passed as a
// std::function.
template <class M>
Filled filled(char const* name, std::function<void(M&)> fill) {
  // The filler is captured by value, since the returned row outlives this call and its parameter.
  return {name, maker<M>(), [fill] {
            Ptr<M> m = M::newInstance();
            fill(*m);
            return Ptr<ProtocolMessage>(m);
          }};
}

// The values are chosen to show losses: negative numbers, numbers wider than 32 bits, false and
// empty values that are set explicitly, and list elements that differ from each other. The two
// messages with an empty filler encode to a bare type byte and a zero body length, which the cut
// test has to allow for.
std::vector<Filled> const kFilled = {
    filled<ClientsVoidMsg>("ClientsVoidMsg", [](ClientsVoidMsg&) {}),
    filled<ClientsNodeInfoMsg>("ClientsNodeInfoMsg", [](ClientsNodeInfoMsg&) {}),
    filled<ClientsSomeRet>("ClientsSomeRet", [](ClientsSomeRet& m) { m.someValIs(-7); }),
    filled<ClientsErrorState>("ClientsErrorState", fillErrorState),
    filled<ClientsErrorInfo>("ClientsErrorInfo", fillErrorInfo),
    filled<ClientsUserInfo>("ClientsUserInfo", fillUserInfo),
    filled<ClientsAuthData>("ClientsAuthData",
                            [](ClientsAuthData& m) {
                              fillUserInfo(*m.userInfoMutable());
                              m.auxAuthInfoIs("secret");
                            }),
    filled<ClientsAuthMsg::SqlFnDriverFuncParent>("SqlFnDriverFuncParent",
                                                  [](ClientsAuthMsg::SqlFnDriverFuncParent& m) {
                                                    m.statementIdIs(-9);
                                                    // Bit 40 lies outside the low 32 bits, so a value
                                                    // narrowed to 32 bits on the way would come back as
                                                    // 0.
                                                    m.sessionIdIs(1LL << 40);
                                                    m.txIdIs(3);
                                                    m.retryNumberIs(2);
                                                  }),
    filled<ClientsAuthMsg>("ClientsAuthMsg",
                           [](ClientsAuthMsg& m) {
                             m.authMsgTypeIs(CRED_TOKEN);
                             fillUserInfo(*m.authDataMutable()->userInfoMutable());
                             m.authDataMutable()->auxAuthInfoIs("tok");
                             m.tovoProtocolVersionIs("1.1");
                             m.tovoProtocolVersionMajorIs(1);
                             m.tovoProtocolVersionMinorIs(1);
                             m.tovoReleaseNumberMajorIs(15);
                             m.tovoReleaseNumberMinorIs(1);
                             m.tovoReleaseNumberSubMinorIs(0);
                             m.tovoReleaseRevNumberIs(20);
                             m.tovoFeatureVectorMutable()->push_back(0x7F);
                             // Encoded as four bytes, 0x7F and this value differ in every byte, so
                             // mixing up the two elements cannot cancel out.
                             m.tovoFeatureVectorMutable()->push_back(0xFFFFFFFFu);
                             m.compressMessageIs(false);
                             // The Mutable accessor yields the nested block to be filled in place,
                             // and changes through p are changes to m.
                             Ptr<ClientsAuthMsg::SqlFnDriverFuncParent> p = m.sqlFnDriverFuncParentMutable();
                             p->statementIdIs(1);
                             p->sessionIdIs(2);
                             p->txIdIs(3);
                             p->retryNumberIs(4);
                           }),
    filled<ClientsAuthRet>("ClientsAuthRet",
                           [](ClientsAuthRet& m) {
                             m.expectedAuthTypeIs(CRED_PASSWD);
                             m.auxAuthInfoIs("next");
                             m.authStatusIs(ClientsAuthRet::AUTH_SUCCESS);
                             fillErrorInfo(*m.errInfoMutable());
                             m.tovoProtocolVersionIs("1.2");
                             m.tovoProtocolVersionMajorIs(1);
                             m.tovoProtocolVersionMinorIs(2);
                             m.tovoReleaseNumberMajorIs(15);
                             m.tovoReleaseNumberMinorIs(1);
                             m.tovoReleaseNumberSubMinorIs(1);
                             m.tovoReleaseRevNumberIs(3);
                             m.tovoFeatureVectorMutable()->push_back(1);
                             m.tovoFeatureVectorMutable()->push_back(2);
                             m.serverTypeIs("Vorel Database");
                             m.gssMixedModeIs(true);
                           }),
    filled<ClientsExecMsg>("ClientsExecMsg",
                           [](ClientsExecMsg& m) {
                             m.statementIs("p1");
                             m.typeIs(ClientsExecMsg::PlanName);
                             m.paramsMutable()->push_back("a");
                             // An empty element must still count as an element; dropping it would
                             // leave one parameter instead of two.
                             m.paramsMutable()->push_back("");
                             m.execModeIs(ClientsExecMsg::MetadataOnly);
                           }),
    filled<ClientsPrepareMsg>("ClientsPrepareMsg",
                              [](ClientsPrepareMsg& m) {
                                m.statementIs("select $1");
                                m.planNameIs("p1");
                              }),
    filled<ClientsPlanMsg>("ClientsPlanMsg", [](ClientsPlanMsg& m) { m.planNameIs("p1"); }),
    filled<ClientsParameter>("ClientsParameter", [](ClientsParameter& m) { fillParameter(m, 1); }),
    filled<ClientsDescribeParams>("ClientsDescribeParams",
                                  [](ClientsDescribeParams& m) {
                                    fillErrorInfo(*m.errInfoMutable());
                                    m.numParametersIs(2);
                                    m.queryTypeIs("SELECT");
                                    // Each pass needs its own instance, because the list holds
                                    // pointers and pushing the same one twice would give two equal
                                    // entries.
                                    for (uint32 i = 1; i <= 2; ++i) {
                                      Ptr<ClientsParameter> p = ClientsParameter::newInstance();
                                      fillParameter(*p, i);
                                      m.paramsMutable()->push_back(p);
                                    }
                                  }),
    filled<ClientsFetchMsg>("ClientsFetchMsg",
                            [](ClientsFetchMsg& m) {
                              m.rowsIs(1000);
                              m.encTypeIs(PG_TEXT);
                            }),
    filled<ClientsFetchRet>("ClientsFetchRet",
                            [](ClientsFetchRet& m) {
                              fillErrorInfo(*m.errInfoMutable());
                              m.rowsMutable()->push_back("1|a");
                              // The explicit length is needed because a string built from the bare
                              // literal would stop at the leading zero byte and be empty. The byte
                              // 0xFF is not valid UTF-8, so the row also shows that rows are
                              // carried as raw bytes.
                              m.rowsMutable()->push_back(std::string("\0\xff", 2));
                              m.endOfDataIs(true);
                              m.rowDescIs("desc");
                              m.commandStatusIs("SELECT 2");
                              m.encTypeIs(PG_TEXT);
                              m.isMsgCompressedIs(false);
                              m.fetchMsgLengthIs(12);
                            }),
    filled<ClientsDataTypeMsg>("ClientsDataTypeMsg", [](ClientsDataTypeMsg& m) { m.dataTypeIs(23); }),
    filled<ClientsColumnMsg>("ClientsColumnMsg",
                             [](ClientsColumnMsg& m) {
                               m.catalogNameIs("c");
                               m.schemaNameIs("s");
                               m.relationNameIs("t");
                               m.columnNameIs("x");
                             }),
    filled<ClientsSchemaMsg>("ClientsSchemaMsg",
                             [](ClientsSchemaMsg& m) {
                               m.catalogNameIs("c");
                               m.schemaNameIs("s%");
                             }),
    filled<ClientsCatalogMsg>("ClientsCatalogMsg", [](ClientsCatalogMsg& m) { m.catalogNameIs("vdb"); }),
    filled<ClientsRelationMsg>("ClientsRelationMsg",
                               [](ClientsRelationMsg& m) {
                                 m.catalogNameIs("c");
                                 m.schemaNameIs("s");
                                 m.relationNameIs("t");
                                 m.typesMutable()->push_back(ClientsRelationMsg::TABLES);
                                 m.typesMutable()->push_back(ClientsRelationMsg::VIEWS);
                               }),
    filled<ClientsIndexMsg>("ClientsIndexMsg",
                            [](ClientsIndexMsg& m) {
                              m.catalogNameIs("c");
                              m.schemaNameIs("s");
                              m.relationNameIs("t");
                              m.indexNameIs("i");
                            }),
    filled<ClientsConstraintMsg>("ClientsConstraintMsg",
                                 [](ClientsConstraintMsg& m) {
                                   m.catalogNameIs("c");
                                   m.schemaNameIs("s");
                                   m.relationNameIs("t");
                                   m.constraintNameIs("pk");
                                   m.constraintTypesMutable()->push_back(ClientsConstraintMsg::PRIMARY_KEYS);
                                   m.constraintTypesMutable()->push_back(ClientsConstraintMsg::FOREIGN_KEYS);
                                 }),
    filled<ClientsProcedureMsg>("ClientsProcedureMsg",
                                [](ClientsProcedureMsg& m) {
                                  m.catalogNameIs("c");
                                  m.schemaNameIs("s");
                                  m.procedureNameIs("f");
                                }),
    filled<ClientsProcedureColumnMsg>("ClientsProcedureColumnMsg",
                                      [](ClientsProcedureColumnMsg& m) {
                                        m.catalogNameIs("c");
                                        m.schemaNameIs("s");
                                        m.procedureNameIs("f");
                                        m.procedureColumnIs("x");
                                      }),
    filled<ClientsConnectionAttrMsg>("ClientsConnectionAttrMsg",
                                     [](ClientsConnectionAttrMsg& m) {
                                       m.accessModeIs(ClientsConnectionAttrMsg::READ_ONLY);
                                       // An explicit false has to be encoded as a field; only then
                                       // can the receiver tell it from an attribute that was not
                                       // set.
                                       m.asyncEnableIs(false);
                                       m.asyncDbcFuncEnableIs(true);
                                       m.autoCommitIs(false);
                                       m.currentCatalogIs("vdb");
                                       m.packetSizeIs(65536);
                                       m.transactionIsolationIs(ClientsConnectionAttrMsg::TRX_READ_COMMITTED);
                                     }),
    filled<ClientsSystemInfo>("ClientsSystemInfo",
                              [](ClientsSystemInfo& m) {
                                fillErrorInfo(*m.errInfoMutable());
                                m.databaseNameIs("Vorel");
                                m.databaseVersionIs("v15.1.0");
                              }),
    filled<ClientsSovanStatementInfo>("ClientsSovanStatementInfo",
                                      [](ClientsSovanStatementInfo& m) {
                                        fillErrorInfo(*m.errInfoMutable());
                                        // This needs more than 32 bits, so a statement id cut to
                                        // an int32 would not survive the round trip.
                                        m.statementIdIs(45035996273704962LL);
                                        m.sovanProcessIdIs(4242);
                                      }),
    filled<CancelQueryMsg>("CancelQueryMsg",
                           [](CancelQueryMsg& m) {
                             m.curStatementIdIs(7);
                             m.sovanProcessIdIs(8);
                           }),
};

TEST(RoundTrip, AllThirtyMessages) {
  // ASSERT stops the test at once, since looping over an incomplete table would prove nothing
  // about the rest.
  ASSERT_EQ(kFilled.size(), 30u);
  for (Filled const& f : kFilled) {
    Ptr<ProtocolMessage> source = f.fill();
    std::string const bytes = encode(*source);
    Ptr<ProtocolMessage> fresh = f.make();
    decode(*fresh, bytes);
    // Encoding the decoded message again shows that nothing written was lost or changed. Hex is
    // compared instead of raw strings so that a mismatch can be read.
    EXPECT_EQ(toHex(encode(*fresh)), toHex(bytes)) << f.name;
    // The byte check alone would still pass if encode left a field out both times. This one
    // compares the source message itself with the decoded one.
    EXPECT_EQ(testing::html(*fresh), testing::html(*source)) << f.name;
    // Decoding again into the same message starts from a reset message: repeated fields do
    // not accumulate.
    decode(*fresh, bytes);
    EXPECT_EQ(toHex(encode(*fresh)), toHex(bytes)) << f.name;
  }
}

// The loop shows that a clone carries the same content; the part after it shows that clone and
// source share nothing, by changing the clone and looking at the source.
TEST(RoundTrip, CloneFromIsADeepCopy) {
  for (Filled const& f : kFilled) {
    Ptr<ProtocolMessage> source = f.fill();
    Ptr<ProtocolMessage> copy = f.make();
    copy->cloneFrom(Ptr<ProtocolMessage const>(source));
    EXPECT_EQ(toHex(encode(*copy)), toHex(encode(*source))) << f.name;
  }
  Ptr<ClientsFetchRet> source = ClientsFetchRet::newInstance();
  source->rowsMutable()->push_back("a");
  // Called for its effect: it creates an empty nested block, so that there is something a shallow
  // copy would share.
  source->errInfoMutable();
  Ptr<ClientsFetchRet> copy = ClientsFetchRet::newInstance();
  copy->cloneFrom(Ptr<ProtocolMessage const>(source));
  copy->rowsMutable()->push_back("b");
  // Adds an error state inside the copy's block. If both messages pointed to the same block, the
  // source would now report one as well.
  copy->errInfoMutable()->errStateMutable();
  EXPECT_EQ(source->rows()->size(), 1u);
  EXPECT_FALSE(source->errInfo()->errStateExists());
}

TEST(MalformedInput, EveryCutOfEveryMessageFailsCleanly) {
  // A top-level encoding cut after any byte fails at its body length. With the body length
  // patched to the bytes that remain, the cut falls inside a nested body, a field or its value:
  // decoding then either ends at a field boundary or fails with InvalidInput, never reading
  // past the end (the decoder gets a copy of exactly the bytes kept).
  for (Filled const& f : kFilled) {
    std::string const bytes = encode(*f.fill());
    int failures = 0;
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
      std::string part = bytes.substr(0, cut);
      Ptr<ProtocolMessage> plain = f.make();
      // Applies to each cut, because the body length still promises the full size, or is itself
      // incomplete when fewer than 5 bytes are kept.
      EXPECT_THROW(decode(*plain, part), InvalidInput) << f.name << " cut at " << cut;
      // One type byte and four length bytes come first; with less than that there is no complete
      // length to patch.
      if (cut < 5) continue;
      int32 const length = static_cast<int32>(cut - 5);
      // Writes the length little-endian into bytes 1 to 4, after the type byte. A cut at 8 leaves
      // 3 body bytes and gives 03 00 00 00.
      for (int i = 0; i < 4; ++i) part[1 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
      Ptr<ProtocolMessage> msg = f.make();
      try {
        decode(*msg, part);
      } catch (InvalidInput const&) {
        // Not every patched cut fails, since one on a field boundary can be a valid shorter
        // message. ClientsDataTypeMsg takes 15 bytes: the cut at 5 leaves an empty body that
        // decodes, and the cuts at 6 to 14 give 9 failures. Any other exception type is not caught
        // and fails the test.
        ++failures;
      }
    }
    // A message with an empty body is 5 bytes long, so no cut reaches the patched part and there
    // are no failures to count.
    if (bytes.size() > 5) {
      EXPECT_GT(failures, 0) << f.name;
    }
  }
}

TEST(MalformedInput, EveryByteFlipDecodesOrFailsCleanly) {
  // Whatever a single damaged byte does, decoding ends normally or with InvalidInput.
  for (Filled const& f : kFilled) {
    std::string const bytes = encode(*f.fill());
    // Starts after the type byte, so the damage falls on lengths, tags and values.
    for (std::size_t i = 1; i < bytes.size(); ++i) {
      // The values sit at the edges of a signed byte. In the top byte of a length word of 10, 0x7F
      // gives 2130706442, far beyond the input, and 0x80 makes the length negative.
      for (unsigned char value : {0x00, 0x7F, 0x80, 0xFF}) {
        std::string damaged = bytes;
        damaged[i] = static_cast<char>(value);
        Ptr<ProtocolMessage> msg = f.make();
        // Neither outcome is asserted, as damage to a value may decode normally while damage to a
        // length usually does not. The test fails only if something other than InvalidInput
        // escapes.
        try {
          decode(*msg, damaged);
        } catch (InvalidInput const&) {
        }
      }
    }
  }
}

TEST(SegmentedInput, EverySplitDecodesTheSame) {
  for (Filled const& f : kFilled) {
    std::string const bytes = encode(*f.fill());
    // Runs from 1 to size minus 1, so both parts hold at least one byte and each tag, length word
    // and longer value is cut at every inner position once.
    for (std::size_t split = 1; split < bytes.size(); ++split) {
      Ptr<ProtocolMessage> msg = f.make();
      decodeSplit(*msg, bytes, split);
      EXPECT_EQ(toHex(encode(*msg)), toHex(bytes)) << f.name << " split at " << split;
    }
  }
}

TEST(Reset, FreshAndResetMessagesEncodeAlike) {
  for (Filled const& f : kFilled) {
    // Starting from a filled message gives reset something to clear in each field, so one that it
    // missed would differ from the fresh message.
    Ptr<ProtocolMessage> msg = f.fill();
    msg->reset();
    Ptr<ProtocolMessage> fresh = f.make();
    EXPECT_EQ(testing::html(*msg), testing::html(*fresh)) << f.name;
  }
}

}  // namespace
}  // namespace vorel::sovan
