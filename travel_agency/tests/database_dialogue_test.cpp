// The dialogue table on a database: every case that meets no failure of the
// file prints the same bytes, ends with the same status and leaves the same
// records as on the reservation file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database_fixtures.h"
#include "dialogue_cases.h"

using namespace fixtures;

namespace {

// The cases whose records a database can hold: no file, or a whole one, and
// no failure of the file on the way.
std::vector<DialogueCase> casesForADatabase() {
  std::vector<DialogueCase> cases;
  const auto whole = [](const std::optional<std::string>& image) {
    return !image || image->size() == kReset.size();
  };
  for (const DialogueCase& c : kDialogueCases) {
    if (c.exitStatus != 1 && whole(c.fileBefore) && whole(c.fileAfter)) cases.push_back(c);
  }
  return cases;
}

class DatabaseDialogue : public DatabaseTest, public testing::WithParamInterface<DialogueCase> {};

TEST_P(DatabaseDialogue, PrintsAndStoresAsTheFileDoes) {
  const DialogueCase& c = GetParam();
  if (c.fileBefore) load(*c.fileBefore);

  const test_support::RunResult result = runConsole(c.input);

  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.output, kWelcome + c.output);
  EXPECT_EQ(result.exitStatus, c.exitStatus);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(stored(), c.fileAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, DatabaseDialogue, testing::ValuesIn(casesForADatabase()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
