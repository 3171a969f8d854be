// The console started without some standard descriptors, or with standard
// output that cannot be written: the reservation file is never one of the
// standard descriptors, and once the operator can no longer see what the
// console says, it ends with status 1 and one line on standard error before
// it reads another answer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "process.h"

using namespace fixtures;

namespace {

struct StreamsCase {
  const char* name;
  test_support::Command command;
  std::optional<std::string> fileBefore;  // no value: there is no file
  std::string input;
  std::string output;  // standard output, when it is the pipe
  std::string errors;
  int exitStatus;
  std::optional<std::string> fileAfter;  // no value: there is still no file
};

std::ostream& operator<<(std::ostream& out, const StreamsCase& c) { return out << c.name; }

test_support::Command withStandardOutput(const std::string& file,
                                         std::vector<std::string> arguments = {}) {
  test_support::Command command = travelAgency();
  command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
  command.standardOutputFile = file;
  return command;
}

test_support::Command withClosed(std::vector<int> descriptors) {
  test_support::Command command = travelAgency();
  command.closedDescriptors = std::move(descriptors);
  return command;
}

// Writes to standard output, counted from 0: the welcome line is write 0,
// the menu's seven lines writes 1 to 7. Then either the exit question is
// write 8 and the goodbye write 9, or the system question is write 8, its
// three systems 9 to 11, a train listing 12 to 17, the class question 18
// and the seat command's messages write 19.
test_support::Command failingWrite(int number) {
  return travelAgencyWithFaults({"IO_FAULTS_FAIL=write:" + std::to_string(number)});
}

const std::string kNoSpace =
    "ERROR: Standard output could not be written: No space left on device\n";
const std::string kOutputError =
    "ERROR: Standard output could not be written: Input/output error\n";

const StreamsCase kCases[] = {
    // Nothing reaches the operator, so nothing is done: not even the reset.
    {"FullDeviceEndsBeforeTheFirstAnswer", withStandardOutput("/dev/full"), std::nullopt,
     "5\n1 1 1 A\n4y\n", "", kNoSpace, 1, std::nullopt},
    // The usage and the version are all that these runs do.
    {"HelpToFullDeviceIsAFailure", withStandardOutput("/dev/full", {"--help"}), std::nullopt, "",
     "", kNoSpace, 1, std::nullopt},
    {"VersionToFullDeviceIsAFailure", withStandardOutput("/dev/full", {"--version"}), std::nullopt,
     "", "", kNoSpace, 1, std::nullopt},
    {"FailedQuestionEndsBeforeItsAnswer", failingWrite(8), kReset, "1 1 1 A\n4y\n",
     kWelcome + kMenu, kOutputError, 1, kReset},
    // The reservation was made before its message failed; the reset that
    // the next answer asks for is not.
    {"FailedConfirmationEndsBeforeTheNextCommand", failingWrite(19), kReset, "1 1 1 A\n5\n4y\n",
     kWelcome + kMenu + kSystemQuestion + kTrainListing + kReservePrompt, kOutputError, 1,
     kOneReserved},
    {"FailedGoodbyeIsAFailure", failingWrite(9), kReset, "4y\n", kWelcome + kMenu + kExitQuestion,
     kOutputError, 1, kReset},

    // A write that moves only part of a line is continued, one that was
    // interrupted before it wrote anything is started again, and one that
    // moves nothing without a reason fails with one.
    {"ShortWriteIsContinued", travelAgencyWithFaults({"IO_FAULTS_SHORT=write:1:3"}), kReset, "4y\n",
     kWelcome + kExitOutput, "", 0, kReset},
    {"InterruptedWritesAreStartedAgain",
     travelAgencyWithFaults({"IO_FAULTS_FAIL=write:0:EINTR,write:8:EINTR"}), kReset, "4y\n",
     kWelcome + kExitOutput, "", 0, kReset},
    {"WriteThatMovesNothingIsAnError", travelAgencyWithFaults({"IO_FAULTS_SHORT=write:1:0"}),
     kReset, "4y\n", kWelcome, kOutputError, 1, kReset},

    // A file failure that ends the run is told on standard output; when that
    // line is lost, standard error says so.
    {"OutputLostAtTheFileFailureIsReported",
     travelAgencyWithFaults(
         {"IO_FAULTS_FAIL=open:1", "IO_FAULTS_FAIL_OUTPUT_WITH=ERROR: File could not be opened"}),
     kReset, "1 1 1 A\n4y\n", kWelcome + kMenu + kSystemQuestion + kTrainListing + kReservePrompt,
     kOutputError, 1, kReset},
    {"OutputLostAtTheResetFailureIsReported",
     travelAgencyWithFaults(
         {"IO_FAULTS_FAIL=pwrite:0", "IO_FAULTS_FAIL_OUTPUT_WITH=ERROR: The reset"}),
     kReservedFile, "5\n4y\n", kWelcome + kMenu, kOutputError, 1, kReservedFile},

    // Started without standard output, the console writes to /dev/null and
    // works as usual; the file opened meanwhile is not descriptor 1.
    {"ClosedStandardOutput", withClosed({1}), std::nullopt, "5\n1 1 1 A\n4y\n", "", "", 0,
     kOneReserved},
    {"AllStandardDescriptorsClosed", withClosed({0, 1, 2}), kReset, "", "", "", 2, kReset},
};

class StandardStreams : public testing::TestWithParam<StreamsCase> {};

TEST_P(StandardStreams, EndBeforeAnAnswerIsLost) {
  const StreamsCase& c = GetParam();
  test_support::TemporaryDirectory directory;
  const auto file = directory / "kratiseis.dat";
  if (c.fileBefore) test_support::writeFile(file, *c.fileBefore);

  const auto result = test_support::run(c.command, directory.path(), c.input);

  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.output, c.output);
  EXPECT_EQ(result.errors, c.errors);
  EXPECT_EQ(result.exitStatus, c.exitStatus);
  ASSERT_EQ(std::filesystem::exists(file), c.fileAfter.has_value());
  if (c.fileAfter) {
    EXPECT_EQ(test_support::readFile(file), *c.fileAfter);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StandardStreams, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Started without standard error, the console has /dev/null there while it
// runs, so that no file it opens can take descriptor 2 and receive what is
// meant for standard error.
TEST(ClosedStandardError, IsDevNullWhileTheConsoleWaits) {
  test_support::TemporaryDirectory directory;
  test_support::RunningProgram program(withClosed({2}), directory.path());
  ASSERT_TRUE(program.waitForOutput(kWelcome + kMenu, std::chrono::seconds(10)));
  const auto descriptor2 = "/proc/" + std::to_string(program.pid()) + "/fd/2";
  std::error_code error;
  EXPECT_EQ(std::filesystem::read_symlink(descriptor2, error), "/dev/null") << error.message();
  program.send(kExitInput);
  EXPECT_EQ(program.finish(std::chrono::seconds(10)).exitStatus, 0);
}

// A reader that goes away ends the console through SIGPIPE, as it ends any
// program in a pipeline, rather than through a failed write.
TEST(StandardOutputReader, ThatGoesAwayEndsTheRunThroughSigpipe) {
  test_support::TemporaryDirectory directory;
  test_support::writeFile(directory / "kratiseis.dat", kReset);
  const auto output = directory / "output";
  ASSERT_EQ(::mkfifo(output.c_str(), 0600), 0);
  // Opened first, so that the program's opening of the other end finds a
  // reader and does not wait.
  const int reader = ::open(output.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  test_support::RunningProgram program(withStandardOutput(output.string()), directory.path());

  pollfd welcome{reader, POLLIN, 0};
  ASSERT_EQ(::poll(&welcome, 1, 10000), 1) << "no output arrived";
  ::close(reader);
  program.send("4y\n");
  const auto result = program.finish(std::chrono::seconds(10));

  EXPECT_EQ(result.signal, SIGPIPE) << "exit status " << result.exitStatus << ", " << result.errors;
  EXPECT_EQ(test_support::readFile(directory / "kratiseis.dat"), kReset);
}

}  // namespace
