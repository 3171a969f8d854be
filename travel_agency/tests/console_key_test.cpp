// The console keys on a real server, from outside: a change whose old
// session still runs when the console settles its key, a change or an
// import whose answer was lost, the rows a console leaves, a database set
// up before the console keys, and the console's own bound on a change
// that waits.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "console_scripts.h"
#include "database_fixtures.h"
#include "dialogue_cases.h"
#include "socket_proxy.h"

using namespace fixtures;
using namespace std::chrono_literals;

namespace {

// Train route 1, then route 3: the second change's batch is the first that
// holds route 3's name, which the proxy cuts after.
const char* const kFirstChange = "1 1 1 A\n";
const char* const kRouteThree = "ATHINA-THESSALONIKH";

class ChangeKeys : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(runConsole("5 4y\n").exitStatus, 0);
  }

  // The server through a proxy that cuts the console's connection once the
  // bytes that hold cutAfter have gone through it to the server.
  std::string cutAfter(const std::string& text) {
    proxy_.emplace(proxyPath(), serverSocket(), text);
    return viaProxy();
  }
  std::filesystem::path proxyPath() const { return socketIn(proxyDirectory_.path()); }
  std::string viaProxy() const { return conninfoIn(proxyDirectory_.path()); }
  bool cut() const { return proxy_ && proxy_->cut(); }
  // An office's reservation file with the image given, to import.
  std::filesystem::path officeFile(const std::string& image) const {
    const std::filesystem::path file = directory() / "office.dat";
    test_support::writeFile(file, image);
    return file;
  }

  std::string rows(const std::string& where = "true") {
    return test_support::query(conninfo(),
                               "SELECT count(*) FROM console_keys WHERE " + where)[0][0];
  }

 private:
  test_support::TemporaryDirectory proxyDirectory_;
  std::optional<CuttingProxy> proxy_;
};

// The change's session is held on the server when its connection is cut:
// before it has written its key (behind the route row's lock, which
// another session holds), or after (in a trigger on the key's write,
// behind an advisory lock). The settlement fences the first, which then
// fails on the console's row once the route row is free, and the console
// makes the change again; it waits for the second, which commits. Either
// way the row moves once. A console that fenced a statement leaves its row
// of keys, which that statement may still meet; one that did not removes
// it as it ends.
struct HeldCase {
  const char* name;
  const char* setUp;     // run once the console's first change is made
  const char* hold;      // run in the holding session, in its transaction
  const char* whenHeld;  // a count of pg_stat_activity that reaches heldCount once it waits
  const char* heldCount;
  const char* rowsLeft;
};
std::ostream& operator<<(std::ostream& out, const HeldCase& c) { return out << c.name; }

const HeldCase kHeldCases[] = {
    {"BeforeItsKeyIsFenced", "", "SELECT slot FROM routes WHERE slot = 2 FOR UPDATE",
     // The fence is committed; the change made again waits on the row too.
     "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'travel_agency'"
     " AND wait_event_type = 'Lock'",
     "2", "1"},
    {"AfterItsKeyIsWaitedFor",
     "CREATE FUNCTION held() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
     " PERFORM pg_advisory_xact_lock(26); RETURN NULL; END $$;"
     "CREATE TRIGGER held AFTER UPDATE ON console_keys FOR EACH ROW EXECUTE FUNCTION held()",
     "SELECT pg_advisory_xact_lock(26)",
     "SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'transactionid'"
     " AND query LIKE 'INSERT INTO console_keys AS held%'",
     "1", "0"},
};

class OldSessionStillRunning : public ChangeKeys, public testing::WithParamInterface<HeldCase> {};

