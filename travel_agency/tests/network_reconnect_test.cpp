// A connection made again across a network where the first host of the
// list black-holes every packet: each host's try ends at its connect
// timeout, after which the next host is tried, and no try runs past the
// command's bound.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "console_scripts.h"
#include "dialogue_cases.h"
#include "two_offices.h"

using namespace fixtures;
using namespace std::chrono_literals;

namespace {

struct BlackHoleCase {
  const char* name;
  int bound;                   // --timeout
  const char* connectTimeout;  // PGCONNECT_TIMEOUT, or the console's own 10 s
  bool goesOn;                 // the next host is reached within the bound
  std::chrono::seconds within;  // from the command to the console's end
};

std::ostream& operator<<(std::ostream& out, const BlackHoleCase& c) { return out << c.name; }

const BlackHoleCase kBlackHoles[] = {
    // The lost listing is seen after 10 s (tcp_user_timeout), the first
    // host given up 4 s later, and the second one answers at once.
    {"NextHostWithinTheBound", 22, "4", true, 20s},
    // 4 s are left after the loss is seen, less than one host's try: the
    // try ends with the bound.
    {"NoTryRunsPastTheBound", 14, nullptr, false, 16s},
};

class FirstHostBlackHoles : public TwoOffices, public testing::WithParamInterface<BlackHoleCase> {
 protected:
  // The cut office, with the whole path's address after the cut one.
  test_support::Command officeOfTwoHosts(const BlackHoleCase& c) {
    test_support::Command command = cutOfficeWithin(c.bound);
    const std::string port = std::to_string(server().port());
    for (std::string& argument : command.arguments) {
      const std::string oneHost = "host=" + kCutAddress + " port=" + port;
      if (const std::size_t at = argument.find(oneHost); at != std::string::npos) {
        argument.replace(at, oneHost.size(),
                         "host=" + kCutAddress + "," + kWholeAddress + " port=" + port + "," + port);
      }
    }
    if (c.connectTimeout != nullptr) {
      command.environment.push_back(std::string("PGCONNECT_TIMEOUT=") + c.connectTimeout);
    }
    return command;
  }
};

TEST_P(FirstHostBlackHoles, CommandEndsOrGoesOnWithinItsBound) {
  const BlackHoleCase& c = GetParam();
  test_support::RunningProgram console(officeOfTwoHosts(c), directory());
  ASSERT_TRUE(console.waitForOutput(kWelcome + kMenu, 10s)) << console.outputSoFar();
  cutBothWays();
  const Stopwatch sinceCommand;
  console.send("3 1 1\n4y\n");
  const test_support::RunResult result = console.finish(60s);
  const auto took = sinceCommand.elapsed();
  RecordProperty("console_seconds", std::to_string(took.count()));
  EXPECT_LT(took, c.within) << "the console ended after " << took.count() << " s";
  const std::string listing = kWelcome + kMenu + kSystemQuestion;
  if (c.goesOn) {
    EXPECT_EQ(result.output, listing + kTrainListing + kPatraAthinaStatus + kExitOutput);
    EXPECT_EQ(result.exitStatus, 0);
  } else {
    EXPECT_TRUE(result.output.starts_with(listing + kListingHeading + kConnectionLost +
                                          "it could not be made again: "))
        << result.output;
    EXPECT_EQ(result.exitStatus, 1);
  }
  EXPECT_TRUE(onlyWaitingLines(result.errors));
  EXPECT_NE(result.errors.find("waiting for the connection to the database to be made again"),
            std::string::npos)
      << result.errors;
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstHostBlackHoles, testing::ValuesIn(kBlackHoles),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
