// A change whose answer was lost, at the edges of its settlement: a
// settlement that ends only after the bound, a settlement whose own
// connection is lost, and a command whose listing waited through a
// reconnect before its change waits.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "console_keys.h"
#include "console_scripts.h"
#include "database_fixtures.h"
#include "dialogue_cases.h"
#include "routes_sql.h"
#include "socket_proxy.h"

using namespace fixtures;
using namespace std::chrono_literals;

namespace {

// Train route 1, then route 3: the second change's batch is the first that
// holds route 3's name, which a proxy cuts after; the console's row of keys
// is made by the first.
const char* const kFirstChange = "1 1 1 A\n";
const char* const kRouteThree = "ATHINA-THESSALONIKH";

// A trigger's condition: the statement is the settlement.
const char* const kIsTheSettlement = "current_query() LIKE 'INSERT INTO console_keys AS held%'";

const std::string kChangeLostInDoubt =
    "ERROR: The connection to the database was lost while the change was being committed; it may "
    "or may not have been saved\n";

// The text of the settlement's statement up to its first parameter: what
// a proxy looks for to cut the settlement's own connection.
std::string settlementText() {
  const std::string statement = sql::kSettleKey;
  return statement.substr(0, statement.find('$'));
}

class LostAnswer : public DatabaseTest {
 protected:
  test_support::PostgresServer::Options serverOptions() const override {
    return {.moreSettings = "max_prepared_transactions = 2\n"};
  }
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(runConsole("5 4y\n").exitStatus, 0);
  }
  // The rows of console keys: a console that fenced a statement leaves its
  // own, which that statement may still meet.
  std::string rows() {
    return test_support::query(conninfo(), "SELECT count(*) FROM console_keys")[0][0];
  }

  test_support::TemporaryDirectory outer_;
  test_support::TemporaryDirectory inner_;
};

// A change, a reset and an import whose connection is cut while they wait
// behind another session's lock, before they wrote their key; the
// settlement fences the key, but a trigger holds the settlement's answer
// past the console's bound (it sleeps through the console's cancel). Each
// was not committed and there is no time left: the line says it was not
// saved, and it is not made again after the bound.
struct NotCommittedCase {
  const char* name;
  const char* before;  // SQL run first
  const char* hold;    // in the holding session's transaction
  const char* cutAfter;
  const char* input;
  bool import;         // --import of a file of the reset's records
  std::string output;  // after the welcome line, where the console has one
  const char* check;   // SQL whose one value afterwards is
  const char* checked;
};

std::ostream& operator<<(std::ostream& out, const NotCommittedCase& c) { return out << c.name; }

const NotCommittedCase kNotCommitted[] = {
    {"Change", "SELECT 1", "SELECT 1 FROM routes WHERE slot = 2 FOR UPDATE", kRouteThree,
     "1 1 1 A\n1 1 3 A\n4y\n", false,
     kWelcome + reserveOn(kTrainListing) + kRegistered + reserveOn(kTrainListing) +
         "ERROR: The change was not saved: the connection to the database was lost, and there "
         "was no time left to make it again within 3 seconds\n",
     "SELECT reserved_a FROM routes WHERE slot = 2", "0"},
    {"Reset", "UPDATE routes SET reserved_a = 4 WHERE slot = 2", sql::kLockForReset,
     "INSERT INTO routes", "5 4y\n", false,
     kWelcome + kMenu +
         "\nERROR: The reset was not saved: the connection to the database was lost, and there "
         "was no time left to make it again within 3 seconds\n",
     "SELECT reserved_a FROM routes WHERE slot = 2", "4"},
    {"Import", "DELETE FROM routes", sql::kLockForReset, "INSERT INTO routes", "", true,
     "ERROR: The import was not saved: the connection to the database was lost, and there was "
     "no time left to make it again within 3 seconds\n",
     "SELECT count(*) FROM routes", "0"},
};

class NotCommittedWithNoTimeLeft : public LostAnswer,
                                   public testing::WithParamInterface<NotCommittedCase> {};

