// Every line that the database store can end a command with, every
// waiting line and the connection's lines, taken from the program itself
// and looked for on the page that promises them, so that the page and the
// program cannot drift apart.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "command_wait.h"
#include "operator_lines.h"
#include "process.h"

namespace {


std::string guaranteesPage() {
  return test_support::joinedLines(test_support::readFile(std::filesystem::path(PROJECT_SOURCE_DIRECTORY) /
                                            "docs/guarantees.md"));
}

// Whether the page states the line: its words in order, where each "{}"
// (the detail: a number, a name, the server's words) may stand for a few
// characters of the page's own ("90", "N", "...").
bool states(const std::string& page, std::string_view line) {
  constexpr std::size_t kLongestDetail = 8;
  std::vector<std::string_view> pieces;
  for (std::size_t from = 0;;) {
    const std::size_t at = line.find("{}", from);
    pieces.push_back(line.substr(from, at == std::string_view::npos ? at : at - from));
    if (at == std::string_view::npos) break;
    from = at + 2;
  }
  for (std::size_t start = page.find(pieces[0]); start != std::string::npos;
       start = page.find(pieces[0], start + 1)) {
    std::size_t end = start + pieces[0].size();
    bool whole = true;
    for (std::size_t k = 1; k < pieces.size() && whole; ++k) {
      const std::size_t next = page.find(pieces[k], end);
      whole = next != std::string::npos && next - end <= kLongestDetail;
      if (whole) end = next + pieces[k].size();
    }
    if (whole) return true;
  }
  return false;
}

TEST(OperatorLinesOnPages, EveryLineOfTheStoresTableIsOnTheGuaranteesPage) {
  const std::string page = guaranteesPage();
  const std::vector<std::string_view> lines = operator_lines::everyLine();
  ASSERT_GT(lines.size(), 20u);
  for (const std::string_view line : lines) {
    EXPECT_TRUE(states(page, line)) << "docs/guarantees.md does not say: " << line;
  }
}

TEST(OperatorLinesOnPages, EveryWaitingLineIsOnTheGuaranteesPage) {
  const std::string page = guaranteesPage();
  for (const database::Awaited awaited :
       {database::Awaited::answer, database::Awaited::connection, database::Awaited::settlement}) {
    std::ostringstream told;
    std::streambuf* const standardError = std::cerr.rdbuf(told.rdbuf());
    database::CommandWait(std::chrono::seconds(90)).tell(awaited);
    std::cerr.rdbuf(standardError);
    std::string line = told.str();
    ASSERT_EQ(line.rfind("travel_agency: waiting for ", 0), 0u) << line;
    // The counts are the page's example's own.
    line = line.substr(0, line.find(" ("));
    EXPECT_TRUE(states(page, line + " (7 s so far, at most 90 s)"))
        << "docs/guarantees.md does not say: " << told.str();
  }
}

// The connection's own lines, as the built console prints them where no
// server is needed to make them: up to the library's words, which the page
// gives as "...".
TEST(OperatorLinesOnPages, TheConnectionsLinesAreOnTheGuaranteesPage) {
  const std::string page = guaranteesPage();
  test_support::TemporaryDirectory directory;
  const std::string noServer = "host=" + (directory / "no_server").string();
  for (const std::string& conninfo : {std::string("host='unterminated"), noServer}) {
    test_support::Command command;
    command.arguments = {TRAVEL_AGENCY_BINARY, "--database", conninfo};
    const test_support::RunResult result = test_support::run(command, directory.path(), "");
    ASSERT_EQ(result.exitStatus, 1) << result.output << result.errors;
    std::string line = result.output.substr(0, result.output.find('\n'));
    ASSERT_EQ(line.rfind("ERROR: ", 0), 0u) << result.output;
    if (const std::size_t words = line.find(": ", 7); words != std::string::npos) {
      line = line.substr(0, words + 2) + "...";
    }
    EXPECT_TRUE(states(page, line)) << "docs/guarantees.md does not say: " << line;
  }
}

// The check itself: a line is found wrapped, with its detail, and not
// where a word of it differs or its detail is too long to be one.
TEST(OperatorLinesOnPages, ALineIsFoundOnlyAsTheProgramWritesIt) {
  const std::string page = test_support::joinedLines(
      "ends with\n`ERROR: The change was not saved: the bound is 90\nseconds`, and no more");
  EXPECT_TRUE(states(page, "ERROR: The change was not saved: the bound is {} seconds"));
  EXPECT_TRUE(states(page, "ERROR: The change was not saved: {}"));
  EXPECT_FALSE(states(page, "ERROR: The change was not kept: {}"));
  EXPECT_FALSE(states(page, "ERROR: The change was not saved: {} minutes"));
  EXPECT_FALSE(states(page, "ERROR: The change was {} 90 seconds"));
}

}  // namespace
