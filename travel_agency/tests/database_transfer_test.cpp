// Carrying seats between a reservation file and a database: the import
// checks the whole file first and fills only an empty table; the export
// writes what the table holds as a reservation file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "database_fixtures.h"

using namespace fixtures;

namespace {

// Tail of the refusals that come after the file was opened and found wanting. The NoFile case
// expects the plain open error without it.
const std::string kNothingImported = "; nothing was imported\n";
const std::string kImported = "Imported the 12 routes of the file into the database\n";

// The image is taken by value, so the caller's kReset stays as it was and a changed copy comes
// back. 22 is the width of the route name field and must agree with the record layout behind
// offsetOf.
std::string withRouteName(std::string image, std::size_t slot, const std::string& name) {
  putText(image, offsetOf(slot, routeName), 22, name);
  return image;
}

// As withRouteName, for the system name field, which is 10 bytes wide.
std::string withSystemName(std::string image, std::size_t slot, const std::string& name) {
  putText(image, offsetOf(slot, systemName), 10, name);
  return image;
}

// One file the import must refuse, with the exact output expected. The name also becomes the
// test's name, so it must be unique in the table and hold only letters, digits or underscores.
struct RefusedFileCase {
  const char* name;
  std::optional<std::string> file;  // no value: there is no file
  std::string output;
};

// Lets GoogleTest print a failing parameter by its name instead of by its bytes.
std::ostream& operator<<(std::ostream& out, const RefusedFileCase& c) { return out << c.name; }

// Slots count from 0 but the messages count records from 1: a bad count put in slot 5 is reported
// as record 6. Reserved B is 11 there because that boat route has 10 B seats, so it is the first
// value out of range. A file holds 12 records of 56 bytes, 672 in all; RoutesSwapped exchanges the
// first two records by cutting at bytes 56 and 112, which leaves the length right and only the
// order wrong.
const RefusedFileCase kRefusedFiles[] = {
    {"NoFile", std::nullopt, "ERROR: File could not be opened: No such file or directory\n"},
    {"Empty", "", "ERROR: The file holds 0 bytes, a reservation file holds 672" + kNothingImported},
    {"OneByteShort", kReset.substr(0, 671),
     "ERROR: The file holds 671 bytes, a reservation file holds 672" + kNothingImported},
    {"OneByteLong", kReset + "x",
     "ERROR: The file holds 673 bytes, a reservation file holds 672" + kNothingImported},
    {"CountBeyondCapacity", withCount(kReset, 5, reservedB, 11),
     "ERROR: Record 6 of the file holds a count outside its class's capacity" + kNothingImported},
    {"NegativeCount", withCount(kReset, 11, reservedA, -1),
     "ERROR: Record 12 of the file holds a count outside its class's capacity" + kNothingImported},
    {"OtherCapacity", withCount(kReset, 0, seatsA, 60),
     "ERROR: Record 1 of the file holds capacities other than those of TRAIN" + kNothingImported},
    {"OtherBCapacity", withCount(kReset, 10, seatsB, 20),
     "ERROR: Record 11 of the file holds capacities other than those of AIRPLANE" +
         kNothingImported},
    {"OtherCCapacity", withCount(kReset, 7, seatsC, 30),
     "ERROR: Record 8 of the file holds capacities other than those of BOAT" + kNothingImported},
    // The route's name is also an airplane's; the record's system is not
    // the slot's.
    {"OtherSystem", withSystemName(kReset, 2, "AIRPLANE"),
     "ERROR: Record 3 of the file is not the route ATHINA-THESSALONIKH of TRAIN" +
         kNothingImported},
    {"UnknownRoute", withRouteName(kReset, 3, "PATRA-KERKYRA"),
     "ERROR: Record 4 of the file is not the route ATHINA-LIANOKLADI of TRAIN" + kNothingImported},
    {"RoutesSwapped", kReset.substr(56, 56) + kReset.substr(0, 56) + kReset.substr(112),
     "ERROR: Record 1 of the file is not the route PATRA-ATHINA of TRAIN" + kNothingImported},
};

class RefusedImport : public DatabaseTest, public testing::WithParamInterface<RefusedFileCase> {};

TEST_P(RefusedImport, ChangesNothing) {
  const RefusedFileCase& c = GetParam();
  test_support::TemporaryDirectory scratch;
  const std::filesystem::path file = scratch / "office.dat";
  // No value leaves the path without a file, while an empty string creates a file of 0 bytes; the
  // two are refused with different messages.
  if (c.file) test_support::writeFile(file, *c.file);
  const test_support::RunResult result = run(travelAgencyOn(conninfo(), {"--import", file}), "");
  EXPECT_EQ(result.output, c.output);
  EXPECT_EQ(result.exitStatus, 1);
  // A refused import must not even leave an empty table behind, so the file has to be checked
  // before the table is created.
  EXPECT_FALSE(tableExists());
  if (c.file) {
    EXPECT_EQ(test_support::readFile(file), *c.file);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedImport, testing::ValuesIn(kRefusedFiles),
                         [](const auto& info) { return std::string(info.param.name); });

using Transfer = DatabaseTest;

// Into a missing table and into an empty one, with every column as the
// file's records hold it.
TEST_F(Transfer, ImportFillsAMissingOrEmptyTable) {
  // The two counts sit in different systems and classes, so that mixed-up columns or slots would
  // show. 24 is all the C seats of slot 6: a count equal to the capacity is still valid.
  const std::string office = withCount(withCount(kReset, 3, reservedB, 5), 6, reservedC, 24);
  test_support::TemporaryDirectory scratch;
  test_support::writeFile(scratch / "office.dat", office);
  for (const bool tableFirst : {false, true}) {
    SCOPED_TRACE(tableFirst ? "empty table" : "no table");
    // The first pass leaves a filled table, which would make the second import refuse; each pass
    // therefore starts without one.
    test_support::execute(conninfo(), "DROP TABLE IF EXISTS routes");
    if (tableFirst) {
      // A reset followed by the exit creates the table with its routes; deleting the rows then
      // leaves the table itself, but empty.
      ASSERT_EQ(runConsole("5 4y\n").exitStatus, 0);
      test_support::execute(conninfo(), "DELETE FROM routes");
    }
    const test_support::RunResult result =
        run(travelAgencyOn(conninfo(), {"--import", scratch / "office.dat"}), "");
    EXPECT_EQ(result.output, kImported);
    EXPECT_EQ(result.exitStatus, 0);
    // After slot, system and route come the reserved seats of A, B and C, then the capacities of
    // A, B and C. Slot 3 thus reads 0 5 0 reserved out of 6 12 0.
    const test_support::Rows rows =
        test_support::query(conninfo(), "SELECT * FROM routes WHERE slot IN (3, 6) ORDER BY slot");
    EXPECT_EQ(rows, (test_support::Rows{
                        {"3", "TRAIN", "ATHINA-LIANOKLADI", "0", "5", "0", "6", "12", "0"},
                        {"6", "BOAT", "PATRA-VENETIA", "0", "0", "24", "0", "10", "24"}}));
    EXPECT_EQ(stored(), office);
  }
}

TEST_F(Transfer, ImportNeverOverwritesRows) {
  // Reset, then reserve class A on train route 1, then exit. The table now differs from the file
  // imported below, so an overwrite could not go unnoticed.
  ASSERT_EQ(runConsole("5 1 1 1 A 4y\n").exitStatus, 0);
  test_support::TemporaryDirectory scratch;
  test_support::writeFile(scratch / "office.dat", kReset);
  const test_support::RunResult result =
      run(travelAgencyOn(conninfo(), {"--import", scratch / "office.dat"}), "");
  EXPECT_EQ(result.output,
            "ERROR: The database already holds routes; an import only fills an empty table\n");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(stored(), kOneReserved);
}

// The export over an existing file replaces it whole; of a database with
// no routes it writes nothing.
TEST_F(Transfer, ExportWritesTheTableAsAReservationFile) {
  test_support::TemporaryDirectory scratch;
  const std::filesystem::path file = scratch / "copy.dat";
  const test_support::RunResult none = run(travelAgencyOn(conninfo(), {"--export", file}), "");
  EXPECT_EQ(none.output,
            "ERROR: The database holds no routes yet, a reset (menu choice 5) creates them\n");
  EXPECT_EQ(none.exitStatus, 1);
  // The refusal must come before the target is opened for writing, or an empty file would be left
  // here.
  EXPECT_FALSE(std::filesystem::exists(file));

  // After the reset, this reserves airplane route 4 in class B and boat route 2 in class C. Trains
  // fill slots 0 to 4, boats 5 to 7 and airplanes 8 to 11, so these are slots 11 and 6.
  ASSERT_EQ(runConsole("5 1 3 4 B 1 2 2 C 4y\n").exitStatus, 0);
  // The old content is longer than an export, so bytes left over from it would show in the
  // comparison.
  test_support::writeFile(file, kReset + "an older and longer file");
  const test_support::RunResult result =
      run(travelAgencyOn(conninfo(), {"--export=" + file.string()}), "");
  EXPECT_EQ(result.output, "Exported the 12 routes of the database to the file\n");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(test_support::readFile(file),
            withCount(withCount(kReset, 11, reservedB, 1), 6, reservedC, 1));

  const test_support::RunResult nowhere =
      run(travelAgencyOn(conninfo(), {"--export", scratch / "missing" / "copy.dat"}), "");
  EXPECT_EQ(nowhere.output, "ERROR: File could not be opened: No such file or directory\n");
  EXPECT_EQ(nowhere.exitStatus, 1);
}

// The export's new file is made durable with the entry that names it: in
// the file's own directory, wherever the console runs.
TEST_F(Transfer, ExportMakesTheFilesDirectoryDurable) {
  ASSERT_EQ(runConsole("5 4y\n").exitStatus, 0);
  test_support::TemporaryDirectory scratch;
  test_support::TemporaryDirectory logs;
  const std::filesystem::path file = scratch / "copy.dat";
  test_support::Command command =
      travelAgencyWithFaults({"IO_FAULTS_LOG=" + (logs / "calls").string()});
  command.arguments.insert(command.arguments.end(),
                           {"--database", conninfo(), "--export", file.string()});
  const test_support::RunResult result = run(command, "");
  ASSERT_EQ(result.exitStatus, 0) << result.output << result.errors;
  EXPECT_EQ(test_support::readFile(file), kReset);

  // Each call as "open PATH", or by its name alone.
  std::vector<std::string> calls;
  std::istringstream log(test_support::readFile(logs / "calls"));
  for (std::string line; std::getline(log, line);) {
    // Only an open keeps its argument. A line without a space is kept whole, since find then
    // returns npos and substr takes everything.
    calls.push_back(line.starts_with("open ") ? line : line.substr(0, line.find(' ')));
  }
  // The whole entry is compared, so opening copy.dat inside the directory does not count as
  // opening the directory.
  const auto directoryOpened =
      std::find(calls.begin(), calls.end(), "open " + scratch.path().string());
  ASSERT_NE(directoryOpened, calls.end());
  // The next entry is read below, so it must exist first.
  ASSERT_NE(directoryOpened + 1, calls.end());
  EXPECT_EQ(*(directoryOpened + 1), "fsync");
  // Syncing the working directory instead would not make the entry in scratch durable.
  EXPECT_EQ(std::find(calls.begin(), calls.end(), "open ."), calls.end());
}

// A transfer has done its work only once its report has reached the
// operator; standard output that cannot take it is a failure.
TEST_F(Transfer, ReportThatCannotBeWrittenIsAFailure) {
  test_support::TemporaryDirectory scratch;
  test_support::writeFile(scratch / "office.dat", kOneReserved);
  const std::vector<std::string> transfers[] = {{"--import", scratch / "office.dat"},
                                                {"--export", scratch / "copy.dat"}};
  // The order matters: the import fills the table that the export then reads.
  for (const std::vector<std::string>& transfer : transfers) {
    SCOPED_TRACE(transfer.front());
    test_support::Command command = travelAgencyOn(conninfo(), transfer);
    // Linux lets /dev/full be opened, but every write to it fails with ENOSPC.
    command.standardOutputFile = "/dev/full";
    const test_support::RunResult result = run(command, "");
    EXPECT_EQ(result.errors,
              "ERROR: Standard output could not be written: No space left on device\n");
    EXPECT_EQ(result.exitStatus, 1);
  }
  // Both transfers took effect although both exited with 1: the seat went from office.dat through
  // the table into copy.dat. The status tells of the lost report, not of an undone transfer.
  EXPECT_EQ(test_support::readFile(scratch / "copy.dat"), kOneReserved);
}

}  // namespace
