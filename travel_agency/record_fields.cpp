// Moves a route record's values in and out of its bytes, by the layout.
#include "record_fields.h"

#include <cstring>

#include "Route.h"
#include "initial_records.h"
#include "record_layout.h"
#include "routes.h"

namespace record_fields {

namespace {

using record_layout::Field;

// A Route is the record's bytes as they stand (asserted once, in Route.cpp).

std::int32_t integerAt(const unsigned char* bytes, Field field) {
  // Copied out with memcpy because a byte buffer may not be read through an integer pointer. The
  // assertion names one field but serves all six counts, whose layout sizes are all 4.
  std::int32_t value;
  static_assert(sizeof value == record_layout::kReservedA.size);
  std::memcpy(&value, bytes + field.offset, sizeof value);
  return value;
}

void putInteger(unsigned char* bytes, Field field, std::int32_t value) {
  std::memcpy(bytes + field.offset, &value, sizeof value);
}

// The search for the terminator stops at the field's end, so a text that fills its field is given
// whole and the next field is never read. Ten nonzero bytes in transportingSystem give ten
// characters, which putText would then refuse.
std::string textAt(const unsigned char* bytes, Field field) {
  const char* text = reinterpret_cast<const char*>(bytes + field.offset);
  return std::string(text, strnlen(text, field.size));
}

// The size test keeps one byte for the terminator: route, with 22 bytes, takes at most 21
// characters. Both tests come before the first write, so a refused text leaves the field as it
// was.
bool putText(unsigned char* bytes, Field field, const std::string& text) {
  if (text.size() >= field.size || text.find('\0') != std::string::npos) return false;
  std::memset(bytes + field.offset, 0, field.size);
  std::memcpy(bytes + field.offset, text.data(), text.size());
  return true;
}

}  // namespace

// Whatever follows a terminator is dropped here, so a record passed through this and recordOf
// keeps its values but not necessarily its bytes.
RecordFields fieldsOf(const Route& record) {
  unsigned char bytes[record_layout::kRecordSize];
  std::memcpy(bytes, &record, sizeof bytes);
  RecordFields fields;
  fields.reservedA = integerAt(bytes, record_layout::kReservedA);
  fields.reservedB = integerAt(bytes, record_layout::kReservedB);
  fields.reservedC = integerAt(bytes, record_layout::kReservedC);
  fields.seatsA = integerAt(bytes, record_layout::kSeatsA);
  fields.seatsB = integerAt(bytes, record_layout::kSeatsB);
  fields.seatsC = integerAt(bytes, record_layout::kSeatsC);
  fields.transportingSystem = textAt(bytes, record_layout::kTransportingSystem);
  fields.route = textAt(bytes, record_layout::kRoute);
  return fields;
}

std::optional<Route> recordOf(const RecordFields& fields) {
  unsigned char bytes[record_layout::kRecordSize] = {};
  putInteger(bytes, record_layout::kReservedA, fields.reservedA);
  putInteger(bytes, record_layout::kReservedB, fields.reservedB);
  putInteger(bytes, record_layout::kReservedC, fields.reservedC);
  putInteger(bytes, record_layout::kSeatsA, fields.seatsA);
  putInteger(bytes, record_layout::kSeatsB, fields.seatsB);
  putInteger(bytes, record_layout::kSeatsC, fields.seatsC);
  if (!putText(bytes, record_layout::kTransportingSystem, fields.transportingSystem) ||
      !putText(bytes, record_layout::kRoute, fields.route)) {
    return std::nullopt;
  }
  // Any bytes are a valid Route: it is trivially copyable and holds only
  // integers and characters. The placeholder is overwritten whole.
  Route record = initial_records::placeholderRecord();
  std::memcpy(&record, bytes, sizeof bytes);
  return record;
}

// A negative capacity fails for every count, since no count is both at least 0 and at most that
// capacity; 0 reserved of 0 seats passes.
bool countsWithinCapacity(const RecordFields& fields) {
  const auto within = [](std::int32_t reserved, std::int32_t seats) {
    return reserved >= 0 && reserved <= seats;
  };
  return within(fields.reservedA, fields.seatsA) && within(fields.reservedB, fields.seatsB) &&
         within(fields.reservedC, fields.seatsC);
}

std::optional<std::string> differenceFromRouteTable(const RecordFields& fields, int slot) {
  const routes::TransportingSystem* system = routes::systemOfSlot(slot);
  if (system == nullptr) return "lies beyond the route table";
  // Names are indexed from the system's first slot: if that were 3, slot 5 would take index 2, the
  // third name.
  const std::string routeName = system->routeNames[std::size_t(slot - system->firstSlot)];
  if (fields.transportingSystem != system->name || fields.route != routeName) {
    return "is not the route " + routeName + " of " + system->name;
  }
  if (fields.seatsA != system->seats.a || fields.seatsB != system->seats.b ||
      fields.seatsC != system->seats.c) {
    return std::string("holds capacities other than those of ") + system->name;
  }
  // The capacities have already matched the table here, so the counts are held to the table's
  // limits and not to whatever the record claims.
  if (!countsWithinCapacity(fields)) return "holds a count outside its class's capacity";
  return std::nullopt;
}

}  // namespace record_fields
