// travel_agency: the travel agent's reservation console. The menu, the reset,
// the route selection and the three seat commands, on the store that main
// chose: the reservation file, or a shared database.
//
// Every command reads its answers first and only then asks the store, so no
// question is ever asked while a lock or a transaction is held; what a
// command prints about a change it prints once the store has kept it.
#include <cstddef>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Route.h"
#include "command_line.h"
// Its readers and endWithStoreFailure end the run: the readers at the end of
// input or after standard output failed, endWithStoreFailure always.
#include "console.h"
#include "file_store.h"
#include "routes.h"
#include "seat_store.h"
#include "standard_streams.h"
#ifdef TRAVEL_AGENCY_WITH_DATABASE
#include "database_store.h"
#include "store_transfer.h"
#endif

using routes::TransportingSystem;
#ifdef TRAVEL_AGENCY_WITH_DATABASE
using database::DatabaseStore;
using store_transfer::exportReservationFile;
using store_transfer::importReservationFile;
using store_transfer::TransferOutcome;
#endif

// The dialogue's functions, and everything they share, are this file's own.
namespace {

char menu();
void resetReservationFile();
void printTransportingSystems();
void printTrainRoutes();
void printBoatRoutes();
void printAirplaneRoutes();
void reservation();
void cancell();
void printStatusOfRoute();

const char* const kInvalidAnswer = "ERROR: This was an invalid answer";
const char* const kExitQuestion = "Are you sure that you want to exit from the data base?  [y/n]";

// The store that main chose for this run. The menu's commands take no
// arguments, so they reach it here; main sets it before the first menu.
std::optional<SeatStore> chosenStore;
#ifdef TRAVEL_AGENCY_WITH_DATABASE
// The database of an import or an export.
std::optional<DatabaseStore> transferDatabase;
#endif

// Every end of the run but main's return is std::exit (an ERROR line, the
// end of input, a lost standard output), which leaves the locals of main
// as they are: the store is closed here instead, at every end, so that its
// connection ends the session as the library ends one (a Terminate
// message), rather than leaving the server an unexpected end of file, or
// a reset where its last answers were still unread. Registered once the
// store is open, after whatever the library set up to be cleaned at the
// exit (its TLS library's state), it runs before that is cleaned.
void closeStores() {
  chosenStore.reset();
#ifdef TRAVEL_AGENCY_WITH_DATABASE
  transferDatabase.reset();
#endif
}

// The records of count slots from firstSlot on, or the end of the run.
std::vector<Route> readRecords(int firstSlot, int count) {
  RecordsRead read = chosenStore->readRecords(firstSlot, count);
  if (read.errorLine) console::endWithStoreFailure(*read.errorLine);
  return std::move(read.records);
}

// The names are those the store holds, not those of the route table.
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

// Asks every question first; the store then decides and keeps the change
// before anything is said about it.
void runSeatCommand(const SeatCommand& command) {
  const std::optional<int> slot = selectRoute();
  if (!slot) return;
  std::cout << command.classPrompt << std::endl;
  const char classLetter = console::readCharacterAnswer();
  const SeatOperationOutcome outcome =
      chosenStore->applySeatOperation(*slot, {command.operation, classLetter});
  std::cout << outcome.messages << std::flush;
  if (outcome.errorLine) console::endWithStoreFailure(*outcome.errorLine);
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

// Every route with every class empty, all or nothing. A reset that failed
// is told apart from the menu by a blank line.
void resetReservationFile() {
  if (const std::optional<std::string> errorLine = chosenStore->resetAll()) {
    console::endWithStoreFailure('\n' + *errorLine);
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
  chosenStore->beginCommand();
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

using Action = command_line::Options::Action;

#ifdef TRAVEL_AGENCY_WITH_DATABASE
// The database that the connection string names; ends the run when it
// cannot be had.
DatabaseStore connectedDatabase(const command_line::Options& options) {
  std::variant<DatabaseStore, std::string> database =
      DatabaseStore::connect(*options.conninfo, options.waitBound);
  if (const std::string* failure = std::get_if<std::string>(&database)) {
    console::endWithStoreFailure(*failure);
  }
  return std::move(std::get<DatabaseStore>(database));
}

// An import or an export in place of the console: its report and status 0,
// or its error line and status 1.
int runTransfer(const command_line::Options& options) {
  DatabaseStore& database = transferDatabase.emplace(connectedDatabase(options));
  std::atexit(closeStores);
  const TransferOutcome outcome = options.action == Action::importFile
                                      ? importReservationFile(database, options.transferFile)
                                      : exportReservationFile(database, options.transferFile);
  if (outcome.errorLine) console::endWithStoreFailure(*outcome.errorLine);
  return console::endWithText(outcome.report);
}
#endif

// The store that the options name; ends the run when it cannot be had. A
// build without the database store has only the file.
SeatStore openStore([[maybe_unused]] const command_line::Options& options) {
#ifdef TRAVEL_AGENCY_WITH_DATABASE
  if (options.conninfo) return SeatStore(connectedDatabase(options));
#endif
  return SeatStore(reservations::FileStore());
}

}  // namespace

int main(int argc, char** argv) {
  // A refused command line ends the run before anything is opened.
  const command_line::ParsedCommandLine commandLine = command_line::parse({argv, argv + argc});
  if (!commandLine.options) {
    std::cerr << "travel_agency: " << commandLine.refusal << "\n\n" << command_line::kUsage;
    return console::kExitUsage;
  }
  const command_line::Options& options = *commandLine.options;
  console::prepareStandardStreams();
  if (options.action == Action::help) return console::endWithText(command_line::kUsage);
  if (options.action == Action::version) {
    return console::endWithText("travel_agency " TRAVEL_AGENCY_VERSION "\n");
  }

#ifdef TRAVEL_AGENCY_WITH_DATABASE
  if (options.action == Action::importFile || options.action == Action::exportFile) {
    return runTransfer(options);
  }
#else
  if (options.conninfo) {
    console::endWithStoreFailure("ERROR: This build of travel_agency has no database support");
  }
#endif

  chosenStore.emplace(openStore(options));
  std::atexit(closeStores);
  std::cout << "--WELCOME TO THE DATA BASE OF OUR TRAVEL AGENT--" << std::endl;
  while (menu() != '4') {
  }
  // The goodbye, too, must have reached the operator.
  console::endIfStandardOutputFailed();
  return console::kExitConfirmed;
}
