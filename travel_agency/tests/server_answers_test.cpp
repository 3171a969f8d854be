// The server's answers as the console reads them: a change refused as it
// commits is the server's refusal, told once and never tried again; a
// conflict with another transaction is made again, a few times at most;
// a primary made read-only is not called a standby; and a console that
// can make no thread still ends as it promises.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "console_scripts.h"
#include "database_fixtures.h"
#include "dialogue_cases.h"

using namespace fixtures;
using namespace std::chrono_literals;

namespace {

class ServerAnswers : public DatabaseTest {
 protected:
  test_support::PostgresServer::Options serverOptions() const override {
    return {.moreSettings = "log_connections = on\n"};
  }
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(runConsole("5 4y\n").exitStatus, 0);
  }

  std::string count(const std::string& what) {
    return test_support::query(conninfo(), "SELECT count(*) FROM " + what)[0][0];
  }
  int sessionsInTheLog() {
    return occurrences(test_support::readFile(server().logFile()),
                       "connection authorized: user=postgres database=agency "
                       "application_name=travel_agency");
  }
};

// An agency's own rule on the table, checked as the transaction commits:
// the batch's statements all succeed, and the server refuses the commit
// at the sync point. The change and the reset each get the server's
// message at once, on the session that goes on; nothing is tried again,
// no key is fenced, and nothing is changed.
struct RefusedAtCommitCase {
  const char* name;
  const char* before;  // SQL run first
  const char* input;
  bool import;         // --import of a file of the reset's records
  std::string output;
  const char* check;  // SQL whose one value afterwards is
  const char* checked;
};

std::ostream& operator<<(std::ostream& out, const RefusedAtCommitCase& c) { return out << c.name; }

const char* const kSlot2 = "SELECT reserved_a || ' ' || reserved_b FROM routes WHERE slot = 2";

const RefusedAtCommitCase kRefusedAtCommit[] = {
    {"SeatChange", "SELECT 1", "1 1 3 A\n4y\n", false,
     kWelcome + reserveOn(kTrainListing) + "ERROR: The change was not saved: sales are closed\n",
     kSlot2, "0 1"},
    {"Reset", "SELECT 1", "5\n4y\n", false,
     kWelcome + kMenu + "\nERROR: The reset was not completed: sales are closed\n", kSlot2, "0 1"},
    {"Import", "DELETE FROM routes", "", true,
     "ERROR: The database could not import the routes: sales are closed\n",
     "SELECT count(*) FROM routes", "0"},
};

class RefusedAtCommit : public ServerAnswers,
                        public testing::WithParamInterface<RefusedAtCommitCase> {};

