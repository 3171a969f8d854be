// travel_agency: the travel agent's reservation console. The menu, the reset
// of the reservation file, the route selection and the three seat commands.
//
// Every command reads its answers first and only then opens the file, so no
// question is ever asked while a lock is held; what a command prints about
// the file it prints after closing it.
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Route.h"
#include "console.h"
#include "reservation_file.h"

using reservations::FileFailure;
using reservations::ReservationFile;
using reservations::RouteRange;

// The routes that the reset writes, in the order of their route numbers.
const char* const train[] = {"PATRA-ATHINA", "PATRA-PYRGOS", "ATHINA-THESSALONIKH",
                             "ATHINA-LIANOKLADI", "ATHINA-LARISA"};
const char* const boat[] = {"PATRA-ANKONA", "PATRA-VENETIA", "PATRA-BRINTEZI"};
const char* const airplane[] = {"ATHINA-THESSALONIKH", "ATHINA-MILANO", "ATHINA-FRANKFOYRTI",
                                "ATHINA-N.YORK"};

char menu();
void resetReservationFile();
void printTransportingSystems();
void printTrainRoutes();
void printBoatRoutes();
void printAirplaneRoutes();
void reservation();
void cancell();
void printStatusOfRoute();

namespace {

const char* const kInvalidAnswer = "ERROR: This was an invalid answer";
const char* const kCouldNotOpen = "ERROR: File could not be opened";
const char* const kExitQuestion = "Are you sure that you want to exit from the data base?  [y/n]";

// Every operation on the file starts from this record and reads over it.
Route placeholderRecord() { return Route("unknown", "unknown", 0, 0, 0); }

std::string fileError(const FileFailure& failure) {
  return "ERROR: File " + reservations::describe(failure);
}

// Reads the records of the given slots under a shared lock into one
// placeholder record, in order, keeping a copy after each read: where the
// file ends early, later records repeat what the placeholder last held.
std::vector<Route> readRecords(RouteRange range) {
  ReservationFile file(ReservationFile::Access::read);
  if (!file.isOpen()) console::endWithFileFailure(kCouldNotOpen);
  std::vector<Route> records;
  records.reserve(std::size_t(range.routeCount));
  Route record = placeholderRecord();
  for (int k = 0; k < range.routeCount; ++k) {
    file.readRecord(range.firstSlot + k, record);
    records.push_back(record);
  }
  file.close();
  if (file.failure()) console::endWithFileFailure(fileError(*file.failure()));
  return records;
}

void printRoutes(RouteRange range) {
  std::cout << "\nSelect the route that you are interested about:" << std::endl;
  const std::vector<Route> records = readRecords(range);
  for (std::size_t k = 0; k < records.size(); ++k) {
    std::cout << k + 1 << ". ";
    records[k].printRoute();
    std::cout << std::endl;
  }
}

// Asks for a transporting system and a route number; gives the slot of the
// chosen route, or nothing after reporting a wrong answer.
std::optional<int> selectRoute() {
  std::cout << "\nWhich is the transporting system that u want to deal with?" << std::endl;
  printTransportingSystems();
  RouteRange range{};
  switch (console::readCharacterAnswer()) {
    case '1':
      range = reservations::kTrainRoutes;
      printTrainRoutes();
      break;
    case '2':
      range = reservations::kBoatRoutes;
      printBoatRoutes();
      break;
    case '3':
      range = reservations::kAirplaneRoutes;
      printAirplaneRoutes();
      break;
    default:
      std::cout << '\n' << kInvalidAnswer << std::endl;
      return std::nullopt;
  }
  const std::optional<int> routeNumber = console::readNumberAnswer();
  if (!routeNumber || *routeNumber < 1 || *routeNumber > range.routeCount) {
    std::cout << kInvalidAnswer << std::endl;
    return std::nullopt;
  }
  return range.firstSlot + *routeNumber - 1;
}

// Runs a record operation with its messages held back, so that they reach
// the operator only once it is known whether its change reached the file.
template <typename Operation>
std::string heldOutputOf(Operation operation) {
  std::ostringstream held;
  std::streambuf* const console = std::cout.rdbuf(held.rdbuf());
  operation();
  std::cout.rdbuf(console);
  return held.str();
}

struct SeatCommand {
  const char* classPrompt;
  int (Route::*operation)(char);
};

// Reads the chosen record under an exclusive lock, lets the record take or
// give back the seat, and writes it back durably before anything is said.
// A record that the file does not hold whole is never written back.
void runSeatCommand(const SeatCommand& command) {
  const std::optional<int> slot = selectRoute();
  if (!slot) return;
  std::cout << command.classPrompt << std::endl;
  const char classLetter = console::readCharacterAnswer();

  ReservationFile file(ReservationFile::Access::update);
  if (!file.isOpen()) console::endWithFileFailure(kCouldNotOpen);
  Route record = placeholderRecord();
  const bool whole = file.readRecord(*slot, record) == std::size_t{reservations::kRecordSize};
  if (file.failure()) {
    file.close();
    console::endWithFileFailure(fileError(*file.failure()));
  }
  const Route original = record;
  const std::string messages = heldOutputOf([&] { (record.*command.operation)(classLetter); });
  const bool changed = std::memcmp(&record, &original, sizeof record) != 0;
  if (whole) {
    file.replaceRecord(*slot, record, original);
    file.sync();
  }
  file.close();

  if (changed && !whole) {
    console::endWithFileFailure(
        "ERROR: The change was not saved, the route's record is incomplete in the file");
  }
  if (changed && file.failure()) {
    console::endWithFileFailure("ERROR: The change was not saved, the file " +
                                reservations::describe(*file.failure()));
  }
  std::cout << messages << std::flush;
  if (file.failure()) console::endWithFileFailure(fileError(*file.failure()));
}

// Gives the working record the names and capacities of a slot.
void describeSlot(int slot, Route& record) {
  if (slot < reservations::kBoatRoutes.firstSlot) {
    record.setRoute(train[slot - reservations::kTrainRoutes.firstSlot]);
    record.setTransportingSystem("TRAIN");
  } else if (slot < reservations::kAirplaneRoutes.firstSlot) {
    record.setRoute(boat[slot - reservations::kBoatRoutes.firstSlot]);
    record.setTransportingSystem("BOAT");
  } else {
    record.setRoute(airplane[slot - reservations::kAirplaneRoutes.firstSlot]);
    record.setTransportingSystem("AIRPLANE");
  }
}

bool confirmExit() {
  std::cout << '\n' << kExitQuestion << std::endl;
  for (;;) {
    const char answer = console::readCharacterAnswer();
    if (answer == 'y') {
      std::cout << "--GOODBYE--" << std::endl;
      return true;
    }
    if (answer == 'n') return false;
    std::cout << kInvalidAnswer << std::endl;
    std::cout << '\n' << kInvalidAnswer << '\n' << kExitQuestion << std::endl;
  }
}

}  // namespace

