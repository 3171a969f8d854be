// The import checks the whole file before it touches the database; the
// export writes the file the way a reset does, all or nothing.
#include "store_transfer.h"

#include <cstddef>
#include <optional>

#include "file_store.h"
#include "record_fields.h"
#include "routes.h"

namespace store_transfer {

using record_fields::differenceFromRouteTable;
using record_fields::fieldsOf;

namespace {

TransferOutcome failed(std::string errorLine) { return {"", std::move(errorLine)}; }

}  // namespace

// Checks run from the file as a whole down to each record, and the database is called only once
// every record has passed, so each earlier return leaves the table as it was.
TransferOutcome importReservationFile(database::DatabaseStore& database, const std::string& path) {
  const reservations::FileStore::WholeFile file = reservations::FileStore(path).readAll();
  // Both this and a wrong length leave the record list empty, so without these two returns the
  // loop below would check nothing and an empty list would go to the import.
  if (file.failure) return failed("ERROR: File " + reservations::describe(*file.failure));
  if (file.wrongLength) {
    return failed("ERROR: The file holds " + std::to_string(*file.wrongLength) +
                  " bytes, a reservation file holds " + std::to_string(reservations::kFileSize) +
                  "; nothing was imported");
  }
  // Slots count from 0 and the message from 1: a difference in slot 0 is reported as record 1.
  for (std::size_t slot = 0; slot < file.records.size(); ++slot) {
    if (const std::optional<std::string> difference =
            differenceFromRouteTable(fieldsOf(file.records[slot]), int(slot))) {
      return failed("ERROR: Record " + std::to_string(slot + 1) + " of the file " + *difference +
                    "; nothing was imported");
    }
  }
  if (std::optional<std::string> failure = database.importRecords(file.records)) {
    return failed(std::move(*failure));
  }
  return {"Imported the " + std::to_string(file.records.size()) +
              " routes of the file into the database\n",
          std::nullopt};
}

TransferOutcome exportReservationFile(database::DatabaseStore& database, const std::string& path) {
  RecordsRead read = database.readRecords(0, routes::kRouteCount);
  // This return must come before the file is opened for writing: replaceAll does not check the
  // number of records, and would write a full-size image with blank slots over the office's file
  // if given too few.
  if (read.errorLine) return failed(std::move(*read.errorLine));
  // The line may hold two errors, the second when the file's old bytes could not be put back.
  if (std::optional<std::string> failure = reservations::FileStore(path).replaceAll(read.records)) {
    return failed(std::move(*failure));
  }
  return {"Exported the " + std::to_string(read.records.size()) +
              " routes of the database to the file\n",
          std::nullopt};
}

}  // namespace store_transfer