TEST_P(RefusedAtCommit, IsTheServersMessageOnceAndNothingTriedAgain) {
  const RefusedAtCommitCase& c = GetParam();
  test_support::execute(conninfo(),
                        "UPDATE routes SET reserved_b = 1 WHERE slot = 2;"
                        "CREATE FUNCTION closed() RETURNS trigger LANGUAGE plpgsql AS $$"
                        " BEGIN RAISE EXCEPTION 'sales are closed'; END $$;"
                        "CREATE CONSTRAINT TRIGGER closed AFTER INSERT OR UPDATE ON routes"
                        " DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION closed()");
  test_support::execute(conninfo(), c.before);
  std::vector<std::string> arguments;
  if (c.import) {
    const std::filesystem::path file = directory() / "office.dat";
    test_support::writeFile(file, kReset);
    arguments = {"--import", file.string()};
  }
  const int sessionsBefore = sessionsInTheLog();
  const auto began = std::chrono::steady_clock::now();
  const test_support::RunResult result = run(travelAgencyOn(conninfo(), arguments), c.input);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  EXPECT_EQ(result.output, c.output);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(test_support::query(conninfo(), c.check)[0][0], c.checked);
  EXPECT_EQ(count("console_keys"), "0");
  EXPECT_TRUE(waitUntil([&] { return sessionsInTheLog() - sessionsBefore >= 1; }, 5s));
  EXPECT_EQ(sessionsInTheLog() - sessionsBefore, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedAtCommit, testing::ValuesIn(kRefusedAtCommit),
                         [](const auto& info) { return std::string(info.param.name); });

// A serialization failure at the commit (40001, as under an
// administrator's serializable isolation when another transaction read
// what this one writes): the server rolled the change back, so it is made
// again with a new key. A trigger raises it for the first `failures`
// commits, counted by a sequence, which no rollback undoes.
struct ConflictCase {
  const char* name;
  int failures;
  std::string output;  // after the welcome line
  const char* counts;  // of slot 2 afterwards
  int exitStatus;
  const char* tries;  // the commits that the trigger saw
};

std::ostream& operator<<(std::ostream& out, const ConflictCase& c) { return out << c.name; }

const ConflictCase kConflicts[] = {
    {"OnceIsMadeAgain", 1, reserveOn(kTrainListing) + kRegistered + kExitOutput, "1 0 0", 0, "2"},
    {"EveryTimeEndsInTheServersMessage", 1000,
     reserveOn(kTrainListing) +
         "ERROR: The change was not saved: could not serialize access due to a concurrent "
         "update\n",
     "0 0 0", 1, "3"},
};

class ConflictAtCommit : public ServerAnswers, public testing::WithParamInterface<ConflictCase> {};

TEST_P(ConflictAtCommit, IsMadeAgainAFewTimesAtMost) {
  const ConflictCase& c = GetParam();
  test_support::execute(conninfo(),
                        "CREATE SEQUENCE commits;"
                        "CREATE FUNCTION conflict() RETURNS trigger LANGUAGE plpgsql AS $$"
                        " BEGIN IF nextval('commits') <= " +
                            std::to_string(c.failures) +
                            " THEN RAISE EXCEPTION 'could not serialize access due to a "
                            "concurrent update' USING ERRCODE = 'serialization_failure';"
                            " END IF; RETURN NULL; END $$;"
                            "CREATE CONSTRAINT TRIGGER conflict AFTER UPDATE ON routes"
                            " DEFERRABLE INITIALLY DEFERRED FOR EACH ROW"
                            " EXECUTE FUNCTION conflict()");
  const auto began = std::chrono::steady_clock::now();
  const test_support::RunResult result = runConsole("1 1 3 A\n4y\n");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  EXPECT_EQ(result.output, kWelcome + c.output);
  EXPECT_EQ(result.exitStatus, c.exitStatus);
  EXPECT_EQ(reservedCounts()[2], c.counts);
  EXPECT_EQ(test_support::query(conninfo(), "SELECT last_value FROM commits")[0][0], c.tries);
  EXPECT_EQ(count("console_keys"), "0");
}

INSTANTIATE_TEST_SUITE_P(Cases, ConflictAtCommit, testing::ValuesIn(kConflicts),
                         [](const auto& info) { return std::string(info.param.name); });

// A listing that waits past the bound behind an administrator's lock on
// the table is cancelled there: the server's confirmation is the ordinary
// ERROR line of the listing.
TEST_F(ServerAnswers, ListingCancelledAtTheBound) {
  test_support::Session holder(conninfo());
  holder.execute("BEGIN");
  holder.execute("LOCK TABLE routes IN ACCESS EXCLUSIVE MODE");
  const test_support::RunResult result =
      run(travelAgencyOn(conninfo(), {"--timeout", "2"}), "3 1 1\n4y\n");
  holder.execute("ROLLBACK");
  EXPECT_EQ(result.output, kWelcome + kMenu + kSystemQuestion + kListingHeading +
                               "ERROR: The database could not read the routes: the database "
                               "server did not answer within 2 seconds\n");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_TRUE(onlyWaitingLines(result.errors));
}

// A primary that its administrator made read-only is no standby: the line
// says which it is, and nothing is tried again.
TEST_F(ServerAnswers, PrimaryMadeReadOnlyIsSaidAsSuch) {
  test_support::execute(conninfo(), "ALTER DATABASE agency SET default_transaction_read_only = on");
  const std::string line =
      "the server is a primary that its administrator made read-only, which takes no changes\n";
  const test_support::RunResult changed = runConsole("1 1 3 A\n4y\n");
  EXPECT_EQ(changed.output, kWelcome + reserveOn(kTrainListing) +
                                "ERROR: The database could not save the change: " + line);
  EXPECT_EQ(changed.exitStatus, 1);
  const test_support::RunResult reset = runConsole("5\n4y\n");
  EXPECT_EQ(reset.output, kWelcome + kMenu + "\nERROR: The reset was not completed: " + line);
  EXPECT_EQ(reset.exitStatus, 1);
  const std::filesystem::path file = directory() / "office.dat";
  test_support::writeFile(file, kReset);
  const test_support::RunResult imported =
      run(travelAgencyOn(conninfo(), {"--import", file.string()}), "");
  EXPECT_EQ(imported.output, "ERROR: The database could not import the routes: " + line);
  EXPECT_EQ(imported.exitStatus, 1);
  EXPECT_EQ(reservedCounts()[2], "0 0 0");
}

// Where no thread can be made (a user at its process limit): a change that
// waits past its bound still ends in its ERROR line and status 1, with its
// session ended; a command after a restart of the server still connects
// again and goes on.
TEST_F(ServerAnswers, NoThreadIsNeeded) {
  test_support::Session holder(conninfo());
  holder.execute("BEGIN");
  holder.execute("SELECT 1 FROM routes WHERE slot = 2 FOR UPDATE");
  test_support::Command noThreads = travelAgencyWithFaults({"IO_FAULTS_FAIL=pthread_create:0+"});
  noThreads.arguments.insert(noThreads.arguments.end(),
                             {"--database", conninfo(), "--timeout", "2"});
  const auto began = std::chrono::steady_clock::now();
  const test_support::RunResult waited = run(noThreads, "1 1 3 A\n4y\n");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 8s);
  EXPECT_EQ(waited.output,
            kWelcome + reserveOn(kTrainListing) +
                "ERROR: The connection to the database was lost while the change was being "
                "committed; it may or may not have been saved\n");
  EXPECT_EQ(waited.exitStatus, 1) << waited.errors;
  EXPECT_TRUE(onlyWaitingLines(waited.errors));
  // Closed, not cancelled: the change that the server had in hand goes on
  // once the row is free, as the line says it may.
  holder.execute("ROLLBACK");
  EXPECT_TRUE(waitUntil([&] { return count("pg_stat_activity WHERE application_name = "
                                           "'travel_agency'") == "0"; },
                        10s));
  EXPECT_EQ(reservedCounts()[2], "1 0 0");

  test_support::RunningProgram console(noThreads, directory());
  console.send("3 1 1\n");
  ASSERT_TRUE(console.waitForOutput(kWelcome + kMenu + kSystemQuestion + kTrainListing +
                                        kPatraAthinaStatus + kMenu,
                                    10s))
      << console.outputSoFar();
  server().restart();
  console.send("1 1 3 A\n4y\n");
  const test_support::RunResult result = console.finish(20s);
  EXPECT_EQ(result.output, kWelcome + kMenu + kSystemQuestion + kTrainListing +
                               kPatraAthinaStatus + reserveOn(kTrainListing) + kRegistered +
                               kExitOutput);
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(reservedCounts()[2], "2 0 0");
}

}  // namespace
