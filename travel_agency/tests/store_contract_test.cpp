// The contract below the dialogue: what a store gives for each operation
// of the seam (the records read, a seat operation's messages and error
// line, a reset's error line) and what it has stored afterwards, run in
// this process on the reservation file and on a database side by side.
// A case says once what both stores do, or, where they rightly differ (a
// line that names the file or the table, a damage that only one of them
// can hold, a right that only the database has), what each one does.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "captured_output.h"
#include "command_line.h"
#include "database_fixtures.h"
#include "database_store.h"
#include "file_store.h"
#include "immutable_file.h"
#include "postgres_client.h"
#include "process.h"
#include "seat_store.h"

using database::DatabaseStore;

using namespace fixtures;

namespace {

// What the office that runs the store may do with the stored records.
enum class Rights {
  all,
  // A clerk's: the database role may read and change seats but not reset.
  // A reservation file has no such right apart: whoever may write it may
  // reset it.
  seatsOnly,
  // Only reading: the role has SELECT alone; the file is immutable.
  readOnly,
};

struct Operation {
  enum class Kind { read, reserve, cancel, reset };
  Kind kind;
  int slot = 0;   // the first slot read, or the seat's slot
  int count = 0;  // the slots read
  char classLetter = 0;
};

Operation readSlots(int firstSlot, int count) {
  return {Operation::Kind::read, firstSlot, count, 0};
}
Operation reserveIn(int slot, char classLetter) {
  return {Operation::Kind::reserve, slot, 0, classLetter};
}
Operation cancelIn(int slot, char classLetter) {
  return {Operation::Kind::cancel, slot, 0, classLetter};
}
Operation reset() { return {Operation::Kind::reset, 0, 0, 0}; }

// One store's part of a case. Records, before and after, are reservation
// file images: for the database, one record per row in slot order; no
// value where nothing is stored (no file, no table).
struct StoreSide {
  std::optional<std::string> before;
  // A read's records, as an image; never set for the other operations.
  std::optional<std::string> recordsRead{};
  std::string messages{};
  std::optional<std::string> errorLine{};
  std::optional<std::string> after{};
};

struct ContractCase {
  const char* name;
  Operation operation;
  StoreSide file;
  StoreSide database;
  Rights rights = Rights::all;
};

std::ostream& operator<<(std::ostream& out, const ContractCase& c) { return out << c.name; }

ContractCase onBoth(const char* name, Operation operation, StoreSide side,
                    Rights rights = Rights::all) {
  return {name, operation, side, side, rights};
}

// A side on which the operation leaves the stored records as given.
StoreSide changedTo(std::optional<std::string> before, std::string messages,
                    std::optional<std::string> after) {
  return {std::move(before), std::nullopt, std::move(messages), std::nullopt, std::move(after)};
}

// A side whose stored records the operation leaves as they were.
StoreSide unchanged(std::optional<std::string> stored, std::string messages = "",
                    std::optional<std::string> errorLine = std::nullopt) {
  return {stored, std::nullopt, std::move(messages), std::move(errorLine), stored};
}

StoreSide readOf(std::optional<std::string> stored, std::string recordsRead,
                 std::optional<std::string> errorLine = std::nullopt) {
  return {stored, std::move(recordsRead), "", std::move(errorLine), stored};
}

// Records that the cases start from: seats taken on routes of all three
// systems, with a boat's C class and an airplane's A class full.
const std::string kSomeTaken =
    withCount(withCount(withCount(kReset, 3, reservedB, 5), 7, reservedC, 24), 11, reservedA, 4);

std::string slotsOf(const std::string& image, std::size_t firstSlot, std::size_t count) {
  return image.substr(firstSlot * kRecordSize, count * kRecordSize);
}

// Damage that only one store can hold. The file ends 20 bytes into the
// record of slot 3 (ATHINA-LIANOKLADI); in the database the row of slot 3
// holds another route's name, which the table's schema lets through.
const std::string kFileCutInSlot3 = kSomeTaken.substr(0, 3 * kRecordSize + 20);
std::string renamedInSlot3() {
  std::string image = kSomeTaken;
  putText(image, offsetOf(3, routeName), 22, "ATHINA-KORINTHOS");
  return image;
}
const std::string kRowRenamedInSlot3 = renamedInSlot3();

// A read of slots 2 and 3 from that file, as it reads them into one
// working record: slot 2 whole, then slot 3 as the bytes that the file
// holds over what slot 2 left.
const std::string kReadOfSlots2And3 = slotsOf(kSomeTaken, 2, 1) +
                                      kFileCutInSlot3.substr(3 * kRecordSize) +
                                      slotsOf(kSomeTaken, 2, 1).substr(20);

const std::string kFileNotOpened = "ERROR: File could not be opened";
const std::string kNoTable =
    "ERROR: The database holds no routes yet, a reset (menu choice 5) creates them";
const std::string kRow3ChangedByHand =
    "ERROR: The routes table was changed by hand: the row of slot 3 is not the route "
    "ATHINA-LIANOKLADI of TRAIN";

const ContractCase kCases[] = {
    // Reads.
    onBoth("ReadEverySlot", readSlots(0, 12), readOf(kSomeTaken, kSomeTaken)),
    onBoth("ReadSomeSlots", readSlots(5, 3), readOf(kSomeTaken, slotsOf(kSomeTaken, 5, 3))),
    {"ReadWithNothingStored", readSlots(0, 12), readOf(std::nullopt, "", kFileNotOpened),
     readOf(std::nullopt, "", kNoTable)},

    // Reservations.
    onBoth("ReserveTakesASeat", reserveIn(2, 'A'),
           changedTo(kReset, kRegistered, withCount(kReset, 2, reservedA, 1))),
    onBoth("ReserveByALowerCaseLetter", reserveIn(3, 'b'),
           changedTo(kSomeTaken, kRegistered, withCount(kSomeTaken, 3, reservedB, 6))),
    onBoth("ReserveTheLastSeatOfAClass", reserveIn(10, 'A'),
           changedTo(withCount(kReset, 10, reservedA, 3), kRegistered,
                     withCount(kReset, 10, reservedA, 4))),
    onBoth("ReserveInAFullClass", reserveIn(7, 'C'),
           unchanged(kSomeTaken, "\nThe C class is full\nThere is some room in B class\n")),
    onBoth("ReserveInAClassWithoutSeats", reserveIn(0, 'c'),
           unchanged(kReset,
                     "\nThe C class is full\nThere is some room in A class\n"
                     "There is some room in B class\n")),
    onBoth("ReserveInNoSuchClass", reserveIn(0, 'D'), unchanged(kReset, kNoSuchClass)),
    {"ReserveWithNothingStored", reserveIn(0, 'A'), unchanged(std::nullopt, "", kFileNotOpened),
     unchanged(std::nullopt, "", kNoTable)},

    // Cancellations.
    onBoth("CancelGivesASeatBack", cancelIn(3, 'B'),
           changedTo(kSomeTaken, kCanceled, withCount(kSomeTaken, 3, reservedB, 4))),
    onBoth("CancelTheOnlySeatTaken", cancelIn(0, 'a'), changedTo(kOneReserved, kCanceled, kReset)),
    onBoth("CancelInAnEmptyClass", cancelIn(5, 'B'),
           unchanged(kSomeTaken, "\nThe B class is empty\n")),
    onBoth("CancelInNoSuchClass", cancelIn(5, 'x'), unchanged(kReset, kNoSuchClass)),

    // Resets.
    onBoth("ResetCreatesTheRecords", reset(), changedTo(std::nullopt, "", kReset)),
    onBoth("ResetClearsEveryReservation", reset(), changedTo(kSomeTaken, "", kReset)),

    // A damaged store: the file reads the records it holds whole and never
    // writes back one that it does not; the database refuses any read of a
    // table with a row that is not the route table's. A reset repairs both.
    {"ReadOfADamagedStore", readSlots(2, 2), readOf(kFileCutInSlot3, kReadOfSlots2And3),
     readOf(kRowRenamedInSlot3, "", kRow3ChangedByHand)},
    {"ReadBeforeTheDamage", readSlots(0, 3), readOf(kFileCutInSlot3, slotsOf(kSomeTaken, 0, 3)),
     readOf(kRowRenamedInSlot3, "", kRow3ChangedByHand)},
    {"ReserveOnADamagedRecord", reserveIn(3, 'B'),
     unchanged(kFileCutInSlot3, "",
               "ERROR: The change was not saved, the route's record is incomplete in the file"),
     unchanged(kRowRenamedInSlot3, "", kRow3ChangedByHand)},
    {"ResetRepairsADamagedStore", reset(), changedTo(kFileCutInSlot3, "", kReset),
     changedTo(kRowRenamedInSlot3, "", kReset)},

    // Rights refused: a clerk's reset, and every change where the office may
    // only read.
    onBoth("ClerkReserves", reserveIn(8, 'B'),
           changedTo(kSomeTaken, kRegistered, withCount(kSomeTaken, 8, reservedB, 1)),
           Rights::seatsOnly),
    {"ClerkResetIsRefused", reset(), changedTo(kSomeTaken, "", kReset),
     unchanged(kSomeTaken, "",
               "ERROR: The reset was not completed: this login may not add or remove routes (its "
               "database role lacks INSERT and DELETE on the routes table); a reset is made from "
               "the office that resets"),
     Rights::seatsOnly},
    onBoth("ReadOnlyReads", readSlots(0, 12), readOf(kSomeTaken, kSomeTaken), Rights::readOnly),
    {"ReadOnlyRefusesAReservation", reserveIn(0, 'A'), unchanged(kSomeTaken, "", kFileNotOpened),
     unchanged(kSomeTaken, "",
               "ERROR: The database refused access to the routes: permission denied for table "
               "routes"),
     Rights::readOnly},
    {"ReadOnlyRefusesAReset", reset(), unchanged(kSomeTaken, "", kFileNotOpened),
     unchanged(kSomeTaken, "",
               "ERROR: The reset was not completed: this login may not add, rewrite or remove "
               "routes (its database role lacks INSERT, UPDATE and DELETE on the routes table); "
               "a reset is made from the office that resets"),
     Rights::readOnly},
};

// ---- Records as images, and as text that a failure shows ----

std::string imageOf(const std::vector<Route>& records) {
  std::string image(records.size() * kRecordSize, '\0');
  if (!records.empty()) std::memcpy(image.data(), records.data(), image.size());
  return image;
}

std::string textIn(const std::string& image, std::size_t offset, std::size_t width) {
  return std::string(image.data() + offset, strnlen(image.data() + offset, width));
}

// One line per record; a record cut short is said as such.
std::string describeRecords(const std::optional<std::string>& image) {
  if (!image) return "nothing\n";
  std::string text = "\n";
  const std::size_t whole = image->size() / kRecordSize;
  for (std::size_t slot = 0; slot < whole; ++slot) {
    const auto count = [&](Field field) {
      return std::to_string(int32At(*image, offsetOf(slot, field)));
    };
    text += "  " + textIn(*image, offsetOf(slot, systemName), 10) + " " +
            textIn(*image, offsetOf(slot, routeName), 22) + ": reserved " + count(reservedA) + " " +
            count(reservedB) + " " + count(reservedC) + " of " + count(seatsA) + " " +
            count(seatsB) + " " + count(seatsC) + "\n";
  }
  if (image->size() % kRecordSize != 0) {
    text += "  and " + std::to_string(image->size() % kRecordSize) + " bytes of a record\n";
  }
  return text;
}

// What a store gave and left (its side's all but the records before), and
// what reached standard output meanwhile.
struct Observed {
  StoreSide side{std::nullopt};
  std::string writtenToStandardOutput{};
};

std::string describe(const std::string& written, const StoreSide& side) {
  return "written to standard output: \"" + written + "\"\nrecords read: " +
         (side.recordsRead ? describeRecords(side.recordsRead) : "(not a read)\n") +
         "messages: \"" + side.messages + "\"\nerror line: " + side.errorLine.value_or("none") +
         "\nstored after: " + describeRecords(side.after);
}

// The whole outcome as text for a readable difference, then its bytes,
// which the text may not show (the bytes after a name's terminator).
void expectOutcome(const Observed& observed, const StoreSide& expected) {
  const std::string got = describe(observed.writtenToStandardOutput, observed.side);
  const std::string wanted = describe("", expected);
  EXPECT_EQ(got, wanted);
  if (got == wanted) {
    EXPECT_TRUE(observed.side.recordsRead == expected.recordsRead &&
                observed.side.after == expected.after)
        << "the records differ in bytes that their description does not show";
  }
}

// Runs the operation through the seam. Whatever the record says is the
// outcome's to give once the change is kept: nothing of it may reach
// standard output on the way.
Observed apply(SeatStore& store, const Operation& operation) {
  Observed observed;
  const console::CapturedOutput output;
  switch (operation.kind) {
    case Operation::Kind::read: {
      RecordsRead read = store.readRecords(operation.slot, operation.count);
      observed.side.recordsRead = imageOf(read.records);
      observed.side.errorLine = std::move(read.errorLine);
      break;
    }
    case Operation::Kind::reserve:
    case Operation::Kind::cancel: {
      const SeatOperation seatOperation{
          operation.kind == Operation::Kind::reserve ? &Route::reserve : &Route::cancel,
          operation.classLetter};
      SeatOperationOutcome outcome = store.applySeatOperation(operation.slot, seatOperation);
      observed.side.messages = std::move(outcome.messages);
      observed.side.errorLine = std::move(outcome.errorLine);
      break;
    }
    case Operation::Kind::reset:
      observed.side.errorLine = store.resetAll();
      break;
  }
  observed.writtenToStandardOutput = output.text();
  return observed;
}

// ---- The database's rows, set and read with plain SQL ----

std::string quoted(const std::string& text) {
  std::string literal = "'";
  for (const char c : text) literal += c == '\'' ? std::string("''") : std::string(1, c);
  return literal + "'";
}

// Replaces every row by one for each record of the image, in slot order.
std::string rowsOfImage(const std::string& image) {
  std::string sql =
      "DELETE FROM routes; INSERT INTO routes (slot, transporting_system, route, reserved_a, "
      "reserved_b, reserved_c, seats_a, seats_b, seats_c) VALUES ";
  for (std::size_t slot = 0; slot < image.size() / kRecordSize; ++slot) {
    sql += slot == 0 ? "(" : ", (";
    sql += std::to_string(slot) + ", " + quoted(textIn(image, offsetOf(slot, systemName), 10)) +
           ", " + quoted(textIn(image, offsetOf(slot, routeName), 22));
    for (const Field field : {reservedA, reservedB, reservedC, seatsA, seatsB, seatsC}) {
      sql += ", " + std::to_string(int32At(image, offsetOf(slot, field)));
    }
    sql += ")";
  }
  return sql;
}

std::optional<std::string> imageOfRows(const std::string& conninfo) {
  if (test_support::query(conninfo, "SELECT to_regclass('routes') IS NULL")[0][0] == "t") {
    return std::nullopt;
  }
  const test_support::Rows rows = test_support::query(
      conninfo,
      "SELECT transporting_system, route, reserved_a, reserved_b, reserved_c, seats_a, seats_b, "
      "seats_c FROM routes ORDER BY slot");
  std::string image(rows.size() * kRecordSize, '\0');
  for (std::size_t slot = 0; slot < rows.size(); ++slot) {
    putText(image, offsetOf(slot, systemName), 10, rows[slot][0]);
    putText(image, offsetOf(slot, routeName), 22, rows[slot][1]);
    const Field counts[] = {reservedA, reservedB, reservedC, seatsA, seatsB, seatsC};
    for (std::size_t k = 0; k < 6; ++k) {
      putInt32(image, offsetOf(slot, counts[k]), std::stoi(rows[slot][2 + k]));
    }
  }
  return image;
}

// ---- The two stores ----

class StoreContract : public DatabaseTest, public testing::WithParamInterface<ContractCase> {
 protected:
  // The store on the file: the records written as the image, the rights
  // applied; false (with the reason) where the rights cannot be.
  bool runOnFile(const ContractCase& c, std::string& skipped) {
    test_support::TemporaryDirectory directory;
    const std::filesystem::path path = directory / "kratiseis.dat";
    if (c.file.before) test_support::writeFile(path, *c.file.before);
    std::optional<ImmutableFile> immutable;
    if (c.rights == Rights::readOnly) {
      immutable.emplace(path);
      if (!immutable->isSet()) {
        skipped = "cannot set the immutable flag on " + path.string() +
                  " (needs CAP_LINUX_IMMUTABLE and a file system that has the flag)";
        return false;
      }
    }
    SeatStore store(reservations::FileStore(path.string()));
    Observed observed = apply(store, c.operation);
    if (std::filesystem::exists(path)) observed.side.after = test_support::readFile(path);
    expectOutcome(observed, c.file);
    return true;
  }

