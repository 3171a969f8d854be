// I/O errors injected beneath the program into each call it makes on the
// reservation file, at every point of a reservation, a cancellation and a
// reset: each must end in an "ERROR: " line and exit status 1, with no
// success message, and the file unchanged or changed exactly as intended.
//
// read, write, sync, open, truncate and close faults come from fiu-run
// (Debian's fiu-utils); it has no flock point, so the lock faults come from
// a small preloaded library of this project's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "fiu.h"
#include "fixtures.h"
#include "process.h"

using namespace fixtures;
using test_support::fiuUnavailable;
using test_support::kFiuCtrl;
using test_support::kFiuRun;

namespace {

enum class Point { fromStart, afterLastAnswer };
enum class Outcome {
  unchanged,
  unchangedOrIntended,
  // The twelve records as intended; a longer file's tail may still follow
  // them when the cut to their length is what failed.
  intendedRecords,
};

struct FaultCase {
  const char* name;
  const char* failurePoint;  // a fiu point, or "flock" for the preloaded lock fault
  Point when;
  std::string fileBefore;
  std::string answersBeforeFault;  // sent before a fault that starts late
  std::string answersAfterFault;
  std::string intendedFile;
  Outcome outcome;
};

std::ostream& operator<<(std::ostream& out, const FaultCase& c) { return out << c.name; }

// Seats taken on one route.
const std::string kOneRouteReserved = withCount(kReset, 3, reservedB, 5);
const std::string kLongFile = kOneRouteReserved + std::string(100, 'x');

// Reservation of train route 1, class A; cancellation of the same seat;
// reset over a file with a reservation in it, and over a longer one.
#define RESERVE(point, when, outcome)                                                           \
  {                                                                                             \
    "Reserve_" #when "_" point, point, Point::when, kReset, "1 1 1\n", "A\n4y\n", kOneReserved, \
        Outcome::outcome                                                                        \
  }
#define CANCEL(point, when, outcome)                                                           \
  {                                                                                            \
    "Cancel_" #when "_" point, point, Point::when, kOneReserved, "2 1 1\n", "A\n4y\n", kReset, \
        Outcome::outcome                                                                       \
  }
#define RESET(point, outcome)                                                          \
  {                                                                                    \
    "Reset_" point, point, Point::fromStart, kOneRouteReserved, "", "5\n4y\n", kReset, \
        Outcome::outcome                                                               \
  }
#define RESET_LONG(point, outcome)                                                     \
  {                                                                                    \
    "ResetLongFile_" point, point, Point::fromStart, kLongFile, "", "5\n4y\n", kReset, \
        Outcome::outcome                                                               \
  }

const FaultCase kFaultCases[] = {
    // In the route listing, before any question about the class.
    RESERVE("posix/io/oc/open", fromStart, unchanged),
    RESERVE("posix/io/rw/pread", fromStart, unchanged),
    RESERVE("posix/io/oc/close", fromStart, unchanged),
    RESERVE("flock", fromStart, unchanged),
    // In the command's own opening, after the last answer.
    RESERVE("posix/io/oc/open", afterLastAnswer, unchanged),
    RESERVE("flock", afterLastAnswer, unchanged),
    RESERVE("posix/io/rw/pread", afterLastAnswer, unchanged),
    RESERVE("posix/io/rw/pwrite", afterLastAnswer, unchanged),
    RESERVE("posix/io/sync/fdatasync", afterLastAnswer, unchangedOrIntended),
    RESERVE("posix/io/oc/close", afterLastAnswer, unchangedOrIntended),
    CANCEL("posix/io/rw/pread", fromStart, unchanged),
    CANCEL("flock", fromStart, unchanged),
    CANCEL("posix/io/oc/open", afterLastAnswer, unchanged),
    CANCEL("flock", afterLastAnswer, unchanged),
    CANCEL("posix/io/rw/pread", afterLastAnswer, unchanged),
    CANCEL("posix/io/rw/pwrite", afterLastAnswer, unchanged),
    CANCEL("posix/io/sync/fdatasync", afterLastAnswer, unchangedOrIntended),
    CANCEL("posix/io/oc/close", afterLastAnswer, unchangedOrIntended),
    RESET("posix/io/oc/open", unchanged),
    RESET("flock", unchanged),
    RESET("posix/io/rw/pwrite", unchanged),
    RESET("posix/io/rw/ftruncate", unchangedOrIntended),
    RESET("posix/io/sync/fdatasync", unchangedOrIntended),
    RESET("posix/io/sync/fsync", unchangedOrIntended),  // the directory's entry
    RESET("posix/io/oc/close", unchangedOrIntended),
    RESET_LONG("posix/io/rw/pwrite", unchanged),
    RESET_LONG("posix/io/rw/ftruncate", intendedRecords),
    RESET_LONG("posix/io/sync/fdatasync", unchangedOrIntended),
};

bool isFlock(const FaultCase& c) { return std::string(c.failurePoint) == "flock"; }

// A fault in the listing's open hits the first opening; for the lock that
// is flock call 0, for the command's own opening call 1.
test_support::Command commandFor(const FaultCase& c, const std::filesystem::path& controlBase) {
  // The lock fault's preload may come before the sanitizer runtime.
  std::vector<std::string> environment = {"ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
  if (isFlock(c)) {
    environment.push_back("LD_PRELOAD=" IO_FAULTS_LIBRARY);
    environment.push_back(c.when == Point::fromStart ? "IO_FAULTS_FAIL=flock:0"
                                                     : "IO_FAULTS_FAIL=flock:1");
    return {{TRAVEL_AGENCY_BINARY}, environment};
  }
  std::vector<std::string> arguments = {kFiuRun, "-x", "-f", controlBase.string()};
  if (c.when == Point::fromStart) {
    arguments.push_back("-c");
    arguments.push_back(std::string("enable name=") + c.failurePoint + ",failinfo=5");
  }
  arguments.push_back(TRAVEL_AGENCY_BINARY);
  return {arguments, environment};
}

class InjectedFault : public testing::TestWithParam<FaultCase> {};

TEST_P(InjectedFault, IsReportedAndLosesNothing) {
  const FaultCase& c = GetParam();
  if (!isFlock(c) && fiuUnavailable() != nullptr) GTEST_SKIP() << fiuUnavailable();
  test_support::TemporaryDirectory directory;
  const auto file = directory / "kratiseis.dat";
  test_support::writeFile(file, c.fileBefore);

  test_support::RunningProgram program(commandFor(c, directory / "fiu-ctrl"), directory.path());
  program.send(c.answersBeforeFault);
  if (c.when == Point::afterLastAnswer) {
    // The class question comes after the listing has closed the file.
    ASSERT_TRUE(program.waitForOutput("A, B or C\n", std::chrono::seconds(10)))
        << program.outputSoFar();
    if (!isFlock(c)) {
      const auto enabled =
          test_support::run({{kFiuCtrl, "-f", (directory / "fiu-ctrl").string(), "-c",
                              std::string("enable name=") + c.failurePoint + ",failinfo=5",
                              std::to_string(program.pid())},
                             {}},
                            directory.path(), "");
      ASSERT_EQ(enabled.exitStatus, 0) << enabled.errors;
    }
  }
  program.send(c.answersAfterFault);
  const auto result = program.finish(std::chrono::seconds(20));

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

// Writes that move fewer bytes than asked are continued, not failures.
TEST(InjectedFault, ShortWritesAndReadsAreContinued) {
  if (fiuUnavailable() != nullptr) GTEST_SKIP() << fiuUnavailable();
  test_support::TemporaryDirectory directory;
  test_support::writeFile(directory / "kratiseis.dat", kReset);
  const auto result =
      test_support::run({{kFiuRun, "-x", "-f", "", "-c", "enable name=posix/io/rw/pwrite/reduce",
                          "-c", "enable name=posix/io/rw/pread/reduce", TRAVEL_AGENCY_BINARY},
                         {}},
                        directory.path(), "1 1 1 A\n5\n1 1 1 A\n4y\n");
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_EQ(result.output.find("ERROR: "), std::string::npos) << result.output;
  EXPECT_EQ(test_support::readFile(directory / "kratiseis.dat"), kOneReserved);
}

}  // namespace
