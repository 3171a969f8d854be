// A route record as values rather than bytes: what the database keeps in
// its columns and what an imported file is checked by.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class Route;

namespace record_fields {

struct RecordFields {
  std::int32_t reservedA = 0;
  std::int32_t reservedB = 0;
  std::int32_t reservedC = 0;
  std::int32_t seatsA = 0;
  std::int32_t seatsB = 0;
  std::int32_t seatsC = 0;
  std::string transportingSystem;  // up to its terminator
  std::string route;               // up to its terminator

  bool operator==(const RecordFields&) const = default;
};

// The values that the record's bytes hold.
RecordFields fieldsOf(const Route& record);

// The record whose bytes hold exactly these values, with zeros after each
// text; nothing when a text does not fit its field with its terminator or
// holds a zero byte.
std::optional<Route> recordOf(const RecordFields& fields);

// Every count lies between 0 and its class's capacity.
bool countsWithinCapacity(const RecordFields& fields);

// What makes the values other than those of the route that the route table
// puts in the slot: its system's and route's names, its system's
// capacities and counts within them. Said as the end of a sentence about
// the record ("is not the route PATRA-ATHINA of TRAIN"), in words of the
// route table only, never the record's own texts, which may hold anything;
// nothing when the record is that route.
std::optional<std::string> differenceFromRouteTable(const RecordFields& fields, int slot);

}  // namespace record_fields
