// The connection under the store, as the console meets it: a session made
// again after a restart knows none of the old one's prepared statements,
// and a statement that the server cancelled leaves the session alive.
#include "database_connection.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "command_line.h"
#include "database_fixtures.h"
#include "dialogue_cases.h"
#include "socket_proxy.h"

using namespace fixtures;
using namespace std::chrono_literals;

namespace {

using DatabaseConnection = DatabaseTest;

// Every statement that the console prepares has run before the restart:
// after it, each is prepared again on the new session.
TEST_F(DatabaseConnection, StatementsArePreparedAgainAfterARestart) {
  ASSERT_EQ(runConsole("5 4y\n").exitStatus, 0);
  test_support::RunningProgram console(this->console(), directory());
  const std::string fullClassThenAReservation = "1 1 3 C 1 1 3 A\n";
  console.send(fullClassThenAReservation);
  const std::string beforeTheRestart = kWelcome + reserveOn(kTrainListing) +
                                       "\nThe C class is full\nThere is some room in A class\n"
                                       "There is some room in B class\n" +
                                       reserveOn(kTrainListing) + kRegistered + kMenu;
  ASSERT_TRUE(console.waitForOutput(beforeTheRestart, 10s)) << console.outputSoFar();
  server().restart();
  console.send(fullClassThenAReservation + "4y\n");
  const test_support::RunResult result = console.finish(20s);
  EXPECT_EQ(result.output, beforeTheRestart.substr(0, beforeTheRestart.size() - kMenu.size()) +
                               reserveOn(kTrainListing) +
                               "\nThe C class is full\nThere is some room in A class\n"
                               "There is some room in B class\n" +
                               reserveOn(kTrainListing) + kRegistered + kExitOutput);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(reservedCounts()[2], "2 0 0");
}

// A statement that the server's statement timeout cancels (57014) while it
// waits on the row's lock: a change of a class with room, or the lock that
// a letter of no class takes to read the row. The session
// goes on, so it is the ordinary ERROR line, never a lost connection or a
// change in doubt.
struct LockedReadCase {
  const char* name;
  std::string input;
  std::string line;  // after the class question
};

std::ostream& operator<<(std::ostream& out, const LockedReadCase& c) { return out << c.name; }

const LockedReadCase kLockedReads[] = {
    {"ChangeWaitsForTheRow", "1 1 3 A\n",
     "ERROR: The change was not saved: canceling statement due to statement timeout\n"},
    {"NoSuchClassReadsTheRow", "1 1 3 D\n",
     "ERROR: The database could not read the route: canceling statement due to statement "
     "timeout\n"},
};

class LockedReadCancelled : public DatabaseTest,
                            public testing::WithParamInterface<LockedReadCase> {};

TEST_P(LockedReadCancelled, IsAnOrdinaryErrorLine) {
  ASSERT_EQ(runConsole("5 4y\n").exitStatus, 0);
  test_support::execute(conninfo(), "UPDATE routes SET reserved_a = 5 WHERE slot = 2");
  test_support::Session holder(conninfo());
  holder.execute("BEGIN");
  holder.execute("SELECT 1 FROM routes WHERE slot = 2 FOR UPDATE");
  test_support::Command command = console();
  command.environment = {"PGOPTIONS=-c statement_timeout=500"};
  const test_support::RunResult result =
      test_support::run(command, directory(), GetParam().input + "4y\n", 30s);
  EXPECT_EQ(result.output, kWelcome + reserveOn(kTrainListing) + GetParam().line);
  EXPECT_EQ(result.exitStatus, 1);
  holder.execute("ROLLBACK");
  EXPECT_EQ(reservedCounts()[2], "5 0 0");
}

INSTANTIATE_TEST_SUITE_P(Cases, LockedReadCancelled, testing::ValuesIn(kLockedReads),
                         [](const auto& info) { return std::string(info.param.name); });

// A batch that the library takes only in part (here it refuses a statement
// of more parameters than the protocol carries, after it queued the one
// before): what was queued must not be answered into the next batch.
TEST_F(DatabaseConnection, BatchTakenInPartLeavesNoAnswerForTheNext) {
  std::variant<database::Connection, std::string> opened = database::Connection::open(conninfo(), command_line::kDefaultWaitBound);
  ASSERT_TRUE(std::holds_alternative<database::Connection>(opened));
  database::Connection& connection = std::get<database::Connection>(opened);
  const std::vector<std::string> tooMany(70000, "1");
  const database::Statement partlyTaken[] = {{"SELECT 'first'", {}}, {"SELECT $1", tooMany}};
  const database::BatchOutcome refused = connection.run(partlyTaken);
  EXPECT_TRUE(refused.failed());
  if (connection.broken()) {
    ASSERT_TRUE(connection.reconnect());
  }

  const database::Statement next[] = {{"SELECT 'next'", {}}};
  const database::BatchOutcome answered = connection.run(next);
  ASSERT_TRUE(answered.succeeded()) << answered.message;
  ASSERT_EQ(answered.results.size(), 1u);
  EXPECT_EQ(answered.results.front().text(0, 0), "next");
}

// The name that the server shows for the console's session: the office's
// own, from its environment or its connection string, else the program's.
TEST_F(DatabaseConnection, SessionCarriesTheOfficesApplicationName) {
  struct Case {
    const char* environment;
    const char* inTheString;  // added to the connection string
    const char* shown;
  };
  const Case cases[] = {
      {nullptr, "", "travel_agency"},
      {"PGAPPNAME=front-desk-7", "", "front-desk-7"},
      {nullptr, " application_name=night-desk", "night-desk"},
  };
  // Where the case names none, the console has no PGAPPNAME at all (an
  // empty one is a name, the empty one).
  const char* const inherited = ::getenv("PGAPPNAME");
  const std::optional<std::string> saved =
      inherited ? std::optional<std::string>(inherited) : std::nullopt;
  ::unsetenv("PGAPPNAME");
  ASSERT_EQ(runConsole("5 4y\n").exitStatus, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    test_support::Command command = travelAgencyOn(conninfo() + c.inTheString);
    if (c.environment != nullptr) command.environment = {c.environment};
    test_support::RunningProgram console(command, directory());
    ASSERT_TRUE(console.waitForOutput(kWelcome + kMenu, 10s));
    EXPECT_EQ(test_support::query(conninfo(),
                                  "SELECT application_name FROM pg_stat_activity WHERE "
                                  "backend_type = 'client backend' AND pid <> pg_backend_pid()"),
              test_support::Rows{{c.shown}});
    console.send("4y\n");
    EXPECT_EQ(console.finish(10s).exitStatus, 0);
  }
  if (saved) ::setenv("PGAPPNAME", saved->c_str(), 1);
}

// A server of another version that does not know a setting by which the
// session bounds itself (here: each name changed on its way, as such a
// server reads it) refuses the session's SET. A console without its
// bounds is not one that the office was promised: it says that it could
// not connect, in one line, before the welcome.
TEST_F(DatabaseConnection, SessionWhoseBoundsTheServerRefusesIsNotUsed) {
  struct Case {
    const char* setting;
    const char* unknown;  // as long as the setting's name
  };
  const Case cases[] = {
      {"SET tcp_user_timeout", "SET tcp_user_timeoux"},
      {"SET idle_in_transaction_session_timeout", "SET idle_in_transaction_session_timeoux"},
      {"SET tcp_keepalives_count", "SET tcp_keepalives_counx"},
  };
  ASSERT_EQ(runConsole("5 4y\n").exitStatus, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    test_support::TemporaryDirectory proxyDirectory;
    RewritingProxy proxy(socketIn(proxyDirectory.path()), serverSocket(), c.setting, c.unknown);
    const test_support::RunResult result =
        run(travelAgencyOn(conninfoIn(proxyDirectory.path())), "1 1 3 A\n4y\n");
    const std::string parameter = std::string(c.unknown).substr(4);
    EXPECT_EQ(result.output,
              "ERROR: Could not connect to the database: unrecognized configuration parameter \"" +
                  parameter + "\"\n");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(reservedCounts()[2], "0 0 0");
  }
}

// The session's process stopped (SIGSTOP) while the console waits for its
// answer: the kernel still acknowledges every byte, so no network bound
// ends the wait, and the cancel request is taken by the server and never
// acted on. The console cancels the batch when the command's bound is
// over, gives the session up a little later (kCancelAnswerBound) and says
// that the change may or may not have been saved.
TEST_F(DatabaseConnection, SessionThatNeverAnswersIsGivenUp) {
  ASSERT_EQ(runConsole("5 4y\n").exitStatus, 0);
  constexpr std::chrono::seconds kBound{3};
  test_support::RunningProgram console(
      travelAgencyOn(conninfo(), {"--timeout", std::to_string(kBound.count())}), directory());
  console.send("1 1 3\n");
  ASSERT_TRUE(console.waitForOutput(kWelcome + reserveOn(kTrainListing), 10s));
  StoppedSession stopped;
  ASSERT_NO_FATAL_FAILURE(stopConsoleSession(conninfo(), stopped));

  const auto sent = std::chrono::steady_clock::now();
  console.send("A\n4y\n");
  // The 5 s that the docs give the server's answer to the cancel.
  constexpr std::chrono::seconds kCancelAnswered{5};
  const auto givenUp = kBound + kCancelAnswered;
  const test_support::RunResult result = console.finish(givenUp + 60s);
  const auto took =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - sent);
  EXPECT_FALSE(result.timedOut) << "the console was still waiting after " << took.count() << " s";
  EXPECT_GE(took, givenUp - 1s) << "the console ended after " << took.count() << " s";
  EXPECT_LT(took, givenUp + 3s) << "the console ended after " << took.count() << " s";
  EXPECT_EQ(result.output, kWelcome + reserveOn(kTrainListing) +
                               "ERROR: The connection to the database was lost while the change "
                               "was being committed; it may or may not have been saved\n");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_TRUE(onlyWaitingLines(result.errors));
}

}  // namespace
