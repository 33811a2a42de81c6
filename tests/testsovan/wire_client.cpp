#include "wire_client.h"

#ifdef TESTSOVAN_HAS_SERVER

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "base/exception.h"
#include "net/sync_http_client.h"
#include "pg_env.h"
#include "platform/socket.h"
#include "rpc/rpc_client.h"
#include "row_encoding.h"

namespace testsovan::test {

using namespace vorel::sovan;
using vorel::Ptr;
using vorel::String;

Options TestSovan::defaultOptions() {
  Options options;
  options.pgHost = testRoleParams().host;
  options.pgPort = testRoleParams().port;
  return options;
}

TestSovan::TestSovan(Options options) {
  char pattern[] = "/tmp/testsovan-log-XXXXXX";
  int const fd = ::mkstemp(pattern);
  if (fd >= 0) ::close(fd);
  logFile_ = pattern;
  options.logFile = logFile_;
  options.port = 0;
  server_ = std::make_unique<SovanServer>(options);
  std::string error;
  if (!server_->start(&error)) {
    ADD_FAILURE() << "the sovan did not start: " << error;
    return;
  }
  port_ = server_->port();
  thread_ = std::thread([this] { server_->serve(); });
}

TestSovan::~TestSovan() {
  stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
  ::unlink(logFile_.c_str());
}

void TestSovan::stop() { server_->stop(); }

std::string TestSovan::logText() const {
  std::ifstream in(logFile_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string sqlStateOf(Ptr<ClientsErrorInfo const> const& info) {
  if (!info || !info->errStateExists()) return "";
  return info->errState()->sqlStateCode();
}

WireClient::WireClient(uint16_t port, Ptr<vorel::net::SyncHttpClient::SslGlobals const> tls) {
  int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ADD_FAILURE() << "cannot connect to the sovan on port " << port;
  }
  fd_ = fd;
  char const opening = 'Z';
  EXPECT_EQ(::send(fd, &opening, 1, MSG_NOSIGNAL), 1);
  Ptr<vorel::platform::Socket> socket = vorel::platform::Socket::newInstance(fd);
  auto http = vorel::net::SyncHttpClient::newInstance(socket, tls);
  raw_ = vorel::SyncConnection::getInstance(socket);
  if (tls) tlsReady_ = http->setupSsl() == 0;
  stub_ = ClientsRpcService::clientStub(vorel::net::RpcClient::newInstance(http), String(ClientsRpcService::kServiceName));
}

void WireClient::shutdownSocket() { ::shutdown(fd_, SHUT_RDWR); }

std::string WireClient::readAll(Ptr<vorel::IOBuffer> const& buffer) {
  String scratch;
  auto reader = buffer->accessor();
  char const* data = reader->data(buffer->size(), vorel::Ref<String>(scratch));
  return std::string(data, static_cast<size_t>(buffer->size()));
}

Reply<ClientsAuthRet> WireClient::login(std::string const& user, std::string const& password,
                                        std::string const& database) {
  Ptr<ClientsAuthMsg> first = ClientsAuthMsg::newInstance();
  Ptr<ClientsUserInfo> info = first->authDataMutable()->userInfoMutable();
  info->userNameIs(String(user));
  info->dbNameIs(String(database));
  first->tovoFeatureVectorMutable()->push_back(0x7F);
  first->compressMessageIs(false);
  auto leg1 = call<ClientsAuthMsg, ClientsAuthRet>(&ClientsRpcService::authenticateAllocateRpc,
                                                  &ClientsRpcService::authenticate, first);
  EXPECT_EQ(leg1.status, vorel::net::RpcResponseHeader::Ok);
  if (!leg1.response) return leg1;
  EXPECT_EQ(leg1.response->expectedAuthType(), CRED_PASSWD);
  EXPECT_TRUE(leg1.response->tovoProtocolVersionMajorExists());
  EXPECT_TRUE(leg1.response->tovoProtocolVersionMinorExists());
  Ptr<ClientsAuthMsg> second = ClientsAuthMsg::newInstance();
  second->authMsgTypeIs(CRED_PASSWD);
  second->authDataMutable()->auxAuthInfoIs(String(password));
  return call<ClientsAuthMsg, ClientsAuthRet>(&ClientsRpcService::authenticateAllocateRpc,
                                             &ClientsRpcService::authenticate, second);
}

void WireClient::loginAsTestRole() {
  PgConnectParams const params = testRoleParams();
  auto reply = login(params.user, params.password, params.dbName);
  ASSERT_EQ(reply.status, vorel::net::RpcResponseHeader::Ok) << reply.reason;
  ASSERT_TRUE(reply.response);
  ASSERT_EQ(sqlStateOf(reply.response->errInfo()), "");
}

Reply<ClientsErrorInfo> WireClient::execute(std::string const& sql) {
  Ptr<ClientsExecMsg> request = ClientsExecMsg::newInstance();
  request->statementIs(String(sql));
  return call<ClientsExecMsg, ClientsErrorInfo>(&ClientsRpcService::executeAllocateRpc, &ClientsRpcService::execute,
                                                request);
}

Reply<ClientsErrorInfo> WireClient::executePlan(std::string const& plan, std::vector<std::string> const& params) {
  Ptr<ClientsExecMsg> request = ClientsExecMsg::newInstance();
  request->statementIs(String(plan));
  request->typeIs(ClientsExecMsg::PlanName);
  for (auto const& param : params) request->paramsMutable()->push_back(String(param));
  return call<ClientsExecMsg, ClientsErrorInfo>(&ClientsRpcService::executeAllocateRpc, &ClientsRpcService::execute,
                                                request);
}

Reply<ClientsErrorInfo> WireClient::prepare(std::string const& plan, std::string const& sql) {
  Ptr<ClientsPrepareMsg> request = ClientsPrepareMsg::newInstance();
  request->statementIs(String(sql));
  request->planNameIs(String(plan));
  return call<ClientsPrepareMsg, ClientsErrorInfo>(&ClientsRpcService::prepareAllocateRpc, &ClientsRpcService::prepare,
                                                   request);
}

Reply<ClientsFetchRet> WireClient::fetch(uint32_t rows) {
  Ptr<ClientsFetchMsg> request = ClientsFetchMsg::newInstance();
  request->rowsIs(rows);
  return call<ClientsFetchMsg, ClientsFetchRet>(&ClientsRpcService::fetchAllocateRpc, &ClientsRpcService::fetch,
                                                request);
}

Reply<ClientsErrorInfo> WireClient::autoCommit(bool on) {
  Ptr<ClientsConnectionAttrMsg> request = ClientsConnectionAttrMsg::newInstance();
  request->autoCommitIs(on);
  return call<ClientsConnectionAttrMsg, ClientsErrorInfo>(&ClientsRpcService::connectionAttrsAllocateRpc,
                                                          &ClientsRpcService::connectionAttrs, request);
}

Reply<ClientsSovanStatementInfo> WireClient::statementInfo() {
  return call<ClientsVoidMsg, ClientsSovanStatementInfo>(&ClientsRpcService::statementInfoAllocateRpc,
                                                         &ClientsRpcService::statementInfo, ClientsVoidMsg::newInstance());
}

Reply<ClientsErrorInfo> WireClient::cancel(int64_t statementId, uint64_t processId) {
  Ptr<CancelQueryMsg> request = CancelQueryMsg::newInstance();
  request->curStatementIdIs(statementId);
  request->sovanProcessIdIs(processId);
  return call<CancelQueryMsg, ClientsErrorInfo>(&ClientsRpcService::cancelQueryAllocateRpc,
                                                &ClientsRpcService::cancelQuery, request);
}

void WireClient::writeFrame(char type, std::string const& body) {
  std::string frame(1, type);
  appendInt32(frame, static_cast<int32_t>(body.size() + 4));
  frame += body;
  raw_->writeExact(frame.data(), frame.size());
}

bool WireClient::readFrameHeader(char* type, int32_t* length) {
  try {
    char header[5];
    raw_->readExact(header, sizeof header);
    *type = header[0];
    *length = readInt32(header + 1);
    return true;
  } catch (vorel::Exception const&) {
    return false;
  }
}

bool WireClient::readFrame(char* type, std::string* body) {
  int32_t length = 0;
  if (!readFrameHeader(type, &length) || length < 4) return false;
  body->resize(static_cast<size_t>(length - 4));
  try {
    if (length > 4) raw_->readExact(body->data(), body->size());
  } catch (vorel::Exception const&) {
    return false;
  }
  return true;
}

}  // namespace testsovan::test

#endif  // TESTSOVAN_HAS_SERVER
