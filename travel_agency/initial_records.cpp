// Both from the route table, through the record's own constructor and
// setters, so that the bytes after each name are those that they leave.
#include "initial_records.h"

#include <cstddef>

#include "routes.h"

namespace initial_records {

Route placeholderRecord() {
  return Route(routes::kPlaceholderRouteName, routes::kPlaceholderSystem.name, 0, 0, 0);
}

// Built in one working record, as the reset has always built them.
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

}  // namespace initial_records
