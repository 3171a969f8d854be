// The parts of a seat store that do not depend on where the seats are kept.
#include "store_answers.h"

#include <cstddef>

#include "console.h"
#include "record_fields.h"

Route placeholderRecord() {
  return Route(routes::kPlaceholderRouteName, routes::kPlaceholderSystem.name, 0, 0, 0);
}

// Built in one working record with the record's own setters, so the bytes
// after each name are those that the setters leave.
std::vector<Route> initialRecords() {
  std::vector<Route> records(std::size_t{routes::kRouteCount}, placeholderRecord());
  Route record = placeholderRecord();
  for (const routes::TransportingSystem& system : routes::kTransportingSystems) {
    for (int routeNumber = 1; routeNumber <= system.routeCount(); ++routeNumber) {
      record.setReservetionForAclass(0);
      record.setReservetionForBclass(0);
      record.setReservetionForCclass(0);
      record.setRoute(system.routeNames[std::size_t(routeNumber - 1)]);
      record.setTransportingSystem(system.name);
      records[std::size_t(system.slotOf(routeNumber))] = record;
    }
  }
  return records;
}

std::string decideWithMessagesHeld(Route& record, const SeatOperation& operation) {
  const console::CapturedOutput held;
  (record.*operation.decide)(operation.classLetter);
  return held.text();
}

CountChange countChangeBetween(const Route& before, const Route& after) {
  const RecordFields from = fieldsOf(before);
  const RecordFields to = fieldsOf(after);
  return {to.reservedA - from.reservedA, to.reservedB - from.reservedB,
          to.reservedC - from.reservedC};
}

Route withCountsMoved(const Route& record, const CountChange& change, int sign) {
  RecordFields fields = fieldsOf(record);
  fields.reservedA += sign * change.a;
  fields.reservedB += sign * change.b;
  fields.reservedC += sign * change.c;
  return *recordOf(fields);  // the names came from a record, so they fit it
}

CountChange countChangeOf(const SeatOperation& operation) {
  RecordFields roomy;
  roomy.reservedA = roomy.reservedB = roomy.reservedC = 1;
  roomy.seatsA = roomy.seatsB = roomy.seatsC = 2;
  const Route before = *recordOf(roomy);
  Route after = before;
  decideWithMessagesHeld(after, operation);
  return countChangeBetween(before, after);
}
