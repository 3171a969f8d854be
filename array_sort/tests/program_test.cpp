// array_sort as its user meets it: the built program with given standard
// input, its output compared byte for byte with the listing of the values
// that rand() gives for the seed of the run's second.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "listing_writer.h"
#include "process.h"
#include "quicksort.h"
#include "thread_team.h"

// The code under test is array_sort's own.
using namespace array_sort;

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
// When standard output is a file, the file's bytes are the run's output.
struct TimedRun {
  test_support::RunResult result;
  std::string explained;
};

TimedRun runWithCount(const std::string& input, int count, const std::string& before,
                      const test_support::Command& command = arraySort()) {
  test_support::TemporaryDirectory directory;
  const std::time_t started = std::time(nullptr);
  TimedRun run{test_support::run(command, directory.path(), input), ""};
  const std::time_t ended = std::time(nullptr);
  if (!command.standardOutputFile.empty()) {
    run.result.output = test_support::readFile(command.standardOutputFile);
  }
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
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers need more address space than the limit this test sets";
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

// The CPUs this thread may run on.
std::vector<int> allowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

// Restricts this thread, and so the programs it starts, to some CPUs for
// the guard's life: array_sort uses one thread for each CPU it may run on.
class CpuAffinity {
 public:
  explicit CpuAffinity(const std::vector<int>& cpus) {
    sched_getaffinity(0, sizeof saved_, &saved_);
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus) CPU_SET(cpu, &set);
    applied_ = sched_setaffinity(0, sizeof set, &set) == 0;
  }
  ~CpuAffinity() { sched_setaffinity(0, sizeof saved_, &saved_); }
  CpuAffinity(const CpuAffinity&) = delete;
  CpuAffinity& operator=(const CpuAffinity&) = delete;
  bool applied() const { return applied_; }

 private:
  cpu_set_t saved_;
  bool applied_ = false;
};

// Counts on each side of the cut-offs where threads start, where listings
// span pages and where ranges are sorted as tasks; one, two and all of the
// CPUs this test may use.
TEST(ArraySortRun, SameBytesOnOneTwoAndManyCpus) {
  const std::vector<int> all = allowedCpus();
  std::vector<std::vector<int>> cpuSets = {{all.front()}};
  if (all.size() >= 2) cpuSets.push_back({all[0], all[1]});
  if (all.size() > 2) cpuSets.push_back(all);
  for (int count : {kSingleThreadedBelow - 1, kSingleThreadedBelow, kSingleThreadedBelow + 1,
                    5 * kListingPageLines + 1, 8 * kParallelSortCutoff + 3}) {
    for (const std::vector<int>& cpus : cpuSets) {
      const CpuAffinity affinity(cpus);
      ASSERT_TRUE(affinity.applied());
      const TimedRun run = runWithCount(std::to_string(count) + "\n0\n", count, kPrompt);
      EXPECT_EQ(run.result.exitStatus, 0);
      EXPECT_EQ(run.result.errors, "");
      EXPECT_TRUE(run.explained == run.result.output)
          << "count " << count << " on " << cpus.size() << " CPUs: no seed explains the output";
    }
  }
}

// Into a regular file: the bytes are the same as through a pipe, after the
// prompt, and the run's later lines follow the listings.
TEST(ArraySortRun, SameBytesIntoAFileOnOneTwoAndManyCpus) {
  const std::vector<int> all = allowedCpus();
  std::vector<std::vector<int>> cpuSets = {{all.front()}};
  if (all.size() >= 2) cpuSets.push_back({all[0], all[1]});
  if (all.size() > 2) cpuSets.push_back(all);
  for (int count : {kSingleThreadedBelow + 1, 5 * kListingPageLines + 1}) {
    for (const std::vector<int>& cpus : cpuSets) {
      const CpuAffinity affinity(cpus);
      ASSERT_TRUE(affinity.applied());
      test_support::TemporaryDirectory files;
      test_support::Command command = arraySort();
      command.standardOutputFile = (files / "output").string();
      test_support::writeFile(command.standardOutputFile, "");
      const TimedRun run = runWithCount(std::to_string(count) + "\n0\n", count, kPrompt, command);
      EXPECT_EQ(run.result.exitStatus, 0);
      EXPECT_EQ(run.result.errors, "");
      EXPECT_TRUE(run.explained == run.result.output)
          << "count " << count << " on " << cpus.size() << " CPUs: no seed explains the file";
    }
  }
}

