// The routes table of a shared database: its schema, the fixed statements
// that read and write it, and the rows turned into records. One row per
// slot of the reservation file, in the same terms; the schema is the text
// of kCreateRoutesTable (routes_sql.cpp), and nowhere else in the code.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Route.h"
#include "console_keys.h"
#include "database_connection.h"
#include "seat_decisions.h"

namespace sql {

extern const char* const kCreateRoutesTable;

// Serialises the table's creation and every reset: taken first by both,
// it keeps two first resets at once from racing on CREATE TABLE.
extern const char* const kLockForReset;

// Every row, in slot order, in the column order that recordsOf reads.
extern const char* const kSelectAll;
// A seat operation is a transaction of its own in one batch, which the
// batch's sync point commits: the row is locked only while the server works
// on it, never while the network carries a message. Where it was refused,
// and its answer cannot tell the record why, it is made again between the
// row's lock and the row read, in one transaction. The batch holds two
// statements of the change, seatChangeOf's and then one of the two key
// writes.
//
// The slot's counts moved where the record would (only within the
// capacities, and only in a row that is still the route that the route
// table puts there), giving the counts as it left them where it changed
// the row: the statement, prepared under its name, and its parameters.
struct SeatChangeStatement {
  const char* sql;
  const char* name;
  std::vector<std::string> parameters;
};
SeatChangeStatement seatChangeOf(int slot, const seat_decisions::CountChange& change);
// Then, where that changed the route's row in this transaction, the
// console's row set to the change's key (console_keys.h), in a statement
// that gives the slot's row as the server has it: in the first form only
// where the transaction has written nothing (the change refused), which
// needs the change to be the transaction's first write; in the second
// always, for a transaction that locked or wrote before it.
extern const char* const kWriteKeyThenRefusedRow;
extern const char* const kWriteKeyThenRow;
// Locks the slot's ($1) row until the end of the transaction.
extern const char* const kLockRow;
// The slot's ($1) row.
extern const char* const kSelectRow;
// The parameters of the key writes.
std::vector<std::string> parametersOfKeyAfterChange(int slot, const ChangeKeys& keys);
// Every slot's row set to the given values ($1 to $108, nine per slot in
// column order), in place where it exists, so that a console waiting on a
// row's lock finds the row again; the console's row set to the reset's key
// by the same statement ($109 to $111, as kApplySeatChange does), which
// gives the count of rows written.
const char* upsertAll();
// The same rows, only into a table that holds none; the import's key
// written only where it took them. Gives the count of rows taken.
const char* insertAllIntoEmpty();
// Rows of slots that no route has (left by hand).
extern const char* const kDeleteStrays;

// The parameters of upsertAll and insertAllIntoEmpty for these records
// and keys.
std::vector<std::string> parametersOf(const std::vector<Route>& records, const ChangeKeys& keys);

// The records of rows read with kSelectAll, or the line telling what about
// the table is not what this program writes.
struct CheckedRecords {
  std::vector<Route> records;
  std::optional<std::string> errorLine;
};
CheckedRecords checkedRecordsOf(const database::Result& rows);
// The same for the one row that kSelectRow read.
CheckedRecords checkedRecordOf(const database::Result& row, int slot);
// What the change's two statements answered: the record of the slot's row
// as the change left it, or, where it changed nothing, as the server has
// it; and none (rowGiven false) where the change was refused in a
// transaction that wrote all the same, as a trigger of the table's may.
struct SeatChangeAnswer {
  CheckedRecords row;
  bool changed = false;
  bool rowGiven = true;
};
SeatChangeAnswer seatChangeAnswerOf(const database::Result& changed, const database::Result& row,
                                    int slot);
// Whether the seats' statement changed the row, from its answer alone.
bool seatsChanged(const database::Result& changed);

}  // namespace sql
