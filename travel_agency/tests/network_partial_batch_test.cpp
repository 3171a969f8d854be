// A console cut off with part of its batch on the server: the reset's batch
// is the one too big to arrive whole or not at all, and the part that
// arrived has every row locked when the path is cut. The server ends that
// session by its own keepalives and tcp_user_timeout, which the session
// set, so the other office's reservation waits about 10 s, and the reset,
// whose COMMIT never arrived, is rolled back whole. The session's
// idle_in_transaction_session_timeout has no part in it: the server arms
// that only once it has answered a sync point, and this batch's never came.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "dialogue_cases.h"
#include "two_offices.h"

using namespace fixtures;
using namespace std::chrono_literals;

namespace {

const std::string kResetLost =
    "\nERROR: The connection to the database was lost during the reset; it may or may not have "
    "been completed\n";

// The session that the console sets its bounds on: the one it opened, or
// the one it made again when its first was gone (a restart of the server
// between two commands), which must be bounded as well.
enum class Session { first, madeAgain };

std::ostream& operator<<(std::ostream& out, Session session) {
  return out << (session == Session::first ? "the first session" : "a session made again");
}

class PartOfTheBatch : public TwoOffices, public testing::WithParamInterface<Session> {};

TEST_P(PartOfTheBatch, HoldsTheRowsOnlyUntilTheServerEndsTheSession) {
  // Seats that the reset would clear.
  ASSERT_EQ(runWholeOffice("1 1 3 A\n1 2 2 C\n4y\n").exitStatus, 0);
  const std::vector<std::string> before = allCounts();

  // Everything up to the COMMIT goes out; the rest is held back until the
  // path is cut, and then goes into the void.
  const test_support::TemporaryDirectory scratch;
  const std::filesystem::path resume = scratch / "resume";
  test_support::RunningProgram resetting(
      cutOfficeWithin(14, {"IO_FAULTS_SEND_STOP_BEFORE=COMMIT",
                           "IO_FAULTS_SEND_RESUME_WHEN=" + resume.string()}),
      directory());
  std::string shown = kWelcome + kMenu;
  ASSERT_TRUE(resetting.waitForOutput(shown, 10s));
  if (GetParam() == Session::madeAgain) {
    // A status after the restart makes the session again.
    server().restart();
    resetting.send("3 1 1\n");
    shown += kSystemQuestion + kTrainListing + kPatraAthinaStatus + kMenu;
    ASSERT_TRUE(resetting.waitForOutput(shown, 20s)) << resetting.outputSoFar();
  }
  resetting.send("5\n4\ny\n");
  ASSERT_TRUE(waitUntil(
      [&] {
        return test_support::query(socket(),
                                   "SELECT count(*) FROM (SELECT slot FROM routes "
                                   "FOR UPDATE SKIP LOCKED) AS free")[0][0] == "0";
      },
      10s))
      << "the reset's part never locked the rows";
  cutBothWays();
  const Stopwatch sinceCut;
  test_support::writeFile(resume, "");

  const test_support::RunResult other = runWholeOffice("1 1 3 A\n4y\n", 30s);
  const auto otherTook = sinceCut.elapsed();
  RecordProperty("other_office_seconds", std::to_string(otherTook.count()));
  EXPECT_FALSE(other.timedOut) << "the other office was still waiting after 30 s";
  EXPECT_EQ(other.output, kWelcome + reserveOn(kTrainListing) + kRegistered + kExitOutput);
  EXPECT_EQ(other.exitStatus, 0);
  EXPECT_LT(otherTook, 15s) << "the other office waited " << otherTook.count() << " s";

  // tcp_user_timeout for the rest of its batch, then connection tries to
  // settle the reset's key until its bound of 14 s is over, the last one
  // running on to its connect_timeout.
  const test_support::RunResult cutOff = resetting.finish(45s);
  const auto took = sinceCut.elapsed();
  RecordProperty("cut_off_console_seconds", std::to_string(took.count()));
  EXPECT_FALSE(cutOff.timedOut) << "the cut-off console was still waiting after 45 s";
  EXPECT_LT(took, 30s) << "the cut-off console ended after " << took.count() << " s";
  EXPECT_EQ(cutOff.output, shown + kResetLost);
  EXPECT_EQ(cutOff.exitStatus, 1);

  // The reset left nothing, and the other office's seat is there if it said so.
  std::vector<std::string> expected = before;
  if (other.exitStatus == 0) expected[2] = "2 0 0";
  EXPECT_EQ(allCounts(), expected);
}

INSTANTIATE_TEST_SUITE_P(Sessions, PartOfTheBatch,
                         testing::Values(Session::first, Session::madeAgain), [](const auto& info) {
                           return std::string(info.param == Session::first ? "FirstSession"
                                                                           : "SessionMadeAgain");
                         });

}  // namespace
