// Writes to the reservation file that move fewer bytes than asked, or stop
// part way with an error, made by the preloaded fault library: a short
// write is continued to the exact bytes, and a write that fails leaves the
// bytes that the file held before, whatever part of them it had reached,
// or says that it could not. Also failures that come two in one command.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "process.h"

using namespace fixtures;

namespace {

// No byte of this file is a byte of the reset image at the same place.
const std::string kForeignFile(700, '\xFF');

const std::string kResetFailed =
    "\nERROR: The reset was not completed, the file could not be written: Input/output error\n";
const std::string kNotSaved =
    "ERROR: The change was not saved, the file could not be written: Input/output error\n";
const std::string kRecordHalfWritten =
    "ERROR: The record may be half written, its old bytes could not be put back: "
    "Input/output error\n";
const std::string kRecordsHalfWritten =
    "ERROR: The records may be half written, their old bytes could not be put back: "
    "Input/output error\n";

struct WriteFaultCase {
  const char* name;
  std::optional<std::string> fileBefore;  // no value: there is no file
  std::string input;
  std::vector<std::string> faults;
  std::string output;  // everything after the welcome line
  int exitStatus;
  std::string fileAfter;
};

std::ostream& operator<<(std::ostream& out, const WriteFaultCase& c) { return out << c.name; }

// The first write to the file moves only the given number of bytes.
std::string shortFirstWrite(int bytes) {
  return "IO_FAULTS_SHORT=pwrite:0:" + std::to_string(bytes);
}
// ... and the write that would continue it fails.
const char* const kContinuationFails = "IO_FAULTS_FAIL=pwrite:1";

std::string reserveOn(const std::string& listing) {
  return kMenu + kSystemQuestion + listing + kReservePrompt;
}

const WriteFaultCase kCases[] = {
    // Continued short writes. The reset starts from bytes that all differ
    // from its image; the seat commands change a count that lies beyond
    // the part that the first write moved.
    {"ResetShortWriteIsContinued",
     kForeignFile,
     "5\n4y\n",
     {shortFirstWrite(300)},
     kMenu + kExitOutput,
     0,
     kReset},
    {"ResetShortWritesOfOneByteAreContinued",
     kForeignFile,
     "5\n4y\n",
     {"IO_FAULTS_SHORT=pwrite:0:1"},
     kMenu + kExitOutput,
     0,
     kReset},
    {"ReservationShortWriteIsContinued",
     kReset,
     "1 2 1 C\n4y\n",
     {shortFirstWrite(4)},
     reserveOn(kBoatListing) + kRegistered + kExitOutput,
     0,
     withCount(kReset, 5, reservedC, 1)},
    {"CancellationShortWriteIsContinued",
     withCount(kReset, 10, reservedB, 7),
     "2 3 3 B\n4y\n",
     {shortFirstWrite(2)},
     kMenu + kSystemQuestion + kAirplaneListing + kCancelPrompt + kCanceled + kExitOutput,
     0,
     withCount(kReset, 10, reservedB, 6)},

    // Writes that stop part way: the part written is put back.
    {"ResetStoppedPartWayLeavesTheFileAsItWas",
     kReservedFile,
     "5\n4y\n",
     {shortFirstWrite(300), kContinuationFails},
     kMenu + kResetFailed,
     1,
     kReservedFile},
    {"ResetStoppedPartWayKeepsALongerFile",
     kReservedFile + "tail",
     "5\n4y\n",
     {shortFirstWrite(600), kContinuationFails},
     kMenu + kResetFailed,
     1,
     kReservedFile + "tail"},
    {"ResetStoppedPartWayCutsAShorterFileBack",
     kReservedFile.substr(0, 200),
     "5\n4y\n",
     {shortFirstWrite(400), kContinuationFails},
     kMenu + kResetFailed,
     1,
     kReservedFile.substr(0, 200)},
    {"ResetStoppedPartWayOverNoFileLeavesItEmpty",
     std::nullopt,
     "5\n4y\n",
     {shortFirstWrite(100), kContinuationFails},
     kMenu + kResetFailed,
     1,
     ""},
    {"ReservationStoppedPartWayLeavesTheRecord",
     kReset,
     "1 1 1 A\n4y\n",
     {shortFirstWrite(30), kContinuationFails},
     reserveOn(kTrainListing) + kNotSaved,
     1,
     kReset},
    // Another record than the first: the part written is put back at the
    // record's own place, and every other record keeps its bytes.
    {"ReservationOnALaterRouteStoppedPartWayLeavesEveryByte",
     kReservedFile,
     "1 2 2 C\n4y\n",
     {shortFirstWrite(30), kContinuationFails},
     reserveOn(kBoatListing) + kNotSaved,
     1,
     kReservedFile},
    {"CancellationOfTheLastRouteStoppedPartWayLeavesEveryByte",
     kReservedFile,
     "2 3 4 C\n4y\n",
     {shortFirstWrite(40), kContinuationFails},
     kMenu + kSystemQuestion + kAirplaneListing + kCancelPrompt + kNotSaved,
     1,
     kReservedFile},
    {"CancellationStoppedPartWayLeavesTheRecord",
     kOneReserved,
     "2 1 1 A\n4y\n",
     {shortFirstWrite(30), kContinuationFails},
     kMenu + kSystemQuestion + kTrainListing + kCancelPrompt + kNotSaved,
     1,
     kOneReserved},

    // When the put-back fails too, the record may be half written, and the
    // console says so in a line of its own.
    {"ReservationWhosePutBackFailsSaysTheRecordMayBeHalfWritten",
     kReset,
     "1 1 1 A\n4y\n",
     {shortFirstWrite(30), "IO_FAULTS_FAIL=pwrite:1+"},
     reserveOn(kTrainListing) + kNotSaved + kRecordHalfWritten,
     1,
     kOneReserved},
    {"ResetWhosePutBackFailsSaysTheRecordsMayBeHalfWritten",
     kReservedFile,
     "5\n4y\n",
     {shortFirstWrite(300), "IO_FAULTS_FAIL=pwrite:1+"},
     kMenu + kResetFailed + kRecordsHalfWritten,
     1,
     kReset.substr(0, 300) + kReservedFile.substr(300)},
    // The bytes are put back, but the file cannot be cut back to its old
    // length.
    {"ResetWhoseCutBackFailsSaysTheRecordsMayBeHalfWritten",
     kReservedFile.substr(0, 200),
     "5\n4y\n",
     {shortFirstWrite(400), "IO_FAULTS_FAIL=pwrite:1,ftruncate:0"},
     kMenu + kResetFailed + kRecordsHalfWritten,
     1,
     kReservedFile.substr(0, 200) + kReset.substr(200, 200)},

    // A write that moves nothing and gives no reason is a failed one, and
    // the line says what the checked write made of it, not what errno held.
    {"ReservationWriteThatMovesNothingIsAnInputOutputError",
     kReset,
     "1 1 1 A\n4y\n",
     {"IO_FAULTS_SHORT=pwrite:0:0"},
     reserveOn(kTrainListing) + kNotSaved,
     1,
     kReset},
    {"ResetWriteThatMovesNothingIsAnInputOutputError",
     kReservedFile,
     "5\n4y\n",
     {"IO_FAULTS_SHORT=pwrite:0:0"},
     kMenu + kResetFailed,
     1,
     kReservedFile},
    {"PutBackThatMovesNothingIsAnInputOutputError",
     kReset,
     "1 1 1 A\n4y\n",
     {"IO_FAULTS_SHORT=pwrite:0:30,pwrite:2:0", "IO_FAULTS_FAIL=pwrite:1:ENOSPC"},
     reserveOn(kTrainListing) +
         "ERROR: The change was not saved, the file could not be written: No space left on "
         "device\n" +
         kRecordHalfWritten,
     1,
     kOneReserved},

    // Two failures in one command: the first is the one reported, with its
    // own reason.
    {"WriteFailureIsReportedOverALaterCloseFailure",
     kReset,
     "1 1 1 A\n4y\n",
     {"IO_FAULTS_FAIL=pwrite:0,close:1:ENOSPC"},
     reserveOn(kTrainListing) + kNotSaved,
     1,
     kReset},
    // Linux has released the descriptor when close fails, even with EINTR:
    // a second close could close another file's descriptor, so the failure
    // is reported instead.
    {"InterruptedCloseIsReportedNotRetried",
     kReset,
     "1 1 1 A\n4y\n",
     {"IO_FAULTS_FAIL=close:1:EINTR"},
     reserveOn(kTrainListing) +
         "ERROR: The change was not saved, the file could not be closed: Interrupted system call\n",
     1,
     kOneReserved},

    // A record that the command did not change is still written back: its
    // messages are true and are shown, and then the failure.
    {"FullClassMessagesThenTheFailedWrite",
     kReset,
     "1 2 1 A\n4y\n",
     {"IO_FAULTS_FAIL=pwrite:0"},
     reserveOn(kBoatListing) +
         "\nThe A class is full\nThere is some room in B class\nThere is some room in C class\n"
         "ERROR: File could not be written: Input/output error\n",
     1,
     kReset},
    {"FullClassMessagesThenTheFailedSync",
     kReset,
     "1 2 1 A\n4y\n",
     {"IO_FAULTS_FAIL=fdatasync:0"},
     reserveOn(kBoatListing) +
         "\nThe A class is full\nThere is some room in B class\nThere is some room in C class\n"
         "ERROR: File could not be synchronised to disk: Input/output error\n",
     1,
     kReset},
};

class WriteFault : public testing::TestWithParam<WriteFaultCase> {};

TEST_P(WriteFault, LeavesExactBytes) {
  const WriteFaultCase& c = GetParam();
  test_support::TemporaryDirectory directory;
  const auto file = directory / "kratiseis.dat";
  if (c.fileBefore) test_support::writeFile(file, *c.fileBefore);

  const auto result =
      test_support::run(travelAgencyWithFaults(c.faults), directory.path(), c.input);

  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.output, kWelcome + c.output);
  EXPECT_EQ(result.exitStatus, c.exitStatus);
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(test_support::readFile(file), c.fileAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteFault, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