// Helper threads need address space for their stacks; with too little for
// all of them, the run goes on with those it has, down to one.
TEST(ArraySortRun, ThreadsThatCannotBeStartedAreDoneWithout) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers need more address space than the limit this test sets";
#else
  const int count = 8 * kParallelSortCutoff + 3;
  for (unsigned long megabytes : {24, 40}) {
    test_support::Command command = arraySort();
    command.addressSpaceLimit = megabytes << 20;
    const TimedRun run = runWithCount(std::to_string(count) + "\n0\n", count, kPrompt, command);
    EXPECT_EQ(run.result.exitStatus, 0) << megabytes << " MiB";
    EXPECT_TRUE(run.explained == run.result.output) << megabytes << " MiB: no seed explains it";
  }
#endif
}

// Each prompt is on the screen before the program waits for its answer.
TEST(ArraySortRun, EachPromptIsShownBeforeItsAnswerIsSent) {
  test_support::TemporaryDirectory directory;
  test_support::RunningProgram program(arraySort(), directory.path());
  ASSERT_TRUE(program.waitForOutput(kPrompt, std::chrono::seconds(10)));
  EXPECT_EQ(program.outputSoFar(), kPrompt);
  program.send("3\n");
  ASSERT_TRUE(program.waitForOutput(kFinalPrompt, std::chrono::seconds(10)));
  program.send("0\n");
  const auto result = program.finish(std::chrono::seconds(10), /*closeInputFirst=*/false);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, 0);
}

test_support::Command withStandardOutput(const std::string& file) {
  test_support::Command command{{ARRAY_SORT_BINARY}, {}};
  command.standardOutputFile = file;
  return command;
}

// The program with test_support's fault library preloaded, configured by
// the given IO_FAULTS_* settings (see io_faults.cpp).
test_support::Command withFaults(std::vector<std::string> settings) {
  settings.push_back(std::string("LD_PRELOAD=") + IO_FAULTS_LIBRARY);
  // The library comes before the sanitizer runtime in a sanitized build.
  settings.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
  return {{ARRAY_SORT_BINARY}, std::move(settings)};
}

// Once standard output cannot be written, the run ends at once with status
// 1 and a line on standard error: it writes nothing more, and it does not
// wait for an answer that would only lead to more lost output.
TEST(ArraySortLostOutput, EndsAtOnceWithStatusOne) {
  const struct {
    const char* name;
    test_support::Command command;
    std::string input;   // sent while standard input stays open
    std::string output;  // what reaches standard output before the failure
    std::string error;
  } cases[] = {
      // The prompt is lost, so no count is sent: the run must not wait for it.
      {"standard output on /dev/full", withStandardOutput("/dev/full"), "", "",
       "ERROR: Standard output could not be written: No space left on device\n"},
      {"the listing's writes fail", withFaults({"IO_FAULTS_FAIL=writev:0+"}),
       std::to_string(kSingleThreadedBelow + 1) + "\n", kPrompt + "\n\n",
       "ERROR: Standard output could not be written: Input/output error\n"},
      // A write that moves nothing and says no reason is still a failure,
      // and the reason given is a real one, not "Success".
      {"the prompt's write moves nothing", withFaults({"IO_FAULTS_SHORT=write:0:0"}), "", "",
       "ERROR: Standard output could not be written: Input/output error\n"},
      {"the listing's writev moves nothing", withFaults({"IO_FAULTS_SHORT=writev:0:0"}),
       std::to_string(kSingleThreadedBelow + 1) + "\n", kPrompt + "\n\n",
       "ERROR: Standard output could not be written: Input/output error\n"},
  };
  for (const auto& c : cases) {
    test_support::TemporaryDirectory directory;
    test_support::RunningProgram program(c.command, directory.path());
    program.send(c.input);
    const auto result = program.finish(std::chrono::seconds(20), /*closeInputFirst=*/false);
    EXPECT_FALSE(result.timedOut) << c.name;
    EXPECT_EQ(result.exitStatus, 1) << c.name;
    EXPECT_EQ(result.output, c.output) << c.name;
    EXPECT_EQ(result.errors, c.error) << c.name;
  }
}

