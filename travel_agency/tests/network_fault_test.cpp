// The console across a network that fails: nftables drops the packets of
// one office's path at a chosen instant of a reservation. However the
// network breaks, that console ends within its bound with the ERROR line
// that the instant calls for, the table holds the change exactly when it
// reached the server, and the other office's console on the same route
// goes on at once.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "console_scripts.h"
#include "database_connection.h"
#include "dialogue_cases.h"
#include "two_offices.h"

using namespace fixtures;
using namespace std::chrono_literals;

namespace {

enum class Cut { bothWays, answersOnly };

struct CutOffCase {
  const char* name;
  std::string answersBefore;  // given while the network is whole
  std::string shownBefore;    // what the console shows then, after the welcome
  Cut cut;
  std::string answersAfter;  // given once the path is cut
  std::string shownAfter;    // what more it shows before its last line
  std::string lastLine;
  bool libraryWordsFollow;  // the last line goes on with the library's words
  const char* countsAfter;  // of train route 3, the other office's seat included
  // The design's bound (tcp_user_timeout until the loss is seen, then
  // connect tries until the console's own bound of kCutOffBound is over,
  // the last one running on to its connect_timeout) with 5 s to spare.
  std::chrono::seconds bound;
};

std::ostream& operator<<(std::ostream& out, const CutOffCase& c) { return out << c.name; }

// The cut-off console's bound on its waits: past the 10 s in which it sees
// that its connection is lost, so that it tries to connect again.
constexpr int kCutOffBound = 14;

const CutOffCase kCutOffCases[] = {
    // The listing's batch is lost; the console tries to connect again
    // until its bound is over, and that times out on the cut path too.
    {"AtTheMenu", "", kMenu, Cut::bothWays, "1 1 3 A\n4\ny\n", kSystemQuestion + kListingHeading,
     kConnectionLost + "it could not be made again: ", true, "1 0 0", 30s},
    // The change's one batch goes into the void: it never reached the
    // server, which holds nothing for it; the console cannot reach the
    // server to settle its key within its bound.
    {"AfterTheChangeLeft", "1 1 3\n", reserveOn(kTrainListing), Cut::bothWays, "A\n4\ny\n", "",
     kCommitLost, false, "1 0 0", 30s},
    // The server got the batch and committed it; its answer is lost.
    {"AfterTheServerAnswered", "1 1 3\n", reserveOn(kTrainListing), Cut::answersOnly, "A\n4\ny\n",
     "", kCommitLost, false, "2 0 0", 30s},
};

class ConsoleCutOff : public TwoOffices, public testing::WithParamInterface<CutOffCase> {};

TEST_P(ConsoleCutOff, EndsWithinItsBoundAndTheOtherOfficeGoesOnAtOnce) {
  const CutOffCase& c = GetParam();
  test_support::RunningProgram cutOff(cutOfficeWithin(kCutOffBound), directory());
  cutOff.send(c.answersBefore);
  ASSERT_TRUE(cutOff.waitForOutput(kWelcome + c.shownBefore, 10s)) << cutOff.outputSoFar();
  if (c.cut == Cut::bothWays) {
    cutBothWays();
  } else {
    cutAnswers();
  }
  const Stopwatch sinceCut;
  cutOff.send(c.answersAfter);

  // The cut-off console holds no lock at any of these instants: the other
  // office's reservation on the same route waits for nothing.
  const Stopwatch other;
  const test_support::RunResult second = runWholeOffice("1 1 3 A\n4y\n", 20s);
  const auto otherTook = other.elapsed();
  RecordProperty("other_office_seconds", std::to_string(otherTook.count()));
  EXPECT_FALSE(second.timedOut);
  EXPECT_EQ(second.output, kWelcome + reserveOn(kTrainListing) + kRegistered + kExitOutput);
  EXPECT_EQ(second.exitStatus, 0);
  EXPECT_LT(otherTook, 5s) << "the other office waited " << otherTook.count() << " s";

  const test_support::RunResult first = cutOff.finish(40s);
  const auto took = sinceCut.elapsed();
  RecordProperty("cut_off_console_seconds", std::to_string(took.count()));
  EXPECT_FALSE(first.timedOut) << "the cut-off console was still waiting after 40 s";
  EXPECT_LT(took, c.bound) << "the cut-off console ended after " << took.count() << " s";
  const std::string expected = kWelcome + c.shownBefore + c.shownAfter + c.lastLine;
  if (c.libraryWordsFollow) {
    ASSERT_TRUE(first.output.starts_with(expected)) << first.output;
    const std::string reason = first.output.substr(expected.size());
    EXPECT_TRUE(reason.size() > 1 && reason.find('\n') == reason.size() - 1) << first.output;
  } else {
    EXPECT_EQ(first.output, expected);
  }
  EXPECT_EQ(first.exitStatus, 1);
  // It said that it waited, and only there.
  EXPECT_TRUE(onlyWaitingLines(first.errors));
  EXPECT_GE(occurrences(first.errors, "\n"), 2) << first.errors;
  EXPECT_EQ(reservedCounts(2), c.countsAfter);
}

INSTANTIATE_TEST_SUITE_P(Instants, ConsoleCutOff, testing::ValuesIn(kCutOffCases),
                         [](const auto& info) { return std::string(info.param.name); });

using CutOffWhileTheServerWorks = TwoOffices;

// The server has the change and acknowledged it, and waits on the row that
// another session holds: nothing of the console's is unacknowledged, so
// only its keepalives find the cut path, 5 s of silence and then a probe
// that goes unanswered until tcp_user_timeout; then it tries to connect
// again to settle its key until its bound is over.
TEST_F(CutOffWhileTheServerWorks, ConsoleEndsByItsKeepalives) {
  test_support::RunningProgram cutOff(cutOfficeWithin(kCutOffBound), directory());
  cutOff.send("1 1 3\n");
  ASSERT_TRUE(cutOff.waitForOutput(kWelcome + reserveOn(kTrainListing), 10s));
  test_support::Session holder(socket());
  holder.execute("BEGIN; SELECT slot FROM routes WHERE slot = 2 FOR UPDATE");
  cutOff.send("A\n4\ny\n");
  ASSERT_TRUE(waitUntil(
      [&] {
        return test_support::query(socket(),
                                   "SELECT count(*) FROM pg_stat_activity WHERE application_name "
                                   "= 'travel_agency' AND wait_event_type = 'Lock'")[0][0] == "1";
      },
      10s))
      << "the change never waited on the row";
  // A delayed acknowledgement leaves within 200 ms.
  std::this_thread::sleep_for(500ms);
  cutBothWays();
  const Stopwatch sinceCut;

  const test_support::RunResult result = cutOff.finish(40s);
  const auto took = sinceCut.elapsed();
  RecordProperty("cut_off_console_seconds", std::to_string(took.count()));
  EXPECT_FALSE(result.timedOut) << "the cut-off console was still waiting after 40 s";
  EXPECT_LT(took, 30s) << "the cut-off console ended after " << took.count() << " s";
  EXPECT_EQ(result.output, kWelcome + reserveOn(kTrainListing) + kCommitLost);
  EXPECT_EQ(result.exitStatus, 1);

  // The change is the server's: once the row is free it is made, whoever
  // hears of it.
  holder.execute("ROLLBACK");
  EXPECT_TRUE(waitUntil([&] { return reservedCounts(2) == "1 0 0"; }, 10s)) << reservedCounts(2);
}

// A path that drops its packets for a second, as a busy link or a router
// that restarts does, while the change is on its way or its answer is:
// TCP sends them again once the path is whole, well within the console's
// bounds, and the reservation goes through on the session it began on, as
// if nothing had happened: no wait to tell of, no key to settle.
struct BriefCutCase {
  const char* name;
  Cut cut;
};

std::ostream& operator<<(std::ostream& out, const BriefCutCase& c) { return out << c.name; }

const BriefCutCase kBriefCuts[] = {
    {"BothWays", Cut::bothWays},
    {"AnswersOnly", Cut::answersOnly},
};

class BriefCut : public TwoOffices, public testing::WithParamInterface<BriefCutCase> {
 protected:
  // The server's process for the console's session.
  std::string consolesSession() {
    const test_support::Rows sessions = test_support::query(
        socket(), "SELECT pid FROM pg_stat_activity WHERE application_name = 'travel_agency'");
    return sessions.size() == 1 ? sessions[0][0] : "none or several";
  }
};

TEST_P(BriefCut, ForASecondIsRiddenOutOnTheSameSession) {
  test_support::execute(socket(), "DELETE FROM console_keys");
  test_support::RunningProgram console(cutOffice(), directory());
  console.send("1 1 3\n");
  const std::string asked = kWelcome + reserveOn(kTrainListing);
  ASSERT_TRUE(console.waitForOutput(asked, 10s));
  const std::string session = consolesSession();
  if (GetParam().cut == Cut::bothWays) {
    cutBothWays();
  } else {
    cutAnswers();
  }
  console.send("A\n");
  std::this_thread::sleep_for(1s);
  healTheCut();
  ASSERT_TRUE(console.waitForOutput(asked + kRegistered + kMenu, 20s)) << console.outputSoFar();
  EXPECT_EQ(consolesSession(), session) << "the console connected again";
  console.send("4y\n");
  const test_support::RunResult result = console.finish(20s);
  EXPECT_EQ(result.output, asked + kRegistered + kExitOutput);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(reservedCounts(2), "1 0 0");
  EXPECT_EQ(test_support::query(socket(), "SELECT count(*) FROM console_keys")[0][0],
            "0");
}

INSTANTIATE_TEST_SUITE_P(Cases, BriefCut, testing::ValuesIn(kBriefCuts),
                         [](const auto& info) { return std::string(info.param.name); });

// The session's process stopped (SIGSTOP) while the console waits for its
// answer, and no new connection reaches the server: the cancel request
// cannot even be delivered, and its connection try runs on for as long as
// the office's tcp_user_timeout lets it (here 30 s). It is sent beside the
// session, so the console still gives the batch up a little after its
// bound (kCancelAnswerBound), whatever became of the request.
TEST_F(CutOffWhileTheServerWorks, CancelThatCannotBeDeliveredDelaysNothing) {
  constexpr std::chrono::seconds kBound{3};
  test_support::Command command = cutOfficeWithin(int(kBound.count()));
  for (std::string& argument : command.arguments) {
    if (argument.find("sslmode=disable") != std::string::npos)
      argument += " tcp_user_timeout=30000";
  }
  test_support::RunningProgram console(command, directory());
  console.send("1 1 3\n");
  ASSERT_TRUE(console.waitForOutput(kWelcome + reserveOn(kTrainListing), 10s));
  StoppedSession stopped;
  ASSERT_NO_FATAL_FAILURE(stopConsoleSession(socket(), stopped));
  dropNewConnections();

  const Stopwatch sinceSent;
  console.send("A\n4y\n");
  // The 5 s that the docs give the server's answer to the cancel.
  constexpr std::chrono::seconds kCancelAnswered{5};
  const auto givenUp = kBound + kCancelAnswered;
  const test_support::RunResult result = console.finish(givenUp + 60s);
  const auto took = sinceSent.elapsed();
  RecordProperty("console_seconds", std::to_string(took.count()));
  EXPECT_FALSE(result.timedOut) << "the console was still waiting after " << took.count() << " s";
  EXPECT_GE(took, givenUp - 1s) << "the console ended after " << took.count() << " s";
  EXPECT_LT(took, givenUp + 3s) << "the console ended after " << took.count() << " s";
  EXPECT_EQ(result.output, kWelcome + reserveOn(kTrainListing) + kCommitLost);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_TRUE(onlyWaitingLines(result.errors));
}

// One connection of the office lost for good while the path stays whole:
// the change's batch never reaches the server, or it does and only its
// answer is lost. The console sees the loss by its tcp_user_timeout,
// connects again at once and settles its key: found missing, it is
// fenced and the change made again with a new key; found committed, the
// change is not made again. The operator sees the ordinary message, and
// the row moved once. A console that fenced a statement leaves its row of
// keys, which that statement may still meet; one that did not removes it.
struct LostConnectionCase {
  const char* name;
  bool batchArrives;
  const char* rowsLeft;
};
std::ostream& operator<<(std::ostream& out, const LostConnectionCase& c) { return out << c.name; }
const LostConnectionCase kLostConnectionCases[] = {
    {"BatchNeverArrived", false, "1"},
    {"AnswerLost", true, "0"},
};

class ConnectionLostForGood : public TwoOffices,
                              public testing::WithParamInterface<LostConnectionCase> {};

TEST_P(ConnectionLostForGood, ChangeIsSettledByItsKeyAndMadeOnce) {
  const LostConnectionCase& c = GetParam();
  test_support::execute(socket(), "DELETE FROM console_keys");
  test_support::RunningProgram office(cutOfficeWithin(40), directory());
  office.send("1 1 3\n");
  ASSERT_TRUE(office.waitForOutput(kWelcome + reserveOn(kTrainListing), 10s));
  const int port = cutOfficesPort();
  if (c.batchArrives) {
    dropAnswersOfPort(port);
  } else {
    dropConnectionOfPort(port);
  }
  office.send("A\n4\ny\n");

  const test_support::RunResult result = office.finish(60s);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.output, kWelcome + reserveOn(kTrainListing) + kRegistered + kExitOutput);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(onlyWaitingLines(result.errors));
  EXPECT_EQ(reservedCounts(2), "1 0 0");
  EXPECT_EQ(test_support::query(socket(), "SELECT count(*) FROM console_keys")[0][0],
            c.rowsLeft);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectionLostForGood, testing::ValuesIn(kLostConnectionCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
