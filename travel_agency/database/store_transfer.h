// Carrying an office's seats between its reservation file and the shared
// database: the import of a whole file into an empty table, and the export
// of the table as a reservation file.
#pragma once

#include <string>

#include "database_store.h"

// Both print what they did and give the exit status, 0, or end the run
// with an ERROR line and status 1.
int importReservationFile(DatabaseStore& database, const std::string& path);
int exportReservationFile(DatabaseStore& database, const std::string& path);
