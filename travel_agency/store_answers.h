// The seam between the dialogue and the place where the seats are kept,
// whichever it is: the seat operation that the dialogue asks for, the
// answers that a store gives, and the record's decision that both stores
// take in the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Route.h"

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

// The decisions that both stores take in the same way, by letting the
// record decide on a copy: what it says and how it moves the counts.
namespace seat_decisions {

// How the reserved counts of a record moved, class by class.
struct CountChange {
  std::int32_t a = 0;
  std::int32_t b = 0;
  std::int32_t c = 0;

  bool none() const { return a == 0 && b == 0 && c == 0; }
  bool operator==(const CountChange&) const = default;
};

// What the record decided on a copy of the record found: the record as it
// left it, what it said (which has not reached the operator), and how that
// moved the counts. A decision moves nothing but counts.
struct Decision {
  Route decided;
  std::string messages;
  CountChange change;
};
Decision decide(const Route& found, const SeatOperation& operation);
// The record with each count moved by the change times the sign (1 or -1).
Route withCountsMoved(const Route& record, const CountChange& change, int sign);

// The change that the operation makes wherever it makes one: what the
// record does to a record with room, and a seat reserved, in every class.
// A letter that names no class changes nothing.
CountChange countChangeOf(const SeatOperation& operation);
// What the record says of the operation where it makes its change.
std::string messagesOfChangeMade(const SeatOperation& operation);

}  // namespace seat_decisions
