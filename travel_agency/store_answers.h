// What the dialogue asks of the place where the seats are kept, whichever
// it is: the records of some slots, one seat operation carried out durably,
// and a reset of every route. Also the parts that every store shares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Route.h"
#include "transporting_systems.h"

// One seat command as the dialogue has gathered it: the record's operation
// that decides it (Route::reserve or Route::cancel) and the letter typed.
struct SeatOperation {
  int (Route::*decide)(char);
  char classLetter;
};

// The records of consecutive slots, or the line that ends the run.
struct RecordsRead {
  std::vector<Route> records;
  std::optional<std::string> errorLine;
};

// What a seat operation has to show: first the record's own messages, which
// a store gives only once the change they announce is stored (or when there
// was no change); then, when set, the error line that ends the run.
struct SeatOperationOutcome {
  std::string messages;
  std::optional<std::string> errorLine;
};

// Every read of a record starts from this one and reads over it.
Route placeholderRecord();

// The records that a reset stores, in slot order: every route of the route
// table with every class empty.
std::vector<Route> initialRecords();

// Lets the record decide the operation; gives what it said, which has not
// reached the operator.
std::string decideWithMessagesHeld(Route& record, const SeatOperation& operation);

// How the reserved counts of a record moved, class by class.
struct CountChange {
  std::int32_t a = 0;
  std::int32_t b = 0;
  std::int32_t c = 0;

  bool none() const { return a == 0 && b == 0 && c == 0; }
  bool operator==(const CountChange&) const = default;
};

CountChange countChangeBetween(const Route& before, const Route& after);
// The record with each count moved by the change times the sign (1 or -1).
Route withCountsMoved(const Route& record, const CountChange& change, int sign);

// The change that the operation makes wherever it makes one: what the
// record does to a record with room, and a seat reserved, in every class.
// A letter that names no class changes nothing.
CountChange countChangeOf(const SeatOperation& operation);
