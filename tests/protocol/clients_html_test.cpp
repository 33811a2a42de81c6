// The diagnostic HTML tables of the client-protocol messages.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "protocol/clients.h"
#include "protocol/wire.h"

namespace vorel::sovan {
namespace {

using testing::html;
using testing::kHeaderRowOpen;
using testing::kOptionalMissing;
using testing::kRequiredMissing;
using testing::kTableClose;
using testing::kTableOpen;
using testing::row;

// A row whose value cell holds a nested table.
std::string tableRow(std::string const& name, std::string const& nested) {
  // The strings are compared byte for byte, so the space in the opening row tag and the newline
  // after it are part of the expected output and must stay as they are.
  return "<tr >\n<td>" + name + "</td><td>" + nested + "</td></tr>\n";
}

// The sub-table of a repeated field with the given element cells.
std::string subTable(std::vector<std::string> const& elements) {
  // The heading row is written before any element is looked at, so an empty list still gives a
  // table with its two headings. That differs from a message without fields, whose table has
  // nothing between opening and closing.
  std::string out = kTableOpen + kHeaderRowOpen + "<th>index</th><th>value</th></tr>\n";
  // Indexes count from zero in list order: the elements "1" and "7" give the rows 0 with 1 and 1
  // with 7.
  for (std::size_t k = 0; k < elements.size(); ++k) out += row(std::to_string(k), elements[k]);
  return out + kTableClose;
}

// Neither message has a field to show, so the closing text follows the opening text directly, with
// no heading row in between.
TEST(MessageHtml, MessagesWithoutFieldsGiveAnEmptyTable) {
  EXPECT_EQ(html(*ClientsVoidMsg::newInstance()), kTableOpen + kTableClose);
  EXPECT_EQ(html(*ClientsNodeInfoMsg::newInstance()), kTableOpen + kTableClose);
}

// A field that was never set still gets its row, holding the text for a missing optional value
// instead of being left out.
TEST(MessageHtml, ResetConnectionAttributesShowNoValue) {
  std::string expected = kTableOpen;
  // The rows are joined into one string before the comparison, so this list fixes the order of the
  // fields as well as their names.
  for (char const* name : {"accessMode", "asyncEnable", "asyncDbcFuncEnable", "autoCommit", "currentCatalog",
                           "packetSize", "transactionIsolation"}) {
    expected += row(name, kOptionalMissing);
  }
  expected += kTableClose;
  EXPECT_EQ(html(*ClientsConnectionAttrMsg::newInstance()), expected);
}

// Being set is what counts, not being non-zero: false prints as 0 and the empty catalog as an
// empty cell, while asyncDbcFuncEnable, which is never touched, shows the missing text.
TEST(MessageHtml, ConnectionAttributesWithValues) {
  Ptr<ClientsConnectionAttrMsg> msg = ClientsConnectionAttrMsg::newInstance();
  msg->accessModeIs(ClientsConnectionAttrMsg::READ_ONLY);
  msg->asyncEnableIs(false);
  msg->autoCommitIs(true);
  msg->currentCatalogIs("");
  msg->packetSizeIs(5242880);
  // The value -1 is expected as 4294967295, which is 2^32 - 1: an enumeration prints as an
  // unsigned 32-bit number. It prints by number and not by enumerator name, as READ_ONLY giving 0
  // also shows.
  msg->transactionIsolationIs(static_cast<ClientsConnectionAttrMsg::TransactionIsolation>(-1));
  EXPECT_EQ(html(*msg), kTableOpen + row("accessMode", "0") + row("asyncEnable", "0") +
                            row("asyncDbcFuncEnable", kOptionalMissing) + row("autoCommit", "1") +
                            row("currentCatalog", "") + row("packetSize", "5242880") +
                            row("transactionIsolation", "4294967295") + kTableClose);
}

// Three kinds of unset field meet here: the optional ones, the required authData with its own
// missing text, and the repeated tovoFeatureVector, which shows a sub-table with headings and no
// elements rather than any missing text.
TEST(MessageHtml, ResetAuthRequestShowsItsRequiredBlockMissing) {
  std::string const expected =
      kTableOpen + row("authMsgType", kOptionalMissing) + row("authData", kRequiredMissing) +
      row("tovoProtocolVersion", kOptionalMissing) + row("tovoProtocolVersionMajor", kOptionalMissing) +
      row("tovoProtocolVersionMinor", kOptionalMissing) + row("tovoReleaseNumberMajor", kOptionalMissing) +
      row("tovoReleaseNumberMinor", kOptionalMissing) + row("tovoReleaseNumberSubMinor", kOptionalMissing) +
      row("tovoReleaseRevNumber", kOptionalMissing) + tableRow("tovoFeatureVector", subTable({})) +
      row("compressMessage", kOptionalMissing) + row("sqlFnDriverFuncParent", kOptionalMissing) + kTableClose;
  EXPECT_EQ(html(*ClientsAuthMsg::newInstance()), expected);
}

// The three levels are the message, its authData and the userInfo inside that. The test first
// looks for the credential anywhere in the output, then cuts the output into a known head, the
// masked cell and a known tail.
TEST(MessageHtml, AuthRequestNestsThreeDeepAndMasksTheCredential) {
  Ptr<ClientsAuthMsg> msg = ClientsAuthMsg::newInstance();
  msg->authMsgTypeIs(CRED_PASSWD);
  // The returned block belongs to the message: what is written through data below shows up in the
  // table of msg without being handed back to it.
  Ptr<ClientsAuthData> data = msg->authDataMutable();
  data->userInfoMutable()->userNameIs("u");
  data->userInfoMutable()->dbNameIs("db");
  data->auxAuthInfoIs("hunter2");
  msg->tovoFeatureVectorMutable()->push_back(127);
  // This is 2^64 - 1, the largest unsigned 64-bit value. Printing it through a signed type would
  // give -1, so the expected digits prove the unsigned path.
  msg->tovoReleaseRevNumberIs(18446744073709551615ull);
  std::string const text = html(*msg);
  // The search covers the whole text, so the credential would be noticed in any cell, not only in
  // the one that the steps below isolate.
  EXPECT_EQ(text.find("hunter2"), std::string::npos);

  // The innermost table is built on its own because it becomes the value cell of the userInfo row
  // one level up.
  std::string const userInfo = kTableOpen + row("userName", "u") + row("dbName", "db") + kTableClose;
  // The credential's cell is the engine's mask; everything around it is fixed.
  std::string const before = kTableOpen + row("authMsgType", "1") + "<tr >\n<td>authData</td><td>" + kTableOpen +
                             tableRow("userInfo", userInfo) + "<tr >\n<td>auxAuthInfo</td><td>";
  // The tail starts by closing three things in turn: the auxAuthInfo row, the authData table and
  // the authData row. The remaining fields of the outer message follow in their fixed order.
  std::string const after =
      "</td></tr>\n" + kTableClose + "</td></tr>\n" + row("tovoProtocolVersion", kOptionalMissing) +
      row("tovoProtocolVersionMajor", kOptionalMissing) + row("tovoProtocolVersionMinor", kOptionalMissing) +
      row("tovoReleaseNumberMajor", kOptionalMissing) + row("tovoReleaseNumberMinor", kOptionalMissing) +
      row("tovoReleaseNumberSubMinor", kOptionalMissing) + row("tovoReleaseRevNumber", "18446744073709551615") +
      tableRow("tovoFeatureVector", subTable({"127"})) + row("compressMessage", kOptionalMissing) +
      row("sqlFnDriverFuncParent", kOptionalMissing) + kTableClose;
  // The head must match before its length can serve as the start of the masked cell, hence an
  // assertion that stops the test.
  ASSERT_EQ(text.substr(0, before.size()), before);
  // The sizes are unsigned. If the text were shorter than head and tail together, the subtractions
  // below could wrap round to huge values and give substr a wrong position or length.
  ASSERT_GE(text.size(), before.size() + after.size());
  EXPECT_EQ(text.substr(text.size() - after.size()), after);
  // What remains between head and tail is the content of the credential's cell, whatever its
  // length turns out to be.
  std::string const mask = text.substr(before.size(), text.size() - before.size() - after.size());
  // Eight asterisks stand for a credential of seven characters, and the much longer token of the
  // next test gives the same eight, so the mask does not reveal the length.
  EXPECT_EQ(mask, "********");
}

// The answer is masked like the request, but only while a value is present: a reset answer shows
// the missing text, so a reader of the table can tell a hidden token from an absent one.
TEST(MessageHtml, AuthAnswerMasksTheServerToken) {
  Ptr<ClientsAuthRet> ret = ClientsAuthRet::newInstance();
  ret->auxAuthInfoIs("YIIBkwYJKoZIhvcSAQICAQBuggGCMIIBfqADAgEFoQMCAQ6iBwMFACAAAACjggE");
  std::string const text = html(*ret);
  // Only the first four characters are searched for, so printing even a shortened form of the
  // token would fail the test.
  EXPECT_EQ(text.find("YIIB"), std::string::npos);
  EXPECT_NE(text.find("<td>auxAuthInfo</td><td>********</td>"), std::string::npos);
  EXPECT_NE(html(*ClientsAuthRet::newInstance()).find(row("auxAuthInfo", kOptionalMissing)), std::string::npos);
}

// The same message is printed twice, before and after its errState comes into being. The row
// changes from the missing text to a nested table under the same name.
TEST(MessageHtml, ErrorInfoNestsItsErrorState) {
  Ptr<ClientsErrorInfo> info = ClientsErrorInfo::newInstance();
  EXPECT_EQ(html(*info), kTableOpen + row("errState", kOptionalMissing) + kTableClose);
  Ptr<ClientsErrorState> state = info->errStateMutable();
  // The text holds quotes, an angle bracket and an ampersand. The expected cell is made by row
  // from the very same string.
  state->errorMsgIs("syntax error at or near \"<\" & more");
  state->sqlStateCodeIs("42601");
  // An empty position counts as set and leaves its cell empty, whereas severity, detail and hint,
  // never assigned, show the missing text.
  state->positionIs("");
  std::string const nested = kTableOpen + row("errorMsg", "syntax error at or near \"<\" & more") +
                             row("sqlStateCode", "42601") + row("severity", kOptionalMissing) +
                             row("detail", kOptionalMissing) + row("hint", kOptionalMissing) + row("position", "") +
                             kTableClose;
  EXPECT_EQ(html(*info), kTableOpen + tableRow("errState", nested) + kTableClose);
}

// The first two texts are required and the other four optional, and the table keeps the two
// missing texts apart.
TEST(MessageHtml, ResetErrorStateShowsRequiredAndOptionalTexts) {
  EXPECT_EQ(html(*ClientsErrorState::newInstance()),
            kTableOpen + row("errorMsg", kRequiredMissing) + row("sqlStateCode", kRequiredMissing) +
                row("severity", kOptionalMissing) + row("detail", kOptionalMissing) + row("hint", kOptionalMissing) +
                row("position", kOptionalMissing) + kTableClose);
}

TEST(MessageHtml, FetchReplyWithRows) {
  Ptr<ClientsFetchRet> ret = ClientsFetchRet::newInstance();
  ret->rowsMutable()->push_back("1");
  // The empty element in the middle must keep its place: it is expected as index 1 with an empty
  // cell, and "a<b" stays at index 2.
  ret->rowsMutable()->push_back("");
  ret->rowsMutable()->push_back("a<b");
  ret->endOfDataIs(false);
  ret->commandStatusIs("SELECT 3");
  // PG_TEXT prints as 0, so an enumerator with the value zero must still be told apart from an
  // unset field.
  ret->encTypeIs(PG_TEXT);
  EXPECT_EQ(html(*ret), kTableOpen + row("errInfo", kOptionalMissing) + tableRow("rows", subTable({"1", "", "a<b"})) +
                            row("endOfData", "0") + row("rowDesc", kOptionalMissing) +
                            row("commandStatus", "SELECT 3") + row("encType", "0") +
                            row("isMsgCompressed", kOptionalMissing) + row("fetchMsgLength", kOptionalMissing) +
                            kTableClose);
}

// When the elements of a repeated field are messages, each value cell holds a whole table of its
// own, so the output nests reply, list and parameter.
TEST(MessageHtml, DescribeReplyNestsOneTablePerParameter) {
  Ptr<ClientsDescribeParams> reply = ClientsDescribeParams::newInstance();
  reply->numParametersIs(1);
  Ptr<ClientsParameter> p = ClientsParameter::newInstance();
  p->paramModeIs(ClientsParameter::PARAMETER_MODE_INPUT);
  p->paramTypeIs(23);
  // A negative size keeps its sign in the output, unlike the enumeration value -1 in the
  // connection attributes, which prints as unsigned.
  p->paramSizeIs(-1);
  p->paramNullableIs(true);
  p->paramPositionIs(1);
  reply->paramsMutable()->push_back(p);
  std::string const param = kTableOpen + row("paramMode", "0") + row("paramType", "23") + row("paramSize", "-1") +
                            row("paramNullable", "1") + row("paramPosition", "1") + row("paramName", kOptionalMissing) +
                            kTableClose;
  // The list is written out here instead of using subTable, because that helper passes each
  // element through row, while this element is a table and needs tableRow.
  std::string const params =
      kTableOpen + kHeaderRowOpen + "<th>index</th><th>value</th></tr>\n" + tableRow("0", param) + kTableClose;
  EXPECT_EQ(html(*reply), kTableOpen + row("errInfo", kOptionalMissing) + row("numParameters", "1") +
                              row("queryType", kOptionalMissing) + tableRow("params", params) + kTableClose);
}

// The statement is given as a plan name, and the type cell shows the enumerator's number, 1. The
// parameter list is expected between type and execMode, although execMode is unset.
TEST(MessageHtml, ExecRequestWithParameters) {
  Ptr<ClientsExecMsg> msg = ClientsExecMsg::newInstance();
  msg->statementIs("p1");
  msg->typeIs(ClientsExecMsg::PlanName);
  msg->paramsMutable()->push_back("x");
  EXPECT_EQ(html(*msg), kTableOpen + row("statement", "p1") + row("type", "1") + tableRow("params", subTable({"x"})) +
                            row("execMode", kOptionalMissing) + kTableClose);
}

TEST(MessageHtml, CatalogRequestWithEnumerationList) {
  Ptr<ClientsRelationMsg> msg = ClientsRelationMsg::newInstance();
  msg->schemaNameIs("public");
  msg->typesMutable()->push_back(ClientsRelationMsg::VIEWS);
  // The cast stores a bare number in the list, and the table shows it as 7, just as it shows VIEWS
  // as 1. No enumerator name is printed for either.
  msg->typesMutable()->push_back(static_cast<ClientsRelationMsg::RelationType>(7));
  EXPECT_EQ(html(*msg), kTableOpen + row("catalogName", kOptionalMissing) + row("schemaName", "public") +
                            row("relationName", kOptionalMissing) + tableRow("types", subTable({"1", "7"})) +
                            kTableClose);
  Ptr<ClientsDataTypeMsg> dataType = ClientsDataTypeMsg::newInstance();
  dataType->dataTypeIs(-5);
  EXPECT_EQ(html(*dataType), kTableOpen + row("dataType", "-5") + kTableClose);
}

// Required fields left unset do not stop the printing: a partly filled message gives its table,
// with the required text in the open cells.
TEST(MessageHtml, CancelAndInformationMessages) {
  EXPECT_EQ(html(*CancelQueryMsg::newInstance()), kTableOpen + row("curStatementId", kRequiredMissing) +
                                                      row("sovanProcessId", kRequiredMissing) + kTableClose);
  Ptr<ClientsSovanStatementInfo> info = ClientsSovanStatementInfo::newInstance();
  info->statementIdIs(-5);
  info->sovanProcessIdIs(18446744073709551615ull);
  // The call is made for its effect alone. Asking for the mutable block makes errInfo present, so
  // its row becomes a nested table with an unset errState, instead of the missing text seen in the
  // system information below.
  info->errInfoMutable();
  EXPECT_EQ(html(*info), kTableOpen +
                             tableRow("errInfo", kTableOpen + row("errState", kOptionalMissing) + kTableClose) +
                             row("statementId", "-5") + row("sovanProcessId", "18446744073709551615") + kTableClose);
  Ptr<ClientsSystemInfo> system = ClientsSystemInfo::newInstance();
  system->databaseNameIs("Vorel");
  EXPECT_EQ(html(*system), kTableOpen + row("errInfo", kOptionalMissing) + row("databaseName", "Vorel") +
                               row("databaseVersion", kRequiredMissing) + kTableClose);
  Ptr<ClientsSomeRet> some = ClientsSomeRet::newInstance();
  EXPECT_EQ(html(*some), kTableOpen + row("someVal", kRequiredMissing) + kTableClose);
}

// Each case holds only the rows between opening and closing, and the loop at the end adds the
// frame and compares.
TEST(MessageHtml, RemainingMessagesOneRowPerField) {
  struct Case {
    char const* name;
    // A function returning the base pointer lets messages of unrelated classes share one list, and
    // each message is built only when its case runs.
    std::function<Ptr<net::ProtocolMessage>()> make;
    std::string rows;
  };
  std::vector<Case> const cases = {
      {"SqlFnDriverFuncParent",
       [] {
         // This message class is declared inside ClientsAuthMsg, yet it prints on its own like the
         // others.
         Ptr<ClientsAuthMsg::SqlFnDriverFuncParent> m = ClientsAuthMsg::SqlFnDriverFuncParent::newInstance();
         m->statementIdIs(-5);
         m->txIdIs(9);
         return Ptr<net::ProtocolMessage>(m);
       },
       row("statementId", "-5") + row("sessionId", kRequiredMissing) + row("txId", "9") +
           row("retryNumber", kRequiredMissing)},
      {"ClientsPrepareMsg",
       [] {
         Ptr<ClientsPrepareMsg> m = ClientsPrepareMsg::newInstance();
         m->statementIs("select * from t where a < 1 & b");
         return Ptr<net::ProtocolMessage>(m);
       },
       row("statement", "select * from t where a < 1 & b") + row("planName", kRequiredMissing)},
      {"ClientsFetchMsg",
       [] {
         Ptr<ClientsFetchMsg> m = ClientsFetchMsg::newInstance();
         // The value is 2^32 - 1, the top of the unsigned 32-bit range, and is expected in full
         // instead of as -1.
         m->rowsIs(4294967295u);
         return Ptr<net::ProtocolMessage>(m);
       },
       row("rows", "4294967295") + row("encType", kOptionalMissing)},
      {"ClientsCatalogMsg",
       [] {
         Ptr<ClientsCatalogMsg> m = ClientsCatalogMsg::newInstance();
         m->catalogNameIs("");
         return Ptr<net::ProtocolMessage>(m);
       },
       row("catalogName", "")},
      {"ClientsSchemaMsg", [] { return Ptr<net::ProtocolMessage>(ClientsSchemaMsg::newInstance()); },
       row("catalogName", kOptionalMissing) + row("schemaName", kOptionalMissing)},
      {"ClientsColumnMsg",
       [] {
         Ptr<ClientsColumnMsg> m = ClientsColumnMsg::newInstance();
         m->columnNameIs("c%");
         return Ptr<net::ProtocolMessage>(m);
       },
       row("catalogName", kOptionalMissing) + row("schemaName", kOptionalMissing) +
           row("relationName", kOptionalMissing) + row("columnName", "c%")},
      {"ClientsIndexMsg",
       [] {
         Ptr<ClientsIndexMsg> m = ClientsIndexMsg::newInstance();
         m->relationNameIs("t");
         return Ptr<net::ProtocolMessage>(m);
       },
       row("catalogName", kOptionalMissing) + row("schemaName", kOptionalMissing) + row("relationName", "t") +
           row("indexName", kOptionalMissing)},
      {"ClientsConstraintMsg",
       [] {
         Ptr<ClientsConstraintMsg> m = ClientsConstraintMsg::newInstance();
         // The only element has the value 0, which must appear as a row of the list and not be
         // taken for an empty one.
         m->constraintTypesMutable()->push_back(ClientsConstraintMsg::PRIMARY_KEYS);
         return Ptr<net::ProtocolMessage>(m);
       },
       row("catalogName", kOptionalMissing) + row("schemaName", kOptionalMissing) +
           row("relationName", kOptionalMissing) + row("constraintName", kOptionalMissing) +
           tableRow("constraintTypes", subTable({"0"}))},
      {"ClientsProcedureMsg",
       [] {
         Ptr<ClientsProcedureMsg> m = ClientsProcedureMsg::newInstance();
         m->procedureNameIs("f");
         return Ptr<net::ProtocolMessage>(m);
       },
       row("catalogName", kOptionalMissing) + row("schemaName", kOptionalMissing) + row("procedureName", "f")},
      {"ClientsProcedureColumnMsg", [] { return Ptr<net::ProtocolMessage>(ClientsProcedureColumnMsg::newInstance()); },
       row("catalogName", kOptionalMissing) + row("schemaName", kOptionalMissing) +
           row("procedureName", kOptionalMissing) + row("procedureColumn", kOptionalMissing)},
      {"ClientsUserInfo",
       [] {
         Ptr<ClientsUserInfo> m = ClientsUserInfo::newInstance();
         m->dbNameIs("vdb");
         return Ptr<net::ProtocolMessage>(m);
       },
       row("userName", kRequiredMissing) + row("dbName", "vdb")},
      {"ClientsAuthData", [] { return Ptr<net::ProtocolMessage>(ClientsAuthData::newInstance()); },
       row("userInfo", kOptionalMissing) + row("auxAuthInfo", kOptionalMissing)},
      {"ClientsParameter", [] { return Ptr<net::ProtocolMessage>(ClientsParameter::newInstance()); },
       row("paramMode", kRequiredMissing) + row("paramType", kRequiredMissing) + row("paramSize", kRequiredMissing) +
           row("paramNullable", kRequiredMissing) + row("paramPosition", kRequiredMissing) +
           row("paramName", kOptionalMissing)},
  };
  for (Case const& c : cases) {
    // The name is added to the failure message because the cases share this one line and could not
    // be told apart otherwise.
    EXPECT_EQ(html(*c.make()), kTableOpen + c.rows + kTableClose) << c.name;
  }
}

// Only the end of the page is compared: the table must follow the style block directly and be
// followed directly by the closing of body and page.
TEST(MessageHtml, PageWrapsTheTable) {
  Ptr<ClientsPlanMsg> plan = ClientsPlanMsg::newInstance();
  plan->planNameIs("p1");
  String page;
  // The page text is delivered through the reference argument, and the message is passed as a
  // pointer to its constant base class.
  net::ProtocolMessage::toHtmlPage(Ptr<net::ProtocolMessage const>(plan), Ref<String>(page));
  std::string const table = kTableOpen + row("planName", "p1") + kTableClose;
  EXPECT_NE(page.find("</style>" + table + "</body>\n</html>\n"), std::string::npos);
}

}  // namespace
}  // namespace vorel::sovan
