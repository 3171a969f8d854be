// Many consoles on one reservation file at once: no reservation may be lost
// or sold twice, whatever the interleaving.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "console_scripts.h"
#include "fixtures.h"
#include "process.h"

using namespace fixtures;

namespace {

constexpr int kConsoles = 16;
constexpr int kCommandsPerConsole = 80;

void runConsoles(bool withResets) {
  test_support::TemporaryDirectory directory;
  const auto file = directory / "kratiseis.dat";
  test_support::writeFile(file, resetImage());

  std::vector<Script> scripts;
  std::vector<std::unique_ptr<test_support::RunningProgram>> consoles;
  for (int c = 0; c < kConsoles; ++c)
    scripts.push_back(makeScript(1000u + unsigned(c), kCommandsPerConsole, withResets));
  // All consoles are started before any is given its input.
  for (int c = 0; c < kConsoles; ++c) {
    consoles.push_back(
        std::make_unique<test_support::RunningProgram>(travelAgency(), directory.path()));
  }
  for (int c = 0; c < kConsoles; ++c) consoles[std::size_t(c)]->send(scripts[std::size_t(c)].input);

  std::array<int, kTargetCount> expected{};
  for (int c = 0; c < kConsoles; ++c) {
    const auto result = consoles[std::size_t(c)]->finish(std::chrono::seconds(120));
    ASSERT_FALSE(result.timedOut);
    ASSERT_EQ(result.exitStatus, 0) << result.output.substr(result.output.size() - 300);
    const auto net = netChanges(scripts[std::size_t(c)], result.output);
    for (std::size_t t = 0; t < kTargetCount; ++t) expected[t] += net[t];
  }

  const std::string after = test_support::readFile(file);
  ASSERT_EQ(after.size(), 672u);
  std::string outsideCounts = after;
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    for (Field count : {reservedA, reservedB, reservedC}) {
      const std::int32_t value = int32At(after, offsetOf(slot, count));
      EXPECT_GE(value, 0);
      putInt32(outsideCounts, offsetOf(slot, count), 0);
    }
  }
  EXPECT_EQ(outsideCounts, resetImage()) << "bytes outside the reserved counts changed";
  for (std::size_t t = 0; t < kTargetCount; ++t) {
    const std::int32_t stored = int32At(after, offsetOf(kTargets[t].slot, kTargets[t].reserved));
    EXPECT_LE(stored, kTargets[t].capacity) << kTargets[t].answers;
    // With resets in between, only the bounds can be checked: what a reset
    // wiped is not in the consoles' sums.
    if (!withResets) {
      EXPECT_EQ(stored, expected[t]) << "lost update on " << kTargets[t].answers;
    }
  }
}

TEST(ConcurrentConsoles, LoseNoUpdateAndSellNoSeatTwice) { runConsoles(false); }

TEST(ConcurrentConsoles, InterleavedResetsLeaveAWholeFile) { runConsoles(true); }

// No lock is held at a question: while one console waits at each of its
// questions in turn, a second one resets the file and makes a reservation.
struct WaitingCase {
  const char* name;
  std::string answersSoFar;
  std::string question;  // the end of the output at which the first console waits
  std::string rest;
  std::int32_t reservedAfter;  // train route 1, class A, once both have ended
};

std::ostream& operator<<(std::ostream& out, const WaitingCase& c) { return out << c.name; }

const WaitingCase kWaitingCases[] = {
    {"AtTheMenu", "", kWelcome + kMenu, "1 1 1 A\n4y\n", 2},
    {"AtTheSystemQuestion", "1\n", kSystemQuestion, "1 1 A\n4y\n", 2},
    {"AtTheRouteNumber", "1 1\n", kTrainListing, "1 A\n4y\n", 2},
    {"AtTheClassQuestion", "1 1 1\n", kReservePrompt, "A\n4y\n", 2},
    {"AtTheMenuAfterAStatus", "3 1 1\n",
     "================================================\n\n" + kMenu, "4y\n", 1},
    {"AtTheExitQuestion", "4\n", kExitQuestion, "y\n", 1},
};

class WaitingConsole : public testing::TestWithParam<WaitingCase> {};

TEST_P(WaitingConsole, HoldsNoLock) {
  const WaitingCase& c = GetParam();
  test_support::TemporaryDirectory directory;
  const auto file = directory / "kratiseis.dat";
  test_support::writeFile(file, withCount(resetImage(), 0, reservedA, 4));

  test_support::RunningProgram waiting(travelAgency(), directory.path());
  waiting.send(c.answersSoFar);
  ASSERT_TRUE(waiting.waitForOutput(c.question, std::chrono::seconds(10))) << waiting.outputSoFar();

  const auto second = test_support::run(travelAgency(), directory.path(), "5\n1 1 1 A\n4y\n",
                                        std::chrono::seconds(10));
  EXPECT_FALSE(second.timedOut) << "the second console waited for the first";
  EXPECT_EQ(second.exitStatus, 0);

  waiting.send(c.rest);
  const auto first = waiting.finish(std::chrono::seconds(10));
  EXPECT_EQ(first.exitStatus, 0) << first.output;
  EXPECT_EQ(test_support::readFile(file), withCount(resetImage(), 0, reservedA, c.reservedAfter));
}

INSTANTIATE_TEST_SUITE_P(Cases, WaitingConsole, testing::ValuesIn(kWaitingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Readers share the file: while another reader holds its shared lock, a
// console's listing and status table still go through, where a change
// would wait.
TEST(ConcurrentReaders, ShareTheLock) {
  test_support::TemporaryDirectory directory;
  const auto file = directory / "kratiseis.dat";
  test_support::writeFile(file, kReservedFile);
  const int reader = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(::flock(reader, LOCK_SH), 0);

  const auto result =
      test_support::run(travelAgency(), directory.path(), "3 3 4\n4y\n", std::chrono::seconds(5));
  ::close(reader);

  EXPECT_FALSE(result.timedOut) << "the status command waited for the other reader";
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_NE(result.output.find("ROUTE             ATHINA-N.YORK\n"), std::string::npos)
      << result.output;
}

}  // namespace
