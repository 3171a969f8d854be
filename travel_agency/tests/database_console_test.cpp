// The console on a database where something is wrong: no table yet, rows
// changed by hand, a server that cannot be reached or refuses the login,
// a connection that breaks. Each ends with one ERROR line and status 1, and
// nothing is changed that the console did not report.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "console_scripts.h"
#include "database_fixtures.h"
#include "dialogue_cases.h"

using namespace fixtures;
using namespace std::chrono_literals;

namespace {

const std::string kNoRoutesYet =
    "ERROR: The database holds no routes yet, a reset (menu choice 5) creates them\n";
const std::string kChangedByHand = "ERROR: The routes table was changed by hand: ";
const std::string kNotTwelveRows =
    kChangedByHand + "it does not hold one row for each of the 12 routes\n";

struct BrokenTableCase {
  const char* name;
  const char* damage;  // SQL run on the table after a reset; empty: no table at all
  std::string input;
  std::string output;  // after the welcome line
};

std::ostream& operator<<(std::ostream& out, const BrokenTableCase& c) { return out << c.name; }

const BrokenTableCase kBrokenTables[] = {
    {"NoTableReservation", "", "1 1\n", kMenu + kSystemQuestion + kListingHeading + kNoRoutesYet},
    {"NoTableCancellation", "", "2 3\n", kMenu + kSystemQuestion + kListingHeading + kNoRoutesYet},
    {"NoTableStatus", "", "3 2\n", kMenu + kSystemQuestion + kListingHeading + kNoRoutesYet},
    {"RowDeleted", "DELETE FROM routes WHERE slot = 6", "1 2 2 B\n",
     kMenu + kSystemQuestion + kListingHeading + kNotTwelveRows},
    {"RowOfAnotherSlotDeleted", "DELETE FROM routes WHERE slot = 0", "3 3 1\n",
     kMenu + kSystemQuestion + kListingHeading + kNotTwelveRows},
    {"ExtraRow",
     "ALTER TABLE routes DROP CONSTRAINT routes_slot_in_route_table;"
     "INSERT INTO routes VALUES (12, 'BOAT', 'PATRA-KERKYRA', 0, 0, 0, 0, 10, 24)",
     "1 2 1 B\n", kMenu + kSystemQuestion + kListingHeading + kNotTwelveRows},
    {"CountBeyondCapacity",
     "ALTER TABLE routes DROP CONSTRAINT routes_reserved_b;"
     "UPDATE routes SET reserved_b = 11 WHERE slot = 5",
     "1 2 1 B\n",
     kMenu + kSystemQuestion + kListingHeading + kChangedByHand +
         "the row of slot 5 holds a count outside its class's capacity\n"},
    {"NegativeCount",
     "ALTER TABLE routes DROP CONSTRAINT routes_reserved_a;"
     "UPDATE routes SET reserved_a = -1 WHERE slot = 9",
     "3 1 1\n",
     kMenu + kSystemQuestion + kListingHeading + kChangedByHand +
         "the row of slot 9 holds a count outside its class's capacity\n"},
    {"NameTooLong",
     "ALTER TABLE routes DROP CONSTRAINT routes_route_fits;"
     "UPDATE routes SET route = 'ATHINA-THESSALONIKH-KAVALA' WHERE slot = 2",
     "3 1 3\n",
     kMenu + kSystemQuestion + kListingHeading + kChangedByHand +
         "the row of slot 2 holds a name too long for a route record\n"},
    // Rows that a clerk with the right to update them changed with psql:
    // nothing of the row's own text reaches the terminal, and no seat is
    // sold by a capacity that is not the route table's.
    {"RouteRenamed", "UPDATE routes SET route = 'PATRA-KERKYRA' WHERE slot = 6", "3 2 2\n",
     kMenu + kSystemQuestion + kListingHeading + kChangedByHand +
         "the row of slot 6 is not the route PATRA-VENETIA of BOAT\n"},
    {"CapacityRaised", "UPDATE routes SET seats_a = 100 WHERE slot = 0", "1 1 1 A\n",
     kMenu + kSystemQuestion + kListingHeading + kChangedByHand +
         "the row of slot 0 holds capacities other than those of TRAIN\n"},
    {"ControlCharactersInNames",
     "UPDATE routes SET route = E'\\x1b]0;owned\\x07\\x1b[2J' WHERE slot = 3;"
     "UPDATE routes SET route = E'PATRA\\u009b31m\\u202eIDRAP' WHERE slot = 4;"
     "UPDATE routes SET transporting_system = E'\\u009b2J' WHERE slot = 9",
     "2 1 1 A\n",
     kMenu + kSystemQuestion + kListingHeading + kChangedByHand +
         "the row of slot 3 is not the route ATHINA-LIANOKLADI of TRAIN\n"},
    {"RouteNameMissing",
     "ALTER TABLE routes ALTER COLUMN route DROP NOT NULL;"
     "UPDATE routes SET route = NULL WHERE slot = 4",
     "3 1 5\n",
     kMenu + kSystemQuestion + kListingHeading + kChangedByHand +
         "the row of slot 4 lacks a name\n"},
    {"SystemNameMissing",
     "ALTER TABLE routes ALTER COLUMN transporting_system DROP NOT NULL;"
     "UPDATE routes SET transporting_system = NULL WHERE slot = 7",
     "1 2 3 B\n",
     kMenu + kSystemQuestion + kListingHeading + kChangedByHand +
         "the row of slot 7 lacks a name\n"},
    // Twelve rows, each in its place by its route, but one of them under
    // another slot's number.
    {"SlotNumberMoved",
     "ALTER TABLE routes DROP CONSTRAINT routes_slot_in_route_table;"
     "UPDATE routes SET slot = 12 WHERE slot = 11",
     "3 3 4\n", kMenu + kSystemQuestion + kListingHeading + kNotTwelveRows},
    {"CountMissing",
     "ALTER TABLE routes ALTER COLUMN seats_c DROP NOT NULL;"
     "UPDATE routes SET seats_c = NULL WHERE slot = 11",
     "1 1\n",
     kMenu + kSystemQuestion + kListingHeading + kChangedByHand +
         "the row of slot 11 lacks a count\n"},
};

class BrokenTable : public DatabaseTest, public testing::WithParamInterface<BrokenTableCase> {};

TEST_P(BrokenTable, IsReportedAndLeftAsItWas) {
  const BrokenTableCase& c = GetParam();
  const std::string damage = c.damage;
  if (!damage.empty()) {
    ASSERT_EQ(runConsole("5 4y\n").exitStatus, 0);
    test_support::execute(conninfo(), damage);
  }
  const test_support::Rows before =
      damage.empty() ? test_support::Rows{}
                     : test_support::query(conninfo(), "SELECT * FROM routes ORDER BY slot");

  const test_support::RunResult result = runConsole(c.input + "4y\n");

  EXPECT_EQ(result.output, kWelcome + c.output);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.errors, "");
  if (damage.empty()) {
    EXPECT_FALSE(tableExists());
  } else {
    EXPECT_EQ(test_support::query(conninfo(), "SELECT * FROM routes ORDER BY slot"), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenTable, testing::ValuesIn(kBrokenTables),
                         [](const auto& info) { return std::string(info.param.name); });

using DatabaseConsole = DatabaseTest;

// The row goes missing while the console waits at the class question: the
// seat command finds it gone under its lock and changes nothing.
TEST_F(DatabaseConsole, RowRemovedWhileTheClassIsAskedIsReported) {
  ASSERT_EQ(runConsole("5 4y\n").exitStatus, 0);
  test_support::RunningProgram console(this->console(), directory());
  console.send("1 1 3\n");
  ASSERT_TRUE(console.waitForOutput(kWelcome + reserveOn(kTrainListing), 10s));
  test_support::execute(conninfo(), "DELETE FROM routes WHERE slot = 2");
  console.send("A\n4y\n");
  const test_support::RunResult result = console.finish(10s);
  EXPECT_EQ(result.output, kWelcome + reserveOn(kTrainListing) + kNotTwelveRows);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(reservedCounts().size(), 11u);
}

// A row changed by hand after the listing showed it, while the class is
// asked: the server itself refuses to change a row that is not the route
// table's route, so not even for an instant is a seventh seat sold in a
// class of six because someone raised its capacity.
TEST_F(DatabaseConsole, RowChangedByHandWhileTheClassIsAskedIsNotChanged) {
  struct Case {
    const char* change;
    const char* countsAfter;
    std::string line;
  };
  const Case cases[] = {
      {"UPDATE routes SET seats_a = 100, reserved_a = 6 WHERE slot = 2", "6 0 0",
       "the row of slot 2 holds capacities other than those of TRAIN\n"},
      {"UPDATE routes SET route = E'\\x1b[2JPATRA' WHERE slot = 2", "0 0 0",
       "the row of slot 2 is not the route ATHINA-THESSALONIKH of TRAIN\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    ASSERT_EQ(runConsole("5 4y\n").exitStatus, 0);
    test_support::RunningProgram console(this->console(), directory());
    console.send("1 1 3\n");
    ASSERT_TRUE(console.waitForOutput(kWelcome + reserveOn(kTrainListing), 10s));
    test_support::execute(conninfo(), c.change);
    console.send("A\n4y\n");
    const test_support::RunResult result = console.finish(10s);
    EXPECT_EQ(result.output, kWelcome + reserveOn(kTrainListing) + kChangedByHand + c.line);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(reservedCounts()[2], c.countsAfter);
  }
}

// A count beyond its class's capacity (or below 0), set by hand while the
// class is asked, with the table's own checks dropped: the server moves no
// count that is out of range before the change, even where the change
// would bring it back in range, and the console reports the row.
TEST_F(DatabaseConsole, CountOutOfRangeWhileTheClassIsAskedIsNotChanged) {
  struct Case {
    const char* command;  // up to the class question
    const std::string dialogue;
    const char* change;
    const char* classAnswer;
    int slot;
    const char* countsAfter;
  };
  const Case cases[] = {
      {"2 1 3\n", cancelOn(kTrainListing),
       "ALTER TABLE routes DROP CONSTRAINT routes_reserved_a;"
       "UPDATE routes SET reserved_a = 7 WHERE slot = 2",
       "A", 2, "7 0 0"},
      {"2 1 3\n", cancelOn(kTrainListing),
       "ALTER TABLE routes DROP CONSTRAINT routes_reserved_b;"
       "UPDATE routes SET reserved_b = 13 WHERE slot = 2",
       "B", 2, "0 13 0"},
      {"1 2 1\n", reserveOn(kBoatListing),
       "ALTER TABLE routes DROP CONSTRAINT routes_reserved_c;"
       "UPDATE routes SET reserved_c = -1 WHERE slot = 5",
       "C", 5, "0 0 -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    ASSERT_EQ(runConsole("5 4y\n").exitStatus, 0);
    test_support::RunningProgram console(this->console(), directory());
    console.send(c.command);
    ASSERT_TRUE(console.waitForOutput(kWelcome + c.dialogue, 10s));
    test_support::execute(conninfo(), c.change);
    console.send(std::string(c.classAnswer) + "\n4y\n");
    const test_support::RunResult result = console.finish(10s);
    EXPECT_EQ(result.output, kWelcome + c.dialogue + kChangedByHand + "the row of slot " +
                                 std::to_string(c.slot) +
                                 " holds a count outside its class's capacity\n");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(reservedCounts()[std::size_t(c.slot)], c.countsAfter);
  }
}

// The row that a change returns is read back class by class: each count
// where it belongs, on routes whose classes all hold different counts.
TEST_F(DatabaseConsole, ChangedRowComesBackInItsClasses) {
  struct Case {
    const char* counts;  // SQL: the row's counts before
    const char* input;
    std::string output;  // after the welcome line
    int slot;
    const char* countsAfter;
  };
  const Case cases[] = {
      {"UPDATE routes SET reserved_b = 3, reserved_c = 20 WHERE slot = 5", "1 2 1 B\n4y\n",
       reserveOn(kBoatListing) + kRegistered + kExitOutput, 5, "0 4 20"},
      {"UPDATE routes SET reserved_b = 3, reserved_c = 20 WHERE slot = 5", "2 2 1 C\n4y\n",
       cancelOn(kBoatListing) + kCanceled + kExitOutput, 5, "0 3 19"},
      {"UPDATE routes SET reserved_a = 2, reserved_b = 5 WHERE slot = 0", "1 1 1 A\n4y\n",
       reserveOn(kTrainListing) + kRegistered + kExitOutput, 0, "3 5 0"},
      {"UPDATE routes SET reserved_a = 1, reserved_b = 7 WHERE slot = 9", "2 3 2 B\n4y\n",
       cancelOn(kAirplaneListing) + kCanceled + kExitOutput, 9, "1 6 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    ASSERT_EQ(runConsole("5 4y\n").exitStatus, 0);
    test_support::execute(conninfo(), c.counts);
    const test_support::RunResult result = runConsole(c.input);
    EXPECT_EQ(result.output, kWelcome + c.output);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(reservedCounts()[std::size_t(c.slot)], c.countsAfter);
  }
}

// The server's log holds every statement that the server ran.
class LoggedStatements : public DatabaseTest {
 protected:
  test_support::PostgresServer::Options serverOptions() const override {
    return {.moreSettings = "log_statement = 'all'\n"};
  }
  int executionsInTheLog(const std::string& name) {
    return occurrences(test_support::readFile(server().logFile()), "execute " + name + ":");
  }
};

// Another office took the last seat while the change waited on the row's
// lock: the change is refused as it runs, and its batch's second statement
// reads the row as that office left it, which tells the record why. The
// console says the class is full, in that one round trip: no second batch
// under the row's lock.
TEST_F(LoggedStatements, SeatTakenAsTheChangeWaitsIsToldInOneRoundTrip) {
  ASSERT_EQ(runConsole("5 4y\n").exitStatus, 0);
  test_support::execute(conninfo(),
                        "UPDATE routes SET reserved_a = 5 WHERE slot = 2;"
                        "GRANT SELECT, UPDATE (reserved_a, reserved_b, reserved_c) ON routes TO "
                        "clerk;" +
                            kClerksKeyRights);
  test_support::Session taker(conninfo());
  taker.execute("BEGIN");
  taker.execute("UPDATE routes SET reserved_a = 6 WHERE slot = 2");
  test_support::RunningProgram console(travelAgencyOn(conninfo() + " user=clerk"), directory());
  console.send("1 1 3\n");
  ASSERT_TRUE(console.waitForOutput(kWelcome + reserveOn(kTrainListing), 10s));
  console.send("A\n");
  ASSERT_TRUE(waitUntil(
      [&] {
        return test_support::query(conninfo(),
                                   "SELECT count(*) FROM pg_stat_activity"
                                   " WHERE usename = 'clerk' AND wait_event_type = 'Lock'")[0][0] ==
               "1";
      },
      10s));
  taker.execute("COMMIT");
  console.send("4y\n");
  const test_support::RunResult result = console.finish(20s);
  EXPECT_EQ(result.output, kWelcome + reserveOn(kTrainListing) +
                               "\nThe A class is full\nThere is some room in B class\n" +
                               kExitOutput);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(reservedCounts()[2], "6 0 0");
  EXPECT_EQ(executionsInTheLog("change_seats_a"), 1);
  EXPECT_EQ(executionsInTheLog("lock_row"), 0);
}

// A change refused with no row, or one that does not tell the record why
// (as where another office's change freed a seat between the change and
// the row's read): it is made again under the row's lock, and the seat is
// taken. Here an added trigger skips the row once, on the console's second
// change, after drawing from a sequence: the transaction has written, so
// its batch gives no row at all.
TEST_F(LoggedStatements, RefusedWithoutAReasonIsMadeAgainUnderTheRowsLock) {
  ASSERT_EQ(runConsole("5 4y\n").exitStatus, 0);
  test_support::execute(conninfo(),
                        "CREATE SEQUENCE skips; CREATE FUNCTION skip_once() RETURNS trigger"
                        " LANGUAGE plpgsql AS $$ BEGIN IF nextval('skips') = 2 THEN RETURN NULL;"
                        " END IF; RETURN NEW; END $$; CREATE TRIGGER skip_once BEFORE UPDATE ON"
                        " routes FOR EACH ROW EXECUTE FUNCTION skip_once()");
  const test_support::RunResult result = runConsole("1 1 3 B\n1 1 3 A\n4y\n");
  EXPECT_EQ(result.output, kWelcome + reserveOn(kTrainListing) + kRegistered +
                               reserveOn(kTrainListing) + kRegistered + kExitOutput);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(reservedCounts()[2], "1 1 0");
  EXPECT_EQ(executionsInTheLog("lock_row"), 1);
}

// A console waiting for an answer holds no lock and no transaction: a
// second console's reservation on the same route completes at once.
TEST_F(DatabaseConsole, WaitingAtTheClassQuestionHoldsNoLock) {
  ASSERT_EQ(runConsole("5 4y\n").exitStatus, 0);
  test_support::RunningProgram waiting(console(), directory());
  waiting.send("1 1 3\n");
  ASSERT_TRUE(waiting.waitForOutput(kWelcome + reserveOn(kTrainListing), 10s));

  const test_support::RunResult second =
      test_support::run(console(), directory(), "1 1 3 A\n4y\n", 10s);
  EXPECT_FALSE(second.timedOut) << "the second console waited for the first";
  EXPECT_EQ(second.output, kWelcome + reserveOn(kTrainListing) + kRegistered + kExitOutput);

  waiting.send("A\n4y\n");
  const test_support::RunResult first = waiting.finish(10s);
  EXPECT_EQ(first.output, kWelcome + reserveOn(kTrainListing) + kRegistered + kExitOutput);
  EXPECT_EQ(reservedCounts()[2], "2 0 0");
}

// The server restarting between two commands is not the operator's
// concern: the next command, a seat command or a reset, connects again and
// goes on.
struct RestartCase {
  const char* name;
  const char* before;   // run to its end before the restart
  const char* command;  // typed after it
  std::string output;   // after the welcome line
  const char* countsOfSlot2;
};
std::ostream& operator<<(std::ostream& out, const RestartCase& c) { return out << c.name; }
const RestartCase kRestartCases[] = {
    {"Reservation", "5 4y\n", "1 1 3 A\n4y\n", reserveOn(kTrainListing) + kRegistered + kExitOutput,
     "1 0 0"},
    {"Reset", "5 1 1 3 A 4y\n", "5\n4y\n", kMenu + kExitOutput, "0 0 0"},
};
class RestartBetweenCommands : public DatabaseTest,
                               public testing::WithParamInterface<RestartCase> {};

TEST_P(RestartBetweenCommands, IsInvisible) {
  const RestartCase& c = GetParam();
  for (const bool fast : {true, false}) {
    SCOPED_TRACE(fast ? "stopped fast" : "stopped immediately");
    ASSERT_EQ(runConsole(c.before).exitStatus, 0);
    test_support::RunningProgram console(this->console(), directory());
    ASSERT_TRUE(console.waitForOutput(kWelcome + kMenu, 10s));
    if (fast) {
      server().stopFast();
    } else {
      server().stopImmediate();
    }
    server().start();
    console.send(c.command);
    const test_support::RunResult result = console.finish(20s);
    EXPECT_EQ(result.output, kWelcome + c.output);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(reservedCounts()[2], c.countsOfSlot2);
  }
}
INSTANTIATE_TEST_SUITE_P(Cases, RestartBetweenCommands, testing::ValuesIn(kRestartCases),
                         testing::PrintToStringParamName());

// A change that waits for its row longer than a bound is cancelled on the
// server, by the server's own statement timeout or by the console after
// its answer bound: the change is not saved and the session goes on, so it
// is the ordinary ERROR line, not a change in doubt.
struct CancelledChange {
  const char* name;
  std::vector<std::string> environment;
  std::string line;
};
const CancelledChange kCancelledChanges[] = {
    {"ServersStatementTimeout",
     {"PGOPTIONS=-c statement_timeout=500"},
     "ERROR: The change was not saved: canceling statement due to statement timeout\n"},
    {"ConsolesBound",
     {},
     "ERROR: The change was not saved: the database server did not answer within 3 seconds\n"},
};
std::ostream& operator<<(std::ostream& out, const CancelledChange& c) { return out << c.name; }
class CancelledChangeTest : public DatabaseTest,
                            public testing::WithParamInterface<CancelledChange> {};

TEST_P(CancelledChangeTest, IsNotSavedAndNotInDoubt) {
  ASSERT_EQ(runConsole("5 4y\n").exitStatus, 0);
  test_support::Session holder(conninfo());
  holder.execute("BEGIN");
  holder.execute("SELECT 1 FROM routes WHERE slot = 2 FOR UPDATE");
  test_support::Command command = travelAgencyOn(conninfo(), {"--timeout", "3"});
  command.environment = GetParam().environment;
  const test_support::RunResult result =
      test_support::run(command, directory(), "1 1 3 A\n4y\n", 30s);
  EXPECT_EQ(result.output, kWelcome + reserveOn(kTrainListing) + GetParam().line);
  EXPECT_EQ(result.exitStatus, 1);
  holder.execute("ROLLBACK");
  EXPECT_EQ(reservedCounts()[2], "0 0 0");
}
INSTANTIATE_TEST_SUITE_P(Cases, CancelledChangeTest, testing::ValuesIn(kCancelledChanges),
                         testing::PrintToStringParamName());

// A server that is gone when the command runs, and stays gone: every
// attempt to connect again fails, and that ends the run.
TEST_F(DatabaseConsole, ServerGoneDuringACommandEndsTheRun) {
  ASSERT_EQ(runConsole("5 4y\n").exitStatus, 0);
  test_support::RunningProgram console(travelAgencyOn(conninfo(), {"--timeout", "5"}), directory());
  console.send("1 1 3\n");
  ASSERT_TRUE(console.waitForOutput(kWelcome + reserveOn(kTrainListing), 10s));
  server().stopImmediate();
  console.send("A\n4y\n");
  const test_support::RunResult result = console.finish(20s);
  const std::string before = kWelcome + reserveOn(kTrainListing);
  ASSERT_TRUE(result.output.starts_with(before)) << result.output;
  const std::string rest = result.output.substr(before.size());
  EXPECT_TRUE(
      rest.starts_with("ERROR: The connection to the database was lost: it could not be "
                       "made again: "))
      << rest;
  EXPECT_EQ(rest.find('\n'), rest.size() - 1) << "one line: " << rest;
  EXPECT_EQ(result.exitStatus, 1);
  server().start();
  EXPECT_EQ(reservedCounts()[2], "0 0 0");
}

// What a refused connection prints: one line, and never the connection
// string, which may hold a password.
struct RefusedCase {
  const char* name;
  std::function<std::string(test_support::PostgresServer&, const std::string& scratch)> conninfo;
  std::string lineStart;
};

std::ostream& operator<<(std::ostream& out, const RefusedCase& c) { return out << c.name; }

const RefusedCase kRefused[] = {
    {"NoServerOnTheSocket",
     [](test_support::PostgresServer&, const std::string& scratch) {
       return "host=" + scratch + " port=5 dbname=agency connect_timeout=2 password=Se1cret";
     },
     "ERROR: Could not connect to the database: "},
    {"WrongPassword",
     [](test_support::PostgresServer& server, const std::string&) {
       return server.tcpConninfo(test_support::PostgresServer::kPasswordUser, "Se1cret");
     },
     "ERROR: The database refused the login: "},
    {"NoPassword",
     [](test_support::PostgresServer& server, const std::string&) {
       std::string conninfo = server.tcpConninfo();
       return conninfo.substr(0, conninfo.find(" password=")) + " application_name=Se1cret";
     },
     "ERROR: The database asked for a password, and none was given"},
    {"UnknownDatabase",
     [](test_support::PostgresServer& server, const std::string&) {
       return server.socketConninfo("nosuchdb") + " password=Se1cret";
     },
     "ERROR: Could not connect to the database: "},
    {"GarbageConnectionString",
     [](test_support::PostgresServer&, const std::string&) {
       return std::string("host=/tmp password=Se1cret =garbage");
     },
     "ERROR: The database connection string is not valid"},
    {"UnknownSetting",
     [](test_support::PostgresServer&, const std::string&) {
       return std::string("postgresql:///agency?password=Se1cret&colour=blue");
     },
     "ERROR: The database connection string is not valid"},
    {"UnknownSettingInTheShortScheme",
     [](test_support::PostgresServer&, const std::string&) {
       return std::string("postgres:///agency?password=Se1cret&colour=blue");
     },
     "ERROR: The database connection string is not valid"},
    // Strings for which the library's own message quotes the password.
    {"BadPercentEncodingInThePassword",
     [](test_support::PostgresServer&, const std::string&) {
       return std::string("postgresql://clerk:Se1cret%zz@localhost/agency");
     },
     "ERROR: The database connection string is not valid"},
    {"UnclosedAddressInTheShortScheme",
     [](test_support::PostgresServer&, const std::string&) {
       return std::string("postgres://clerk:Se1cret@[::1/agency");
     },
     "ERROR: The database connection string is not valid"},
};

class RefusedConnection : public DatabaseTest, public testing::WithParamInterface<RefusedCase> {
 protected:
  test_support::PostgresServer::Options serverOptions() const override { return {.tcp = true}; }
};

TEST_P(RefusedConnection, IsOneLineWithoutTheConnectionString) {
  const RefusedCase& c = GetParam();
  test_support::TemporaryDirectory scratch;
  test_support::Command command = travelAgencyOn(c.conninfo(server(), scratch.path().string()));
  // No password may come from the environment or a password file here.
  command.environment = {"PGPASSFILE=" + (scratch / "none").string(), "PGPASSWORD="};
  const test_support::RunResult result = run(command, "5 4y\n");
  EXPECT_TRUE(result.output.starts_with(c.lineStart)) << result.output;
  EXPECT_EQ(result.output.find('\n'), result.output.size() - 1) << "one line: " << result.output;
  EXPECT_EQ(result.output.find("Se1cret"), std::string::npos) << result.output;
  EXPECT_EQ(result.errors.find("Se1cret"), std::string::npos) << result.errors;
  EXPECT_EQ(result.exitStatus, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedConnection, testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

// The library's environment applies: a password given there is used.
class PasswordLogin : public DatabaseTest {
 protected:
  test_support::PostgresServer::Options serverOptions() const override { return {.tcp = true}; }
};

TEST_F(PasswordLogin, PasswordFromTheEnvironmentOrTheConnectionStringIsUsed) {
  // The password role may use the table once the owner has made it.
  ASSERT_EQ(runConsole("5 4y\n").exitStatus, 0);
  test_support::execute(conninfo(), "GRANT SELECT, UPDATE ON routes TO clerk");
  test_support::execute(conninfo(), kClerksKeyRights);
  const std::string withPassword = server().tcpConninfo();
  const std::string withoutPassword = withPassword.substr(0, withPassword.find(" password="));
  test_support::Command fromEnvironment = travelAgencyOn(withoutPassword);
  fromEnvironment.environment = {std::string("PGPASSWORD=") +
                                 test_support::PostgresServer::kPassword};
  for (const test_support::Command& command : {travelAgencyOn(withPassword), fromEnvironment}) {
    const test_support::RunResult result = run(command, "1 3 2 B\n4y\n");
    EXPECT_EQ(result.output, kWelcome + reserveOn(kAirplaneListing) + kRegistered + kExitOutput);
    EXPECT_EQ(result.exitStatus, 0);
  }
  EXPECT_EQ(reservedCounts()[9], "0 2 0");
}

// The clerks' grants: the reserved counts alone may change. A clerk's
// console reserves and cancels; the clerk can neither rename a route nor
// resize a class, with psql or by a reset, and nothing changes.
TEST_F(PasswordLogin, ClerkWithColumnGrantsSellsSeatsButChangesNothingElse) {
  ASSERT_EQ(runConsole("5 4y\n").exitStatus, 0);
  test_support::execute(conninfo(),
                        "GRANT SELECT, UPDATE (reserved_a, reserved_b, reserved_c) ON routes TO "
                        "clerk");
  test_support::execute(conninfo(), kClerksKeyRights);
  const std::optional<std::string> before = stored();
  const std::string clerk = server().tcpConninfo();

  const test_support::RunResult sold = run(travelAgencyOn(clerk), "1 3 2 B 1 3 2 B 2 3 2 B\n4y\n");
  EXPECT_EQ(sold.output, kWelcome + reserveOn(kAirplaneListing) + kRegistered +
                             reserveOn(kAirplaneListing) + kRegistered +
                             cancelOn(kAirplaneListing) + kCanceled + kExitOutput);
  EXPECT_EQ(sold.exitStatus, 0);
  EXPECT_EQ(reservedCounts()[9], "0 1 0");

  for (const char* change : {"UPDATE routes SET route = 'ATHINA-KERKYRA' WHERE slot = 9",
                             "UPDATE routes SET seats_a = 100 WHERE slot = 0",
                             "UPDATE routes SET transporting_system = 'BOAT' WHERE slot = 0"}) {
    SCOPED_TRACE(change);
    EXPECT_THROW(test_support::execute(clerk, change), test_support::PostgresError);
  }
  const test_support::RunResult reset = run(travelAgencyOn(clerk), "5\n4y\n");
  EXPECT_EQ(reset.output, kWelcome + kMenu +
                              "\nERROR: The reset was not completed: this login may not add, "
                              "rewrite or remove routes (its database role lacks INSERT, UPDATE "
                              "and DELETE on the routes table); a reset is made from the office "
                              "that resets\n");
  EXPECT_EQ(reset.exitStatus, 1);
  EXPECT_EQ(reservedCounts()[9], "0 1 0");
  std::optional<std::string> after = stored();
  ASSERT_TRUE(before && after);
  putInt32(*after, 9 * kRecordSize + reservedB, 0);
  EXPECT_EQ(*after, *before) << "only the count of the seat sold changed";
}

// A reset that the clerk's role may not make names the rights it lacks, as
// an operator would say them; nothing is changed. Each case gives the
// clerk other rights, or none where the table is still missing.
struct RefusedResetCase {
  const char* name;
  const char* grants;  // after the owner's reset; "" with no table at all
  const char* missing;
};

std::ostream& operator<<(std::ostream& out, const RefusedResetCase& c) { return out << c.name; }

class RefusedReset : public PasswordLogin, public testing::WithParamInterface<RefusedResetCase> {};

TEST_P(RefusedReset, NamesTheMissingRights) {
  const RefusedResetCase& c = GetParam();
  if (*c.grants != '\0') {
    ASSERT_EQ(runConsole("5 4y\n").exitStatus, 0);
    test_support::execute(conninfo(), c.grants);
  }
  const std::optional<std::string> before = stored();
  const test_support::RunResult reset = run(travelAgencyOn(server().tcpConninfo()), "5\n4y\n");
  EXPECT_EQ(reset.output,
            kWelcome + kMenu + "\nERROR: The reset was not completed: " + c.missing + "\n");
  EXPECT_EQ(reset.exitStatus, 1);
  EXPECT_EQ(stored(), before);
}

const RefusedResetCase kRefusedResets[] = {
    {"NoTableAndNoRightToCreateIt", "",
     "this login may not create the routes table (its database role lacks CREATE on the "
     "schema)"},
    {"NoRightAtAll", "REVOKE ALL ON routes FROM clerk",
     "this login may not read, add, rewrite or remove routes (its database role lacks SELECT, "
     "INSERT, UPDATE and DELETE on the routes table); a reset is made from the office that "
     "resets"},
    {"AllButDelete", "GRANT SELECT, INSERT, UPDATE ON routes TO clerk",
     "this login may not remove routes (its database role lacks DELETE on the routes table); a "
     "reset is made from the office that resets"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RefusedReset, testing::ValuesIn(kRefusedResets),
                         [](const auto& info) { return std::string(info.param.name); });

// An import that the server refuses as it runs: the clerk's role may read
// the empty table but not add to it; or an administrator drops the table
// while the import waits for it. One ERROR line, status 1, no routes.
struct RefusedImportCase {
  const char* name;
  const char* grants;   // after the owner's reset and the rows' removal
  const char* dropped;  // committed by an administrator once the import waits
  const char* output;
  const char* tableAfter;  // "f" where no table is left
};

std::ostream& operator<<(std::ostream& out, const RefusedImportCase& c) { return out << c.name; }

class ImportRefusedAsItRuns : public PasswordLogin, public testing::WithParamInterface<RefusedImportCase> {};

TEST_P(ImportRefusedAsItRuns, IsOneLineAndNoRoutes) {
  const RefusedImportCase& c = GetParam();
  ASSERT_EQ(runConsole("5 4y\n").exitStatus, 0);
  test_support::execute(conninfo(), "DELETE FROM routes");
  test_support::execute(conninfo(), c.grants);
  test_support::execute(conninfo(), kClerksKeyRights);
  const std::filesystem::path file = directory() / "office.dat";
  test_support::writeFile(file, kReset);
  test_support::Session administrator(conninfo());
  if (c.dropped) {
    administrator.execute("BEGIN");
    administrator.execute(c.dropped);
  }
  test_support::RunningProgram import(
      travelAgencyOn(server().tcpConninfo(), {"--import", file.string()}), directory());
  if (c.dropped) {
    EXPECT_TRUE(waitUntil(
        [&] {
          return test_support::query(conninfo(),
                                     "SELECT count(*) FROM pg_stat_activity WHERE "
                                     "application_name = 'travel_agency' AND wait_event_type = "
                                     "'Lock'")[0][0] == "1";
        },
        10s));
    administrator.execute("COMMIT");
  }
  const test_support::RunResult result = import.finish(20s);
  EXPECT_EQ(result.output, c.output);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.errors, "");
  const std::string table =
      test_support::query(conninfo(), "SELECT to_regclass('routes') IS NOT NULL")[0][0];
  EXPECT_EQ(table, c.tableAfter);
  if (table == "t") {
    EXPECT_EQ(test_support::query(conninfo(), "SELECT count(*) FROM routes")[0][0], "0");
  }
}

const RefusedImportCase kRefusedImports[] = {
    {"NoRightToAdd", "GRANT SELECT ON routes TO clerk", nullptr,
     "ERROR: The database refused access to the routes: permission denied for table routes\n",
     "t"},
    {"TableDroppedAsItWaits", "GRANT SELECT, INSERT ON routes TO clerk", "DROP TABLE routes",
     "ERROR: The database holds no routes yet, a reset (menu choice 5) creates them\n", "f"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ImportRefusedAsItRuns, testing::ValuesIn(kRefusedImports),
                         [](const auto& info) { return std::string(info.param.name); });

// A trigger that someone added to the table, on every update of a row.
struct TriggerCase {
  const char* name;
  const char* body;     // of the trigger's PL/pgSQL function
  std::string outcome;  // after the class question
  int exitStatus;
  const char* countsAfter;  // train route 3
};

std::ostream& operator<<(std::ostream& out, const TriggerCase& c) { return out << c.name; }

const TriggerCase kTriggers[] = {
    // The server's notices are not the operator's business: nothing of them
    // reaches the console's output or its standard error.
    {"NoticesDoNotReachTheConsole",
     "BEGIN RAISE NOTICE 'seat changed'; RAISE WARNING 'audited'; RETURN NEW; END",
     kRegistered + kExitOutput, 0, "1 0 0"},
    // A change that the server refuses is not reported, and nothing changes.
    {"RefusedChangeIsNotReported", "BEGIN RAISE EXCEPTION 'sales are closed'; END",
     "ERROR: The change was not saved: sales are closed\n", 1, "0 0 0"},
    // Its message is the server's, and reaches the terminal as one
    // printable line.
    {"RefusalIsOnePrintableLine",
     "BEGIN RAISE EXCEPTION E'sales are\\nclosed\\x1b[2J\\x1b]0;owned\\x07'; END",
     "ERROR: The change was not saved: sales are closed?[2J?]0;owned?\n", 1, "0 0 0"},
    // A trigger that skips the row: the update succeeds and changes no row,
    // which is not a seat sold.
    {"UpdateOfNoRowIsNotReported", "BEGIN RETURN NULL; END",
     "ERROR: The database refused a change of the row of slot 2 that the route record decided "
     "otherwise; see the row with psql\n",
     1, "0 0 0"},
    // A rule that widens the class by a seat and sells it out as the seat
    // is sold: the server made a change that the record, on the row as the
    // server found it, would have refused (that class full). The table's
    // checks hold, so only a wider class lets the counts pass the seats.
    {"ChangeMadeOtherwiseIsNotReported",
     "BEGIN NEW.seats_a := NEW.seats_a + 1; NEW.reserved_a := NEW.seats_a; RETURN NEW; END",
     "ERROR: The database made a change of the row of slot 2 that the route record decided "
     "otherwise; see the row with psql\n",
     1, "7 0 0"},
};

class AddedTrigger : public DatabaseTest, public testing::WithParamInterface<TriggerCase> {};

TEST_P(AddedTrigger, ChangesWhatTheServerSaysNotWhatTheConsoleClaims) {
  const TriggerCase& c = GetParam();
  ASSERT_EQ(runConsole("5 4y\n").exitStatus, 0);
  test_support::execute(conninfo(), std::string("CREATE FUNCTION added() RETURNS trigger") +
                                        " LANGUAGE plpgsql AS $$ " + c.body +
                                        " $$; CREATE TRIGGER added BEFORE UPDATE ON routes"
                                        " FOR EACH ROW EXECUTE FUNCTION added()");
  const test_support::RunResult result = runConsole("1 1 3 A\n4y\n");
  EXPECT_EQ(result.output, kWelcome + reserveOn(kTrainListing) + c.outcome);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(result.exitStatus, c.exitStatus);
  EXPECT_EQ(reservedCounts()[2], c.countsAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, AddedTrigger, testing::ValuesIn(kTriggers),
                         [](const auto& info) { return std::string(info.param.name); });

// A server that takes the connection and never answers, as a firewall that
// drops packets or a hung machine does.
class SilentListener {
 public:
  explicit SilentListener(const std::filesystem::path& socketPath) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    bound_ = listener_ >= 0 &&
             ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
             ::listen(listener_, 4) == 0;
  }
  ~SilentListener() { ::close(listener_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  bool bound() const { return bound_; }

 private:
  int listener_ = -1;
  bool bound_ = false;
};

// Without a timeout of its own the connect call would wait for ever; the
// console gives up after its default of 10 seconds, or the library's
// environment's.
TEST(DatabaseConnect, ServerThatNeverAnswersIsGivenUpOn) {
  test_support::TemporaryDirectory directory;
  SilentListener listener(directory / ".s.PGSQL.5432");
  ASSERT_TRUE(listener.bound());
  const std::string conninfo = "host=" + directory.path().string() + " dbname=agency";
  struct Case {
    std::vector<std::string> environment;
    std::chrono::seconds atLeast;
    std::chrono::seconds atMost;
  };
  for (const Case& c : {Case{{"PGCONNECT_TIMEOUT=1"}, 1s, 5s}, Case{{}, 9s, 20s}}) {
    SCOPED_TRACE(c.environment.empty() ? "default" : c.environment.front());
    test_support::Command command = travelAgencyOn(conninfo);
    command.environment = c.environment;
    const auto began = std::chrono::steady_clock::now();
    const test_support::RunResult result = test_support::run(command, directory.path(), "", 30s);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_FALSE(result.timedOut);
    EXPECT_TRUE(result.output.starts_with("ERROR: Could not connect to the database: "))
        << result.output;
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_GE(took, c.atLeast);
    EXPECT_LE(took, c.atMost);
  }
}

// The console's defaults come before the connection string: what the
// string says of a bound is what holds.
TEST(DatabaseConnect, ConnectionStringOverridesTheDefaultTimeout) {
  test_support::TemporaryDirectory directory;
  SilentListener listener(directory / ".s.PGSQL.5432");
  ASSERT_TRUE(listener.bound());
  const std::string socketFolder = directory.path().string();
  for (const std::string& conninfo :
       {"host=" + socketFolder + " dbname=agency connect_timeout=1",
        "postgresql:///agency?host=" + socketFolder + "&connect_timeout=1"}) {
    SCOPED_TRACE(conninfo);
    const auto began = std::chrono::steady_clock::now();
    const test_support::RunResult result =
        test_support::run(travelAgencyOn(conninfo), directory.path(), "", 30s);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_TRUE(result.output.starts_with("ERROR: Could not connect to the database: "))
        << result.output;
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_GE(took, 1s);
    EXPECT_LE(took, 5s);
  }
}

}  // namespace
