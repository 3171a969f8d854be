// travel_agency's command line: what it accepts, and that a refused one
// ends the run before anything is opened, connected or created.
#include "command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
#include "process.h"

using namespace fixtures;

namespace {

// Runs the program as a child process with chosen arguments and compares its exit status, both
// output streams and its working directory with what is expected. Refusals are table-driven: each
// row of kRefused becomes one instance of RefusedCommandLine, which adds the row's arguments to
// the command and checks the reason. The other tests run accepted options, or compare the
// constants of command_line.h with the texts that quote them. Tests that run the program make
// their own temporary directories, so none depends on another's files or on the order of the
// tests. TRAVEL_AGENCY_WITH_DATABASE decides which expectations about the help text and the
// database are compiled.
struct RefusedCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string reason;  // the first line on standard error
};

// GoogleTest prints a failing parameter through this operator, so it has to stay in the namespace
// of RefusedCase to be found; without it the report would show the struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const RefusedCase& c) { return out << c.name; }

// The reasons leave out the "travel_agency: " prefix, which the test adds. Arguments are counted
// from 1 with option values included: in ExtraArgument, --database is 1, dbname=agency is 2 and
// the stray password is 3, and the message gives the number so that the text is not shown. 3601 is
// the first value past the range, while 99999999999999999999 does not even fit in 64 bits and must
// get the same refusal rather than wrap into the range. Each name becomes part of a test name, so
// it must be unique and made of letters, digits or underscores.
const RefusedCase kRefused[] = {
    {"UnknownOption", {"--colour"}, "unknown option --colour"},
    {"UnknownOptionValueIsNotShown", {"--passwd=Se1cret"}, "unknown option --passwd"},
    {"ShortOption", {"-d", "x"}, "unknown option -d"},
    {"DatabaseWithoutValue", {"--database"}, "--database needs a value"},
    {"DatabaseWithEmptyValue", {"--database="}, "--database needs a value"},
    {"DatabaseWithEmptySeparateValue", {"--database", ""}, "--database needs a value"},
    {"ImportWithEmptySeparateValue", {"--database=x", "--import", ""}, "--import needs a value"},
    // An option is its whole name: more letters make another, unknown one.
    {"OptionNameWithMoreLetters", {"--databases=x"}, "unknown option --databases"},
    {"OptionNameWithMoreLettersSeparateValue",
     {"--database=x", "--exports", "office.dat"},
     "unknown option --exports"},
    {"ExtraArgument",
     {"--database", "dbname=agency", "password=Se1cret"},
     "unexpected argument (number 3)"},
    {"ArgumentWithoutOption", {"kratiseis.dat"}, "unexpected argument (number 1)"},
    {"DatabaseTwice", {"--database=a", "--database=b"}, "--database given twice"},
    {"ImportWithoutDatabase", {"--import", "office.dat"}, "--import needs --database"},
    {"ExportWithoutDatabase", {"--export=office.dat"}, "--export needs --database"},
    {"ImportAndExport",
     {"--database=x", "--import=a", "--export=b"},
     "--import and --export cannot be given together"},
    {"HelpWithMore", {"--help", "--database=x"}, "--help stands alone"},
    {"TimeoutWithoutDatabase", {"--timeout", "30"}, "--timeout needs --database"},
    {"TimeoutNotANumber",
     {"--database=x", "--timeout=30s"},
     "--timeout takes a whole number of seconds from 1 to 3600"},
    {"TimeoutZero",
     {"--database=x", "--timeout", "0"},
     "--timeout takes a whole number of seconds from 1 to 3600"},
    {"TimeoutBeyondAnHour",
     {"--database=x", "--timeout", "3601"},
     "--timeout takes a whole number of seconds from 1 to 3600"},
    {"TimeoutPastTheLargestNumber",
     {"--database=x", "--timeout", "99999999999999999999"},
     "--timeout takes a whole number of seconds from 1 to 3600"},
    {"TimeoutTwice", {"--database=x", "--timeout=5", "--timeout=6"}, "--timeout given twice"},
};

