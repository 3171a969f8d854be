// The reservation file as the program leaves it: its byte layout after a
// reset, files that cannot be written, and files that no reset wrote.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "fixtures.h"
#include "immutable_file.h"
#include "process.h"

using namespace fixtures;

namespace {

// Starts the program anew for each call, with the given text as its whole standard input. The
// program finds or makes kratiseis.dat in the directory passed, so successive calls with one
// directory see the same file.
test_support::RunResult runIn(const test_support::TemporaryDirectory& directory,
                              const std::string& input) {
  return test_support::run(travelAgency(), directory.path(), input);
}

TEST(ReservationFileLayout, ResetWritesTheSlotTable) {
  test_support::TemporaryDirectory directory;
  // The directory starts empty, so the reset has to create the file; 4y then leaves the program.
  ASSERT_EQ(runIn(directory, "5\n4y\n").exitStatus, 0);
  const std::string file = test_support::readFile(directory / "kratiseis.dat");
  // 12 records of 56 bytes.
  ASSERT_EQ(file.size(), 672u);
  // Slot 5 starts at 5 * 56 = 280 and seatsB lies 16 bytes in, hence 296. The bytes are spelled
  // out, low byte first, to pin the byte order; the explicit length 4 keeps the zeros, at which a
  // plain literal would end.
  EXPECT_EQ(file.substr(296, 4), std::string("\x0A\x00\x00\x00", 4));  // slot 5, seatsB
  EXPECT_EQ(file.substr(300, 4), std::string("\x18\x00\x00\x00", 4));  // slot 5, seatsC
  // Train and airplane both serve this route, so slots 2 and 8 hold the same name and differ in
  // system and capacities. The name has 19 letters; the 20th byte compared is its terminator.
  for (std::size_t slot : {2u, 8u}) {
    EXPECT_EQ(file.substr(offsetOf(slot, routeName), 20), std::string("ATHINA-THESSALONIKH\0", 20));
  }
  EXPECT_EQ(file.substr(offsetOf(2, systemName), 6), std::string("TRAIN\0", 6));
  EXPECT_EQ(int32At(file, offsetOf(2, seatsA)), 6);
  EXPECT_EQ(file.substr(offsetOf(8, systemName), 9), std::string("AIRPLANE\0", 9));
  EXPECT_EQ(int32At(file, offsetOf(8, seatsB)), 16);
  EXPECT_EQ(file, resetImage());
}

TEST(ReservationFileLayout, ReservationChangesOnlyItsFourBytes) {
  test_support::TemporaryDirectory directory;
  test_support::writeFile(directory / "kratiseis.dat", resetImage());
  ASSERT_EQ(runIn(directory, "1 1 3 A\n4y\n").exitStatus, 0);
  const std::string after = test_support::readFile(directory / "kratiseis.dat");
  std::string expected = resetImage();
  // Train route 3 is slot 2, which starts at 2 * 56 = 112 with reservedA. Going from 0 to 1 alters
  // just the low byte of that count.
  expected[112] = 1;
  EXPECT_EQ(after, expected);
}

TEST(ReservationFileAccess, ReadOnlyFileServesListingsAndStatusButNoChange) {
  test_support::TemporaryDirectory directory;
  const auto file = directory / "kratiseis.dat";
  test_support::writeFile(file, resetImage());
  // The immutable flag stops root's writes too, which permission bits would not. A file that has
  // it cannot be deleted either, so this object is declared after the directory in order to be
  // destroyed before it.
  ImmutableFile immutable(file);
  if (!immutable.isSet()) {
    GTEST_SKIP() << "cannot set the immutable flag on " << file
                 << " (needs CAP_LINUX_IMMUTABLE and a file system that has the flag)";
  }
  const auto status = runIn(directory, "3 2 1\n4y\n");
  EXPECT_EQ(status.exitStatus, 0);
  EXPECT_NE(status.output.find("ROUTE             PATRA-ANKONA\n"), std::string::npos);

  // Class B of slot 5 has no reservations, yet the cancel must also end with the open error: the
  // file is refused before the count is looked at.
  for (const char* command : {"1 2 1 B\n4y\n", "2 2 1 B\n4y\n", "5\n4y\n"}) {
    const auto change = runIn(directory, command);
    EXPECT_EQ(change.exitStatus, 1) << command;
    // The reset prints a newline before the error, which the other two commands do not.
    const std::string expectedEnd = command[0] == '5' ? "\n" + kCouldNotOpen : kCouldNotOpen;
    EXPECT_TRUE(change.output.ends_with(expectedEnd)) << change.output;
  }
  EXPECT_EQ(test_support::readFile(file), resetImage());
}

// Files that no reset wrote: the records are taken as they stand, but a
// record the file does not hold whole is never written back, and a count
// beyond its capacity or below zero does not keep moving.
struct DamagedCase {
  // Becomes part of the test's name, so it must be unique and hold only letters and digits.
  const char* name;
  // Both what the run starts from and what it must leave behind.
  std::string file;
  std::string input;
  std::string output;  // what the run's output must contain
  int exitStatus;
};

// Without this, a failing case would be printed as raw bytes.
std::ostream& operator<<(std::ostream& out, const DamagedCase& c) { return out << c.name; }

// Fills both name fields of slot 6 to their last byte, 22 and 10, leaving no zero, so code that
// looked for a terminator would read past the field.
std::string nameWithoutTerminator() {
  std::string image = resetImage();
  image.replace(offsetOf(6, routeName), 22, std::string(22, 'Z'));
  image.replace(offsetOf(6, systemName), 10, "BOATBOATBO");
  return image;
}

// Slot 11 starts at 11 * 56 = 616. A cut 30 bytes into it keeps its counts and capacities but only
// part of its names, so a seat could be decided on but not saved. A cut 16 bytes into slot 2 keeps
// the three counts and seatsA: 2 + 3 = 5 reserved of 6, with the names left as the placeholder's.
const DamagedCase kDamagedCases[] = {
    {"ChangeOnRecordCutShortIsNotSaved", resetImage().substr(0, 11 * 56 + 30), "1 3 4 B\n4y\n",
     kReservePrompt +
         "ERROR: The change was not saved, the route's record is incomplete in the file\n",
     1},
    {"CancelOnRecordCutShortIsNotSaved",
     withCount(resetImage(), 11, reservedA, 2).substr(0, 11 * 56 + 10), "2 3 4 A\n4y\n",
     kCancelPrompt +
         "ERROR: The change was not saved, the route's record is incomplete in the file\n",
     1},
    {"NoChangeOnRecordCutShortGoesOn", resetImage().substr(0, 11 * 56 + 30), "2 3 4 B\n4y\n",
     "\nThe B class is empty\n" + kExitOutput, 0},
    {"CountBeyondCapacityIsFull", withCount(resetImage(), 5, reservedB, 11), "1 2 1 B\n4y\n",
     "\nThe B class is full\nThere is some room in C class\n" + kExitOutput, 0},
    {"NegativeCountIsEmpty", withCount(resetImage(), 5, reservedB, -3), "2 2 1 B\n4y\n",
     "\nThe B class is empty\n" + kExitOutput, 0},
    // A file that ends before a system's last records: each record missing
    // lists again the last one read, and a record that the file ends inside
    // keeps what the placeholder held beyond the bytes read.
    {"ListingOfAShortFileRepeatsTheLastRecordRead", resetImage().substr(0, 2 * 56), "3 1 9\n4y\n",
     kTrainListing.substr(0, kListingHeading.size()) +
         "1. PATRA-ATHINA\n2. PATRA-PYRGOS\n3. PATRA-PYRGOS\n4. PATRA-PYRGOS\n5. PATRA-PYRGOS\n" +
         kInvalidAnswer,
     0},
    {"StatusOfARecordTheFileEndsInside",
     withCount(withCount(resetImage(), 2, reservedA, 2), 2, reservedB, 3).substr(0, 2 * 56 + 16),
     "3 1 3\n4y\n",
     "\n\n====================UNKNOWN======================\n"
     "ROUTE             unknown\n"
     "TOTAL SEATS       6\n"
     "RESERVED SEATS    5\n"
     "AVAILABLE SEATS   1\n",
     0},
    {"NameWithoutTerminatorListsItsWholeField", nameWithoutTerminator(), "3 2 2\n4y\n",
     "2. " + std::string(22, 'Z') +
         "\n3. PATRA-BRINTEZI\n\n\n====================BOATBOATBO"
         "======================\nROUTE             " +
         std::string(22, 'Z') + "\n",
     0},
};

class DamagedFile : public testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedFile, IsHandledWithoutLosingOrInventingChanges) {
  const DamagedCase& c = GetParam();
  test_support::TemporaryDirectory directory;
  test_support::writeFile(directory / "kratiseis.dat", c.file);
  const auto result = runIn(directory, c.input);
  EXPECT_NE(result.output.find(c.output), std::string::npos) << result.output;
  EXPECT_EQ(result.exitStatus, c.exitStatus);
  // Holds for the cases that exit with 0 as well: none of them may write.
  EXPECT_EQ(test_support::readFile(directory / "kratiseis.dat"), c.file);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedFile, testing::ValuesIn(kDamagedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReservationFileAccess, DirectoryInPlaceOfTheFileCannotBeOpened) {
  test_support::TemporaryDirectory directory;
  std::filesystem::create_directory(directory / "kratiseis.dat");
  // Linux lets a directory be opened for reading, so a successful open alone does not prove that
  // there is a file to read.
  for (const char* input : {"3 1\n", "5\n"}) {
    const auto result = runIn(directory, input);
    EXPECT_EQ(result.exitStatus, 1) << input;
    EXPECT_TRUE(result.output.ends_with(kCouldNotOpen)) << result.output;
  }
}

// Opening a FIFO for reading would wait for a writer that never comes.
TEST(ReservationFileAccess, FifoInPlaceOfTheFileCannotBeOpenedAndNothingHangs) {
  test_support::TemporaryDirectory directory;
  const auto file = directory / "kratiseis.dat";
  ASSERT_EQ(::mkfifo(file.c_str(), 0666), 0);
  for (const char* input : {"3 1\n", "1 2\n", "2 3\n", "5\n"}) {
    // The limit turns a hang into a failure for that input instead of stalling the whole test run.
    const auto result =
        test_support::run(travelAgency(), directory.path(), input, std::chrono::seconds(10));
    EXPECT_FALSE(result.timedOut) << input;
    EXPECT_EQ(result.exitStatus, 1) << input;
    const std::string expectedEnd = input[0] == '5' ? "\n" + kCouldNotOpen : kCouldNotOpen;
    EXPECT_TRUE(result.output.ends_with(expectedEnd)) << result.output;
  }
  // A reset that put a regular file in the FIFO's place would be caught here.
  EXPECT_TRUE(std::filesystem::is_fifo(file));
}

}  // namespace
