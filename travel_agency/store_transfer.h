// Carrying an office's seats between its reservation file and the shared
// database: the import of a whole file into an empty table, and the export
// of the table as a reservation file.
#pragma once

#include <string>

#include "database_store.h"

// Both print what they did, or an ERROR line, and give the exit status.
int importReservationFile(DatabaseStore& database, const std::string& path);
int exportReservationFile(DatabaseStore& database, const std::string& path);
