// A primary server and its synchronous standby, as an agency runs them so
// that no single server is the whole agency: the consoles name both, and
// go on when the standby takes over; no change reported as saved is
// missing from the new primary, and a change that only the primary holds
// is never reported as an ordinary success.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console_scripts.h"
#include "database_fixtures.h"
#include "dialogue_cases.h"
#include "socket_proxy.h"

using namespace fixtures;
using namespace std::chrono_literals;

namespace {

const std::string kSavedOnPrimaryOnly =
    "ERROR: The change was saved on the primary database server only, not on its standby; it may "
    "be lost if that server fails\n";

class PrimaryAndStandby : public testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::PostgresServer::available()) {
      GTEST_SKIP() << test_support::PostgresServer::unavailableReason();
    }
    // Every commit waits for the standby, from the primary's start: a
    // setting changed later reaches the server's processes one by one.
    primary_.emplace(
        test_support::PostgresServer::Options{.moreSettings = "synchronous_standby_names = '*'\n"});
    standby_.emplace(test_support::PostgresServer::Options{.standbyOf = &*primary_});
    const test_support::RunResult reset = run(travelAgencyOn(bothServers()), "5 4y\n");
    ASSERT_EQ(reset.exitStatus, 0) << reset.output;
  }

  test_support::PostgresServer& primary() { return *primary_; }
  test_support::PostgresServer& standby() { return *standby_; }
  std::string primaryOnly() const { return primary_->socketConninfo(); }
  std::string standbyOnly() const { return standby_->socketConninfo(); }
  // An office's connection string: both servers, the one that takes writes.
  std::string bothServers() const {
    return "host=" + primary_->socketDirectory().string() + "," +
           standby_->socketDirectory().string() + " port=" + std::to_string(primary_->port()) +
           "," + std::to_string(standby_->port()) +
           " dbname=" + test_support::PostgresServer::kDatabase +
           " user=" + test_support::PostgresServer::kSuperuser + " target_session_attrs=read-write";
  }

  // The server's administrator ending the one COMMIT that waits for the
  // missing standby, once it waits; false if none came to wait.
  bool cancelTheWaitForTheStandby() {
    return waitUntil(
        [&] {
          return test_support::query(primaryOnly(),
                                     "SELECT pg_cancel_backend(pid) FROM pg_stat_activity "
                                     "WHERE wait_event = 'SyncRep'")
                     .size() == 1;
        },
        10s);
  }

  // The old primary gone for good, as a failover leaves it; the standby
  // takes writes once promoted.
  void failOver() {
    primary_->stopImmediate();
    standby_->promote();
  }

  test_support::RunResult run(const test_support::Command& command, const std::string& input) {
    return test_support::run(command, directory_.path(), input);
  }
  std::unique_ptr<test_support::RunningProgram> start(const test_support::Command& command) {
    return std::make_unique<test_support::RunningProgram>(command, directory_.path());
  }

 private:
  std::optional<test_support::PostgresServer> primary_;
  std::optional<test_support::PostgresServer> standby_;
  test_support::TemporaryDirectory directory_;
};

// A console waiting between commands when the primary goes: its next
// command, typed before the standby takes writes, waits for the promotion
// (within its reconnect period) and is saved on the new primary.
TEST_F(PrimaryAndStandby, ConsoleBetweenCommandsGoesOnThroughAFailover) {
  auto console = start(travelAgencyOn(bothServers()));
  console->send("1 2 1 C\n");
  ASSERT_TRUE(console->waitForOutput(kWelcome + reserveOn(kBoatListing) + kRegistered, 20s));

  primary().stopImmediate();
  console->send("1 2 1 C\n4y\n");
  std::this_thread::sleep_for(1s);
  standby().promote();

  const test_support::RunResult result = console->finish(30s);
  EXPECT_EQ(result.output, kWelcome + reserveOn(kBoatListing) + kRegistered +
                               reserveOn(kBoatListing) + kRegistered + kExitOutput);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(reservedCountsIn(standbyOnly()).at(5), "0 0 2");
}

// Consoles selling as fast as they can when the primary is stopped hard and
// the standby promoted at once: each goes on, the change it had in flight
// settled by its key on the new primary; each console's class there holds
// exactly what the console reported.
TEST_F(PrimaryAndStandby, ConsolesSellingThroughAFailoverLoseNoReportedChange) {
  constexpr std::size_t kConsoles = std::size(kSellingTargets);
  std::vector<std::unique_ptr<test_support::RunningProgram>> consoles;
  for (std::size_t c = 0; c < kConsoles; ++c) {
    consoles.push_back(start(travelAgencyOn(bothServers())));
  }
  startSelling(consoles);
  for (auto& console : consoles) {
    ASSERT_TRUE(console->waitForOutput(kWelcome + reserveOn(kBoatListing) + kRegistered, 20s));
  }
  failOver();

  const std::vector<Sold> sold = finishSelling(consoles);
  for (std::size_t c = 0; c < kConsoles; ++c) {
    const SellingTarget& target = sellingTargetOf(c);
    SCOPED_TRACE(std::string("boat route and class ") + target.answers);
    const int stored = std::stoi(test_support::query(standbyOnly(), soldSeatsOf(target))[0][0]);
    EXPECT_FALSE(sold[c].cutOff);
    EXPECT_EQ(stored, sold[c].reported);
  }
}

