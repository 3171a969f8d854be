// I/O errors injected beneath the program into each call it makes on the
// reservation file, at every point of a reservation, a cancellation and a
// reset: each must end in an "ERROR: " line and exit status 1, with no
// success message, and the file unchanged or changed exactly as intended.
// An interrupted call (EINTR) is no failure: it is started again.
//
// The faults come from the project's preloaded fault library, so they run
// in every build, the sanitized ones included.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <string>

#include "fixtures.h"
#include "process.h"

using namespace fixtures;

namespace {

// Where the failing calls start: with the first call of their kind (in
// the route listing, for a seat command), or with the first one after the
// last answer (in the command's own opening of the file). From there on
// every call of that kind fails, as when a disk goes bad.
enum class Point { fromStart, afterLastAnswer };
enum class Outcome {
  unchanged,
  unchangedOrIntended,
  // The twelve records as intended; a longer file's tail may still follow
  // them when the cut to their length is what failed.
  intendedRecords,
};

struct FaultCase {
  std::string name;
  std::string failingCalls;  // an IO_FAULTS_FAIL rule
  std::string fileBefore;
  std::string input;
  std::string intendedFile;
  Outcome outcome;
};

std::ostream& operator<<(std::ostream& out, const FaultCase& c) { return out << c.name; }

// Seats taken on one route.
const std::string kOneRouteReserved = withCount(kReset, 3, reservedB, 5);
const std::string kLongFile = kOneRouteReserved + std::string(100, 'x');

// Calls made by a seat command on train route 1, counted from 0: the listing
// makes open 0, flock 0, pread 0 to 4 and close 0; the command's own opening
// open 1, flock 1, pread 5, pwrite 0, fdatasync 0 and close 1. A reset makes
// open 0 to close 0 on the file, then open 1, fsync 0 and close 1 on its
// directory.
std::string nameOf(Point point) {
  return point == Point::fromStart ? "fromStart" : "afterLastAnswer";
}

// Reservation of train route 1, class A; cancellation of the same seat;
// reset over a file with a reservation in it, and over a longer one.
FaultCase seatCommand(const std::string& command, const std::string& rule, Point point,
                      const std::string& fileBefore, const std::string& input,
                      const std::string& intendedFile, Outcome outcome) {
  return {
      command + "_" + nameOf(point) + "_" + rule, rule, fileBefore, input, intendedFile, outcome};
}
FaultCase reserve(const std::string& rule, Point point, Outcome outcome) {
  return seatCommand("Reserve", rule, point, kReset, "1 1 1\nA\n4y\n", kOneReserved, outcome);
}
FaultCase cancel(const std::string& rule, Point point, Outcome outcome) {
  return seatCommand("Cancel", rule, point, kOneReserved, "2 1 1\nA\n4y\n", kReset, outcome);
}
FaultCase reset(const std::string& rule, Outcome outcome) {
  return {"Reset_" + rule, rule, kOneRouteReserved, "5\n4y\n", kReset, outcome};
}
FaultCase resetLongFile(const std::string& rule, Outcome outcome) {
  return {"ResetLongFile_" + rule, rule, kLongFile, "5\n4y\n", kReset, outcome};
}

using enum Point;
using enum Outcome;

const FaultCase kFaultCases[] = {
    // In the route listing, before any question about the class.
    reserve("open:0+", fromStart, unchanged),
    reserve("pread:0+", fromStart, unchanged),
    reserve("close:0+", fromStart, unchanged),
    reserve("flock:0+", fromStart, unchanged),
    // In the command's own opening, after the last answer.
    reserve("open:1+", afterLastAnswer, unchanged),
    reserve("flock:1+", afterLastAnswer, unchanged),
    reserve("pread:5+", afterLastAnswer, unchanged),
    reserve("pwrite:0+", afterLastAnswer, unchanged),
    reserve("fdatasync:0+", afterLastAnswer, unchangedOrIntended),
    reserve("close:1+", afterLastAnswer, unchangedOrIntended),
    cancel("pread:0+", fromStart, unchanged),
    cancel("flock:0+", fromStart, unchanged),
    cancel("open:1+", afterLastAnswer, unchanged),
    cancel("flock:1+", afterLastAnswer, unchanged),
    cancel("pread:5+", afterLastAnswer, unchanged),
    cancel("pwrite:0+", afterLastAnswer, unchanged),
    cancel("fdatasync:0+", afterLastAnswer, unchangedOrIntended),
    cancel("close:1+", afterLastAnswer, unchangedOrIntended),
    reset("open:0+", unchanged),
    reset("flock:0+", unchanged),
    reset("pread:0+", unchanged),  // the records the file held, kept for a put-back
    reset("pwrite:0+", unchanged),
    reset("ftruncate:0+", unchangedOrIntended),
    reset("fdatasync:0+", unchangedOrIntended),
    reset("open:1", unchangedOrIntended),    // the directory, opened for its fsync
    reset("fsync:0+", unchangedOrIntended),  // the directory's entry
    reset("close:0+", unchangedOrIntended),
    resetLongFile("pwrite:0+", unchanged),
    resetLongFile("ftruncate:0+", intendedRecords),
    resetLongFile("fdatasync:0+", unchangedOrIntended),
};

class InjectedFault : public testing::TestWithParam<FaultCase> {};

TEST_P(InjectedFault, IsReportedAndLosesNothing) {
  const FaultCase& c = GetParam();
  test_support::TemporaryDirectory directory;
  const auto file = directory / "kratiseis.dat";
  test_support::writeFile(file, c.fileBefore);

  const auto result =
      test_support::run(travelAgencyWithFaults({"IO_FAULTS_FAIL=" + c.failingCalls}),
                        directory.path(), c.input, std::chrono::seconds(20));

  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, 1) << result.output;
  const std::size_t error = result.output.find("ERROR: ");
  ASSERT_NE(error, std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("Your reservation was"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("--GOODBYE--"), std::string::npos);

  const std::string after = test_support::readFile(file);
  switch (c.outcome) {
    case Outcome::unchanged:
      EXPECT_EQ(after, c.fileBefore);
      break;
    case Outcome::intendedRecords:
      EXPECT_EQ(after.substr(0, c.intendedFile.size()), c.intendedFile);
      break;
    case Outcome::unchangedOrIntended:
      EXPECT_TRUE(after == c.fileBefore || after == c.intendedFile) << "file changed otherwise";
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, InjectedFault, testing::ValuesIn(kFaultCases),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// Reads and writes that move fewer bytes than asked are continued, not
// failures.
TEST(InjectedFault, ShortWritesAndReadsAreContinued) {
  test_support::TemporaryDirectory directory;
  test_support::writeFile(directory / "kratiseis.dat", kReset);
  const auto result = test_support::run(travelAgencyWithFaults({"IO_FAULTS_HALVE_FILE_IO=1"}),
                                        directory.path(), "1 1 1 A\n5\n1 1 1 A\n4y\n");
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_EQ(result.output.find("ERROR: "), std::string::npos) << result.output;
  EXPECT_EQ(test_support::readFile(directory / "kratiseis.dat"), kOneReserved);
}

// A call interrupted by a signal before it did anything (EINTR) is started
// again: the command goes on as if nothing had happened.
struct InterruptedCase {
  const char* name;
  const char* interruptedCall;  // an IO_FAULTS_FAIL rule without its error
  std::string fileBefore;
  std::string input;
  std::string fileAfter;
};

std::ostream& operator<<(std::ostream& out, const InterruptedCase& c) { return out << c.name; }

const InterruptedCase kInterruptedCases[] = {
    {"ListingOpen", "open:0", kReset, "1 1 1 A\n4y\n", kOneReserved},
    {"ListingRead", "pread:0", kReset, "1 1 1 A\n4y\n", kOneReserved},
    {"ReservationOpen", "open:1", kReset, "1 1 1 A\n4y\n", kOneReserved},
    {"ReservationLock", "flock:1", kReset, "1 1 1 A\n4y\n", kOneReserved},
    {"ReservationRead", "pread:5", kReset, "1 1 1 A\n4y\n", kOneReserved},
    {"ReservationWrite", "pwrite:0", kReset, "1 1 1 A\n4y\n", kOneReserved},
    {"ReservationSync", "fdatasync:0", kReset, "1 1 1 A\n4y\n", kOneReserved},
    {"ResetWrite", "pwrite:0", kOneRouteReserved, "5\n4y\n", kReset},
    {"ResetCut", "ftruncate:0", kLongFile, "5\n4y\n", kReset},
    {"ResetDirectoryOpen", "open:1", kOneRouteReserved, "5\n4y\n", kReset},
    {"ResetDirectorySync", "fsync:0", kOneRouteReserved, "5\n4y\n", kReset},
};

class InterruptedCall : public testing::TestWithParam<InterruptedCase> {};

TEST_P(InterruptedCall, IsStartedAgain) {
  const InterruptedCase& c = GetParam();
  test_support::TemporaryDirectory directory;
  const auto file = directory / "kratiseis.dat";
  test_support::writeFile(file, c.fileBefore);

  const auto result = test_support::run(
      travelAgencyWithFaults({std::string("IO_FAULTS_FAIL=") + c.interruptedCall + ":EINTR"}),
      directory.path(), c.input);

  EXPECT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_EQ(result.output.find("ERROR: "), std::string::npos) << result.output;
  EXPECT_EQ(test_support::readFile(file), c.fileAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, InterruptedCall, testing::ValuesIn(kInterruptedCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
