// A test process holds none of the invoking account's database settings,
// and neither does a program it starts: the ctest entry that runs these
// tests in an account's environment (postgres_server_tests_as_an_office)
// gives it PGHOST, PGUSER, PGSSLMODE, PGPASSFILE, PGSERVICE and more.
#include "test_environment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"

extern char** environ;

namespace {

// Returns whole NAME=value entries, so a failed comparison prints the offending setting with its
// value. PGSYSCONFDIR is let through here because expectOwnEnvironment checks its value
// separately.
std::vector<std::string> databaseSettingsIn(const std::vector<std::string>& environment) {
  std::vector<std::string> found;
  for (const std::string& variable : environment) {
    const bool database = variable.starts_with("PG") || variable.starts_with("PSQL");
    if (database && !variable.starts_with("PGSYSCONFDIR=")) found.push_back(variable);
  }
  return found;
}

// The "=" in the prefix keeps HOME from matching a longer name such as HOMEDRIVE: for
// "HOME=/tmp/h" the value starts at index 5. A variable set to nothing gives "", which stays
// distinct from "(unset)".
std::string valueIn(const std::vector<std::string>& environment, const std::string& name) {
  for (const std::string& variable : environment) {
    if (variable.starts_with(name + "=")) return variable.substr(name.size() + 1);
  }
  return "(unset)";
}

void expectOwnEnvironment(const std::vector<std::string>& environment) {
  EXPECT_EQ(databaseSettingsIn(environment), std::vector<std::string>{});
  const std::string home = test_support::privateHome().string();
  EXPECT_EQ(valueIn(environment, "HOME"), home);
  EXPECT_EQ(valueIn(environment, "PGSYSCONFDIR"), home);
  // Throws rather than fails the expectation if the directory does not exist.
  EXPECT_TRUE(std::filesystem::is_empty(home)) << "something was left in the private home";
}

TEST(TestEnvironment, HoldsNoDatabaseSettingOfTheInvokingAccount) {
  std::vector<std::string> own;
  // environ has no count; a null pointer ends it.
  for (char** variable = environ; *variable != nullptr; ++variable) own.emplace_back(*variable);
  expectOwnEnvironment(own);
}

TEST(TestEnvironment, ProgramsStartedByTheTestsInheritIt) {
  test_support::TemporaryDirectory directory;
  test_support::Command command;
  // Run without arguments, env prints the environment it was given, one variable per line. A value
  // that holds a newline would be split into several entries below.
  command.arguments = {"/usr/bin/env"};
  const test_support::RunResult result = test_support::run(command, directory.path(), "");
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  std::vector<std::string> child;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) child.push_back(line);
  expectOwnEnvironment(child);
}

}  // namespace