// With its standby missing, the primary holds a COMMIT until one confirms
// it. The console ends that wait itself after its bound (here 4 s), or the server's
// administrator ends it; either way the change is on the primary only, and
// the console says so rather than that the reservation was registered.
TEST_F(PrimaryAndStandby, ChangeSavedWithoutTheStandbyIsNotReportedAsSaved) {
  standby().stopFast();
  const test_support::RunResult result =
      run(travelAgencyOn(bothServers(), {"--timeout", "4"}), "1 2 1 C\n4y\n");
  EXPECT_EQ(result.output, kWelcome + reserveOn(kBoatListing) + kSavedOnPrimaryOnly);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_TRUE(onlyWaitingLines(result.errors));
  EXPECT_NE(result.errors, "");
  EXPECT_EQ(reservedCountsIn(primaryOnly()).at(5), "0 0 1");
}

TEST_F(PrimaryAndStandby, WaitForTheStandbyCancelledOnTheServerIsReportedAsSuch) {
  standby().stopFast();
  auto console = start(travelAgencyOn(bothServers()));
  console->send("1 2 1 C\n4y\n");
  ASSERT_TRUE(cancelTheWaitForTheStandby()) << "the console's COMMIT never waited";

  const test_support::RunResult result = console->finish(10s);
  EXPECT_EQ(result.output, kWelcome + reserveOn(kBoatListing) + kSavedOnPrimaryOnly);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(reservedCountsIn(primaryOnly()).at(5), "0 0 1");
}

// The same wait ended on the server, for what is not a change that only
// the primary holds: a refused change, whose row the console locked to
// read why (a lock is a write, and its commit waits too), is the record's
// own message; a reset that only the primary holds is no reset done.
struct CancelledWaitCase {
  const char* name;
  const char* before;  // SQL run while the standby is still there
  std::string input;
  std::string output;  // after the welcome line
  int exitStatus;
  std::string boatRoute1;  // slot 5's counts on the primary afterwards
};

std::ostream& operator<<(std::ostream& out, const CancelledWaitCase& c) { return out << c.name; }

const CancelledWaitCase kCancelledWaits[] = {
    {"RefusedChangeGivesTheRecordsMessage", "UPDATE routes SET reserved_b = 10 WHERE slot = 5",
     "1 2 1 B\n4y\n",
     reserveOn(kBoatListing) + "\nThe B class is full\nThere is some room in C class\n" +
         kExitOutput,
     0, "0 10 0"},
    {"ResetIsNotReportedAsDone", "UPDATE routes SET reserved_c = 3 WHERE slot = 5", "5 4y\n",
     kMenu +
         "\nERROR: The reset was saved on the primary database server only, not on its standby; "
         "it may be lost if that server fails\n",
     1, "0 0 0"},
};

class CancelledStandbyWait : public PrimaryAndStandby,
                             public testing::WithParamInterface<CancelledWaitCase> {};

TEST_P(CancelledStandbyWait, IsReportedForWhatWasSaved) {
  const CancelledWaitCase& c = GetParam();
  test_support::execute(primaryOnly(), c.before);
  standby().stopFast();
  auto console = start(travelAgencyOn(bothServers()));
  console->send(c.input);
  ASSERT_TRUE(cancelTheWaitForTheStandby()) << "the console's COMMIT never waited";

  const test_support::RunResult result = console->finish(10s);
  EXPECT_EQ(result.output, kWelcome + c.output);
  EXPECT_EQ(result.exitStatus, c.exitStatus);
  EXPECT_EQ(reservedCountsIn(primaryOnly()).at(5), c.boatRoute1);
}

INSTANTIATE_TEST_SUITE_P(Cases, CancelledStandbyWait, testing::ValuesIn(kCancelledWaits),
                         [](const auto& info) { return std::string(info.param.name); });

// A change or a reset whose answer was lost while its commit waited for the
// missing standby (the server's administrator then ended that wait): its
// key is found committed, by a settlement whose own commit the primary
// alone confirms. That is no ordinary success either.
struct SettledOnPrimaryOnlyCase {
  const char* name;
  const char* before;  // SQL run while the standby is still there
  const char* cutAfter;
  std::string input;
  bool import;             // --import of a file of the reset's records, one C seat sold
  std::string output;      // the whole of it
  std::string boatRoute1;  // slot 5's counts on the primary afterwards
};

std::ostream& operator<<(std::ostream& out, const SettledOnPrimaryOnlyCase& c) {
  return out << c.name;
}

