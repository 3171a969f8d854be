// The script that makes a server ready for the offices, run again over
// rights that someone granted in between: it leaves exactly its own
// rights on the table, so no grant made by hand, to the roles or to every
// login (PUBLIC), outlives it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "database_fixtures.h"

using namespace fixtures;

namespace {

struct GrantCase {
  const char* name;
  const char* grant;  // run between the script's two runs
  const char* role;
  const char* statement;  // refused after the second run
};

std::ostream& operator<<(std::ostream& out, const GrantCase& c) { return out << c.name; }

const GrantCase kGrants[] = {
    {"PublicTableRights", "GRANT SELECT, UPDATE ON routes TO PUBLIC", "office",
     "UPDATE routes SET route = 'PATRA-KERKYRA' WHERE slot = 6"},
    {"PublicColumnRights", "GRANT SELECT (slot), UPDATE (route) ON routes TO PUBLIC", "office",
     "UPDATE routes SET route = 'PATRA-KERKYRA' WHERE slot = 6"},
    {"PublicReadRight", "GRANT SELECT ON routes TO PUBLIC", "office", "SELECT * FROM routes"},
    {"ClerksExtraRight", "GRANT UPDATE ON routes TO clerk", "clerk",
     "UPDATE routes SET seats_a = 100 WHERE slot = 0"},
    {"HeadOfficesExtraRight", "GRANT TRUNCATE ON routes TO head_office", "head_office",
     "TRUNCATE routes"},
};

class SharedDatabaseScript : public DatabaseTest, public testing::WithParamInterface<GrantCase> {
 protected:
  // As its comment says to run it: psql as the superuser, on the server
  // that psql's variables name.
  void runScript() {
    std::string why;
    const std::optional<test_support::PostgresInstallation> installation =
        test_support::findPostgresInstallation(&why);
    ASSERT_TRUE(installation) << why;
    test_support::Command psql;
    psql.arguments = {installation->program("psql").string(), "-X", "-f", SHARED_DATABASE_SCRIPT};
    psql.environment = {"PGHOST=" + server().socketDirectory().string(),
                        "PGPORT=" + std::to_string(server().port()),
                        "PGUSER=" + std::string(test_support::PostgresServer::kSuperuser),
                        "PGDATABASE=template1"};
    const test_support::RunResult result = run(psql, "");
    ASSERT_EQ(result.exitStatus, 0) << result.output << result.errors;
  }

  std::string as(const std::string& role) {
    return "host=" + server().socketDirectory().string() +
           " port=" + std::to_string(server().port()) + " dbname=agency user=" + role;
  }
};

TEST_P(SharedDatabaseScript, RunAgainLeavesOnlyItsOwnRights) {
  const GrantCase& c = GetParam();
  runScript();
  test_support::execute(conninfo(), "CREATE ROLE office LOGIN");
  test_support::execute(conninfo(), c.grant);
  runScript();
  try {
    test_support::execute(as(c.role), c.statement);
    ADD_FAILURE() << c.role << " may still: " << c.statement;
  } catch (const test_support::PostgresError& refused) {
    EXPECT_NE(std::string(refused.what()).find("permission denied"), std::string::npos)
        << refused.what();
  }
  // The script's own rights are there again.
  test_support::execute(as("clerk"), "UPDATE routes SET reserved_a = reserved_a");
  test_support::execute(as("head_office"), "DELETE FROM routes WHERE slot = 12");
}

INSTANTIATE_TEST_SUITE_P(Cases, SharedDatabaseScript, testing::ValuesIn(kGrants),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
