// The import checks the whole file before it touches the database; the
// export writes the file the way a reset does, all or nothing.
#include "store_transfer.h"

#include <cstddef>
#include <optional>
#include <string_view>

#include "console.h"
#include "file_store.h"
#include "record_fields.h"
#include "routes.h"

namespace {

// What is wrong with the record in the slot, if anything: it must be the
// route that the route table puts there, with that system's capacities
// and counts within them.
std::optional<std::string> problemWithRecord(const Route& record, int slot) {
  const RecordFields fields = fieldsOf(record);
  // Slots count from 0 but the message counts from 1, so slot 0 is reported as "Record 1".
  const std::string where = "Record " + std::to_string(slot + 1) + " of the file";
  for (const routes::TransportingSystem& system : routes::kTransportingSystems) {
    // Each system owns the slots from firstSlot up to, but not including, firstSlot plus its route
    // count. With firstSlot 4 and 3 routes that is slots 4 to 6, and slot 5 is the name at index
    // 1. The system that owns the slot settles the answer, as every path past this line returns.
    if (slot < system.firstSlot || slot >= system.firstSlot + system.routeCount()) continue;
    const std::string_view routeName = system.routeNames[std::size_t(slot - system.firstSlot)];
    if (fields.transportingSystem != system.name || fields.route != routeName) {
      return where + " is not the route " + std::string(routeName) + " of " + system.name;
    }
    if (fields.seatsA != system.seats.a || fields.seatsB != system.seats.b ||
        fields.seatsC != system.seats.c) {
      return where + " holds capacities other than those of " + system.name;
    }
    if (!countsWithinCapacity(fields)) return where + " holds a count outside its capacity";
    return std::nullopt;
  }
  // Reached only when no system's range holds the slot.
  return where + " lies beyond the route table";
}

}  // namespace

int importReservationFile(DatabaseStore& database, const std::string& path) {
  const FileStore::WholeFile file = FileStore(path).readAll();
  // The function counts on endWithStoreFailure not coming back: no return follows it, and the
  // steps below would otherwise go on with the records of a failed read.
  if (file.failure) {
    console::endWithStoreFailure("ERROR: File " + reservations::describe(*file.failure));
  }
  if (file.wrongLength) {
    console::endWithStoreFailure("ERROR: The file holds " + std::to_string(*file.wrongLength) +
                                 " bytes, a reservation file holds " +
                                 std::to_string(reservations::kFileSize) +
                                 "; nothing was imported");
  }
  // The first record with a problem ends the run, so importRecords is reached only after every
  // record has passed.
  for (std::size_t slot = 0; slot < file.records.size(); ++slot) {
    if (const std::optional<std::string> problem =
            problemWithRecord(file.records[slot], int(slot))) {
      console::endWithStoreFailure("ERROR: " + *problem + "; nothing was imported");
    }
  }
  if (const std::optional<std::string> failure = database.importRecords(file.records)) {
    console::endWithStoreFailure(*failure);
  }
  return console::endWithText("Imported the " + std::to_string(file.records.size()) +
                              " routes of the file into the database\n");
}

int exportReservationFile(DatabaseStore& database, const std::string& path) {
  // The database is read in full, and its error line looked at, before replaceAll is called, so a
  // failed read leaves an existing file as it was.
  const RecordsRead read = database.readRecords(0, routes::kRouteCount);
  if (read.errorLine) console::endWithStoreFailure(*read.errorLine);
  // A value here is the error line to show; an empty optional means that the file was replaced.
  if (const std::optional<std::string> failure = FileStore(path).replaceAll(read.records)) {
    console::endWithStoreFailure(*failure);
  }
  return console::endWithText("Exported the " + std::to_string(read.records.size()) +
                              " routes of the database to the file\n");
}
