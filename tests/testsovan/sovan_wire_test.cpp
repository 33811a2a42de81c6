// The loopback sovan over the wire, driven by the library's own RPC client and the
// ClientsRpcService stub: authentication legs, PostgreSQL's results and errors, capped fetch
// answers, cursors with autocommit off, COPY frames, cancel over a second connection and the
// fault switches, and that no connection thread outlives its server.
#include <gtest/gtest.h>

#ifdef TESTSOVAN_HAS_SERVER

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "base/exception.h"
#include "pg_env.h"
#include "row_encoding.h"
#include "tls_files.h"
#include "wire_client.h"
#include "wire_decode.h"

namespace testsovan {
namespace {

using namespace vorel::sovan;
using test::decodeDataRow;
using test::decodeRowDescription;
using test::splitRowData;
using test::sqlStateOf;
using test::TestSovan;
using test::WireClient;
using Status = vorel::net::RpcResponseHeader::RpcStatus;
using vorel::Ptr;
using vorel::String;

// Runs one statement and gives the first column of its first row as text. An empty result, SQL
// NULL and an empty string all come back as "", so use it only where the wanted value is not
// empty. A refused statement is recorded with EXPECT, since ASSERT cannot return from a function
// that gives a value, and the fetch is made all the same.
std::string firstValue(WireClient& client, std::string const& sql) {
  auto const executed = client.execute(sql);
  EXPECT_EQ(sqlStateOf(executed.response), "") << sql;
  auto const fetched = client.fetch(10);
  auto const rows = splitRowData(fetched.payload);
  if (rows.empty()) return "";
  auto const values = decodeDataRow(rows[0]);
  return values.empty() || !values[0] ? "" : *values[0];
}

// Uses a connection of its own for each login attempt: one that stops after the first leg, one
// with a wrong password, and one that logs in. The log checks at the end depend on all three
// having gone through the same sovan.
TEST(SovanWire, LoginAnswersVersionFeaturesAndRefusesWrongPasswords) {
  TestSovan sovan;
  auto const params = test::testRoleParams();
  {
    WireClient client(sovan.port());
    // The first leg names only the user and the database. No password goes out yet: the answer
    // says which kind of credential the second leg has to bring, here CRED_PASSWD.
    Ptr<ClientsAuthMsg> first = ClientsAuthMsg::newInstance();
    first->authDataMutable()->userInfoMutable()->userNameIs(String(params.user));
    first->authDataMutable()->userInfoMutable()->dbNameIs(String(params.dbName));
    auto const leg1 = client.call<ClientsAuthMsg, ClientsAuthRet>(&ClientsRpcService::authenticateAllocateRpc,
                                                                   &ClientsRpcService::authenticate, first);
    ASSERT_EQ(leg1.status, Status::Ok) << leg1.reason;
    EXPECT_EQ(leg1.response->expectedAuthType(), CRED_PASSWD);
    EXPECT_EQ(leg1.response->tovoProtocolVersionMajor(), 1u);
    EXPECT_GE(leg1.response->tovoProtocolVersionMinor(), 1u);
    // ASSERT, not EXPECT, stands where a later line would be pointless or would read something
    // absent; the version numbers above may fail one by one and still show the rest.
    ASSERT_FALSE(leg1.response->tovoFeatureVector()->empty());
    EXPECT_TRUE(leg1.response->serverTypeExists());
    EXPECT_TRUE(leg1.response->tovoReleaseNumberMajorExists());
  }
  {
    WireClient client(sovan.port());
    // Adding a character makes the password wrong whatever the environment's real one is. As the
    // real password is the start of the wrong one, the single search of the log further down
    // covers both logins.
    auto const refused = client.login(params.user, params.password + "x", params.dbName);
    EXPECT_EQ(refused.status, Status::AppError);
    // A refused login is an application error and still carries a response. That has to be there
    // before its error info is read for 28P01, PostgreSQL's state for an invalid password.
    ASSERT_TRUE(refused.response);
    EXPECT_EQ(sqlStateOf(refused.response->errInfo()), "28P01");
    // Nothing runs before a successful login.
    EXPECT_EQ(sqlStateOf(client.execute("SELECT 1").response), "28000");
  }
  WireClient client(sovan.port());
  client.loginAsTestRole();
  EXPECT_EQ(firstValue(client, "SELECT current_user"), params.user);
  // The log names each request it served.
  std::string const log = sovan.logText();
  // Status 1 is the line of the refused login above, status 0 that of a request that went well.
  EXPECT_NE(log.find(" authenticate status 1"), std::string::npos) << log;
  EXPECT_NE(log.find(" execute status 0"), std::string::npos) << log;
  EXPECT_NE(log.find(" fetch status 0"), std::string::npos) << log;
  EXPECT_EQ(log.find(params.password), std::string::npos) << "the password reached the log";
  // Statements are logged with their password literals masked.
  EXPECT_NE(sqlStateOf(client.execute("CREATE ROLE sovan_wire_nobody PASSWORD 'hunter2'").response), "");
  std::string const later = sovan.logText();
  EXPECT_NE(later.find("execute CREATE ROLE sovan_wire_nobody PASSWORD '****'"), std::string::npos) << later;
  EXPECT_EQ(later.find("hunter2"), std::string::npos);
}

// The sovan's log and the cluster's env file (which holds the test passwords) are readable by
// their owner only, whatever the umask would allow.
TEST(SovanWire, TheLogFileAndTheClusterEnvFileAreTheOwnersOnly) {
  // Gives the permission bits alone, without the file type bits of st_mode. When stat fails, the
  // zeroed struct gives 0, so the comparison with 0600 fails as well and no stray value can match.
  auto modeOf = [](std::string const& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
  };
  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char dir[] = "/tmp/testsovan-mode-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  std::string const log = std::string(dir) + "/sovan.log";
  // With umask 022 a file created with the usual 0666 would end as 0644, so 0600 shows that the
  // server itself restricts the file. The umask belongs to the whole process; only EXPECT is used
  // until it is put back, so no early return can leave it changed for later tests.
  mode_t const umaskBefore = ::umask(022);
  {
    Options options = TestSovan::defaultOptions();
    options.logFile = log;
    // Port 0 lets the system pick a free port, so the test does not depend on a fixed one.
    options.port = 0;
    // The server lives in this inner block so that it has gone before its log is unlinked. The
    // rmdir after that works only on an empty directory.
    SovanServer server(options);
    std::string error;
    EXPECT_TRUE(server.start(&error)) << error;
    EXPECT_EQ(modeOf(log), 0600u);
  }
  ::umask(umaskBefore);
  ::unlink(log.c_str());
  ::rmdir(dir);
  // Looked up after the clean-up, so that a missing variable ends the test without leaving the
  // directory behind.
  char const* env = std::getenv("TOVO_PG_ENV");
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(modeOf(env), 0600u);
}

// Sends each literal form both as a direct statement and as a prepared one, because the two are
// logged on different lines: "execute ..." and "prepare pw: ...".
TEST(SovanWire, TheLogMasksEveryFormOfPasswordLiteral) {
  TestSovan sovan;
  WireClient client(sovan.port());
  client.loginAsTestRole();
  // secret is the text inside the quoting, not the whole literal. Searching for it still finds a
  // password whose quotes alone were changed or removed in the log.
  struct Case {
    char const* literal;
    char const* secret;
  } const cases[] = {
      {"'plain-s3cret'", "plain-s3cret"},
      {"E'escaped-s3cret\\'x'", "escaped-s3cret"},
      {"$$dollar-s3cret$$", "dollar-s3cret"},
      {"$tag$tagged-s3cret$tag$", "tagged-s3cret"},
      {"('paren-s3cret')", "paren-s3cret"},
  };
  for (auto const& c : cases) {
    std::string const sql = std::string("ALTER ROLE sovan_wire_nobody PASSWORD ") + c.literal;
    // The role does not exist: PostgreSQL refuses, and the request is logged all the same.
    EXPECT_NE(sqlStateOf(client.execute(sql).response), "") << sql;
    // The reply is not looked at, only the log line that the request leaves. The plan name pw is
    // used again in each round.
    client.prepare("pw", sql);
    std::string const log = sovan.logText();
    EXPECT_EQ(log.find(c.secret), std::string::npos) << c.literal << " reached the log:\n" << log;
    // The mask drops the form of the quoting but keeps parentheses. E'...', $$...$$ and
    // $tag$...$tag$ all become '****' in plain quotes, while ('paren-s3cret') becomes ('****').
    std::string const masked =
        std::string("ALTER ROLE sovan_wire_nobody PASSWORD ") + (c.literal[0] == '(' ? "('****')" : "'****'");
    EXPECT_NE(log.find("execute " + masked), std::string::npos) << c.literal << "\n" << log;
    EXPECT_NE(log.find("prepare pw: " + masked), std::string::npos) << c.literal << "\n" << log;
  }
}

// Takes one error each from parsing (42601, syntax error), name lookup (42P01, undefined table)
// and evaluation (22012, division by zero), and checks that PostgreSQL's own state, severity and
// message come through to the client.
TEST(SovanWire, ErrorsArePostgresOwn) {
  TestSovan sovan;
  WireClient client(sovan.port());
  client.loginAsTestRole();
  struct Case {
    char const* sql;
    char const* sqlState;
  } const cases[] = {{"SELEC 1", "42601"}, {"SELECT * FROM sovan_wire_missing", "42P01"}, {"SELECT 1/0", "22012"}};
  for (auto const& c : cases) {
    auto const reply = client.execute(c.sql);
    EXPECT_EQ(reply.status, Status::AppError) << c.sql;
    // Both the response and its error state must exist before the fields below are read; this ends
    // the test instead of following an empty pointer.
    ASSERT_TRUE(reply.response && reply.response->errStateExists()) << c.sql;
    auto const state = reply.response->errState();
    EXPECT_EQ(state->sqlStateCode(), c.sqlState) << c.sql;
    EXPECT_EQ(state->severity(), "ERROR") << c.sql;
    EXPECT_FALSE(state->errorMsg().empty()) << c.sql;
  }
  // The position counts characters from 1 and travels as text. In "SELEC 1" the first word is
  // already the error, hence "1" and not "0".
  EXPECT_EQ(client.execute("SELEC 1").response->errState()->position(), "1");
}

// Sets a server limit below what the client asks for and checks that nothing is lost, doubled or
// reordered where one answer stops and the next goes on.
TEST(SovanWire, TenThousandRowsArriveInOrderAcrossCappedAnswers) {
  Options options = TestSovan::defaultOptions();
  // The client asks for 5000 rows at a time, so this limit decides the size of an answer: 10000
  // rows at 1000 each make the 10 answers counted at the end.
  options.fetchLimits.maxRows = 1000;
  TestSovan sovan(options);
  WireClient client(sovan.port());
  client.loginAsTestRole();
  auto const executed = client.execute("SELECT g, 'row ' || g FROM generate_series(1, 10000) g");
  ASSERT_EQ(sqlStateOf(executed.response), "");
  // The number the next row must carry. It runs on across the answers, so a gap or a repeated row
  // at a boundary shows up at once; after row 10000 it stands at 10001.
  int next = 1;
  int answers = 0;
  // Ends at the answer marked as end of data. The limit of 50 answers further down keeps a sovan
  // that never sets the mark from looping for ever.
  for (;;) {
    auto const reply = client.fetch(5000);
    ASSERT_EQ(reply.status, Status::Ok) << reply.reason;
    ++answers;
    // The row description is expected in every answer, not just the first, so each one can be
    // decoded on its own.
    ASSERT_TRUE(reply.response->rowDescExists());
    auto const fields = decodeRowDescription(reply.response->rowDesc());
    ASSERT_EQ(fields.size(), 2u);
    // generate_series over plain integer literals gives int4, whose type OID in PostgreSQL is 23.
    EXPECT_EQ(fields[0].typeOid, 23u);
    auto const rows = splitRowData(reply.payload);
    ASSERT_LE(rows.size(), 1000u);
    for (auto const& row : rows) {
      auto const values = decodeDataRow(row);
      // The decoded value is optional, so a NULL differs from any text and fails here instead of
      // being read as an empty string.
      ASSERT_EQ(values[0], std::to_string(next));
      ASSERT_EQ(values[1], "row " + std::to_string(next));
      ++next;
    }
    if (reply.response->endOfData()) {
      // The command status comes with the last answer and counts the rows of the whole statement,
      // not the 1000 of that answer.
      EXPECT_EQ(reply.response->commandStatus(), "SELECT 10000");
      break;
    }
    ASSERT_LT(answers, 50);
  }
  EXPECT_EQ(next, 10001);
  // Exactly 10 also means that the tenth, full answer carries the end mark itself. If the sovan
  // noticed the end only on a further, empty fetch, this would be 11.
  EXPECT_EQ(answers, 10);
}

// Walks a cursor through DECLARE, FETCH, CLOSE and COMMIT. After each statement that has no rows,
// a fetch picks up its command status.
TEST(SovanWire, CursorRoundTripWithAutocommitOff) {
  TestSovan sovan;
  WireClient client(sovan.port());
  client.loginAsTestRole();
  // A cursor without HOLD lives only as long as its transaction. With autocommit on, PostgreSQL
  // would refuse the DECLARE outside a transaction block; with it off, the transaction stays open
  // from here to the COMMIT.
  ASSERT_EQ(sqlStateOf(client.autoCommit(false).response), "");
  ASSERT_EQ(sqlStateOf(client.execute("DECLARE wc CURSOR FOR SELECT g FROM generate_series(1, 7) g").response), "");
  auto const declared = client.fetch(1);
  EXPECT_EQ(declared.response->commandStatus(), "DECLARE CURSOR");
  std::vector<std::string> seen;
  // The 7 rows arrive as 3, 3 and 1, and the fourth round finds none and leaves. Ten rounds are
  // only the upper limit for a cursor that never runs dry.
  for (int round = 0; round < 10; ++round) {
    ASSERT_EQ(sqlStateOf(client.execute("FETCH 3 FROM wc").response), "");
    // This count is the protocol's, not the cursor's: 100 is more than the 3 rows of one FETCH
    // statement, so a single answer takes them all.
    auto const reply = client.fetch(100);
    auto const rows = splitRowData(reply.payload);
    if (rows.empty()) break;
    for (auto const& row : rows) seen.push_back(*decodeDataRow(row)[0]);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7"}));
  ASSERT_EQ(sqlStateOf(client.execute("CLOSE wc").response), "");
  EXPECT_EQ(client.fetch(1).response->commandStatus(), "CLOSE CURSOR");
  ASSERT_EQ(sqlStateOf(client.execute("COMMIT").response), "");
  // The status expected for COMMIT is END, not the word that was sent.
  EXPECT_EQ(client.fetch(1).response->commandStatus(), "END");
}

// Prepares one plan, then runs it, asks for its parameters and has it described without running.
// All three steps name the same plan wp on the same connection.
TEST(SovanWire, PlansTakeTheClientsQuotedLiterals) {
  TestSovan sovan;
  WireClient client(sovan.port());
  client.loginAsTestRole();
  ASSERT_EQ(sqlStateOf(client.prepare("wp", "SELECT $1::text || '|' || coalesce($2::text, 'null')").response), "");
  // Parameters are SQL literals as text, not bare values. In $ab$it's $x$$ab$ only $ab$ closes the
  // string, so the quote and the $x$ inside are plain text and the value is it's $x$. The bare
  // word NULL is SQL's null, which coalesce turns into 'null'.
  ASSERT_EQ(sqlStateOf(client.executePlan("wp", {"$ab$it's $x$$ab$", "NULL"}).response), "");
  auto const rows = splitRowData(client.fetch(1).payload);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(decodeDataRow(rows[0])[0], "it's $x$|null");

  Ptr<ClientsPlanMsg> plan = ClientsPlanMsg::newInstance();
  plan->planNameIs(String("wp"));
  auto const described = client.call<ClientsPlanMsg, ClientsDescribeParams>(
      &ClientsRpcService::describeParametersAllocateRpc, &ClientsRpcService::describeParameters, plan);
  ASSERT_EQ(described.status, Status::Ok);
  EXPECT_EQ(described.response->numParameters(), 2u);
  ASSERT_EQ(described.response->params()->size(), 2u);
  // The ::text casts in the statement fix the parameter types; 25 is the OID of text in
  // PostgreSQL.
  EXPECT_EQ(described.response->params()->at(0)->paramType(), 25u);
  // Positions count from 1 while the list is indexed from 0, so the element at index 1 has
  // position 2.
  EXPECT_EQ(described.response->params()->at(1)->paramPosition(), 2u);

  // Describe without running: the row description arrives with the next one-row fetch.
  Ptr<ClientsExecMsg> describe = ClientsExecMsg::newInstance();
  // The statement field holds the plan's name here, and the type set on the next line says so.
  // Without that type the name would have to be told from SQL text.
  describe->statementIs(String("wp"));
  describe->typeIs(ClientsExecMsg::PlanName);
  describe->execModeIs(ClientsExecMsg::MetadataOnly);
  auto const metadata = client.call<ClientsExecMsg, ClientsErrorInfo>(&ClientsRpcService::executeAllocateRpc,
                                                                       &ClientsRpcService::execute, describe);
  ASSERT_EQ(sqlStateOf(metadata.response), "");
  auto const description = client.fetch(1);
  ASSERT_TRUE(description.response->rowDescExists());
  EXPECT_EQ(decodeRowDescription(description.response->rowDesc()).size(), 1u);
  // One row was asked for and none may come: the plan was described, not run.
  EXPECT_TRUE(description.payload.empty());
}

// Goes through the methods that list database objects against one small table with a primary key,
// then checks discarding a result and the counting of statement ids.
TEST(SovanWire, CatalogAndInformationMethods) {
  TestSovan sovan;
  WireClient client(sovan.port());
  client.loginAsTestRole();
  auto const params = test::testRoleParams();
  // The table is a permanent one, as it is looked up in schema public, and nothing drops it at the
  // end. This DROP removes what an earlier run left behind.
  ASSERT_EQ(sqlStateOf(client.execute("DROP TABLE IF EXISTS sovan_wire_cat_t").response), "");
  ASSERT_EQ(sqlStateOf(client.execute("CREATE TABLE sovan_wire_cat_t (k int4 PRIMARY KEY, v text)").response), "");

  // Each call answers an error info; its rows come with the fetch that follows.
  auto firstColumn = [&](auto const& reply) {
    EXPECT_EQ(reply.status, Status::Ok) << reply.reason;
    EXPECT_EQ(sqlStateOf(reply.response), "");
    // The count is set high enough to get the whole listing in one answer. The check for end of
    // data below shows that the row count returned is complete.
    auto const fetched = client.fetch(100000);
    EXPECT_TRUE(fetched.response->endOfData());
    auto const fields = decodeRowDescription(fetched.response->rowDesc());
    return std::make_pair(fields.empty() ? std::string() : fields[0].name, splitRowData(fetched.payload).size());
  };
  // Fills the three name fields that the relation, column, constraint and index messages have in
  // common. The parameter is generic because those are separate types; the message is handed back
  // so that the caller can add its own fields.
  auto names = [&](auto message, std::string const& schema, std::string const& relation) {
    message->catalogNameIs(String(""));
    message->schemaNameIs(String(schema));
    message->relationNameIs(String(relation));
    return message;
  };
  {
    auto m = ClientsCatalogMsg::newInstance();
    m->catalogNameIs(String(params.dbName));
    auto const [column, rows] = firstColumn(client.call<ClientsCatalogMsg, ClientsErrorInfo>(
        &ClientsRpcService::catalogsAllocateRpc, &ClientsRpcService::catalogs, m));
    EXPECT_EQ(column, "TABLE_CAT");
    EXPECT_EQ(rows, 1u);
  }
  {
    auto m = ClientsSchemaMsg::newInstance();
    m->catalogNameIs(String(""));
    m->schemaNameIs(String("public"));
    auto const [column, rows] = firstColumn(client.call<ClientsSchemaMsg, ClientsErrorInfo>(
        &ClientsRpcService::schemasAllocateRpc, &ClientsRpcService::schemas, m));
    EXPECT_EQ(column, "TABLE_CAT");
    EXPECT_EQ(rows, 1u);
  }
  {
    auto m = names(ClientsRelationMsg::newInstance(), "public", "sovan_wire_cat_t");
    m->typesMutable()->push_back(ClientsRelationMsg::TABLES);
    auto const [column, rows] = firstColumn(client.call<ClientsRelationMsg, ClientsErrorInfo>(
        &ClientsRpcService::relationsAllocateRpc, &ClientsRpcService::relations, m));
    EXPECT_EQ(rows, 1u);
    auto v = names(ClientsRelationMsg::newInstance(), "public", "sovan_wire_cat_t");
    // The same name asked for as a view must give 0 rows, which shows that the type list narrows
    // the result and is not ignored.
    v->typesMutable()->push_back(ClientsRelationMsg::VIEWS);
    EXPECT_EQ(firstColumn(client.call<ClientsRelationMsg, ClientsErrorInfo>(&ClientsRpcService::relationsAllocateRpc,
                                                                            &ClientsRpcService::relations, v))
                  .second,
              0u);
    auto p = names(ClientsRelationMsg::newInstance(), "public", "sovan_wire_cat_t");
    // Only the heading of the first column is compared: how many privilege rows there are depends
    // on the grants in the cluster.
    EXPECT_EQ(firstColumn(client.call<ClientsRelationMsg, ClientsErrorInfo>(
                              &ClientsRpcService::relationPrivilegesAllocateRpc, &ClientsRpcService::relationPrivileges, p))
                  .first,
              "TABLE_CAT");
  }
  {
    auto m = names(ClientsColumnMsg::newInstance(), "public", "sovan_wire_cat_t");
    m->columnNameIs(String(""));
    // Two rows, one each for the columns k and v of the table created above.
    EXPECT_EQ(firstColumn(client.call<ClientsColumnMsg, ClientsErrorInfo>(&ClientsRpcService::columnsAllocateRpc,
                                                                          &ClientsRpcService::columns, m))
                  .second,
              2u);
    // The same message serves a second method, as both take a ClientsColumnMsg.
    EXPECT_EQ(firstColumn(client.call<ClientsColumnMsg, ClientsErrorInfo>(
                              &ClientsRpcService::columnPrivilegesAllocateRpc, &ClientsRpcService::columnPrivileges, m))
                  .first,
              "TABLE_CAT");
  }
  {
    auto m = names(ClientsConstraintMsg::newInstance(), "public", "sovan_wire_cat_t");
    m->constraintNameIs(String(""));
    m->constraintTypesMutable()->push_back(ClientsConstraintMsg::PRIMARY_KEYS);
    EXPECT_EQ(firstColumn(client.call<ClientsConstraintMsg, ClientsErrorInfo>(
                              &ClientsRpcService::constraintsAllocateRpc, &ClientsRpcService::constraints, m))
                  .second,
              1u);
    auto i = names(ClientsIndexMsg::newInstance(), "public", "sovan_wire_cat_t");
    // The test creates no index itself; the one found is the index PostgreSQL builds for the
    // primary key.
    EXPECT_EQ(firstColumn(client.call<ClientsIndexMsg, ClientsErrorInfo>(&ClientsRpcService::indexesAllocateRpc,
                                                                         &ClientsRpcService::indexes, i))
                  .second,
              1u);
  }
  {
    auto m = ClientsProcedureMsg::newInstance();
    m->catalogNameIs(String(""));
    m->schemaNameIs(String("pg_catalog"));
    m->procedureNameIs(String("lower"));
    // At least one, not exactly one: PostgreSQL has several functions named lower, for text and
    // for ranges.
    EXPECT_GE(firstColumn(client.call<ClientsProcedureMsg, ClientsErrorInfo>(&ClientsRpcService::proceduresAllocateRpc,
                                                                             &ClientsRpcService::procedures, m))
                  .second,
              1u);
    auto c = ClientsProcedureColumnMsg::newInstance();
    c->catalogNameIs(String(""));
    c->schemaNameIs(String("pg_catalog"));
    c->procedureNameIs(String("lower"));
    c->procedureColumnIs(String(""));
    EXPECT_EQ(firstColumn(client.call<ClientsProcedureColumnMsg, ClientsErrorInfo>(
                              &ClientsRpcService::procedureColumnsAllocateRpc, &ClientsRpcService::procedureColumns, c))
                  .first,
              "PROCEDURE_CAT");
  }
  EXPECT_EQ(firstColumn(client.call<ClientsVoidMsg, ClientsErrorInfo>(&ClientsRpcService::relationTypesAllocateRpc,
                                                                      &ClientsRpcService::relationTypes,
                                                                      ClientsVoidMsg::newInstance()))
                .first,
            "TABLE_CAT");
  EXPECT_EQ(firstColumn(client.call<ClientsDataTypeMsg, ClientsErrorInfo>(&ClientsRpcService::dataTypesAllocateRpc,
                                                                          &ClientsRpcService::dataTypes,
                                                                          ClientsDataTypeMsg::newInstance()))
                .first,
            "TYPE_NAME");
  EXPECT_EQ(firstColumn(client.call<ClientsNodeInfoMsg, ClientsErrorInfo>(&ClientsRpcService::nodeInfoAllocateRpc,
                                                                          &ClientsRpcService::nodeInfo,
                                                                          ClientsNodeInfoMsg::newInstance()))
                .second,
            1u);

  auto const system = client.call<ClientsVoidMsg, ClientsSystemInfo>(
      &ClientsRpcService::systemInfoAllocateRpc, &ClientsRpcService::systemInfo, ClientsVoidMsg::newInstance());
  ASSERT_EQ(system.status, Status::Ok);
  EXPECT_EQ(system.response->databaseName(), params.dbName);
  // Ties the test to PostgreSQL 15: the first three characters are compared, so any minor release
  // fits, but another major version needs a new value here.
  EXPECT_EQ(std::string(system.response->databaseVersion()).substr(0, 3), "15.");

  // A discarded result leaves nothing to fetch.
  ASSERT_EQ(sqlStateOf(client.execute("SELECT generate_series(1, 10)").response), "");
  auto const discarded = client.call<ClientsVoidMsg, ClientsErrorInfo>(
      &ClientsRpcService::discardFetchResultsAllocateRpc, &ClientsRpcService::discardFetchResults,
      ClientsVoidMsg::newInstance());
  EXPECT_EQ(discarded.status, Status::Ok);
  auto const after = client.fetch(100);
  EXPECT_TRUE(after.response->endOfData());
  EXPECT_TRUE(after.payload.empty());

  // The statement information names the id that comes next. One execute between the two calls
  // moves it by exactly 1, so asking for the information must not use up an id itself.
  auto const first = client.statementInfo();
  client.execute("SELECT 1");
  auto const second = client.statementInfo();
  EXPECT_EQ(second.response->statementId(), first.response->statementId() + 1);
}

// After a COPY statement the connection leaves the RPC form and carries frames of a type letter, a
// length and a body. The test drives both directions and a refused load; each time a fetch after
// the closing frame gives the outcome, and RPC calls work again.
TEST(SovanWire, CopyInAndOutAsRawFrames) {
  TestSovan sovan;
  WireClient client(sovan.port());
  client.loginAsTestRole();
  ASSERT_EQ(sqlStateOf(client.execute("DROP TABLE IF EXISTS sovan_wire_copy_t").response), "");
  ASSERT_EQ(sqlStateOf(client.execute("CREATE TABLE sovan_wire_copy_t (id int4, label text)").response), "");

  std::string data;
  // COPY's text format: columns parted by a tab and one line for each row, for example "2", tab,
  // "label 6".
  for (int i = 1; i <= 100000; ++i) data += std::to_string(i) + "\tlabel " + std::to_string(i * 3) + "\n";
  ASSERT_EQ(sqlStateOf(client.execute("COPY sovan_wire_copy_t FROM STDIN").response), "");
  char type = 0;
  std::string body;
  // The frame 'G' must be read before any data is sent: it is the sign that PostgreSQL accepted
  // the COPY and waits for input.
  ASSERT_TRUE(client.readFrame(&type, &body));
  ASSERT_EQ(type, 'G');
  // One byte for the text format, two for the column count 2, and two for each column's format 0:
  // 1 + 2 + 4 = 7 bytes. The length is given explicitly because the literal contains zero bytes
  // and would otherwise end at the first.
  EXPECT_EQ(body, std::string("\0\0\2\0\0\0\0", 7));
  // Cuts the data every 10000 bytes wherever that falls, mostly inside a line, so the relay must
  // not take a frame for a row. substr shortens the last piece by itself.
  for (size_t at = 0; at < data.size(); at += 10000) client.writeFrame('d', data.substr(at, 10000));
  client.writeFrame('c', "");
  int32_t length = 0;
  ASSERT_TRUE(client.readFrameHeader(&type, &length));
  EXPECT_EQ(type, 'C');
  // The length counts its own four bytes, so 4 means a frame without a body. The row count
  // therefore does not come here but with the fetch that follows.
  EXPECT_EQ(length, 4);
  // Asks for no rows, only for the outcome of the COPY.
  auto const done = client.fetch(0);
  EXPECT_EQ(sqlStateOf(done.response->errInfo()), "");
  EXPECT_EQ(done.response->commandStatus(), "COPY 100000");
  EXPECT_EQ(firstValue(client, "SELECT count(*) FROM sovan_wire_copy_t"), "100000");

  // Without the ORDER BY PostgreSQL promises no order, and the comparison byte by byte with the
  // data sent could fail.
  ASSERT_EQ(sqlStateOf(client.execute("COPY (SELECT * FROM sovan_wire_copy_t ORDER BY id) TO STDOUT").response), "");
  ASSERT_TRUE(client.readFrame(&type, &body));
  ASSERT_EQ(type, 'H');
  std::string received;
  // With one frame for each row there are 100000 data frames and the closing 'c', 100001 reads in
  // all. The loop allows 100002, so it stops on the frame type and the limit only catches a stream
  // that does not end.
  for (int frames = 0; frames <= 100001; ++frames) {
    ASSERT_TRUE(client.readFrame(&type, &body));
    if (type != 'd') break;
    received += body;
  }
  EXPECT_EQ(type, 'c');
  ASSERT_TRUE(client.readFrameHeader(&type, &length));
  EXPECT_EQ(type, 'C');
  // Compared inside EXPECT_TRUE so that a difference does not print two strings of well over a
  // megabyte each.
  EXPECT_TRUE(received == data) << "COPY OUT differs from what went in";
  EXPECT_EQ(client.fetch(0).response->commandStatus(), "COPY 100000");

  // A COPY that PostgreSQL refuses at the end: 'E' closes, the error is the next fetch answer.
  ASSERT_EQ(sqlStateOf(client.execute("COPY sovan_wire_copy_t FROM STDIN").response), "");
  ASSERT_TRUE(client.readFrame(&type, &body));
  // The first column is int4, so this text cannot be converted, and PostgreSQL refuses the load
  // with 22P02, invalid text representation.
  client.writeFrame('d', "not a number\tx\n");
  client.writeFrame('c', "");
  ASSERT_TRUE(client.readFrameHeader(&type, &length));
  EXPECT_EQ(type, 'E');
  // This error frame has no body: PostgreSQL's refusal is told by the fetch below, state included.
  EXPECT_EQ(length, 4);
  EXPECT_EQ(sqlStateOf(client.fetch(0).response->errInfo()), "22P02");
  // The connection goes on.
  EXPECT_EQ(firstValue(client, "SELECT count(*) FROM sovan_wire_copy_t"), "100000");
}

// Sends a frame type that does not belong to COPY. The error frame with its text and then the end
// of the stream are expected on that connection, while a new connection to the same sovan works.
TEST(SovanWire, BrokenCopyFramesEndTheConnectionNotTheServer) {
  TestSovan sovan;
  {
    WireClient client(sovan.port());
    client.loginAsTestRole();
    // A temporary table goes away with its session, so nothing is left to clean up after the
    // connection has been ended.
    ASSERT_EQ(sqlStateOf(client.execute("CREATE TEMP TABLE sovan_wire_frames_t (a int4)").response), "");
    ASSERT_EQ(sqlStateOf(client.execute("COPY sovan_wire_frames_t FROM STDIN").response), "");
    char type = 0;
    std::string body;
    ASSERT_TRUE(client.readFrame(&type, &body));
    ASSERT_EQ(type, 'G');
    client.writeFrame('d', "1\n");
    try {
      client.writeFrame('x', "");
    } catch (vorel::Exception const&) {
      // The sovan's answer to the frame can arrive before the write returns: the client's
      // connection then reports the error frame waiting. It is read below all the same.
    }
    ASSERT_TRUE(client.readFrame(&type, &body));
    EXPECT_EQ(type, 'E');
    EXPECT_NE(body.find("unexpected COPY frame"), std::string::npos) << body;
    // False is the end of the stream. After an unknown frame the connection is not used for RPC
    // again, unlike after a COPY that PostgreSQL refused.
    EXPECT_FALSE(client.readFrame(&type, &body)) << "the connection stays open";
  }
  WireClient client(sovan.port());
  client.loginAsTestRole();
  EXPECT_EQ(firstValue(client, "SELECT 'next connection'"), "next connection");
}

// Ends the PostgreSQL backend behind a running COPY from a second session and checks that the
// client learns of it twice: from an error frame with text, then from the error info of a fetch.
TEST(SovanWire, RelayFailureMidCopyInIsAnErrorFrameWithItsText) {
  TestSovan sovan;
  WireClient client(sovan.port());
  client.loginAsTestRole();
  ASSERT_EQ(sqlStateOf(client.execute("CREATE TEMP TABLE sovan_wire_lost_t (a text)").response), "");
  // Has to be asked before the COPY begins, because from then on the connection carries frames and
  // no calls.
  uint64_t const pid = client.statementInfo().response->sovanProcessId();
  ASSERT_EQ(sqlStateOf(client.execute("COPY sovan_wire_lost_t FROM STDIN").response), "");
  char type = 0;
  std::string body;
  ASSERT_TRUE(client.readFrame(&type, &body));
  ASSERT_EQ(type, 'G');
  // PostgreSQL's side of the relay goes away in the middle of the data.
  auto other = test::openTestSession();
  ASSERT_TRUE(other);
  ASSERT_EQ(other->execute("SELECT pg_terminate_backend(" + std::to_string(pid) + ")").kind, ExecOutcome::Done);
  std::string const block(8192, 'x');
  bool stopped = false;
  // The loss may be noticed only some frames after the backend has gone, so the client goes on
  // writing until its connection reports the waiting error frame. The limit is 4000 frames of 8193
  // bytes, about 33 MB.
  for (int i = 0; i < 4000 && !stopped; ++i) {
    try {
      client.writeFrame('d', block + "\n");
    } catch (vorel::Exception const&) {
      stopped = true;  // the client saw the error frame waiting
    }
  }
  // The closing frame may meet the same waiting error frame as the data did. That is no failure
  // here, since the frame is read next.
  try {
    client.writeFrame('c', "");
  } catch (vorel::Exception const&) {
  }
  ASSERT_TRUE(client.readFrame(&type, &body));
  EXPECT_EQ(type, 'E');
  // Unlike the frame for a COPY refused at the end, which has no body, this one carries its text
  // along.
  EXPECT_GT(body.size(), 1u) << "the error frame carries the message";
  auto const outcome = client.fetch(0);
  EXPECT_NE(sqlStateOf(outcome.response->errInfo()), "");
}

// The statement id the connection runs next and its sovan process id, as the statement
// information gives them.
struct StatementIds {
  int64_t statementId = 0;
  uint64_t processId = 0;
};

StatementIds statementIdsOf(WireClient& client) {
  auto const info = client.statementInfo();
  EXPECT_EQ(info.status, Status::Ok);
  // The failure has been recorded above; returning zeroed ids keeps a missing response from being
  // read.
  if (info.status != Status::Ok) return {};
  return {info.response->statementId(), info.response->sovanProcessId()};
}

// Asks the sovan through canceller to cancel the statement until it takes the request (up to 300
// tries 10 ms apart, while the statement may not have started yet): the empty SQLSTATE once it
// is taken, else the last refusal's. *requested, when given, is when the last request went out.
std::string cancelUntilTaken(WireClient& canceller, StatementIds const& ids,
                             std::chrono::steady_clock::time_point* requested = nullptr) {
  // Any text but the empty one would do: it only lets the loop begin and is replaced by the first
  // answer.
  std::string state = "none";
  for (int i = 0; i < 300 && !state.empty(); ++i) {
    // Set anew before each request, so after success it holds the time of the request that was
    // taken. Time measured from it leaves out the earlier refusals.
    if (requested != nullptr) *requested = std::chrono::steady_clock::now();
    state = sqlStateOf(canceller.cancel(ids.statementId, ids.processId).response);
    if (!state.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return state;
}

// Runs a 30 second sleep in a thread of its own and cancels it by statement id and process id
// through another connection, since the first one is blocked in its call.
TEST(SovanWire, SleepIsCancelledFromASecondConnection) {
  TestSovan sovan;
  WireClient client(sovan.port());
  client.loginAsTestRole();
  // While nothing runs, the id is that of the statement the connection runs next.
  StatementIds ids = statementIdsOf(client);
  // Shows that the process id in the statement information is that of the PostgreSQL backend. The
  // query also uses up the statement id just read, which is why the id is raised by one below.
  ASSERT_EQ(firstValue(client, "SELECT pg_backend_pid()"), std::to_string(ids.processId));

  test::Reply<ClientsErrorInfo> sleeping;
  // The thread alone uses client and writes sleeping until it is joined; both may be touched here
  // again only after the join.
  std::thread runner([&] { sleeping = client.execute("SELECT pg_sleep(30)"); });
  WireClient canceller(sovan.port());
  canceller.loginAsTestRole();
  // The statement id of the sleep is the one after the pid query.
  ++ids.statementId;
  auto requested = std::chrono::steady_clock::now();
  std::string const state = cancelUntilTaken(canceller, ids, &requested);
  // Joined before the first check, as leaving the test with a thread still joinable would end the
  // whole program. If no cancel was taken, this waits out the sleep and the checks below then
  // fail.
  runner.join();
  auto const ended = std::chrono::steady_clock::now();
  EXPECT_EQ(state, "");
  // 57014 is PostgreSQL's state for a cancelled query.
  EXPECT_EQ(sqlStateOf(sleeping.response), "57014");
  EXPECT_LT(ended - requested, std::chrono::seconds(2));
  // Only the statement was cancelled: the same connection must still run the next one.
  EXPECT_EQ(firstValue(client, "SELECT 'still here'"), "still here");
}

// A statement's line is in the log while the statement runs, not only once it has ended.
TEST(SovanWire, TheLineOfARunningStatementIsLoggedWhileItRuns) {
  TestSovan sovan;
  WireClient client(sovan.port());
  client.loginAsTestRole();
  // No statement runs between this call and the sleep, so the id is already the sleep's and,
  // unlike in the test above, needs no raising.
  StatementIds const ids = statementIdsOf(client);

  test::Reply<ClientsErrorInfo> sleeping;
  std::thread runner([&] { sleeping = client.execute("SELECT pg_sleep(30)"); });
  bool logged = false;
  // The pauses add up to about 10 seconds, well inside the 30 seconds of the sleep, so a line
  // found here was written while the statement ran.
  for (int i = 0; i < 1000 && !logged; ++i) {
    logged = sovan.logText().find("execute SELECT pg_sleep(30)") != std::string::npos;
    if (!logged) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Kept from before the cancel, so that a failure message shows the log as it was during the run.
  std::string const whileRunning = sovan.logText();
  WireClient canceller(sovan.port());
  canceller.loginAsTestRole();
  std::string const state = cancelUntilTaken(canceller, ids);
  runner.join();
  EXPECT_TRUE(logged) << whileRunning;
  EXPECT_EQ(state, "");
  EXPECT_EQ(sqlStateOf(sleeping.response), "57014");
  // Its status line follows once it has ended.
  std::string const after = sovan.logText();
  size_t const line = after.find("execute SELECT pg_sleep(30)");
  ASSERT_NE(line, std::string::npos) << after;
  // The search starts at the statement's own line, so the status of an earlier request cannot be
  // taken for this one. Status 1 is that of the cancelled statement.
  EXPECT_NE(after.find(" execute status 1", line), std::string::npos) << after;
}

// Gives each switch a sovan of its own, because the options are handed over when it is created and
// a spoiled answer can make the connection useless for the next case.
TEST(SovanWire, FaultSwitchesDoWhatTheySay) {
  {
    Options options = TestSovan::defaultOptions();
    // The first two statements are turned away as busy and the third, run by firstValue, must go
    // through on the same connection.
    options.faults.busyExecutes = 2;
    TestSovan sovan(options);
    WireClient client(sovan.port());
    client.loginAsTestRole();
    for (int i = 0; i < 2; ++i) {
      auto const busy = client.execute("SELECT 1");
      ASSERT_TRUE(busy.response->errStateExists());
      EXPECT_EQ(std::string(busy.response->errState()->errorMsg()).substr(0, 11), "Server busy");
    }
    EXPECT_EQ(firstValue(client, "SELECT 'ran'"), "ran");
  }
  {
    Options options = TestSovan::defaultOptions();
    options.faults.fetchDelayMillis = 300;
    TestSovan sovan(options);
    WireClient client(sovan.port());
    client.loginAsTestRole();
    client.execute("SELECT 1");
    auto const before = std::chrono::steady_clock::now();
    client.fetch(1);
    // Only a lower limit is checked, so a slow machine cannot make this fail.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(300));
  }
  {
    Options options = TestSovan::defaultOptions();
    // Naming the method confines the fault to execute, so the login before it goes through
    // undisturbed.
    options.faults.dropMethod = "execute";
    options.faults.dropAfterBytes = 20;
    TestSovan sovan(options);
    WireClient client(sovan.port());
    client.loginAsTestRole();
    auto const dropped = client.execute("SELECT 1");
    EXPECT_EQ(dropped.status, Status::TransportError);
  }
  // Pairs each kind of damage with the start of the reason that the client's RPC code gives for
  // it. Every kind ends in the same TransportError, so the text is what shows that the intended
  // check caught it.
  struct Malformed {
    MalformedKind kind;
    char const* reasonStart;
  } const malformed[] = {
      {MalformedKind::HeaderLength, "Incompatible header and rpc buffer sizes"},
      {MalformedKind::Header, "Unable to deSerialize response RPC header"},
      {MalformedKind::ResponseSize, "Incompatible response size in header"},
      {MalformedKind::Message, "Unable to deSerialize the response protomsg"},
      {MalformedKind::Http, "Http transport error"},
  };
  for (auto const& m : malformed) {
    Options options = TestSovan::defaultOptions();
    options.faults.malformedMethod = "execute";
    options.faults.malformedKind = m.kind;
    TestSovan sovan(options);
    WireClient client(sovan.port());
    client.loginAsTestRole();
    auto const reply = client.execute("SELECT 1");
    EXPECT_EQ(reply.status, Status::TransportError) << m.reasonStart;
    // Compared only over the length of the expected start, since details of the single case may
    // follow it.
    EXPECT_EQ(reply.reason.substr(0, std::string(m.reasonStart).size()), m.reasonStart) << reply.reason;
  }
}

// The protocol version switch sets what the first authentication answer reports, a missing
// minor number included; the bad-rows switch spoils the row data of the first answers with rows
// (answers without rows do not count) and leaves the answer message sound.
TEST(SovanWire, ProtocolVersionAndBadRowsSwitches) {
  // minor is optional to keep two cases apart: "2.0" reports a minor number of 0, while "2"
  // reports none.
  struct Version {
    char const* text;
    uint64_t major;
    std::optional<uint64_t> minor;
  } const versions[] = {{"1.0", 1, 0}, {"2.0", 2, 0}, {"2", 2, std::nullopt}};
  for (Version const& v : versions) {
    SCOPED_TRACE(v.text);
    Options options = TestSovan::defaultOptions();
    options.protocolVersion = *parseProtocolVersion(v.text);
    TestSovan sovan(options);
    WireClient client(sovan.port());
    // The first leg is enough, as its answer already carries the version. No password is sent and
    // no login completed.
    Ptr<ClientsAuthMsg> first = ClientsAuthMsg::newInstance();
    first->authDataMutable()->userInfoMutable()->userNameIs(String(test::testRoleParams().user));
    first->authDataMutable()->userInfoMutable()->dbNameIs(String(test::testRoleParams().dbName));
    auto const leg1 = client.call<ClientsAuthMsg, ClientsAuthRet>(&ClientsRpcService::authenticateAllocateRpc,
                                                                   &ClientsRpcService::authenticate, first);
    ASSERT_EQ(leg1.status, Status::Ok) << leg1.reason;
    EXPECT_EQ(leg1.response->tovoProtocolVersion(), v.text);
    EXPECT_EQ(leg1.response->tovoProtocolVersionMajor(), v.major);
    EXPECT_EQ(leg1.response->tovoProtocolVersionMinorExists(), v.minor.has_value());
    if (v.minor) {
      EXPECT_EQ(leg1.response->tovoProtocolVersionMinor(), *v.minor);
    }
  }

  for (BadRowsKind kind : {BadRowsKind::LengthPastEnd, BadRowsKind::NegativeLength, BadRowsKind::CutShort}) {
    SCOPED_TRACE(static_cast<int>(kind));
    Options options = TestSovan::defaultOptions();
    options.faults.badRowsKind = kind;
    // One spoiled answer only, so that the second of two equal queries comes back sound and can
    // serve as the reference.
    options.faults.badRowsCount = 1;
    TestSovan sovan(options);
    WireClient client(sovan.port());
    client.loginAsTestRole();
    // An answer without rows comes first and must not use up the one spoiling. If it did, the
    // first payload below would be sound and the two would be equal.
    ASSERT_EQ(sqlStateOf(client.execute("SELECT 1 WHERE false").response), "");
    EXPECT_EQ(client.fetch(10).payload, "");
    std::string payloads[2];
    for (std::string& payload : payloads) {
      ASSERT_EQ(sqlStateOf(client.execute("SELECT 'ab' UNION ALL SELECT 'cde'").response), "");
      auto const fetched = client.fetch(10);
      EXPECT_EQ(fetched.status, Status::Ok) << fetched.reason;
      ASSERT_TRUE(fetched.response);
      EXPECT_EQ(sqlStateOf(fetched.response->errInfo()), "");
      // Everything around the row data must stay in order: status, error info and end mark are as
      // for a sound answer, and only the payload is damaged.
      EXPECT_TRUE(fetched.response->endOfData());
      payload = fetched.payload;
    }
    EXPECT_EQ(splitRowData(payloads[1]).size(), 2u);
    std::string spoilt = payloads[1];
    // Applies the same damage to the sound payload, which gives the exact bytes the sovan should
    // have sent the first time.
    spoilRowData(spoilt, kind);
    // Guards the next check: if the damage changed nothing, spoiled and sound payloads would be
    // equal and the comparison would prove nothing.
    EXPECT_NE(payloads[0], payloads[1]);
    EXPECT_EQ(payloads[0], spoilt);
  }
}

// The state and text of the statement that backend pid runs ("" once it has ended).
std::string activityOf(PgSession& observer, uint64_t pid) {
  ExecOutcome const outcome = observer.executeBound(
      "SELECT coalesce((SELECT state || ': ' || query FROM pg_catalog.pg_stat_activity WHERE pid = $1::int4), '')",
      {std::to_string(pid)});
  EXPECT_EQ(outcome.kind, ExecOutcome::Done) << outcome.error.message;
  FetchBatch const batch = observer.fetch(1, FetchLimits{});
  auto const rows = splitRowData(batch.rowData);
  if (rows.empty()) return "";
  auto const values = decodeDataRow(rows[0]);
  return values.empty() || !values[0] ? "" : *values[0];
}

// A client that goes away while its statement runs does not leave the statement running on
// PostgreSQL for nobody: the sovan cancels it.
TEST(SovanWire, TheStatementOfAClientThatWentAwayIsCancelled) {
  TestSovan sovan;
  std::unique_ptr<PgSession> observer = test::openTestSession();
  ASSERT_TRUE(observer);
  // The trailing SQL comment makes the text unmistakable in PostgreSQL's activity view.
  std::string const sleep = "SELECT pg_sleep(60) -- sovan wire: client gone";
  uint64_t pid = 0;
  {
    WireClient client(sovan.port());
    client.loginAsTestRole();
    pid = client.statementInfo().response->sovanProcessId();
    std::thread runner([&client, &sleep] { client.execute(sleep); });
    bool running = false;
    // Waits until PostgreSQL itself shows the statement as active. If the socket were shut down
    // earlier, the statement might never have started and the test would pass without a cancel.
    for (int i = 0; i < 1000 && !running; ++i) {
      running = activityOf(*observer, pid) == "active: " + sleep;
      if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(running) << activityOf(*observer, pid);
    // Shuts the socket down while the client object still exists: the blocked execute returns, the
    // thread can be joined, and only then is the client destroyed.
    client.shutdownSocket();
    runner.join();
  }
  // Well before its 60 seconds the sleep no longer runs.
  std::string activity = "active: " + sleep;
  for (int i = 0; i < 1000 && activity == "active: " + sleep; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    activity = activityOf(*observer, pid);
  }
  EXPECT_NE(activity, "active: " + sleep);
}

// A client that goes away in the middle of a COPY OUT ends the relay: the sovan does not go on
// reading PostgreSQL's COPY for nobody, and the session ends with the connection.
TEST(SovanWire, CopyOutToAClientThatWentAwayEnds) {
  TestSovan sovan;
  std::unique_ptr<PgSession> observer = test::openTestSession();
  ASSERT_TRUE(observer);
  // About 100 seconds of rows of 10,000 bytes each, if it ran to its end.
  std::string const copy =
      "COPY (SELECT g, repeat('x', 10000), pg_sleep(0.001) FROM generate_series(1, 100000) g) TO STDOUT";
  uint64_t pid = 0;
  {
    WireClient client(sovan.port());
    client.loginAsTestRole();
    pid = client.statementInfo().response->sovanProcessId();
    ASSERT_EQ(sqlStateOf(client.execute(copy).response), "");
    char type = 0;
    std::string body;
    ASSERT_TRUE(client.readFrame(&type, &body));
    ASSERT_EQ(type, 'H');
    // One data frame read shows that the relay is under way, so the client leaves in the middle of
    // the COPY and not before it.
    ASSERT_TRUE(client.readFrame(&type, &body));
    ASSERT_EQ(type, 'd');
    EXPECT_EQ(activityOf(*observer, pid), "active: " + copy);
  }
  // The client's socket is closed with data unread; the session ends well before the COPY would.
  std::string activity = "active: " + copy;
  // Waits for the empty text, which means that the backend is gone; an idle one would not do here.
  // The pauses add up to about 10 seconds against the 100 of the whole COPY.
  for (int i = 0; i < 1000 && !activity.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    activity = activityOf(*observer, pid);
  }
  EXPECT_EQ(activity, "");
}

// Covers TLS with encrypted and with plain answers, then the two mismatches where only one side
// uses TLS, which must fail without hanging.
TEST(SovanWire, TlsWithEncryptedOrPlainAnswersAndRawCopyFrames) {
  test::TlsFiles const files = test::makeSelfSignedFiles();
  ASSERT_FALSE(files.certificate.empty());
  for (bool const plainAnswers : {false, true}) {
    Options options = TestSovan::defaultOptions();
    options.tlsCertificate = files.certificate;
    options.tlsPrivateKey = files.privateKey;
    options.tlsPlainAnswers = plainAnswers;
    TestSovan sovan(options);
    Ptr<vorel::net::SyncHttpClient::SslGlobals> tls = vorel::net::SyncHttpClient::SslGlobals::newInstance();
    // Has to mirror the server's setting: with plain answers the client must not try to decrypt
    // what it reads, while its own writes are encrypted in both rounds.
    tls->encryptedReads_ = !plainAnswers;
    tls->encryptWrites_ = true;
    // The certificate is self-signed, so it is its own issuer and can be named as the trusted
    // authority.
    tls->trustedCAFileName_ = String(files.certificate);
    WireClient client(sovan.port(), tls);
    ASSERT_TRUE(client.tlsReady()) << "plain answers " << plainAnswers;
    client.loginAsTestRole();
    EXPECT_EQ(firstValue(client, "SELECT 'over tls'"), "over tls");
    // COPY frames go raw beside TLS.
    ASSERT_EQ(sqlStateOf(client.execute("COPY (SELECT g FROM generate_series(1, 3) g) TO STDOUT").response), "");
    char type = 0;
    std::string body;
    std::string received;
    ASSERT_TRUE(client.readFrame(&type, &body));
    EXPECT_EQ(type, 'H');
    // The frame is read before its type is looked at, so the loop stops with 'c' in type, which
    // the next line checks. Three rows need few reads; ten is the limit for a stream that goes
    // wrong.
    for (int i = 0; i < 10 && client.readFrame(&type, &body) && type == 'd'; ++i) received += body;
    EXPECT_EQ(type, 'c');
    int32_t length = 0;
    ASSERT_TRUE(client.readFrameHeader(&type, &length));
    EXPECT_EQ(type, 'C');
    // The bodies were joined, so it does not matter how the rows were split over frames.
    EXPECT_EQ(received, "1\n2\n3\n");
    EXPECT_EQ(client.fetch(0).response->commandStatus(), "COPY 3");
    EXPECT_EQ(firstValue(client, "SELECT 'after copy'"), "after copy");
    if (plainAnswers) {
      EXPECT_NE(sovan.logText().find("TLS TLSv1.2"), std::string::npos);
    }
  }
  {
    // A TLS client at a sovan without a certificate fails at once, without hanging.
    TestSovan plain;
    Ptr<vorel::net::SyncHttpClient::SslGlobals> tls = vorel::net::SyncHttpClient::SslGlobals::newInstance();
    tls->encryptedReads_ = true;
    tls->trustedCAFileName_ = String(files.certificate);
    WireClient client(plain.port(), tls);
    EXPECT_FALSE(client.tlsReady());
  }
  {
    // Without TLS on the client a TLS sovan refuses the connection.
    Options options = TestSovan::defaultOptions();
    options.tlsCertificate = files.certificate;
    options.tlsPrivateKey = files.privateKey;
    TestSovan sovan(options);
    WireClient client(sovan.port());
    EXPECT_EQ(client.execute("SELECT 1").status, Status::TransportError);
  }
  test::removeTlsFiles(files);
}

// Maps a token to the user and password in the sovan's table and tries a known token, an unknown
// one, and the known one under another user's name. Both refusals carry the same 28P01, so the
// state does not tell whether token or user was wrong.
TEST(SovanWire, TokenAuthenticationUsesTheTokenTable) {
  auto const params = test::testRoleParams();
  Options options = TestSovan::defaultOptions();
  options.tokens["tok-123"] = TokenEntry{params.user, params.password};
  TestSovan sovan(options);
  struct Case {
    char const* token;
    std::string user;
    char const* sqlState;
  } const cases[] = {{"tok-123", params.user, ""}, {"tok-999", params.user, "28P01"}, {"tok-123", "someone", "28P01"}};
  for (auto const& c : cases) {
    WireClient client(sovan.port());
    Ptr<ClientsAuthMsg> first = ClientsAuthMsg::newInstance();
    first->authMsgTypeIs(CRED_TOKEN);
    first->authDataMutable()->userInfoMutable()->userNameIs(String(c.user));
    first->authDataMutable()->userInfoMutable()->dbNameIs(String(params.dbName));
    auto const leg1 = client.call<ClientsAuthMsg, ClientsAuthRet>(&ClientsRpcService::authenticateAllocateRpc,
                                                                   &ClientsRpcService::authenticate, first);
    // The first leg is answered alike in all three cases, as it does not carry the token yet. The
    // refusal comes only with the second leg.
    EXPECT_EQ(leg1.response->expectedAuthType(), CRED_TOKEN);
    Ptr<ClientsAuthMsg> second = ClientsAuthMsg::newInstance();
    second->authMsgTypeIs(CRED_TOKEN);
    second->authDataMutable()->auxAuthInfoIs(String(c.token));
    auto const leg2 = client.call<ClientsAuthMsg, ClientsAuthRet>(&ClientsRpcService::authenticateAllocateRpc,
                                                                   &ClientsRpcService::authenticate, second);
    EXPECT_EQ(sqlStateOf(leg2.response->errInfo()), c.sqlState) << c.token << " " << c.user;
  }
  EXPECT_EQ(sovan.logText().find("tok-123"), std::string::npos) << "a token reached the log";
}

// The threads of this process.
size_t threadCount() {
  size_t count = 0;
  for ([[maybe_unused]] auto const& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// The threads of this process once those that have just ended are gone: a joined thread can
// still be listed in /proc/self/task for a moment (join returns when the thread has let go of
// its stack, before the kernel has released the task). Waits up to two seconds for the count to
// come down to expected, then gives what it sees.
size_t threadCountSettled(size_t expected) {
  for (int attempt = 0; attempt < 2000; ++attempt) {
    size_t const count = threadCount();
    // Fewer threads than expected are accepted too, so a thread that was still ending when the
    // expected number was taken does not cause a wait.
    if (count <= expected) return count;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return threadCount();
}

// A listening socket on a free port of 127.0.0.1 that never accepts on its own.
int listenOnFreePort(uint16_t* port) {
  int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::listen(fd, 8), 0);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

// Once a server has stopped, none of its connection threads is left. A thread still ending
// when the process exits loses its OpenSSL per-thread state (libpq's login draws random bytes
// through it, TLS connections more), which the leak checker then reports.
TEST(SovanWire, NoConnectionThreadOutlivesTheServer) {
  test::TlsFiles const files = test::makeSelfSignedFiles();
  ASSERT_FALSE(files.certificate.empty());
  // The number each round must come back to, taken before the first server is started.
  size_t const before = threadCount();
  struct Case {
    bool tls;
    // Else the server stops under a connected client; over TLS that ending writes an alert
    // into the socket stop() has shut down, which must give EPIPE, not end this program.
    bool clientLeavesFirst;
  } const cases[] = {{false, true}, {true, true}, {false, false}, {true, false}};
  // Each ending is a race of the connection thread with the server's stop: several rounds.
  for (int round = 0; round < 10; ++round) {
    for (Case const& c : cases) {
      SCOPED_TRACE(testing::Message() << "round " << round << " tls " << c.tls << " client first "
                                      << c.clientLeavesFirst);
      Options options = TestSovan::defaultOptions();
      Ptr<vorel::net::SyncHttpClient::SslGlobals> tls;
      if (c.tls) {
        options.tlsCertificate = files.certificate;
        options.tlsPrivateKey = files.privateKey;
        tls = vorel::net::SyncHttpClient::SslGlobals::newInstance();
        tls->encryptedReads_ = true;
        tls->encryptWrites_ = true;
        tls->trustedCAFileName_ = String(files.certificate);
      }
      // Both are held by pointer so that each case can choose which of the two is destroyed first.
      auto sovan = std::make_unique<TestSovan>(options);
      auto client = std::make_unique<WireClient>(sovan->port(), tls);
      ASSERT_TRUE(client->tlsReady());
      client->loginAsTestRole();
      if (c.clientLeavesFirst) client.reset();
      sovan.reset();
      // In the cases where the server stops first, the client still exists at this point, so the
      // count also relies on the client having no thread of its own.
      ASSERT_EQ(threadCountSettled(before), before);
    }
  }

  // A connection still busy when the server stops is waited for too: its login waits on a
  // PostgreSQL that accepts the connection and never answers, until the test lets it go
  // (closes that PostgreSQL) well after the stop has begun.
  uint16_t pgPort = 0;
  int const pgListener = listenOnFreePort(&pgPort);
  Options options = TestSovan::defaultOptions();
  options.pgHost = "127.0.0.1";
  options.pgPort = std::to_string(pgPort);
  auto sovan = std::make_unique<TestSovan>(options);
  WireClient client(sovan->port());
  auto const params = test::testRoleParams();
  // The login blocks until the pretended PostgreSQL goes away, so it needs a thread. Its outcome
  // does not matter and is dropped.
  std::thread login([&] { client.login(params.user, params.password, params.dbName); });
  // Once accepted, the sovan's connection thread is inside its PostgreSQL login.
  int const backend = ::accept(pgListener, nullptr, nullptr);
  EXPECT_GE(backend, 0);
  // Set before the sockets are closed. The connection thread can end only after the closing, so a
  // stop() that truly waited for it finds this true; set afterwards, the flag would race with the
  // stop.
  std::atomic<bool> released{false};
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::seconds(6));
    released = true;
    // The listener first, so that libpq cannot try again.
    ::close(pgListener);
    if (backend >= 0) ::close(backend);
  });
  // Has to block here for about 6 seconds, until the release thread has closed the sockets and the
  // connection thread has come out of its login.
  sovan->stop();
  EXPECT_TRUE(released.load()) << "the server stopped before its connection thread had ended";
  sovan.reset();
  login.join();
  release.join();
  EXPECT_EQ(threadCountSettled(before), before);
  test::removeTlsFiles(files);
}

// The run's sovan (the fixture's testsovan process) answers like the in-process one.
TEST(SovanWire, TheRunsSovanServes) {
  auto const& env = test::pgEnv();
  auto it = env.find("TOVO_SOVAN_PORT");
  ASSERT_NE(it, env.end()) << "the sovan fixture wrote no port";
  WireClient client(static_cast<uint16_t>(std::stoi(it->second)));
  client.loginAsTestRole();
  EXPECT_EQ(firstValue(client, "SELECT 'from the fixture'"), "from the fixture");
}

// Sends damaged and unusual requests over plain sockets, past the client library, and checks how
// each is answered. All go to one sovan, and an ordinary login at the end shows that it still
// serves.
TEST(SovanWire, UndecodableRequestsAreAnsweredNotFatal) {
  TestSovan sovan;
  {
    WireClient client(sovan.port());
    Ptr<vorel::net::RpcBase> call = client.stub()->allocateRpc(4, true);
    ASSERT_TRUE(call);
  }
  // Raw HTTP with bodies that cannot be decoded; the server answers each and stays up.
  auto rawExchange = [&](std::string const& request) {
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(sovan.port());
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // One byte goes ahead of the HTTP text on every raw connection, so the cases below write only
    // the request itself.
    std::string const bytes = "Z" + request;
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    std::string answer;
    char buffer[4096];
    for (int i = 0; i < 1000; ++i) {
      ssize_t const got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      answer.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return answer;
  };
  auto post = [](std::string const& body) {
    return "POST /rpc/ClientsRpcService/ HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
  };
  // The lengths are explicit because of the zero bytes. The first body announces a header of 64
  // bytes (0x40) and has 7, the second is shorter than the four bytes of the length itself, and
  // the third has the 5 bytes it announces, but they do not decode.
  for (std::string const& body : {std::string("\0\0\0\x40garbage", 11), std::string("\0\0", 2),
                                   std::string("\0\0\0\x05\x01\xff\xff\xff\xff", 9)}) {
    std::string const answer = rawExchange(post(body));
    // The HTTP layer is in order, so it says 200; that the content was bad is a matter for the RPC
    // answer inside.
    EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK") << answer;
  }
  EXPECT_EQ(rawExchange("GET / HTTP/1.1\r\n\r\n").substr(0, 12), "HTTP/1.1 400");
  // Without a Content-Length the end of the body is unknown, hence 411, length required. A stated
  // length of 0, as in the next line, is acceptable to the HTTP layer.
  EXPECT_EQ(rawExchange("POST /rpc/ClientsRpcService/ HTTP/1.1\r\n\r\n").substr(0, 12), "HTTP/1.1 411");
  EXPECT_EQ(rawExchange(post("")).substr(0, 15), "HTTP/1.1 200 OK");
  // How the request line and the headers are read: the answer's status line, and for an RPC
  // answer a Content-Length that counts exactly the bytes behind the header block.
  struct HeaderCase {
    char const* request;
    char const* status;
  };
  // Header names match in any case, blanks and tabs around values are dropped, and a line without
  // a colon is skipped. Of two lengths the last one counts: 7 would wait for bytes that never
  // come. "0x" and "-1" are treated like a missing length. 268435457 is one more than 256 MiB and
  // is refused as too large.
  HeaderCase const headerCases[] = {
      {"POST /rpc/ClientsRpcService/ HTTP/1.1\r\ncontent-LENGTH: \t0 \t\r\n\r\n", "HTTP/1.1 200"},
      {"POST /rpc/ClientsRpcService/ HTTP/1.1\nContent-Length: 0\n\n", "HTTP/1.1 200"},
      {"POST  /rpc/ClientsRpcService/\t HTTP/1.1\r\nX-Without-Colon\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 200"},
      {"POST /rpc/ClientsRpcService/ HTTP/1.1\r\nContent-Length: 7\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 200"},
      {"POST /rpc/ClientsRpcService/ HTTP/1.1\r\nContent-Length: 0x\r\n\r\n", "HTTP/1.1 411"},
      {"POST /rpc/ClientsRpcService/ HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 411"},
      {"POST /rpc/ClientsRpcService/ HTTP/1.1\r\nContent-Length: 268435457\r\n\r\n", "HTTP/1.1 400"},
      {"POST /rpc/other/ HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 404"},
      {"PUT /rpc/ClientsRpcService/ HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 400"},
      {"POST\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 400"},
      // The block ends at the first of "\r\n\r\n" and "\n\n": the byte after it is the body (one
      // byte, too short for an RPC body, and answered so), not a line break of the block.
      {"POST /rpc/ClientsRpcService/ HTTP/1.1\r\nContent-Length: 1\r\n\r\n\n", "HTTP/1.1 200"},
      {"POST /rpc/ClientsRpcService/ HTTP/1.1\nContent-Length: 1\n\n\r\n\r\n", "HTTP/1.1 200"},
  };
  for (HeaderCase const& c : headerCases) {
    std::string const answer = rawExchange(c.request);
    EXPECT_EQ(answer.substr(0, 12), c.status) << c.request << "\n" << answer;
    if (std::string(c.status) != "HTTP/1.1 200") continue;
    size_t const headEnd = answer.find("\r\n\r\n");
    size_t const lengthAt = answer.find("Content-Length: ");
    ASSERT_NE(headEnd, std::string::npos) << answer;
    // Also covers an answer without the header, as npos is larger than any position found.
    ASSERT_LT(lengthAt, headEnd) << answer;
    // "Content-Length: " has 16 characters, and the 4 taken off are the blank line that ends the
    // header block. What remains of the answer is the body.
    EXPECT_EQ(std::stoul(answer.substr(lengthAt + 16)), answer.size() - headEnd - 4) << c.request;
  }
  // An unknown method tag is answered MethodError "Invalid method tag 99", with the rpcId.
  {
    Ptr<vorel::net::RpcRequestHeader> header = vorel::net::RpcRequestHeader::newInstance();
    header->rpcIdIs(5);
    // The size of the request that follows the header; it must match the five bytes appended
    // below, so that the method tag is the only thing wrong.
    header->requestSizeIs(5);
    header->methodTagIs(99);
    String encoded;
    header->serialize(vorel::Ref<String>(encoded));
    std::string body;
    // The four-byte length covers the header alone. The request comes after it, and its size is
    // known from the header.
    appendInt32(body, static_cast<int32_t>(encoded.size()));
    body += encoded;
    body += std::string("\x01\0\0\0\0", 5);
    std::string const answer = rawExchange(post(body));
    size_t const start = answer.find("\r\n\r\n");
    ASSERT_NE(start, std::string::npos);
    std::string const rpcBody = answer.substr(start + 4);
    // The length is read from the first four bytes, so they have to be there.
    ASSERT_GE(rpcBody.size(), 4u);
    int32_t const length = readInt32(rpcBody.data());
    // Keeps the decoding below inside the bytes that were received.
    ASSERT_LE(static_cast<size_t>(length) + 4, rpcBody.size());
    Ptr<vorel::net::RpcResponseHeader> reply = vorel::net::RpcResponseHeader::newInstance();
    reply->deSerialize(rpcBody.data() + 4, length, true);
    // The id sent in the request comes back even for an unknown method, so a client can match the
    // error to its call.
    EXPECT_EQ(reply->rpcId(), 5);
    EXPECT_EQ(reply->status(), Status::MethodError);
    EXPECT_EQ(reply->errorReason(), "Invalid method tag 99");
    EXPECT_EQ(reply->responseSize(), 0);
  }
  WireClient client(sovan.port());
  client.loginAsTestRole();
  EXPECT_EQ(firstValue(client, "SELECT 'alive'"), "alive");
}

}  // namespace
}  // namespace testsovan

#else

// Stands in when the macro is not set, so that the suite reports a skipped test with its reason
// instead of having no test at all.
TEST(SovanWire, NeedsTheClientProtocol) { GTEST_SKIP() << "built without the client protocol"; }

#endif