class RefusedCommandLine : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedCommandLine, EndsTheRunBeforeAnythingIsTouched) {
  const RefusedCase& c = GetParam();
  test_support::TemporaryDirectory directory;
  test_support::Command command = travelAgency();
  command.arguments.insert(command.arguments.end(), c.arguments.begin(), c.arguments.end());
  // The input would reset the reservations and leave the menu, so a console that started despite
  // the refusal would have work to do and would show it in its output or in the directory.
  const test_support::RunResult result = test_support::run(command, directory.path(), "5 4y\n");
  // 64 is EX_USAGE of sysexits.h, which sets a wrong command line apart from the status 1 of a run
  // that failed later.
  EXPECT_EQ(result.exitStatus, 64);
  EXPECT_EQ(result.output, "");
  // Only the first line is compared; if there is no newline, find gives npos and substr takes the
  // whole text.
  EXPECT_EQ(result.errors.substr(0, result.errors.find('\n')), "travel_agency: " + c.reason);
  // The newline in front requires the usage to start on a line of its own, after the reason.
  EXPECT_NE(result.errors.find("\nUsage: travel_agency\n"), std::string::npos) << result.errors;
  // Checked for every row, though only the rows with a password in their arguments could break it.
  EXPECT_EQ(result.errors.find("Se1cret"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(directory.path()));
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedCommandLine, testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

// The ends of --timeout's range and a value within it are taken: the run
// goes on to the database, here none to be had, and ends with its ERROR
// line, never with the usage and status 64.
TEST(CommandLine, TimeoutWithinItsRangeIsTaken) {
  // Both spellings are covered, the value after an equals sign and the value as the next argument.
  const std::vector<std::vector<std::string>> timeouts = {
      {"--timeout=1"}, {"--timeout", "3600"}, {"--timeout", "90"}};
  for (const std::vector<std::string>& timeout : timeouts) {
    SCOPED_TRACE(timeout.back());
    test_support::TemporaryDirectory directory;
    // libpq takes a host that begins with a slash as the directory of a Unix socket. This one is
    // empty, so no connection can succeed, whatever servers the machine runs.
    test_support::TemporaryDirectory noServer;
    test_support::Command command = travelAgency();
    // The option's value starts after the first equals sign and holds more of them:
    // --database=host=/tmp/x dbname=agency gives host=/tmp/x dbname=agency. The space needs no
    // quotes, as this is a single element of the argument list.
    command.arguments.push_back("--database=host=" + noServer.path().string() + " dbname=agency");
    command.arguments.insert(command.arguments.end(), timeout.begin(), timeout.end());
    const test_support::RunResult result = test_support::run(command, directory.path(), "4y\n");
    EXPECT_EQ(result.exitStatus, 1) << result.errors;
    // This holds in a build without database support too, whose own message also starts with ERROR
    // and ends with status 1.
    EXPECT_TRUE(result.output.starts_with("ERROR: ")) << result.output;
    EXPECT_EQ(result.errors.find("Usage:"), std::string::npos) << result.errors;
    EXPECT_TRUE(std::filesystem::is_empty(directory.path()));
  }
}

// --timeout's range and default have one home, command_line.h: the usage
// text, the manual page and the pages that state them say the same, each
// read with its lines joined (test_support::joinedLines).

TEST(CommandLine, TimeoutRangeAndDefaultAreStatedAsTheCommandLineTakesThem) {
  // The expected words are built from the constants, so changing a bound or the default fails here
  // until every text listed below is changed with it.
  const std::string shortest = std::to_string(command_line::kShortestWaitBound.count());
  const std::string longest = std::to_string(command_line::kLongestWaitBound.count());
  const std::string byDefault = std::to_string(command_line::kDefaultWaitBound.count());
  const std::string range = "from " + shortest + " to " + longest;
  struct Statement {
    const char* file;  // in the source tree
    std::string words;
  };
  // The words must match to the letter, punctuation included, so rewording one of these sentences
  // means changing its entry here. A file is listed once for each sentence that quotes a value.
  const Statement statements[] = {
      {"man/travel_agency.1", range + " seconds; " + byDefault + " when not given."},
      {"man/travel_agency.1", byDefault + " seconds outlast a failover manager's failover"},
      {"docs/guarantees.md", "`--timeout SECONDS`, " + range + ", " + byDefault + " unless given."},
      {"docs/guarantees.md", "a `--timeout` that is not a whole number of seconds " + range},
      {"docs/guarantees.md", byDefault + " s outlast a failover manager's failover"},
      {"docs/offices.md",
       "`--timeout SECONDS` (" + shortest + " to " + longest + ", " + byDefault + " unless given)"},
      {"docs/standby.md", "(" + byDefault + " s unless the console's `--timeout` says otherwise"},
      {"docs/failover_manager.md",
       "(" + byDefault + " s unless the console's `--timeout` says otherwise"},
      {"docs/failover_manager.md", "the console's default bound, " + byDefault + " s,"},
  };
  for (const Statement& statement : statements) {
    const std::string text = test_support::joinedLines(
        test_support::readFile(std::filesystem::path(PROJECT_SOURCE_DIRECTORY) / statement.file));
    EXPECT_NE(text.find(statement.words), std::string::npos)
        << statement.file << " does not say: " << statement.words;
  }
#ifdef TRAVEL_AGENCY_WITH_DATABASE
  EXPECT_NE(test_support::joinedLines(command_line::kUsage).find(range + "; " + byDefault + " unless given"),
            std::string::npos)
      << command_line::kUsage;
#endif
}

TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
  test_support::TemporaryDirectory directory;
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    test_support::Command command = travelAgency();
    command.arguments.push_back(option);
    // The input is empty because neither option should read any.
    const test_support::RunResult result = test_support::run(command, directory.path(), "");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.errors, "");
    if (std::string(option) == "--version") {
      EXPECT_EQ(result.output, "travel_agency 1.0\n");
    } else {
      // Help that was asked for begins with the usage, whereas a refusal puts its reason first and
      // writes both to standard error.
      EXPECT_TRUE(result.output.starts_with("Usage: travel_agency\n")) << result.output;
#ifdef TRAVEL_AGENCY_WITH_DATABASE
      EXPECT_NE(result.output.find("--database CONNINFO"), std::string::npos);
#else
      // The help must not offer an option that this build cannot carry out, and says why it is
      // absent.
      EXPECT_EQ(result.output.find("--database CONNINFO"), std::string::npos);
      EXPECT_NE(result.output.find("This build has no database store"), std::string::npos);
#endif
    }
  }
  // One check after the loop serves both runs, since they share the directory.
  EXPECT_TRUE(std::filesystem::is_empty(directory.path()));
}

#ifndef TRAVEL_AGENCY_WITH_DATABASE
// A build without the database's client library says so, and ends.
TEST(CommandLine, DatabaseWithoutSupportIsAnError) {
  test_support::TemporaryDirectory directory;
  test_support::Command command = travelAgency();
  command.arguments.push_back("--database=dbname=agency");
  // The reset in the input must not fall back to a reservation file in the working directory,
  // which the last check would find.
  const test_support::RunResult result = test_support::run(command, directory.path(), "5 4y\n");
  EXPECT_EQ(result.output, "ERROR: This build of travel_agency has no database support\n");
  // The command line itself is well formed, so this is a failed run with status 1 and not a usage
  // error with 64.
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_TRUE(std::filesystem::is_empty(directory.path()));
}
#endif

}  // namespace
