// The routes table as the reset leaves it and as its schema keeps it: the
// reset puts back every row whatever was done to it by hand, holds its lock
// only while it runs, and the schema refuses a row that no record can hold.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "database_fixtures.h"
#include "dialogue_cases.h"

using namespace fixtures;
using namespace std::chrono_literals;

namespace {

const char* const kEveryRow = "SELECT * FROM routes ORDER BY slot";

struct DamageCase {
  const char* name;
  const char* damage;  // SQL run on the table after a first reset
};

std::ostream& operator<<(std::ostream& out, const DamageCase& c) { return out << c.name; }

const DamageCase kDamages[] = {
    {"CountsChanged", "UPDATE routes SET reserved_a = 3, reserved_b = 7 WHERE slot = 1"},
    {"RouteRenamed", "UPDATE routes SET route = 'PATRA-KERKYRA' WHERE slot = 6"},
    {"SystemRenamed", "UPDATE routes SET transporting_system = 'AIRPLANE' WHERE slot = 2"},
    {"CapacityChanged", "UPDATE routes SET seats_b = 100, seats_c = 3 WHERE slot = 0"},
    {"RowMissing", "DELETE FROM routes WHERE slot = 9"},
    {"RowsOfNoRoute",
     "ALTER TABLE routes DROP CONSTRAINT routes_slot_in_route_table;"
     "INSERT INTO routes VALUES (12, 'BOAT', 'PATRA-KERKYRA', 0, 0, 0, 0, 10, 24),"
     " (-1, 'TRAIN', 'PATRA-KORINTHOS', 0, 0, 0, 6, 12, 0)"},
};

class ResetOfADamagedTable : public DatabaseTest, public testing::WithParamInterface<DamageCase> {};

TEST_P(ResetOfADamagedTable, PutsBackEveryRowOfTheRouteTableAndNoOther) {
  ASSERT_EQ(runConsole("5 4y\n").exitStatus, 0);
  const test_support::Rows afterAReset = test_support::query(conninfo(), kEveryRow);
  test_support::execute(conninfo(), GetParam().damage);
  ASSERT_NE(test_support::query(conninfo(), kEveryRow), afterAReset);

  const test_support::RunResult result = runConsole("5 4y\n");
  EXPECT_EQ(result.output, kWelcome + kMenu + kExitOutput);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(test_support::query(conninfo(), kEveryRow), afterAReset);
}

INSTANTIATE_TEST_SUITE_P(Cases, ResetOfADamagedTable, testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

using RoutesTable = DatabaseTest;

// The lock that keeps two resets (or a reset and an import) from racing is
// the transaction's: a console that has reset and waits at its menu holds
// none, and another console's reset goes through at once.
TEST_F(RoutesTable, ResetHoldsItsLockOnlyWhileItRuns) {
  test_support::RunningProgram first(console(), directory());
  first.send("5\n");
  ASSERT_TRUE(first.waitForOutput(kWelcome + kMenu + kMenu, 10s));
  EXPECT_EQ(
      test_support::query(conninfo(), "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory'"),
      (test_support::Rows{{"0"}}));
  const test_support::RunResult second =
      test_support::run(console(), directory(), "1 1 1 A 5 4y\n", 10s);
  EXPECT_FALSE(second.timedOut) << "the second reset waited for the first console";
  EXPECT_EQ(second.exitStatus, 0);
  first.send("4y\n");
  EXPECT_EQ(first.finish(10s).exitStatus, 0);
  EXPECT_EQ(stored(), kReset);
}

// What the schema refuses, whoever writes the row; at each bound, what it
// still takes.
TEST_F(RoutesTable, SchemaRefusesRowsThatNoRecordCanHold) {
  ASSERT_EQ(runConsole("5 4y\n").exitStatus, 0);
  const char* const refused[] = {
      "UPDATE routes SET reserved_a = 7 WHERE slot = 0",
      "UPDATE routes SET reserved_b = 13 WHERE slot = 0",
      "UPDATE routes SET reserved_c = 25 WHERE slot = 5",
      "UPDATE routes SET reserved_a = -1 WHERE slot = 0",
      "UPDATE routes SET reserved_b = -1 WHERE slot = 0",
      "UPDATE routes SET reserved_c = -1 WHERE slot = 5",
      "UPDATE routes SET seats_c = -1 WHERE slot = 0",
      "UPDATE routes SET transporting_system = 'HOVERCRAFT' WHERE slot = 0",
      "UPDATE routes SET route = 'ATHINA-THESSALONIKH-XY' WHERE slot = 2",
      "UPDATE routes SET route = NULL WHERE slot = 2",
      "UPDATE routes SET reserved_b = NULL WHERE slot = 2",
      "UPDATE routes SET slot = 12 WHERE slot = 11",
      "UPDATE routes SET slot = -1 WHERE slot = 0",
      "INSERT INTO routes VALUES (3, 'TRAIN', 'PATRA-ATHINA', 0, 0, 0, 6, 12, 0)",
  };
  for (const char* change : refused) {
    SCOPED_TRACE(change);
    EXPECT_THROW(test_support::execute(conninfo(), change), test_support::PostgresError);
  }
  EXPECT_EQ(stored(), kReset);
  const char* const taken[] = {
      "UPDATE routes SET reserved_a = 6, reserved_b = 12 WHERE slot = 0",
      "UPDATE routes SET reserved_c = 24 WHERE slot = 5",
      "UPDATE routes SET transporting_system = 'HOVERCRAF' WHERE slot = 1",
      "UPDATE routes SET route = 'ATHINA-THESSALONIKH-X' WHERE slot = 2",
  };
  for (const char* change : taken) {
    SCOPED_TRACE(change);
    EXPECT_NO_THROW(test_support::execute(conninfo(), change));
  }
}

}  // namespace
