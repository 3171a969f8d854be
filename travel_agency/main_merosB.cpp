// travel_agency: the travel agent's reservation console. The menu, the reset
// of the reservation file, the route selection and the three seat commands.
//
// Every command reads its answers first and only then opens the file, so no
// question is ever asked while a lock is held; what a command prints about
// the file it prints after closing it.
#include <cstddef>
#include <cstring>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "Route.h"
// Its readers and endWithFileFailure end the run: the readers at the end of
// input or after standard output failed, endWithFileFailure always.
#include "console.h"
#include "reservation_file.h"
#include "routes.h"
#include "standard_streams.h"

using reservations::FileFailure;
using reservations::ReservationFile;
using routes::TransportingSystem;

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
Route placeholderRecord() {
  return Route(routes::kPlaceholderRouteName, routes::kPlaceholderSystem.name, 0, 0, 0);
}

std::string fileError(const FileFailure& failure) {
  return "ERROR: File " + reservations::describe(failure);
}

// Reads the records of count slots from firstSlot on under a shared lock
// into one placeholder record, in order, keeping a copy after each read:
// where the file ends early, later records repeat what the placeholder
// last held.
std::vector<Route> readRecords(int firstSlot, int count) {
  ReservationFile file(ReservationFile::Access::read);
  if (!file.opened()) console::endWithFileFailure(kCouldNotOpen);
  std::vector<Route> records;
  records.reserve(std::size_t(count));
  Route record = placeholderRecord();
  for (int k = 0; k < count; ++k) {
    file.readRecord(firstSlot + k, record);
    records.push_back(record);
  }
  file.close();
  if (file.failure()) console::endWithFileFailure(fileError(*file.failure()));
  return records;
}

// The names are those the file holds, not those of the route table.
void printRoutes(const TransportingSystem& system) {
  std::cout << "\nSelect the route that you are interested about:" << std::endl;
  const std::vector<Route> records = readRecords(system.firstSlot, system.routeCount());
  for (std::size_t k = 0; k < records.size(); ++k) {
    std::cout << k + 1 << ". ";
    records[k].printRoute();
    std::cout << std::endl;
  }
}

// The listing of each system, in the order of the route table.
void (*const kRouteListings[])() = {printTrainRoutes, printBoatRoutes, printAirplaneRoutes};
static_assert(std::size(kRouteListings) == routes::kTransportingSystems.size());

// Asks for a transporting system and a route number; gives the slot of the
// chosen route, or nothing after reporting a wrong answer.
std::optional<int> selectRoute() {
  std::cout << "\nWhich is the transporting system that u want to deal with?" << std::endl;
  printTransportingSystems();
  // System k of the table (from 0) is menu answer '1' + k.
  const std::size_t chosen = std::size_t(console::readCharacterAnswer() - '1');
  if (chosen >= routes::kTransportingSystems.size()) {
    std::cout << '\n' << kInvalidAnswer << std::endl;
    return std::nullopt;
  }
  kRouteListings[chosen]();
  const TransportingSystem& system = routes::kTransportingSystems[chosen];
  const std::optional<int> routeNumber = console::readNumberAnswer();
  if (!routeNumber || *routeNumber < 1 || *routeNumber > system.routeCount()) {
    std::cout << kInvalidAnswer << std::endl;
    return std::nullopt;
  }
  return system.slotOf(*routeNumber);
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
  if (!file.opened()) console::endWithFileFailure(kCouldNotOpen);
  Route record = placeholderRecord();
  const bool whole = file.readRecord(*slot, record) == std::size_t{reservations::kRecordSize};
  if (file.failure()) {
    file.close();
    console::endWithFileFailure(fileError(*file.failure()));
  }
  const Route original = record;
  // The record's messages reach the operator only once it is known whether
  // its change reached the file.
  std::string messages;
  {
    const console::CapturedOutput held;
    (record.*command.operation)(classLetter);
    messages = held.text();
  }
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

bool confirmExit() {
  std::cout << '\n' << kExitQuestion << std::endl;
  for (;;) {
    const char answer = console::readCharacterAnswer();
    if (answer == 'y') {
      std::cout << "--GOODBYE--" << std::endl;
      return true;
    }
    if (answer == 'n') return false;
    // Said twice, alone and then above the question asked again: that is
    // the console's text for a wrong answer here.
    std::cout << kInvalidAnswer << std::endl;
    std::cout << '\n' << kInvalidAnswer << '\n' << kExitQuestion << std::endl;
  }
}

}  // namespace

// Rewrites the whole file: every record with every class empty, built in
// one working record as the file's layout asks and written with one call
// under the exclusive lock, so that neither another console nor a run
// killed part way ever sees some records new and others old. The file is
// cut to its length only after the records are written: a write that fails
// leaves the earlier records rather than an empty file.
void resetReservationFile() {
  reservations::FileImage image{};
  Route record = placeholderRecord();
  for (const TransportingSystem& system : routes::kTransportingSystems) {
    for (int routeNumber = 1; routeNumber <= system.routeCount(); ++routeNumber) {
      record.setReservetionForAclass(0);
      record.setReservetionForBclass(0);
      record.setReservetionForCclass(0);
      record.setRoute(system.routeNames[std::size_t(routeNumber - 1)]);
      record.setTransportingSystem(system.name);
      reservations::placeRecord(image, system.slotOf(routeNumber), record);
    }
  }
  ReservationFile file(ReservationFile::Access::reset);
  if (!file.opened()) console::endWithFileFailure('\n' + std::string(kCouldNotOpen));
  file.replaceAllRecords(image);
  file.truncateTo(reservations::kFileSize);
  file.sync();
  file.close();
  file.syncDirectory();
  if (file.failure()) {
    console::endWithFileFailure("\nERROR: The reset was not completed, the file " +
                                reservations::describe(*file.failure()));
  }
}

void printTransportingSystems() {
  for (std::size_t k = 0; k < routes::kTransportingSystems.size(); ++k) {
    std::cout << k + 1 << ". " << routes::kTransportingSystems[k].name << std::endl;
  }
}

void printTrainRoutes() { printRoutes(routes::kTransportingSystems[routes::kTrain]); }
void printBoatRoutes() { printRoutes(routes::kTransportingSystems[routes::kBoat]); }
void printAirplaneRoutes() { printRoutes(routes::kTransportingSystems[routes::kAirplane]); }

void reservation() {
  runSeatCommand({"\nWhat class would you like to reserve? A, B or C", &Route::reserve});
}

void cancell() {
  runSeatCommand({"\nWhat class would you like to cancel? A, B or C", &Route::cancel});
}

void printStatusOfRoute() {
  const std::optional<int> slot = selectRoute();
  if (!slot) return;
  readRecords(*slot, 1).front().printStatus();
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
  console::prepareStandardStreams();
  std::cout << "--WELCOME TO THE DATA BASE OF OUR TRAVEL AGENT--" << std::endl;
  while (menu() != '4') {
  }
  // The goodbye, too, must have reached the operator.
  console::endIfStandardOutputFailed();
  return console::kExitConfirmed;
}
