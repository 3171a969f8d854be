// The script that makes a server ready for the offices: its tables are the
// program's own, its rights are what a clerk's console needs, run again
// over rights that someone granted in between it leaves exactly its own
// rights on the tables, so no grant made by hand, to the roles or to every
// login (PUBLIC), outlives it, and run on a database set up before the
// console keys it makes it ready for today's consoles.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "database_fixtures.h"
#include "dialogue_cases.h"
#include "socket_proxy.h"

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
    {"PublicKeyRights", "GRANT SELECT, DELETE ON console_keys TO PUBLIC", "office",
     "DELETE FROM console_keys"},
    {"ClerksExtraKeyRight", "GRANT TRUNCATE ON console_keys TO clerk", "clerk",
     "TRUNCATE console_keys"},
};

class SharedDatabase : public DatabaseTest {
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

  std::string as(const std::string& role, const std::string& database = "agency") {
    return "host=" + server().socketDirectory().string() +
           " port=" + std::to_string(server().port()) + " dbname=" + database + " user=" + role;
  }

  // Each column, constraint, index and storage option of the table, in
  // the server's own words.
  test_support::Rows shapeOf(const std::string& conninfo, const std::string& table) {
    const std::string oid = "'" + table + "'::regclass";
    return test_support::query(
        conninfo,
        "SELECT 'column', attname, format_type(atttypid, atttypmod), attnotnull::text,"
        " coalesce(pg_get_expr(adbin, adrelid), '') FROM pg_attribute"
        " LEFT JOIN pg_attrdef ON adrelid = attrelid AND adnum = attnum"
        " WHERE attrelid = " + oid + " AND attnum > 0 AND NOT attisdropped"
        " UNION ALL SELECT 'constraint', conname, pg_get_constraintdef(oid), '', ''"
        " FROM pg_constraint WHERE conrelid = " + oid +
        " UNION ALL SELECT 'index', indexrelid::regclass::text, pg_get_indexdef(indexrelid), '', ''"
        " FROM pg_index WHERE indrelid = " + oid +
        " UNION ALL SELECT 'options', coalesce(array_to_string(reloptions, ','), ''), '', '', ''"
        " FROM pg_class WHERE oid = " + oid + " ORDER BY 1, 2");
  }
};

class SharedDatabaseScript : public SharedDatabase, public testing::WithParamInterface<GrantCase> {};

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

// The script's tables are those that the program's first reset creates on
// a database of its own: the same columns, constraints and indexes.
TEST_F(SharedDatabase, TablesAreThoseThatTheProgramCreates) {
  runScript();
  test_support::execute(conninfo(), "CREATE DATABASE program");
  ASSERT_EQ(run(travelAgencyOn(as("postgres", "program")), "5 4y\n").exitStatus, 0);
  for (const char* table : {"routes", "console_keys"}) {
    SCOPED_TRACE(table);
    const test_support::Rows script = shapeOf(as("postgres"), table);
    EXPECT_FALSE(script.empty());
    EXPECT_EQ(script, shapeOf(as("postgres", "program"), table));
  }
}

// A clerk's console on the database as the script leaves it: its change is
// made, its next one whose answer is lost is settled and found committed,
// and its row of keys is removed as it ends; the office that resets fills
// the table first.
TEST_F(SharedDatabase, ClerksConsoleSettlesALostAnswerWithTheScriptsRights) {
  runScript();
  ASSERT_EQ(run(travelAgencyOn(as("head_office")), "5 4y\n").exitStatus, 0);
  test_support::TemporaryDirectory proxyDirectory;
  CuttingProxy proxy(socketIn(proxyDirectory.path()), serverSocket(), "ATHINA-THESSALONIKH");
  const std::string viaProxy = "host=" + proxyDirectory.path().string() +
                               " port=" + std::to_string(server().port()) +
                               " dbname=agency user=clerk";
  const test_support::RunResult result =
      run(travelAgencyOn(viaProxy), "1 1 1 A\n1 1 3 A\n4y\n");
  EXPECT_TRUE(proxy.cut());
  EXPECT_EQ(result.output, kWelcome + reserveOn(kTrainListing) + kRegistered +
                               reserveOn(kTrainListing) + kRegistered + kExitOutput);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(reservedCounts()[2], "1 0 0");
  EXPECT_EQ(test_support::query(conninfo(), "SELECT count(*) FROM console_keys")[0][0], "0");
}

// A database set up before the console keys, with the change keys of the
// consoles before: the console says to run the script; the script makes
// the console keys and drops the change keys, and the console then works.
TEST_F(SharedDatabase, RunOnADatabaseSetUpBeforeTheConsoleKeysMakesItReady) {
  runScript();
  test_support::execute(
      conninfo(),
      "DROP TABLE console_keys;"
      "CREATE TABLE change_keys (key uuid PRIMARY KEY, abandoned boolean NOT NULL DEFAULT false,"
      " written_at timestamptz NOT NULL DEFAULT now())");
  ASSERT_EQ(run(travelAgencyOn(as("head_office")), "5 4y\n").exitStatus, 1);
  runScript();
  EXPECT_EQ(test_support::query(conninfo(), "SELECT to_regclass('change_keys') IS NULL")[0][0],
            "t");
  ASSERT_EQ(run(travelAgencyOn(as("head_office")), "5 4y\n").exitStatus, 0);
  const test_support::RunResult result = run(travelAgencyOn(as("clerk")), "1 1 3 A\n4y\n");
  EXPECT_EQ(result.output, kWelcome + reserveOn(kTrainListing) + kRegistered + kExitOutput);
  EXPECT_EQ(result.exitStatus, 0);
}

}  // namespace
