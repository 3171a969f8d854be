// What the database store does around its statements: a reset that goes on
// after a server restart, a right that the role lacks said as such, and a
// seat command that changes nothing, which sends no change.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "database_fixtures.h"
#include "dialogue_cases.h"

using namespace fixtures;
using namespace std::chrono_literals;

namespace {

using DatabaseStoreTest = DatabaseTest;

struct RefusedRightCase {
  const char* name;
  std::string grant;  // to the clerk, who has no right on the routes before
  std::string input;
  std::string output;  // after the welcome line
};

std::ostream& operator<<(std::ostream& out, const RefusedRightCase& c) { return out << c.name; }

const std::string kRefusedAccess =
    "ERROR: The database refused access to the routes: permission denied for table routes\n";

const RefusedRightCase kRefusedRights[] = {
    {"NoRightToRead", "", "3 1 1\n", kMenu + kSystemQuestion + kListingHeading + kRefusedAccess},
    {"NoRightToChange", "GRANT SELECT ON routes TO clerk;" + kClerksKeyRights, "1 1 3 A\n",
     reserveOn(kTrainListing) + kRefusedAccess},
    {"NoRightToCancel", "GRANT SELECT ON routes TO clerk;" + kClerksKeyRights, "2 2 1 B\n",
     cancelOn(kBoatListing) + kRefusedAccess},
};

class RefusedRight : public DatabaseTest, public testing::WithParamInterface<RefusedRightCase> {};

TEST_P(RefusedRight, IsSaidAsRefusedAccessToTheRoutes) {
  const RefusedRightCase& c = GetParam();
  ASSERT_EQ(runConsole("5 4y\n").exitStatus, 0);
  if (!c.grant.empty()) test_support::execute(conninfo(), c.grant);
  const test_support::RunResult result =
      run(travelAgencyOn(conninfo() + " user=clerk"), c.input + "4y\n");
  EXPECT_EQ(result.output, kWelcome + c.output);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(stored(), kReset);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedRight, testing::ValuesIn(kRefusedRights),
                         [](const auto& info) { return std::string(info.param.name); });

// A class letter that names no class changes nothing, so nothing is sent
// that a trigger on the table's updates could refuse: the console says
// that there is no such class and goes on.
TEST_F(DatabaseStoreTest, SeatCommandThatChangesNothingSendsNoChange) {
  ASSERT_EQ(runConsole("5 4y\n").exitStatus, 0);
  test_support::execute(conninfo(),
                        "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$"
                        " BEGIN RAISE EXCEPTION 'sales are closed'; END $$;"
                        "CREATE TRIGGER refuse BEFORE UPDATE ON routes"
                        " FOR EACH STATEMENT EXECUTE FUNCTION refuse()");
  const test_support::RunResult result = runConsole("1 1 3 D 2 2 2 x 3 1 1\n4y\n");
  EXPECT_EQ(result.output, kWelcome + reserveOn(kTrainListing) + kNoSuchClass +
                               cancelOn(kBoatListing) + kNoSuchClass + kMenu + kSystemQuestion +
                               kTrainListing + kPatraAthinaStatus + kExitOutput);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(stored(), kReset);
}

}  // namespace