// Writes that take only part of what they are given are continued where
// they stopped, and writes interrupted before they moved anything (EINTR)
// are started again: the output is still every byte, once. The fault
// library shortens write and writev, cutting through the pages of a
// listing, and interrupts them.
TEST(ArraySortLostOutput, ShortWritesStillGiveEveryByte) {
  const struct {
    const char* name;
    test_support::Command command;
  } cases[] = {
      {"the first writes and writevs stop after a few bytes",
       withFaults({"IO_FAULTS_SHORT=write:0:1,write:1:5,write:2:2,writev:0:3,writev:1:100"})},
      {"every write and writev half done", withFaults({"IO_FAULTS_HALVE_OUTPUT=1"})},
      {"interrupted writes and writevs",
       withFaults({"IO_FAULTS_FAIL=write:0:EINTR,write:2:EINTR,writev:0:EINTR,writev:3:EINTR"})},
  };
  for (const auto& c : cases) {
    for (int count : {5, kSingleThreadedBelow + 1}) {
      const TimedRun run = runWithCount(std::to_string(count) + "\n0\n", count, kPrompt, c.command);
      EXPECT_EQ(run.result.exitStatus, 0) << c.name << ", count " << count;
      EXPECT_TRUE(run.explained == run.result.output) << c.name << ", count " << count;
    }
  }
}

// Standard output that holds the writer back at every write, as a reader
// that takes its time does: meanwhile the helpers format every page whose
// slot is free, and none may take the slot of a page that the write under
// way has not yet moved. Forty pages, more than the widest window (32
// slots), so that helpers always have a page beyond the window to claim
// while the writer waits. A page formatted into a slot still being written
// changes the listing on every run, not by chance: each write waits long
// enough for a helper to start on it.
TEST(ArraySortRun, PagesStillBeingWrittenKeepTheirSlotsWhenTheOutputIsSlow) {
  if (allowedCpus().size() < 2) {
    GTEST_SKIP() << "one CPU: no helper thread formats while the writer writes";
  }
  const int count = 40 * kListingPageLines;
  const TimedRun run = runWithCount(std::to_string(count) + "\n0\n", count, kPrompt,
                                    withFaults({"IO_FAULTS_HOLD_OUTPUT=200"}));
  EXPECT_EQ(run.result.exitStatus, 0);
  EXPECT_EQ(run.result.errors, "");
  EXPECT_TRUE(run.explained == run.result.output) << "no seed of the run's seconds explains it";
}

// One CPU in the affinity means one thread, however many the machine has:
// no thread is started even above the count where threads begin. On two
// CPUs, the same run does start one, which shows that the log sees them.
TEST(ArraySortRun, OneCpuInTheAffinityStartsNoThread) {
  const std::vector<int> all = allowedCpus();
  const int count = 8 * kParallelSortCutoff + 3;
  static_assert(8 * kParallelSortCutoff + 3 > kSingleThreadedBelow);
  std::vector<std::vector<int>> cpuSets = {{all.front()}};
  if (all.size() >= 2) cpuSets.push_back({all[0], all[1]});
  for (const std::vector<int>& cpus : cpuSets) {
    test_support::TemporaryDirectory logDirectory;
    const auto log = logDirectory / "calls";
    const CpuAffinity affinity(cpus);
    ASSERT_TRUE(affinity.applied());
    const TimedRun run = runWithCount(std::to_string(count) + "\n0\n", count, kPrompt,
                                      withFaults({"IO_FAULTS_LOG=" + log.string()}));
    EXPECT_EQ(run.result.exitStatus, 0);
    EXPECT_TRUE(run.explained == run.result.output) << cpus.size() << " CPUs: no seed explains it";
    const bool startedThreads =
        test_support::readFile(log).find("pthread_create") != std::string::npos;
    EXPECT_EQ(startedThreads, cpus.size() > 1) << "on " << cpus.size() << " CPUs";
  }
}

}  // namespace