TEST_P(NotCommittedWithNoTimeLeft, IsNotSavedAndNotMadeAgain) {
  const NotCommittedCase& c = GetParam();
  test_support::execute(conninfo(), c.before);
  test_support::execute(conninfo(),
                        std::string("CREATE FUNCTION slow_fence() RETURNS trigger LANGUAGE plpgsql AS $$"
                                    " BEGIN IF ") +
                            kIsTheSettlement +
                            " THEN"
                            " BEGIN PERFORM pg_sleep(6); EXCEPTION WHEN query_canceled THEN NULL;"
                            " END; END IF; RETURN NULL; END $$;"
                            "CREATE TRIGGER slow_fence AFTER INSERT OR UPDATE ON console_keys"
                            " FOR EACH ROW EXECUTE FUNCTION slow_fence()");
  test_support::Session holder(conninfo());
  holder.execute("BEGIN");
  holder.execute(c.hold);
  const CuttingProxy proxy(socketIn(outer_.path()), serverSocket(), c.cutAfter);
  std::vector<std::string> arguments = {"--timeout", "3"};
  if (c.import) {
    const std::filesystem::path file = directory() / "office.dat";
    test_support::writeFile(file, kReset);
    arguments.insert(arguments.end(), {"--import", file.string()});
  }
  test_support::RunningProgram console(travelAgencyOn(conninfoIn(outer_.path()), arguments),
                                       directory());
  console.send(c.input);
  // The fence is in, and its transaction sleeps: the lock is let go, and
  // the old session then waits for the fence, on which it fails.
  const bool fenceSleeps = waitUntil(
      [&] {
        return test_support::query(conninfo(),
                                   "SELECT count(*) FROM pg_stat_activity WHERE wait_event = "
                                   "'PgSleep'")[0][0] == "1";
      },
      10s);
  holder.execute("ROLLBACK");
  ASSERT_TRUE(fenceSleeps) << console.outputSoFar();
  const test_support::RunResult result = console.finish(20s);
  EXPECT_TRUE(proxy.cut());
  EXPECT_EQ(result.output, c.output);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_TRUE(onlyWaitingLines(result.errors));
  // The old statement, free at last, meets the fence once the settlement
  // has committed it, and fails on it.
  EXPECT_TRUE(waitUntil(
      [&] {
        return test_support::query(conninfo(),
                                   "SELECT count(*) FROM pg_stat_activity WHERE wait_event = "
                                   "'PgSleep' OR wait_event_type = 'Lock'")[0][0] == "0";
      },
      10s));
  EXPECT_EQ(test_support::query(conninfo(), c.check)[0][0], c.checked);
  EXPECT_EQ(rows(), "1");
}

INSTANTIATE_TEST_SUITE_P(Cases, NotCommittedWithNoTimeLeft, testing::ValuesIn(kNotCommitted),
                         [](const auto& info) { return std::string(info.param.name); });

// A change and an import whose answer was lost, and whose settlement the
// server refuses (a trigger on the console's row): their fate cannot be told, so
// the line says that they may or may not have been saved. Both were in
// fact committed.
struct InDoubtCase {
  const char* name;
  const char* before;
  const char* input;
  bool import;
  std::string output;
  const char* check;
  const char* checked;
};

std::ostream& operator<<(std::ostream& out, const InDoubtCase& c) { return out << c.name; }

const InDoubtCase kInDoubt[] = {
    {"Change", "SELECT 1", "1 1 3 A\n4y\n", false,
     kWelcome + reserveOn(kTrainListing) + kChangeLostInDoubt,
     "SELECT reserved_a FROM routes WHERE slot = 2", "1"},
    {"Import", "DELETE FROM routes", "", true,
     "ERROR: The connection to the database was lost during the import; it may or may not have "
     "been completed\n",
     "SELECT count(*) FROM routes", "12"},
};

class SettlementRefused : public LostAnswer, public testing::WithParamInterface<InDoubtCase> {};

TEST_P(SettlementRefused, IsInDoubt) {
  const InDoubtCase& c = GetParam();
  test_support::execute(conninfo(), c.before);
  test_support::execute(conninfo(),
                        std::string("CREATE FUNCTION no_fence() RETURNS trigger LANGUAGE plpgsql AS $$"
                                    " BEGIN IF ") +
                            kIsTheSettlement +
                            " THEN"
                            " RAISE EXCEPTION 'no settlements here'; END IF;"
                            " RETURN NEW; END $$;"
                            "CREATE TRIGGER no_fence BEFORE INSERT OR UPDATE ON console_keys"
                            " FOR EACH ROW EXECUTE FUNCTION no_fence()");
  const CuttingProxy proxy(socketIn(outer_.path()), serverSocket(),
                           c.import ? "INSERT INTO routes" : "UPDATE routes");
  std::vector<std::string> arguments;
  if (c.import) {
    const std::filesystem::path file = directory() / "office.dat";
    test_support::writeFile(file, kReset);
    arguments = {"--import", file.string()};
  }
  const test_support::RunResult result =
      run(travelAgencyOn(conninfoIn(outer_.path()), arguments), c.input);
  EXPECT_TRUE(proxy.cut());
  EXPECT_EQ(result.output, c.output);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(test_support::query(conninfo(), c.check)[0][0], c.checked);
}

INSTANTIATE_TEST_SUITE_P(Cases, SettlementRefused, testing::ValuesIn(kInDoubt),
                         [](const auto& info) { return std::string(info.param.name); });

