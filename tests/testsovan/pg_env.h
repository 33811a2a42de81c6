// The run's throwaway PostgreSQL cluster, as the postgres fixture describes it in the file named
// by TOVO_PG_ENV (scripts/pg-cluster.sh).
#ifndef TESTS_TESTSOVAN_PG_ENV_H
#define TESTS_TESTSOVAN_PG_ENV_H

#include <map>
#include <string>

#include "pg_session.h"

namespace testsovan::test {

// The cluster's settings (PGHOST, PGPORT, PGDATABASE, TOVO_TEST_USER, ...); the test fails when
// the file cannot be read.
std::map<std::string, std::string> const& pgEnv();
// Where and as whom the test role connects.
PgConnectParams testRoleParams();
// A session of the test role; fails the test when it cannot be opened.
std::unique_ptr<PgSession> openTestSession();

}  // namespace testsovan::test

#endif  // TESTS_TESTSOVAN_PG_ENV_H
