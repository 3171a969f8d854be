// Several offices on one database at once, and a server that fails under
// them: no reservation is lost or sold twice, and none that was reported
// is missing afterwards.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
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

class Offices : public DatabaseTest {
 protected:
  test_support::PostgresServer::Options serverOptions() const override { return {.tcp = true}; }

  std::vector<std::unique_ptr<test_support::RunningProgram>> startConsoles(
      const std::vector<test_support::Command>& commands) {
    std::vector<std::unique_ptr<test_support::RunningProgram>> consoles;
    for (const test_support::Command& command : commands) {
      consoles.push_back(std::make_unique<test_support::RunningProgram>(command, directory()));
    }
    return consoles;
  }

  std::int32_t storedCount(const Target& target) {
    const char* column = target.reserved == reservedA   ? "reserved_a"
                         : target.reserved == reservedB ? "reserved_b"
                                                        : "reserved_c";
    return std::stoi(test_support::query(
        conninfo(), std::string("SELECT ") + column +
                        " FROM routes WHERE slot = " + std::to_string(target.slot))[0][0]);
  }
};

// Two offices: one group of consoles on the server's socket, the other over
// TCP with a password, as a second machine would connect.
TEST_F(Offices, TwoGroupsOfConsolesLoseNoUpdateAndSellNoSeatTwice) {
  constexpr int kConsolesPerOffice = 8;
  constexpr int kCommands = 60;
  ASSERT_EQ(runConsole("5 4y\n").exitStatus, 0);
  test_support::execute(conninfo(), "GRANT SELECT, UPDATE ON routes TO clerk");
  test_support::execute(conninfo(), kClerksKeyRights);

  std::vector<test_support::Command> commands;
  std::vector<Script> scripts;
  for (int c = 0; c < 2 * kConsolesPerOffice; ++c) {
    commands.push_back(
        travelAgencyOn(c < kConsolesPerOffice ? conninfo() : server().tcpConninfo()));
    scripts.push_back(makeScript(2000u + unsigned(c), kCommands, false));
  }
  auto consoles = startConsoles(commands);
  for (std::size_t c = 0; c < consoles.size(); ++c) consoles[c]->send(scripts[c].input);

  std::array<int, kTargetCount> expected{};
  for (std::size_t c = 0; c < consoles.size(); ++c) {
    const test_support::RunResult result = consoles[c]->finish(120s);
    ASSERT_FALSE(result.timedOut);
    ASSERT_EQ(result.exitStatus, 0) << result.output.substr(result.output.size() - 300);
    const auto net = netChanges(scripts[c], result.output);
    for (std::size_t t = 0; t < kTargetCount; ++t) expected[t] += net[t];
  }
  for (std::size_t t = 0; t < kTargetCount; ++t) {
    EXPECT_EQ(storedCount(kTargets[t]), expected[t]) << "lost update on " << kTargets[t].answers;
    EXPECT_LE(storedCount(kTargets[t]), kTargets[t].capacity);
  }
}

// Two first resets at once, from many offices, race on creating the table.
TEST_F(Offices, FirstResetsAtOnceLeaveOneWholeTable) {
  std::vector<test_support::Command> commands(8, console());
  auto consoles = startConsoles(commands);
  for (auto& console : consoles) console->send("5 4y\n");
  for (auto& console : consoles) {
    const test_support::RunResult result = console->finish(30s);
    EXPECT_EQ(result.output, kWelcome + kMenu + kExitOutput);
    EXPECT_EQ(result.exitStatus, 0);
  }
  EXPECT_EQ(stored(), kReset);
}

// The server stopped hard while consoles reserve and cancel: every console
// that was cut off says so and ends with status 1, and every change
// reported before the stop is in the table once the server is back. Each
// console holds at most one seat at a time, so every command is a change.
TEST_F(Offices, ServerStoppedHardLosesNoReportedChange) {
  constexpr int kConsoles = 8;
  ASSERT_EQ(runConsole("5 4y\n").exitStatus, 0);
  auto consoles = startConsoles(std::vector<test_support::Command>(kConsoles, console()));
  startSelling(consoles);
  // Every console is connected and selling when the server stops.
  for (auto& console : consoles) {
    ASSERT_TRUE(console->waitForOutput(kWelcome + reserveOn(kBoatListing) + kRegistered, 20s));
  }
  server().stopImmediate();
  std::this_thread::sleep_for(500ms);
  server().start();

  int reported = 0;
  int inDoubt = 0;
  int cutOff = 0;
  for (const Sold& one : finishSelling(consoles)) {
    reported += one.reported;
    inDoubt += one.inDoubt;
    cutOff += one.cutOff;
  }
  // Each change in flight was settled by its key once the server was back.
  EXPECT_EQ(cutOff, 0);
  EXPECT_EQ(inDoubt, 0);
  const int stored = std::stoi(test_support::query(conninfo(), kSoldSeats)[0][0]);
  EXPECT_EQ(stored, reported);
}

// The connection cut right after the change went out: the server has it
// and commits it, its answer is lost. The console connects again, finds
// the change's key committed and says the record's own message: the row
// moved once, and no key was fenced: the console's row went with it.
TEST_F(Offices, ChangeWhoseAnswerIsLostIsFoundCommittedByItsKey) {
  ASSERT_EQ(runConsole("5 4y\n").exitStatus, 0);
  test_support::TemporaryDirectory proxyDirectory;
  CuttingProxy proxy(socketIn(proxyDirectory.path()), serverSocket(), "UPDATE routes");

  const test_support::RunResult result =
      run(travelAgencyOn(conninfoIn(proxyDirectory.path())), "1 1 3 A\n4y\n");

  EXPECT_TRUE(proxy.cut());
  EXPECT_EQ(result.output, kWelcome + reserveOn(kTrainListing) + kRegistered + kExitOutput);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(reservedCounts()[2], "1 0 0");
  EXPECT_EQ(test_support::query(conninfo(), "SELECT count(*) FROM console_keys"),
            (test_support::Rows{{"0"}}));
}

}  // namespace
