// The decisions that both stores take in the same way, by letting the
// record decide on a copy: what it says and how it moves the counts.
#pragma once

#include <cstdint>
#include <string>

#include "Route.h"
#include "seat_store.h"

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