TEST_P(OldSessionStillRunning, IsWaitedForOrFencedNeverBoth) {
  const HeldCase& c = GetParam();
  test_support::RunningProgram console(travelAgencyOn(cutAfter(kRouteThree)), directory());
  console.send(kFirstChange);
  const std::string first = kWelcome + reserveOn(kTrainListing) + kRegistered;
  ASSERT_TRUE(console.waitForOutput(first + kMenu, 10s)) << console.outputSoFar();
  if (*c.setUp != '\0') test_support::execute(conninfo(), c.setUp);
  test_support::Session holder(conninfo());
  holder.execute("BEGIN");
  holder.execute(c.hold);
  console.send("1 1 3 A\n4y\n");
  const bool held = waitUntil(
      [&] { return test_support::query(conninfo(), c.whenHeld)[0][0] == c.heldCount; }, 20s);
  holder.execute("COMMIT");
  ASSERT_TRUE(held) << "the settlement never came to the held session: " << console.outputSoFar();

  const test_support::RunResult result = console.finish(30s);
  EXPECT_TRUE(cut());
  EXPECT_EQ(result.output, first + reserveOn(kTrainListing) + kRegistered + kExitOutput);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(onlyWaitingLines(result.errors));
  EXPECT_EQ(reservedCounts()[0], "1 0 0");
  EXPECT_EQ(reservedCounts()[2], "1 0 0");
  EXPECT_EQ(rows(), c.rowsLeft);
}

