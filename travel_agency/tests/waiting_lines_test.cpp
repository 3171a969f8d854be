// The lines on standard error that tell the operator of a command's wait
// for the database, at the times the docs give: a connection made again
// and an answer not come within 2 s are told then, a new kind of wait at
// once, and each wait again every 5 s while it lasts.
#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "database_fixtures.h"
#include "dialogue_cases.h"

using namespace fixtures;
using namespace std::chrono_literals;

namespace {

// One waiting line as the operator reads it.
struct WaitingLine {
  std::string awaited;  // what the command waits for
  int soFar = 0;        // seconds
  int atMost = 0;       // the bound, in seconds

  bool operator==(const WaitingLine&) const = default;
};

std::ostream& operator<<(std::ostream& out, const WaitingLine& line) {
  return out << "waiting for " << line.awaited << " (" << line.soFar << " s so far, at most "
             << line.atMost << " s)";
}

const char* const kConnection = "the connection to the database to be made again";
const char* const kAnswer = "the database server to answer";

// The line read back into its parts, or nothing where it is not a
// waiting line.
std::optional<WaitingLine> waitingLine(const std::string& text) {
  static const std::string kStart = "travel_agency: waiting for ";
  const std::size_t open = text.rfind(" (");
  if (!text.starts_with(kStart) || open == std::string::npos || open < kStart.size()) {
    return std::nullopt;
  }
  WaitingLine line{text.substr(kStart.size(), open - kStart.size())};
  const char* at = text.data() + open + 2;
  const char* const end = text.data() + text.size();
  const auto soFar = std::from_chars(at, end, line.soFar);
  const std::string_view middle = " s so far, at most ";
  if (soFar.ec != std::errc() || !std::string_view(soFar.ptr, end).starts_with(middle)) {
    return std::nullopt;
  }
  const auto atMost = std::from_chars(soFar.ptr + middle.size(), end, line.atMost);
  if (atMost.ec != std::errc() || std::string_view(atMost.ptr, end) != " s)") return std::nullopt;
  return line;
}

// Every line of standard error, each of which must be a waiting line.
std::vector<WaitingLine> waitingLines(const std::string& errors) {
  std::vector<WaitingLine> lines;
  std::size_t at = 0;
  while (at < errors.size()) {
    std::size_t end = errors.find('\n', at);
    if (end == std::string::npos) end = errors.size();
    const std::string text = errors.substr(at, end - at);
    if (const std::optional<WaitingLine> line = waitingLine(text)) {
      lines.push_back(*line);
    } else {
      ADD_FAILURE() << "not a waiting line: " << text;
    }
    at = end + 1;
  }
  return lines;
}

// The output begins as the test expects and ends with one ERROR line.
void expectToEndWithAnErrorLine(const std::string& output, const std::string& before) {
  EXPECT_TRUE(output.starts_with(before)) << output;
  const std::size_t error = output.find("\nERROR: ");
  ASSERT_NE(error, std::string::npos) << output;
  EXPECT_EQ(output.find('\n', error + 1), output.size() - 1) << "one line: " << output;
}

class WaitingLines : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(runConsole("5 4y\n").exitStatus, 0);
  }
};

// The server gone before a command, for longer than the bound: every try
// to connect again fails at once. The wait is told 2 s into it, then every
// 5 s, until the bound ends the command.
TEST_F(WaitingLines, ConnectionMadeAgainIsToldAfterTwoSecondsThenEveryFive) {
  test_support::RunningProgram console(travelAgencyOn(conninfo(), {"--timeout", "13"}),
                                       directory());
  ASSERT_TRUE(console.waitForOutput(kWelcome + kMenu, 10s));
  server().stopImmediate();
  console.send("1 1 3 A\n4y\n");
  const test_support::RunResult result = console.finish(40s);
  EXPECT_EQ(
      waitingLines(result.errors),
      (std::vector<WaitingLine>{{kConnection, 2, 13}, {kConnection, 7, 13}, {kConnection, 12, 13}}))
      << result.errors;
  expectToEndWithAnErrorLine(result.output, kWelcome + kMenu + kSystemQuestion);
  EXPECT_EQ(result.exitStatus, 1);
  server().start();
  EXPECT_EQ(reservedCounts()[2], "0 0 0");
}

// A change that waits behind another session's row lock, told at 2 s; at
// 3 s the server goes, and the console waits for the connection instead:
// a new kind of wait, told as soon as it is 2 s old (at about 5 s), not
// when the answer's next line would have come (7 s).
TEST_F(WaitingLines, NewKindOfWaitIsToldWithoutWaitingForTheLastOnesNextLine) {
  test_support::Session holder(conninfo());
  holder.execute("BEGIN");
  holder.execute("SELECT 1 FROM routes WHERE slot = 2 FOR UPDATE");
  test_support::RunningProgram console(travelAgencyOn(conninfo(), {"--timeout", "12"}),
                                       directory());
  console.send("1 1 3 A\n4y\n");
  ASSERT_TRUE(console.waitForOutput(kWelcome + reserveOn(kTrainListing), 10s));
  std::this_thread::sleep_for(3s);
  server().stopImmediate();
  const test_support::RunResult result = console.finish(40s);
  const std::vector<WaitingLine> lines = waitingLines(result.errors);
  ASSERT_GE(lines.size(), 2u) << result.errors;
  EXPECT_EQ(lines[0], (WaitingLine{kAnswer, 2, 12}));
  EXPECT_EQ(lines[1].awaited, kConnection);
  EXPECT_GE(lines[1].soFar, 4) << result.errors;
  EXPECT_LE(lines[1].soFar, 6) << result.errors;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].awaited, kConnection) << result.errors;
  }
  expectToEndWithAnErrorLine(result.output, kWelcome + reserveOn(kTrainListing));
  EXPECT_EQ(result.exitStatus, 1);
  server().start();
  EXPECT_EQ(reservedCounts()[2], "0 0 0");
}

}  // namespace
