// The import checks the whole file before it touches the database; the
// export writes the file the way a reset does, all or nothing.
#include "store_transfer.h"

#include <cstddef>
#include <optional>
#include <string_view>

#include "console.h"
#include "file_store.h"
#include "record_fields.h"
#include "transporting_systems.h"

// Both transfers read and check their whole source before they write to the target, so a source
// that fails its check leaves the target as it was. They lean on the console's failure call ending
// the run: the steps after each check assume that it passed. An import goes from the file through
// the route table check into one database transaction; an export goes from the checked rows to a
// replacement of the file's records.
int importReservationFile(DatabaseStore& database, const std::string& path) {
  const FileStore::WholeFile file = FileStore(path).readAll();
  if (file.failure) {
    console::endWithStoreFailure("ERROR: File " + reservations::describe(*file.failure));
  }
  if (file.wrongLength) {
    console::endWithStoreFailure("ERROR: The file holds " + std::to_string(*file.wrongLength) +
                                 " bytes, a reservation file holds " +
                                 std::to_string(reservations::kFileSize) +
                                 "; nothing was imported");
  }
  // Slots count from 0 and the message from 1, so a difference in slot 0 is reported as record 1.
  for (std::size_t slot = 0; slot < file.records.size(); ++slot) {
    if (const std::optional<std::string> difference =
            differenceFromRouteTable(fieldsOf(file.records[slot]), int(slot))) {
      console::endWithStoreFailure("ERROR: Record " + std::to_string(slot + 1) + " of the file " +
                                   *difference + "; nothing was imported");
    }
  }
  if (const std::optional<std::string> failure = database.importRecords(file.records)) {
    console::endWithStoreFailure(*failure);
  }
  return console::endWithText("Imported the " + std::to_string(file.records.size()) +
                              " routes of the file into the database\n");
}

int exportReservationFile(DatabaseStore& database, const std::string& path) {
  // Asks for every slot, since the replacement lays the records out from slot 0 by their position
  // in the vector.
  const RecordsRead read = database.readRecords(0, routes::kRouteCount);
  if (read.errorLine) console::endWithStoreFailure(*read.errorLine);
  if (const std::optional<std::string> failure = FileStore(path).replaceAll(read.records)) {
    console::endWithStoreFailure(*failure);
  }
  return console::endWithText("Exported the " + std::to_string(read.records.size()) +
                              " routes of the database to the file\n");
}