// Rewrites the whole file: twelve records with every class empty. Under the
// exclusive lock, so no other console sees it half written; the records are
// written over the old ones before the file is cut to their length, so a
// write that fails leaves the earlier records rather than an empty file.
void resetReservationFile() {
  ReservationFile file(ReservationFile::Access::reset);
  if (!file.isOpen()) console::endWithFileFailure('\n' + std::string(kCouldNotOpen));
  Route record = placeholderRecord();
  for (int slot = 0; slot < reservations::kRecordCount; ++slot) {
    record.setReservetionForAclass(0);
    record.setReservetionForBclass(0);
    record.setReservetionForCclass(0);
    describeSlot(slot, record);
    file.writeRecord(slot, record);
  }
  file.truncateTo(reservations::kFileSize);
  file.sync();
  file.close();
  std::optional<FileFailure> failure = file.failure();
  if (!failure) failure = reservations::syncWorkingDirectory();
  if (failure) {
    console::endWithFileFailure("\nERROR: The reset was not completed, the file " +
                                reservations::describe(*failure));
  }
}

void printTransportingSystems() {
  std::cout << "1. TRAIN" << std::endl;
  std::cout << "2. BOAT" << std::endl;
  std::cout << "3. AIRPLANE" << std::endl;
}

void printTrainRoutes() { printRoutes(reservations::kTrainRoutes); }
void printBoatRoutes() { printRoutes(reservations::kBoatRoutes); }
void printAirplaneRoutes() { printRoutes(reservations::kAirplaneRoutes); }

void reservation() {
  runSeatCommand({"\nWhat class would you like to reserve? A, B or C", &Route::reserve});
}

void cancell() {
  runSeatCommand({"\nWhat class would you like to cancel? A, B or C", &Route::cancel});
}

void printStatusOfRoute() {
  const std::optional<int> slot = selectRoute();
  if (!slot) return;
  readRecords({*slot, 1}).front().printStatus();
}

// Shows the menu, reads one answer and carries it out. Returns '4' when the
// operator confirmed the exit, the zero character when they declined it,
// and otherwise the answer read.
char menu() {
  std::cout << "\n\t--MENU--" << std::endl;
  std::cout << "1. Make a reservation" << std::endl;
  std::cout << "2. Cancel a reservation" << std::endl;
  std::cout << "3. Print the status of a specific route of" << std::endl;
  std::cout << "   a specific transporting system" << std::endl;
  std::cout << "4. Exit from the data base" << std::endl;
  std::cout << "5. For RESET or initialization" << std::endl;
  const char answer = console::readCharacterAnswer();
  switch (answer) {
    case '1':
      reservation();
      return answer;
    case '2':
      cancell();
      return answer;
    case '3':
      printStatusOfRoute();
      return answer;
    case '4':
      return confirmExit() ? '4' : '\0';
    case '5':
      resetReservationFile();
      return answer;
    default:
      std::cout << '\n' << kInvalidAnswer << std::endl;
      return answer;
  }
}

int main() {
  std::cout << "--WELCOME TO THE DATA BASE OF OUR TRAVEL AGENT--" << std::endl;
  while (menu() != '4') {
  }
  return console::kExitConfirmed;
}
