// Carrying an office's seats between its reservation file and the shared
// database: the import of a whole file into an empty table, and the export
// of the table as a reservation file.
#pragma once

#include <optional>
#include <string>

#include "database_store.h"

namespace store_transfer {

// What a transfer did: the line that reports it, or the error line that
// ends the run (nothing then reports it).
struct TransferOutcome {
  std::string report;
  std::optional<std::string> errorLine;
};

TransferOutcome importReservationFile(database::DatabaseStore& database, const std::string& path);
TransferOutcome exportReservationFile(database::DatabaseStore& database, const std::string& path);

}  // namespace store_transfer
