// What a command costs across a network: its batches, counted by a relay
// in front of the server, and consoles of two offices on one route, one of
// them across a slow link, losing no update and overbooking no class.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "console_scripts.h"
#include "database_fixtures.h"
#include "dialogue_cases.h"
#include "socket_relay.h"

using namespace fixtures;
using namespace std::chrono_literals;

namespace {

using RoundTrips = DatabaseTest;

// A reservation or cancellation is its listing and one round trip more,
// the change sent whole: made, or refused (a full or an empty class) with
// the row that tells the record why in the same answer; a letter that
// names no class only reads the row.
TEST_F(RoundTrips, AChangeMadeIsTheListingAndOneRoundTrip) {
  struct Case {
    const char* command;
    std::string output;
    const char* countsAfter;  // train route 3
    long roundTrips;
  };
  const Case cases[] = {
      {"1 1 3 A\n", reserveOn(kTrainListing) + kRegistered, "1 0 0", 2},
      {"2 1 3 A\n", cancelOn(kTrainListing) + kCanceled, "0 0 0", 2},
      {"2 1 3 A\n", cancelOn(kTrainListing) + "\nThe A class is empty\n", "0 0 0", 2},
      {"1 1 3 C\n",
       reserveOn(kTrainListing) +
           "\nThe C class is full\nThere is some room in A class\nThere is some room in B class\n",
       "0 0 0", 2},
      {"1 1 3 x\n", reserveOn(kTrainListing) + "\nERROR: There is not any class with such a name\n",
       "0 0 0", 2},
  };
  ASSERT_EQ(runConsole("5 4y\n").exitStatus, 0);
  test_support::SocketRelay relay(server());
  test_support::RunningProgram console(travelAgencyOn(relay.conninfo()), directory());
  std::string expected = kWelcome;
  ASSERT_TRUE(console.waitForOutput(expected + kMenu, 10s));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    relay.resetCounts();
    console.send(c.command);
    expected += c.output;
    ASSERT_TRUE(console.waitForOutput(expected + kMenu, 10s)) << console.outputSoFar();
    EXPECT_EQ(relay.roundTrips(), c.roundTrips);
    EXPECT_EQ(reservedCounts()[2], c.countsAfter);
  }
  console.send("4y\n");
  EXPECT_EQ(console.finish(10s).exitStatus, 0);
}

// Sixteen consoles on the B class of boat route 1, which has ten seats:
// half of them across a link that holds back each message by 20 ms, half
// on the server's own socket. Each tries three reservations and one
// cancellation. What the consoles said was done is what the table holds,
// and the class is never sold beyond its seats.
TEST_F(RoundTrips, TwoOfficesOnOneRouteAcrossASlowLinkLoseNoUpdate) {
  constexpr int kConsolesPerOffice = 8;
  ASSERT_EQ(runConsole("5 4y\n").exitStatus, 0);
  test_support::SocketRelay slowLink(server(), {.delay = 20ms});
  std::vector<std::unique_ptr<test_support::RunningProgram>> consoles;
  for (int c = 0; c < 2 * kConsolesPerOffice; ++c) {
    consoles.push_back(std::make_unique<test_support::RunningProgram>(
        travelAgencyOn(c % 2 == 0 ? slowLink.conninfo() : conninfo()), directory()));
  }
  for (auto& console : consoles) console->send("1 2 1 B\n1 2 1 B\n2 2 1 B\n1 2 1 B\n4y\n");

  int reserved = 0;
  int canceled = 0;
  for (auto& console : consoles) {
    const test_support::RunResult result = console->finish(60s);
    ASSERT_FALSE(result.timedOut) << "a console did not finish";
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    reserved += occurrences(result.output, kRegistered);
    canceled += occurrences(result.output, kCanceled);
  }
  EXPECT_EQ(reservedCounts()[5], "0 " + std::to_string(reserved - canceled) + " 0");
  EXPECT_LE(reserved - canceled, 10);
  EXPECT_GE(reserved, 10) << "every seat that was free was sold";
}

}  // namespace
