// What a failed test leaves on a machine of its own: the machine's folder
// (its PostgreSQL folders and the logs of what ran on it) stays, named in
// the failure, unless KEEP_FAILED_TEST_SERVERS is 0; a passing test's goes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "gtest_process.h"
#include "machines.h"
#include "process.h"
#include "test_outcome.h"

namespace {

struct MachineLeftover {
  const char* name;
  const char* variable;  // nullptr: unset
  bool testFailed;
  bool kept;
};

void PrintTo(const MachineLeftover& leftover, std::ostream* out) { *out << leftover.name; }

class MachineLeftoverTest : public testing::TestWithParam<MachineLeftover> {
 protected:
  // The test's own view of "failed", put back to GoogleTest's at the end.
  static bool failed;
  static std::string failureAdded;
  void TearDown() override {
    test_support::prepareTestProcess();
    ::unsetenv(test_support::kKeepFailedServersVariable);
  }
};
bool MachineLeftoverTest::failed = false;
std::string MachineLeftoverTest::failureAdded;

TEST_P(MachineLeftoverTest, IsKeptForAFailedTestUnlessTurnedOff) {
  if (const std::optional<std::string> why = test_support::machinesUnavailable()) {
    GTEST_SKIP() << *why;
  }
  const MachineLeftover& c = GetParam();
  ::unsetenv(test_support::kKeepFailedServersVariable);
  if (c.variable != nullptr) ::setenv(test_support::kKeepFailedServersVariable, c.variable, 1);
  failed = c.testFailed;
  failureAdded.clear();
  test_support::setTestOutcome([] { return failed; },
                               [](const std::string& message) { failureAdded += message; });
  std::filesystem::path folder;
  {
    const test_support::Machine machine("leftover", "192.0.2.40", "");
    folder = machine.folder();
    machine.shell("echo 'what ran' > /var/lib/postgresql/evidence");
  }
  test_support::prepareTestProcess();
  EXPECT_EQ(std::filesystem::exists(folder), c.kept);
  if (!c.kept) {
    EXPECT_EQ(failureAdded, "");
    return;
  }
  EXPECT_NE(failureAdded.find("machine leftover is kept"), std::string::npos) << failureAdded;
  EXPECT_NE(failureAdded.find(folder.string()), std::string::npos) << failureAdded;
  EXPECT_EQ(test_support::readFile(folder / "var-lib-postgresql" / "evidence"), "what ran\n");
  std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MachineLeftoverTest,
    testing::Values(MachineLeftover{"FailedByDefault", nullptr, true, true},
                    MachineLeftover{"PassedByDefault", nullptr, false, false},
                    MachineLeftover{"FailedTurnedOffWithZero", "0", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