  // The store on the test's server: the table made by a reset of the store
  // itself, its rows set to the image, and the login given the rights.
  void runOnDatabase(const ContractCase& c) {
    if (c.database.before) {
      std::variant<DatabaseStore, std::string> owner = DatabaseStore::connect(conninfo(), command_line::kDefaultWaitBound);
      ASSERT_TRUE(std::holds_alternative<DatabaseStore>(owner)) << std::get<std::string>(owner);
      ASSERT_EQ(SeatStore(std::move(std::get<DatabaseStore>(owner))).resetAll(), std::nullopt);
      test_support::execute(conninfo(), rowsOfImage(*c.database.before));
    }
    std::string login = conninfo();
    if (c.rights != Rights::all) {
      test_support::execute(conninfo(), c.rights == Rights::readOnly
                                            ? "GRANT SELECT ON routes TO clerk"
                                            : "GRANT SELECT, UPDATE ON routes TO clerk");
      // A clerk's keys, as the set-up script gives them.
      // Every role that the set-up script makes keeps its console's keys.
      test_support::execute(conninfo(), kClerksKeyRights);
      login += std::string(" user=") + test_support::PostgresServer::kPasswordUser;
    }
    std::variant<DatabaseStore, std::string> connected = DatabaseStore::connect(login, command_line::kDefaultWaitBound);
    ASSERT_TRUE(std::holds_alternative<DatabaseStore>(connected))
        << std::get<std::string>(connected);
    SeatStore store(std::move(std::get<DatabaseStore>(connected)));
    Observed observed = apply(store, c.operation);
    observed.side.after = imageOfRows(conninfo());
    expectOutcome(observed, c.database);
  }
};

TEST_P(StoreContract, BothStoresKeepIt) {
  const ContractCase& c = GetParam();
  {
    SCOPED_TRACE("on the database");
    runOnDatabase(c);
  }
  std::string skipped;
  {
    SCOPED_TRACE("on the reservation file");
    if (runOnFile(c, skipped)) return;
  }
  GTEST_SKIP() << "on the reservation file: " << skipped;
}

INSTANTIATE_TEST_SUITE_P(Cases, StoreContract, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