// The change's connection is cut after the change reached the server, and
// then the first settlement's connection after the settlement reached it:
// the console settles again on a third session, finds the change
// committed and reports it.
TEST_F(LostAnswer, SettlementWhoseConnectionIsLostIsMadeAgain) {
  const CuttingProxy settlementCut(socketIn(inner_.path()), serverSocket(), settlementText());
  const CuttingProxy changeCut(socketIn(outer_.path()), socketIn(inner_.path()), "UPDATE routes");
  const test_support::RunResult result =
      run(travelAgencyOn(conninfoIn(outer_.path())), "1 1 3 A\n4y\n");
  EXPECT_TRUE(changeCut.cut());
  EXPECT_TRUE(settlementCut.cut());
  EXPECT_EQ(result.output, kWelcome + reserveOn(kTrainListing) + kRegistered + kExitOutput);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(onlyWaitingLines(result.errors));
  EXPECT_EQ(reservedCounts()[2], "1 0 0");
  EXPECT_EQ(rows(), "0");
}

// The change waits behind another session's row lock, before it wrote its
// key, when its connection is cut; the first settlement fences the
// console's row, and its own answer is lost. The second settlement finds
// the fence, which is its own and no commit of the change's: the change
// was not committed, and is made again once the row is free, when the old
// statement fails on the fence.
TEST_F(LostAnswer, SettlementMadeAgainFindsItsOwnFenceNotACommit) {
  test_support::Session holder(conninfo());
  holder.execute("BEGIN");
  holder.execute("SELECT 1 FROM routes WHERE slot = 2 FOR UPDATE");
  const CuttingProxy settlementCut(socketIn(inner_.path()), serverSocket(), settlementText());
  const CuttingProxy changeCut(socketIn(outer_.path()), socketIn(inner_.path()), kRouteThree);
  test_support::RunningProgram console(travelAgencyOn(conninfoIn(outer_.path())), directory());
  console.send(std::string(kFirstChange) + "1 1 3 A\n4y\n");
  // Fenced: the change made again waits on the row beside the old one.
  const bool fenced = waitUntil(
      [&] {
        return test_support::query(conninfo(),
                                   "SELECT count(*) FROM pg_stat_activity WHERE application_name"
                                   " = 'travel_agency' AND wait_event_type = 'Lock'")[0][0] == "2";
      },
      10s);
  holder.execute("ROLLBACK");
  ASSERT_TRUE(fenced) << console.outputSoFar();
  const test_support::RunResult result = console.finish(20s);
  EXPECT_TRUE(changeCut.cut());
  EXPECT_TRUE(settlementCut.cut());
  EXPECT_EQ(result.output, kWelcome + reserveOn(kTrainListing) + kRegistered +
                               reserveOn(kTrainListing) + kRegistered + kExitOutput);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(reservedCounts()[2], "1 0 0");
  EXPECT_EQ(rows(), "1");
}

// One bound for the whole reservation: its listing waits through a restart
// of the server, then its change waits behind a row that a prepared
// transaction holds (which the restart keeps). The change is cancelled
// when the one bound, counted from the listing's first batch, is over,
// not a whole bound after the listing; the waiting lines count on.
TEST_F(LostAnswer, ListingThroughAReconnectAndAChangeShareOneBound) {
  test_support::execute(conninfo(),
                        "BEGIN; SELECT 1 FROM routes WHERE slot = 2 FOR UPDATE;"
                        " PREPARE TRANSACTION 'held'");
  test_support::RunningProgram console(travelAgencyOn(conninfo(), {"--timeout", "12"}),
                                       directory());
  ASSERT_TRUE(console.waitForOutput(kWelcome + kMenu, 10s)) << console.outputSoFar();
  server().stopFast();
  const auto began = std::chrono::steady_clock::now();
  console.send("1 1 3 A\n4y\n");
  std::this_thread::sleep_for(6s);
  server().start();
  const test_support::RunResult result = console.finish(30s);
  const auto took = std::chrono::steady_clock::now() - began;
  test_support::execute(conninfo(), "ROLLBACK PREPARED 'held'");
  EXPECT_EQ(result.output,
            kWelcome + reserveOn(kTrainListing) +
                "ERROR: The change was not saved: the database server did not answer within 12 "
                "seconds\n");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_LT(took, 15s);
  EXPECT_TRUE(onlyWaitingLines(result.errors));
  // The change's first line comes 2 s after it was sent, 8 s or more into
  // the command.
  const std::string answerLine = "travel_agency: waiting for the database server to answer (";
  const std::size_t at = result.errors.find(answerLine);
  ASSERT_NE(at, std::string::npos) << result.errors;
  EXPECT_GE(std::stoi(result.errors.substr(at + answerLine.size())), 8) << result.errors;
  EXPECT_EQ(reservedCounts()[2], "0 0 0");
}

}  // namespace