INSTANTIATE_TEST_SUITE_P(Cases, OldSessionStillRunning, testing::ValuesIn(kHeldCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A change whose answer was lost and that was found committed: its key is
// the one that the console's row now holds, so the console's next changes
// are made as ever, and its row goes when it ends.
TEST_F(ChangeKeys, ChangeFoundCommittedIsTheRowsKeyForTheNextChange) {
  const test_support::RunResult result =
      run(travelAgencyOn(cutAfter(kRouteThree)),
          std::string(kFirstChange) + "1 1 3 A\n1 1 3 A\n2 1 1 A\n4y\n");
  EXPECT_TRUE(cut());
  EXPECT_EQ(result.output, kWelcome + reserveOn(kTrainListing) + kRegistered +
                               reserveOn(kTrainListing) + kRegistered + reserveOn(kTrainListing) +
                               kRegistered + cancelOn(kTrainListing) + kCanceled + kExitOutput);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(reservedCounts()[0], "0 0 0");
  EXPECT_EQ(reservedCounts()[2], "2 0 0");
  EXPECT_EQ(rows(), "0");
}

// A change refused for a full class whose answer was lost: it wrote
// nothing, so its settlement finds it not committed, and made again it is
// refused again with the record's own message; no seat is sold.
TEST_F(ChangeKeys, RefusedChangeWhoseAnswerWasLostIsRefusedAgain) {
  test_support::execute(conninfo(), "UPDATE routes SET reserved_a = 6 WHERE slot = 2");
  const test_support::RunResult result = run(travelAgencyOn(cutAfter(kRouteThree)),
                                             std::string(kFirstChange) + "1 1 3 A\n4y\n");
  EXPECT_TRUE(cut());
  EXPECT_EQ(result.output, kWelcome + reserveOn(kTrainListing) + kRegistered +
                               reserveOn(kTrainListing) +
                               "\nThe A class is full\nThere is some room in B class\n" +
                               kExitOutput);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(reservedCounts()[2], "6 0 0");
}

// A console whose row was removed by hand while it ran: its next change
// commits with no key to find, so when its answer is lost the settlement,
// which finds no row where one was, cannot tell its fate. It says so, and
// the change is not made again: one seat is sold, not two.
TEST_F(ChangeKeys, RowRemovedByHandLeavesALostChangeInDoubtNotMadeTwice) {
  test_support::RunningProgram console(travelAgencyOn(cutAfter(kRouteThree)), directory());
  console.send(kFirstChange);
  const std::string first = kWelcome + reserveOn(kTrainListing) + kRegistered;
  ASSERT_TRUE(console.waitForOutput(first + kMenu, 10s)) << console.outputSoFar();
  test_support::execute(conninfo(), "DELETE FROM console_keys");
  console.send("1 1 3 A\n4y\n");
  const test_support::RunResult result = console.finish(30s);
  EXPECT_TRUE(cut());
  EXPECT_EQ(result.output, first + reserveOn(kTrainListing) +
                               "ERROR: The connection to the database was lost while the change "
                               "was being committed; it may or may not have been saved\n");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(reservedCounts()[2], "1 0 0");
}

// A database whose row of the console does not hold the key of its last
// change, as after a failover to a server that had not received that
// change (here the key is changed by hand): the console's next change or
// reset is fenced, nothing of it is kept, and the console says what is
// missing in its own words rather than the server's.
struct OutOfStepCase {
  const char* name;
  const char* input;
  std::string line;
};
std::ostream& operator<<(std::ostream& out, const OutOfStepCase& c) { return out << c.name; }
const char* const kLastChangeMissing =
    "the database does not hold this console's last saved change, which a failover to a server "
    "that had not received it loses; check that change, and start the console again\n";
const OutOfStepCase kOutOfStepCases[] = {
    {"Change", "1 1 3 A\n",
     reserveOn(kTrainListing) + "ERROR: The change was not saved: " + kLastChangeMissing},
    {"Reset", "5\n", kMenu + "\nERROR: The reset was not completed: " + kLastChangeMissing},
};

class KeyOutOfStep : public ChangeKeys, public testing::WithParamInterface<OutOfStepCase> {};

TEST_P(KeyOutOfStep, IsToldAsTheLastChangeMissing) {
  const OutOfStepCase& c = GetParam();
  test_support::RunningProgram console(this->console(), directory());
  console.send(kFirstChange);
  const std::string first = kWelcome + reserveOn(kTrainListing) + kRegistered;
  ASSERT_TRUE(console.waitForOutput(first + kMenu, 10s)) << console.outputSoFar();
  test_support::execute(conninfo(), "UPDATE console_keys SET key = gen_random_uuid()");
  console.send(c.input);
  const test_support::RunResult result = console.finish(20s);
  EXPECT_EQ(result.output, first + c.line);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(reservedCounts()[0], "1 0 0");
  EXPECT_EQ(reservedCounts()[2], "0 0 0");
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyOutOfStep, testing::ValuesIn(kOutOfStepCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A console keeps one row while it runs, whatever it changed, and removes
// it as it ends.
TEST_F(ChangeKeys, ConsoleKeepsOneRowAndRemovesItAsItEnds) {
  test_support::RunningProgram console(this->console(), directory());
  console.send("1 1 3 A 1 1 3 A 2 1 3 A 5 1 2 2 B\n");
  ASSERT_TRUE(waitUntil([&] { return reservedCounts()[6] == "0 1 0"; }, 10s));
  EXPECT_EQ(rows(), "1");
  console.send("4y\n");
  EXPECT_EQ(console.finish(10s).exitStatus, 0);
  EXPECT_EQ(rows(), "0");
}

// The rows of more than a day are removed by a reset and by a settlement,
// and the younger ones left, whose consoles may still send.
struct ExpiryCase {
  const char* name;
  bool bySettlement;
};
std::ostream& operator<<(std::ostream& out, const ExpiryCase& c) { return out << c.name; }
const ExpiryCase kExpiryCases[] = {{"ByAReset", false}, {"ByASettlement", true}};

class RowsOfMoreThanADay : public ChangeKeys, public testing::WithParamInterface<ExpiryCase> {};

TEST_P(RowsOfMoreThanADay, AreRemoved) {
  test_support::execute(conninfo(),
                        "INSERT INTO console_keys (console, key, written_at) VALUES"
                        " (gen_random_uuid(), gen_random_uuid(), now() - interval '25 hours'),"
                        " (gen_random_uuid(), gen_random_uuid(), now() - interval '23 hours')");
  if (GetParam().bySettlement) {
    const test_support::RunResult result =
        run(travelAgencyOn(cutAfter(kRouteThree)), std::string(kFirstChange) + "1 1 3 A\n4y\n");
    EXPECT_TRUE(cut());
    EXPECT_EQ(result.exitStatus, 0) << result.output;
  } else {
    ASSERT_EQ(runConsole("5 4y\n").exitStatus, 0);
  }
  EXPECT_EQ(rows("written_at < now() - interval '1 day'"), "0");
  EXPECT_EQ(rows(), "1");
}

INSTANTIATE_TEST_SUITE_P(Cases, RowsOfMoreThanADay, testing::ValuesIn(kExpiryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A reset and an import whose answers are lost: each is found committed by
// its key and not made again; the reset says nothing, as always, and the
// import its report.
TEST_F(ChangeKeys, ResetAndImportWhoseAnswersAreLostAreFoundCommitted) {
  ASSERT_EQ(runConsole("1 1 3 A\n4y\n").exitStatus, 0);
  const std::string image = *stored();
  const test_support::RunResult reset =
      run(travelAgencyOn(cutAfter("INSERT INTO routes")), "5\n4y\n");
  EXPECT_TRUE(cut());
  EXPECT_EQ(reset.output, kWelcome + kMenu + kExitOutput);
  EXPECT_EQ(reset.exitStatus, 0);
  EXPECT_EQ(reservedCounts()[2], "0 0 0");
  test_support::execute(conninfo(), "DELETE FROM routes");
  const test_support::RunResult imported = run(
      travelAgencyOn(cutAfter("INSERT INTO routes"), {"--import", officeFile(image).string()}),
      "");
  EXPECT_TRUE(cut());
  EXPECT_EQ(imported.output, "Imported the 12 routes of the file into the database\n");
  EXPECT_EQ(imported.exitStatus, 0);
  EXPECT_EQ(reservedCounts()[2], "1 0 0");
  EXPECT_EQ(rows(), "0");
}

// An import into a table that holds routes, its answer lost: it took no
// rows, so it wrote no key, and made again it says why.
TEST_F(ChangeKeys, ImportIntoATableThatHoldsRoutesWhoseAnswerIsLostSaysSo) {
  const std::string image = *stored();
  const test_support::RunResult imported = run(
      travelAgencyOn(cutAfter("INSERT INTO routes"), {"--import", officeFile(image).string()}),
      "");
  EXPECT_TRUE(cut());
  EXPECT_EQ(imported.output,
            "ERROR: The database already holds routes; an import only fills an empty table\n");
  EXPECT_EQ(imported.exitStatus, 1);
  EXPECT_EQ(stored(), image);
}

// A database set up before the console keys (its routes table, and the
// change_keys of the consoles before, or no key table at all): one line
// that names the script, for the console and the transfers, and nothing
// changed.
TEST_F(ChangeKeys, DatabaseSetUpBeforeTheConsoleKeysIsOneLineAndNothingChanged) {
  test_support::execute(
      conninfo(),
      "DROP TABLE console_keys; UPDATE routes SET reserved_a = 1 WHERE seats_a > 0;"
      "CREATE TABLE change_keys (key uuid PRIMARY KEY, abandoned boolean NOT NULL DEFAULT false,"
      " written_at timestamptz NOT NULL DEFAULT now())");
  const test_support::Rows before =
      test_support::query(conninfo(), "SELECT * FROM routes ORDER BY slot");
  const std::string line =
      "ERROR: The database has no console_keys table, which this console needs: run "
      "tools/shared_database.sql on it again; nothing was changed\n";
  for (const char* input : {"1 1 3 A\n4y\n", "5\n4y\n"}) {
    const test_support::RunResult result = runConsole(input);
    EXPECT_EQ(result.output, line);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.exitStatus, 1);
  }
  const test_support::RunResult imported =
      run(travelAgencyOn(conninfo(), {"--import", "/dev/null"}), "");
  EXPECT_EQ(imported.output, line);
  EXPECT_EQ(imported.exitStatus, 1);
  EXPECT_EQ(test_support::query(conninfo(), "SELECT * FROM routes ORDER BY slot"), before);
  EXPECT_EQ(test_support::query(conninfo(), "SELECT to_regclass('console_keys') IS NULL")[0][0],
            "t");
}

// A change that waits behind another session's row lock for longer than
// the console's bound: it is cancelled, which the server confirms, so it is
// the ordinary ERROR line; while it waited the console said so on standard
// error, once at the start and then every few seconds.
TEST_F(ChangeKeys, BoundThatRunsOutIsTheErrorLineAndWaitingLinesOnStandardError) {
  test_support::Session holder(conninfo());
  holder.execute("BEGIN");
  holder.execute("SELECT 1 FROM routes WHERE slot = 2 FOR UPDATE");
  const test_support::RunResult result =
      run(travelAgencyOn(conninfo(), {"--timeout", "9"}), "1 1 3 A\n4y\n");
  holder.execute("ROLLBACK");
  EXPECT_EQ(result.output,
            kWelcome + reserveOn(kTrainListing) +
                "ERROR: The change was not saved: the database server did not answer within 9 "
                "seconds\n");
  EXPECT_EQ(result.exitStatus, 1);
  // At 2 s and at 7 s.
  EXPECT_TRUE(onlyWaitingLines(result.errors));
  EXPECT_EQ(
      occurrences(result.errors, "travel_agency: waiting for the database server to answer ("), 2)
      << result.errors;
  EXPECT_EQ(occurrences(result.errors, " s so far, at most 9 s)\n"), 2) << result.errors;
  EXPECT_EQ(reservedCounts()[2], "0 0 0");
}

// A change whose answer came after the console's own cancel, on a server
// that waits for no standby: a trigger that sleeps through the cancel.
// Only the server's word that it stopped waiting for a standby makes a
// change "saved on the primary only"; this one is an ordinary success.
TEST_F(ChangeKeys, AnswerAfterTheConsolesCancelWithoutAStandbyIsASuccess) {
  test_support::execute(conninfo(),
                        "CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
                        " BEGIN PERFORM pg_sleep(4); EXCEPTION WHEN query_canceled THEN NULL; END;"
                        " RETURN NEW; END $$;"
                        "CREATE TRIGGER slow BEFORE UPDATE ON routes FOR EACH ROW"
                        " EXECUTE FUNCTION slow()");
  const test_support::RunResult result =
      run(travelAgencyOn(conninfo(), {"--timeout", "2"}), "1 1 3 A\n4y\n");
  EXPECT_EQ(result.output, kWelcome + reserveOn(kTrainListing) + kRegistered + kExitOutput);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(reservedCounts()[2], "1 0 0");
}

// Ctrl-C while the console waits ends it at once, as at any other time.
TEST_F(ChangeKeys, InterruptWhileWaitingEndsTheConsole) {
  test_support::Session holder(conninfo());
  holder.execute("BEGIN");
  holder.execute("SELECT 1 FROM routes WHERE slot = 2 FOR UPDATE");
  test_support::RunningProgram waiting(console(), directory());
  waiting.send("1 1 3 A\n4y\n");
  ASSERT_TRUE(waitUntil(
      [&] {
        return test_support::query(conninfo(),
                                   "SELECT count(*) FROM pg_stat_activity WHERE application_name "
                                   "= 'travel_agency' AND wait_event_type = 'Lock'")[0][0] == "1";
      },
      10s));
  ::kill(waiting.pid(), SIGINT);
  const test_support::RunResult result = waiting.finish(5s);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.signal, SIGINT);
  holder.execute("ROLLBACK");
}

}  // namespace
