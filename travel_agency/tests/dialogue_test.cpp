// The console as an operator meets it: the built program in a fresh
// directory, given standard input; standard output, exit status and the
// reservation file's bytes are compared exactly.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "dialogue_cases.h"
#include "fixtures.h"
#include "process.h"

using namespace fixtures;

namespace {

class Dialogue : public testing::TestWithParam<DialogueCase> {};

TEST_P(Dialogue, PrintsAndStoresExactly) {
  const DialogueCase& c = GetParam();
  test_support::TemporaryDirectory directory;
  const auto file = directory / "kratiseis.dat";
  if (c.fileBefore) test_support::writeFile(file, *c.fileBefore);

  const test_support::RunResult result =
      test_support::run(travelAgency(), directory.path(), c.input);

  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.output, kWelcome + c.output);
  EXPECT_EQ(result.exitStatus, c.exitStatus);
  EXPECT_EQ(result.errors, "");
  ASSERT_EQ(std::filesystem::exists(file), c.fileAfter.has_value());
  if (c.fileAfter) {
    EXPECT_EQ(test_support::readFile(file), *c.fileAfter);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Dialogue, testing::ValuesIn(kDialogueCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
