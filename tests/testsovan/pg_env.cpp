/*
 * Reads the run's cluster settings once per process and turns them into connection parameters and
 * open sessions for the tests. openTestSession connects with testRoleParams, which looks its
 * values up in the map that pgEnv caches.
 */
#include "pg_env.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "options.h"

namespace testsovan::test {

std::map<std::string, std::string> const& pgEnv() {
  static std::map<std::string, std::string> const values = [] {
    std::map<std::string, std::string> result;
    char const* path = std::getenv("TOVO_PG_ENV");
    std::string error;
    if (path == nullptr || !readPgEnvFile(path, &result, &error)) {
      // ADD_FAILURE does not leave the lambda, so after a failed read the map is cached all the
      // same and later calls return it without failing again.
      ADD_FAILURE() << "no PostgreSQL cluster: TOVO_PG_ENV is unset or unreadable " << error;
    }
    return result;
  }();
  return values;
}

PgConnectParams testRoleParams() {
  auto const& env = pgEnv();
  auto get = [&](char const* name) {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  };
  PgConnectParams params;
  params.host = get("PGHOST");
  params.port = get("PGPORT");
  params.dbName = get("PGDATABASE");
  params.user = get("TOVO_TEST_USER");
  params.password = get("TOVO_TEST_PASSWORD");
  return params;
}

std::unique_ptr<PgSession> openTestSession() {
  PgError error;
  auto session = PgSession::open(testRoleParams(), &error);
  EXPECT_NE(session, nullptr) << error.sqlState << " " << error.message;
  return session;
}

}  // namespace testsovan::test