const SettledOnPrimaryOnlyCase kSettledOnPrimaryOnly[] = {
    {"Change", "SELECT 1", "UPDATE routes", "1 2 1 C\n4y\n", false,
     kWelcome + reserveOn(kBoatListing) + kSavedOnPrimaryOnly, "0 0 1"},
    {"Reset", "UPDATE routes SET reserved_c = 3 WHERE slot = 5", "INSERT INTO routes", "5 4y\n",
     false,
     kWelcome + kMenu +
         "\nERROR: The reset was saved on the primary database server only, not on its standby; "
         "it may be lost if that server fails\n",
     "0 0 0"},
    {"Import", "DELETE FROM routes", "INSERT INTO routes", "", true,
     "ERROR: The import was saved on the primary database server only, not on its standby; it "
     "may be lost if that server fails\n",
     "0 0 1"},
};

class SettledOnPrimaryOnly : public PrimaryAndStandby,
                             public testing::WithParamInterface<SettledOnPrimaryOnlyCase> {};

TEST_P(SettledOnPrimaryOnly, IsReportedAsSavedOnThePrimaryOnly) {
  const SettledOnPrimaryOnlyCase& c = GetParam();
  test_support::execute(primaryOnly(), c.before);
  standby().stopFast();
  const test_support::TemporaryDirectory proxyFolder;
  const CuttingProxy proxy(proxyFolder.path() / (".s.PGSQL." + std::to_string(primary().port())),
                           primary().socketDirectory() /
                               (".s.PGSQL." + std::to_string(primary().port())),
                           c.cutAfter);
  std::vector<std::string> arguments = {"--timeout", "6"};
  if (c.import) {
    const std::filesystem::path file = proxyFolder.path() / "office.dat";
    test_support::writeFile(file, withCount(kReset, 5, reservedC, 1));
    arguments.insert(arguments.end(), {"--import", file.string()});
  }
  auto console = start(travelAgencyOn("host=" + proxyFolder.path().string() +
                                          " port=" + std::to_string(primary().port()) +
                                          " dbname=agency user=postgres",
                                      arguments));
  console->send(c.input);
  ASSERT_TRUE(cancelTheWaitForTheStandby()) << "the lost COMMIT never waited";

  const test_support::RunResult result = console->finish(20s);
  EXPECT_TRUE(proxy.cut());
  EXPECT_EQ(result.output, c.output);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_TRUE(onlyWaitingLines(result.errors));
  EXPECT_EQ(reservedCountsIn(primaryOnly()).at(5), c.boatRoute1);
}

INSTANTIATE_TEST_SUITE_P(Cases, SettledOnPrimaryOnly, testing::ValuesIn(kSettledOnPrimaryOnly),
                         [](const auto& info) { return std::string(info.param.name); });

// What one batch was told of the standby is that batch's alone: after a
// refused change whose wait was cancelled, the standby is back, and the
// next change is saved on both.
TEST_F(PrimaryAndStandby, CancelledWaitIsForgottenByTheNextChange) {
  test_support::execute(primaryOnly(), "UPDATE routes SET reserved_b = 10 WHERE slot = 5");
  standby().stopFast();
  auto console = start(travelAgencyOn(bothServers()));
  console->send("1 2 1 B\n");
  ASSERT_TRUE(cancelTheWaitForTheStandby()) << "the console's COMMIT never waited";
  const std::string refused = kWelcome + reserveOn(kBoatListing) +
                              "\nThe B class is full\nThere is some room in C class\n" + kMenu;
  ASSERT_TRUE(console->waitForOutput(refused, 10s)) << console->outputSoFar();

  standby().start();
  const auto standbyConfirms = [&] {
    return test_support::query(primaryOnly(),
                               "SELECT 1 FROM pg_stat_replication WHERE sync_state = 'sync'")
               .size() == 1;
  };
  ASSERT_TRUE(waitUntil(standbyConfirms, 30s)) << "the standby did not come back";
  console->send("1 2 1 C\n4y\n");
  const test_support::RunResult result = console->finish(20s);
  EXPECT_EQ(result.output,
            refused + kSystemQuestion + kBoatListing + kReservePrompt + kRegistered + kExitOutput);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(reservedCountsIn(primaryOnly()).at(5), "0 10 1");
}

// A standby only reads: a console that names it alone lists the routes,
// and a change there is one ERROR line, not a retry.
TEST_F(PrimaryAndStandby, StandbyAloneListsButTakesNoChange) {
  const test_support::RunResult listed = run(travelAgencyOn(standbyOnly()), "3 1 1\n4y\n");
  EXPECT_EQ(listed.output,
            kWelcome + kMenu + kSystemQuestion + kTrainListing + kPatraAthinaStatus + kExitOutput);
  EXPECT_EQ(listed.exitStatus, 0);

  const test_support::RunResult changed = run(travelAgencyOn(standbyOnly()), "1 2 1 C\n4y\n");
  EXPECT_EQ(changed.output,
            kWelcome + reserveOn(kBoatListing) +
                "ERROR: The database could not save the change: the server is a standby, which "
                "takes no changes\n");
  EXPECT_EQ(changed.exitStatus, 1);
  EXPECT_EQ(reservedCountsIn(primaryOnly()).at(5), "0 0 0");
}

}  // namespace
