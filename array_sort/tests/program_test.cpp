// array_sort as its user meets it: the built program with given standard
// input, its output compared byte for byte with the listing of the values
// that rand() gives for the seed of the run's second.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "process.h"

namespace {

const std::string kPrompt =
    "Please type the number of the elements that you\nwant to have the array\n";
const std::string kInvalid = "ERROR: This was an invalid answer\n";
const std::string kFinalPrompt = "Please insert any number to finish:\n";
const std::string kAlreadySorted = "The array is already sorted\n";
const std::string kSortedHeading = "The new sorted array is the following:\n";

test_support::Command arraySort() { return {{ARRAY_SORT_BINARY}, {}}; }

std::string listing(const std::vector<int>& values) {
  std::string text = "\n\n";
  for (std::size_t i = 0; i < values.size(); ++i) {
    text += std::to_string(i) + "::\t" + std::to_string(values[i]) + "\n";
  }
  return text + "\n\n";
}

// Everything a run with this many elements prints after its count prompt,
// for the values rand() draws after srand(seed).
std::string runOutput(int count, unsigned seed) {
  std::srand(seed);
  std::vector<int> values(static_cast<std::size_t>(count));
  for (int& value : values) value = std::rand();
  std::string text = listing(values);
  std::vector<int> ordered = values;
  std::sort(ordered.begin(), ordered.end());
  text += ordered == values ? kAlreadySorted : kSortedHeading + listing(ordered);
  return text + kFinalPrompt;
}

// A run, and the output that rand() gives for a seed from the seconds the
// run took (empty when no such seed gives the output that the run printed).
struct TimedRun {
  test_support::RunResult result;
  std::string explained;
};

TimedRun runWithCount(const std::string& input, int count, const std::string& before) {
  test_support::TemporaryDirectory directory;
  const std::time_t started = std::time(nullptr);
  TimedRun run{test_support::run(arraySort(), directory.path(), input), ""};
  const std::time_t ended = std::time(nullptr);
  for (std::time_t seed = started; seed <= ended; ++seed) {
    const std::string expected = before + runOutput(count, unsigned(seed));
    if (expected == run.result.output) run.explained = expected;
  }
  return run;
}

TEST(ArraySortRun, PrintsTheRandValuesOfItsSecondSortedOrNot) {
  for (int count : {0, 1, 2, 5, 17, 1000}) {
    const TimedRun run = runWithCount(std::to_string(count) + "\n0\n", count, kPrompt);
    EXPECT_EQ(run.result.exitStatus, 0) << count;
    EXPECT_EQ(run.result.errors, "");
    EXPECT_EQ(run.result.output, run.explained) << "count " << count;
  }
}

TEST(ArraySortRun, CountZeroGivesFourEmptyLinesAndIsSorted) {
  test_support::TemporaryDirectory directory;
  const auto result = test_support::run(arraySort(), directory.path(), "0\n5\n");
  EXPECT_EQ(result.output, kPrompt + "\n\n\n\n" + kAlreadySorted + kFinalPrompt);
  EXPECT_EQ(result.exitStatus, 0);
}

TEST(ArraySortRun, WrongCountsAreAskedAgain) {
  test_support::TemporaryDirectory directory;
  const auto result =
      test_support::run(arraySort(), directory.path(), "abc def\n-3\n99999999999\n  \n-0\n1\n");
  EXPECT_EQ(result.output, kPrompt + kInvalid + kPrompt + kInvalid + kPrompt + kInvalid + kPrompt +
                               "\n\n\n\n" + kAlreadySorted + kFinalPrompt);
  EXPECT_EQ(result.exitStatus, 0);
}

TEST(ArraySortRun, EndOfInputAtTheCountIsAnError) {
  const std::string endError =
      "ERROR: The input ended before the number of the elements was given\n";
  const struct {
    const char* input;
    std::string output;
  } cases[] = {
      {"", kPrompt + endError},
      {"  \n\n", kPrompt + endError},
      {"x", kPrompt + kInvalid + kPrompt + endError},
  };
  for (const auto& c : cases) {
    test_support::TemporaryDirectory directory;
    const auto result = test_support::run(arraySort(), directory.path(), c.input);
    EXPECT_EQ(result.output, c.output) << c.input;
    EXPECT_EQ(result.exitStatus, 1) << c.input;
  }
}

TEST(ArraySortRun, AnyAnswerOrNoneToTheFinalPromptEndsTheRun) {
  for (const char* input : {"1\n7\n", "1\nx\n", "1\n", "1 -5"}) {
    test_support::TemporaryDirectory directory;
    const auto result = test_support::run(arraySort(), directory.path(), input);
    EXPECT_TRUE(result.output.ends_with(kFinalPrompt)) << input;
    EXPECT_EQ(result.exitStatus, 0) << input;
  }
}

// Input is read by tokens: a second number on the count line answers the
// final prompt, and the run ends while standard input is still open.
TEST(ArraySortRun, SecondNumberOnTheCountLineAnswersTheFinalPrompt) {
  test_support::TemporaryDirectory directory;
  test_support::RunningProgram program(arraySort(), directory.path());
  program.send("3 8\n");
  const auto result = program.finish(std::chrono::seconds(10), /*closeInputFirst=*/false);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(result.output.ends_with(kFinalPrompt));
}

TEST(ArraySortRun, BlockThatCannotBeAllocatedIsAnError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit this test sets";
#else
  test_support::TemporaryDirectory directory;
  test_support::Command command = arraySort();
  command.addressSpaceLimit = 1ul << 30;
  const auto result = test_support::run(command, directory.path(), "2000000000\n0\n");
  EXPECT_EQ(result.output, kPrompt + "ERROR: There is not enough memory for 2000000000 elements\n");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.signal, 0);
#endif
}

TEST(ArraySortRun, LongRunSortsAndListsEveryElement) {
  const int count = 200000;
  const TimedRun run = runWithCount(std::to_string(count) + "\n0\n", count, kPrompt);
  EXPECT_EQ(run.result.exitStatus, 0);
  EXPECT_TRUE(run.explained == run.result.output) << "no seed of the run's seconds explains it";
  EXPECT_NE(run.result.output.find("\n199999::\t"), std::string::npos);
}

}  // namespace
