// The routes table's statements, and its rows checked into records.
#include "routes_sql.h"

#include <charconv>
#include <cstddef>
#include <string_view>

#include "initial_records.h"
#include "record_fields.h"
#include "record_layout.h"
#include "routes.h"
#include "seat_decisions.h"

using initial_records::initialRecords;
using record_fields::RecordFields;
using record_fields::differenceFromRouteTable;
using record_fields::fieldsOf;
using record_fields::recordOf;

namespace sql {

namespace {

// Being constexpr, it lets the static_asserts below search the SQL text at compile time, so a
// constant and the digits written into the SQL cannot drift apart unnoticed.
constexpr bool holds(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

// Created only where it is missing, so that a console's role needs no right
// to create tables once the table exists (CREATE TABLE IF NOT EXISTS checks
// that right before it looks).
constexpr char kCreateRoutesTableText[] =
    "DO $$ BEGIN IF to_regclass('routes') IS NULL THEN CREATE TABLE routes ("
    " slot integer PRIMARY KEY,"
    " transporting_system text NOT NULL,"
    " route text NOT NULL,"
    " reserved_a integer NOT NULL,"
    " reserved_b integer NOT NULL,"
    " reserved_c integer NOT NULL,"
    " seats_a integer NOT NULL,"
    " seats_b integer NOT NULL,"
    " seats_c integer NOT NULL,"
    " CONSTRAINT routes_slot_in_route_table CHECK (slot BETWEEN 0 AND 11),"
    " CONSTRAINT routes_system_fits CHECK (octet_length(transporting_system) <= 9),"
    " CONSTRAINT routes_route_fits CHECK (octet_length(route) <= 21),"
    " CONSTRAINT routes_seats_a CHECK (seats_a >= 0),"
    " CONSTRAINT routes_seats_b CHECK (seats_b >= 0),"
    " CONSTRAINT routes_seats_c CHECK (seats_c >= 0),"
    " CONSTRAINT routes_reserved_a CHECK (reserved_a BETWEEN 0 AND seats_a),"
    " CONSTRAINT routes_reserved_b CHECK (reserved_b BETWEEN 0 AND seats_b),"
    " CONSTRAINT routes_reserved_c CHECK (reserved_c BETWEEN 0 AND seats_c));"
    " END IF; END $$";
const char* const kCreateRoutesTable = kCreateRoutesTableText;

// The schema's bounds are the record's: a text's width without its
// terminator, and a slot of the file for every route.
static_assert(record_layout::kTransportingSystem.size - 1 == 9 &&
              holds(kCreateRoutesTableText, "CHECK (octet_length(transporting_system) <= 9)"));
static_assert(record_layout::kRoute.size - 1 == 21 &&
              holds(kCreateRoutesTableText, "CHECK (octet_length(route) <= 21)"));
static_assert(routes::kRouteCount - 1 == 11 &&
              holds(kCreateRoutesTableText, "CHECK (slot BETWEEN 0 AND 11)"));

// The key is this program's own: any fixed number that no other program
// on the same database takes for its advisory locks.
const char* const kLockForReset = "SELECT pg_advisory_xact_lock(7217202101)";

// The order is a contract: recordOfRow reads slot at column 0, the names at 1 and 2 and the counts
// at 3 to 8, and parametersOf pushes its values in the same order. A macro, so that it joins the
// string literals around it.
#define ROUTE_COLUMNS                                                                        \
  "slot, transporting_system, route, reserved_a, reserved_b, reserved_c, seats_a, seats_b, " \
  "seats_c"

// checkedRecordsOf expects row k to be slot k, so without the ORDER BY a sound table could be
// reported as changed by hand.
const char* const kSelectAll = "SELECT " ROUTE_COLUMNS " FROM routes ORDER BY slot";

// The lock lasts until the batch's transaction ends, so no other session can move the counts
// between the change and the row read that follow it in sendSeatChange.
const char* const kLockRow = "SELECT slot FROM routes WHERE slot = $1::integer FOR UPDATE";

const char* const kSelectRow = "SELECT " ROUTE_COLUMNS " FROM routes WHERE slot = $1::integer";

// Each class's count stays between 0 and its capacity before and after,
// which for such a row is the record's own rule: it reserves where a class
// is not full and cancels where it is not empty. The statement stands
// alone, with no subquery or WITH: where it waits for another console's
// change of the row, the server checks the row again as that change left
// it (its EvalPlanQual), setting up every subquery of the statement once
// more each time, which on a busy route costs more than the change itself.
//
// A change moves one class, so its statement sets that class's count
// alone and bounds it after the change; the other classes' bounds hold
// where the change leaves them as they are. The statement of a change
// that moves more than one class moves all three.
#define CHANGE_SEATS_OF(x)                                                               \
  "UPDATE routes SET reserved_" #x " = reserved_" #x " + $2::integer"                 \
  " WHERE slot = $1::integer AND transporting_system = $3::text AND route = $4::text" \
  " AND seats_a = $5::integer AND seats_b = $6::integer AND seats_c = $7::integer"    \
  " AND reserved_a BETWEEN 0 AND seats_a AND reserved_b BETWEEN 0 AND seats_b"        \
  " AND reserved_c BETWEEN 0 AND seats_c"                                             \
  " AND reserved_" #x " + $2::integer BETWEEN 0 AND seats_" #x                         \
  " RETURNING reserved_a, reserved_b, reserved_c"
constexpr const char* kChangeSeatsOf[3] = {CHANGE_SEATS_OF(a), CHANGE_SEATS_OF(b),
                                           CHANGE_SEATS_OF(c)};
constexpr const char* kChangeSeatsNames[3] = {"change_seats_a", "change_seats_b",
                                              "change_seats_c"};
#undef CHANGE_SEATS_OF
constexpr char kChangeAllSeats[] =
    "UPDATE routes SET reserved_a = reserved_a + $2::integer,"
    " reserved_b = reserved_b + $3::integer, reserved_c = reserved_c + $4::integer"
    " WHERE slot = $1::integer"
    " AND transporting_system = $5::text AND route = $6::text"
    " AND seats_a = $7::integer AND seats_b = $8::integer AND seats_c = $9::integer"
    " AND reserved_a BETWEEN 0 AND seats_a AND reserved_a + $2::integer BETWEEN 0 AND seats_a"
    " AND reserved_b BETWEEN 0 AND seats_b AND reserved_b + $3::integer BETWEEN 0 AND seats_b"
    " AND reserved_c BETWEEN 0 AND seats_c AND reserved_c + $4::integer BETWEEN 0 AND seats_c"
    " RETURNING reserved_a, reserved_b, reserved_c";

// The route's row was changed by this transaction exactly when the row as
// the statement sees it is a version that the transaction made: its xmin
// is the transaction's id. A transaction that has written nothing has no
// id, and the test of it, evaluated once for the statement, spares the
// lookup of the row: a refused change never reads it twice.
#define ROUTE_ROW_CHANGED_HERE                                 \
  "pg_current_xact_id_if_assigned() IS NOT NULL"               \
  " AND (SELECT xmin FROM routes WHERE slot = $4::integer)"    \
  " = pg_current_xact_id_if_assigned()::xid"

// Where the route's row changed, the console's ($3) row set to the key
// ($1) where it holds the previous one ($2), and to NULL, which its NOT
// NULL refuses, where it does not (console_keys.h). The statement's
// WITH is the key's write, which runs whether or not the rest reads it.
#define WRITE_KEY                                                                   \
  "WITH keyed AS (UPDATE console_keys SET key = CASE WHEN key = $2::uuid THEN $1::uuid" \
  " END, written_at = now() WHERE console = $3::uuid AND " ROUTE_ROW_CHANGED_HERE ")"

const char* const kWriteKeyThenRefusedRow =
    WRITE_KEY " SELECT " ROUTE_COLUMNS " FROM routes"
    " WHERE slot = $4::integer AND pg_current_xact_id_if_assigned() IS NULL";
const char* const kWriteKeyThenRow =
    WRITE_KEY " SELECT " ROUTE_COLUMNS " FROM routes WHERE slot = $4::integer";

#undef WRITE_KEY
#undef ROUTE_ROW_CHANGED_HERE

// The CHECK in kCreateTable bars such rows, but that statement leaves an existing table as it is,
// perhaps without the constraint. After the upsert has written slots 0 to 11, this leaves exactly
// those.
constexpr char kDeleteStraysText[] = "DELETE FROM routes WHERE slot < 0 OR slot > 11";
const char* const kDeleteStrays = kDeleteStraysText;
static_assert(routes::kRouteCount - 1 == 11 && holds(kDeleteStraysText, "slot > 11"));

namespace {

constexpr int kColumnCount = 9;

// "($1::integer, $2::text, ...), (...)": one row of parameters per slot,
// made from constants only.
std::string parameterRows() {
  // One type per column, in the order of ROUTE_COLUMNS. The casts are needed in
  // insertAllIntoEmpty: in a VALUES list inside a subquery PostgreSQL would take untyped
  // parameters as text, which an integer column does not accept.
  static const char* const kTypes[kColumnCount] = {
      "integer", "text", "text", "integer", "integer", "integer", "integer", "integer", "integer"};
  std::string rows;
  // The numbering runs on across the rows: slot 0 takes $1 to $9, slot 1 $10 to $18, slot 11 $100
  // to $108. Column c of slot s is therefore $(9s + c + 1), the order in which parametersOf fills
  // them.
  int parameter = 1;
  for (int slot = 0; slot < routes::kRouteCount; ++slot) {
    rows += slot == 0 ? "(" : ", (";
    for (int column = 0; column < kColumnCount; ++column) {
      if (column > 0) rows += ", ";
      rows += '$';
      rows += std::to_string(parameter++);
      rows += "::";
      rows += kTypes[column];
    }
    rows += ")";
  }
  return rows;
}

}  // namespace

namespace {

// The key's parameters follow the rows': $109 the key, $110 the previous,
// $111 the console.
std::string keyParameter(int offset) {
  std::string parameter = "$";
  parameter += std::to_string(routes::kRouteCount * kColumnCount + 1 + offset);
  parameter += "::uuid";
  return parameter;
}

// The statement of rows written, that sets the console's row to the key
// where keyWhere holds (as kApplySeatChange does), and gives the count of
// rows written.
std::string keyedStatement(const char* rowsWritten, const std::string& writeRows,
                           const char* keyWhere) {
  std::string statement = "WITH ";
  statement += rowsWritten;
  statement += " AS (";
  statement += writeRows;
  statement += " RETURNING slot), keyed AS (UPDATE console_keys SET key = CASE WHEN key = ";
  statement += keyParameter(1);
  statement += " THEN ";
  statement += keyParameter(0);
  statement += " END, written_at = now() WHERE console = ";
  statement += keyParameter(2);
  statement += keyWhere;
  statement += ") SELECT count(*) FROM ";
  statement += rowsWritten;
  return statement;
}

}  // namespace

const char* upsertAll() {
  static const std::string statement = keyedStatement(
      "written",
      "INSERT INTO routes (" ROUTE_COLUMNS ") VALUES " + parameterRows() +
          " ON CONFLICT (slot) DO UPDATE SET"
          " transporting_system = EXCLUDED.transporting_system, route = EXCLUDED.route,"
          " reserved_a = EXCLUDED.reserved_a, reserved_b = EXCLUDED.reserved_b,"
          " reserved_c = EXCLUDED.reserved_c, seats_a = EXCLUDED.seats_a,"
          " seats_b = EXCLUDED.seats_b, seats_c = EXCLUDED.seats_c",
      "");
  return statement.c_str();
}

const char* insertAllIntoEmpty() {
  static const std::string statement =
      keyedStatement("imported",
                     "INSERT INTO routes (" ROUTE_COLUMNS ") SELECT * FROM (VALUES " +
                         parameterRows() + ") AS rows WHERE NOT EXISTS (SELECT FROM routes)",
                     " AND EXISTS (SELECT FROM imported)");
  return statement.c_str();
}

#undef ROUTE_COLUMNS

std::vector<std::string> parametersOf(const std::vector<Route>& records, const ChangeKeys& keys) {
  std::vector<std::string> parameters;
  parameters.reserve(records.size() * kColumnCount + 3);
  for (std::size_t slot = 0; slot < records.size(); ++slot) {
    const RecordFields fields = fieldsOf(records[slot]);
    parameters.push_back(std::to_string(slot));
    parameters.push_back(fields.transportingSystem);
    parameters.push_back(fields.route);
    for (const std::int32_t count : {fields.reservedA, fields.reservedB, fields.reservedC,
                                     fields.seatsA, fields.seatsB, fields.seatsC}) {
      parameters.push_back(std::to_string(count));
    }
  }
  parameters.push_back(keys.key);
  parameters.push_back(keys.previous);
  parameters.push_back(keys.console);
  return parameters;
}

SeatChangeStatement seatChangeOf(int slot, const seat_decisions::CountChange& change) {
  const routes::TransportingSystem& system = *routes::systemOfSlot(slot);
  const std::string& route = system.routeNames[std::size_t(slot - system.firstSlot)];
  const std::string seats[3] = {std::to_string(system.seats.a), std::to_string(system.seats.b),
                                std::to_string(system.seats.c)};
  const std::int32_t deltas[3] = {change.a, change.b, change.c};
  const int movedCount = (change.a != 0) + (change.b != 0) + (change.c != 0);
  if (movedCount != 1) {
    return {kChangeAllSeats,
            "change_all_seats",
            {std::to_string(slot), std::to_string(change.a), std::to_string(change.b),
             std::to_string(change.c), system.name, route, seats[0], seats[1], seats[2]}};
  }
  const int moved = change.a != 0 ? 0 : change.b != 0 ? 1 : 2;
  return {kChangeSeatsOf[moved],
          kChangeSeatsNames[moved],
          {std::to_string(slot), std::to_string(deltas[moved]), system.name, route, seats[0],
           seats[1], seats[2]}};
}

std::vector<std::string> parametersOfKeyAfterChange(int slot, const ChangeKeys& keys) {
  return {keys.key, keys.previous, keys.console, std::to_string(slot)};
}

namespace {

const std::string kChangedByHand = "ERROR: The routes table was changed by hand: ";

CheckedRecords notOneRowPerRoute() {
  return {{},
          kChangedByHand + "it does not hold one row for each of the " +
              std::to_string(routes::kRouteCount) + " routes"};
}

// The whole text has to be one 32-bit number. from_chars stops at the first character that does
// not fit, so "12x" is caught by comparing end; an empty text or 2147483648 is caught by the error
// code.
std::optional<std::int32_t> integerAt(const database::Result& rows, int row, int column) {
  if (rows.isNull(row, column)) return std::nullopt;
  const std::string text = rows.text(row, column);
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The row's record, from its columns in the table's order from first on,
// or what is wrong with it.
CheckedRecords recordOfRow(const database::Result& rows, int row, int slot, int first = 0) {
  const std::string where = "the row of slot " + std::to_string(slot);
  const std::optional<std::int32_t> rowSlot = integerAt(rows, row, first);
  if (!rowSlot || *rowSlot != slot) return notOneRowPerRoute();
  RecordFields fields;
  std::int32_t* const counts[] = {&fields.reservedA, &fields.reservedB, &fields.reservedC,
                                  &fields.seatsA,    &fields.seatsB,    &fields.seatsC};
  for (int k = 0; k < 6; ++k) {
    const std::optional<std::int32_t> value = integerAt(rows, row, first + 3 + k);
    if (!value) return {{}, kChangedByHand + where + " lacks a count"};
    *counts[k] = *value;
  }
  if (rows.isNull(row, first + 1) || rows.isNull(row, first + 2)) {
    return {{}, kChangedByHand + where + " lacks a name"};
  }
  fields.transportingSystem = rows.text(row, first + 1);
  fields.route = rows.text(row, first + 2);
  std::optional<Route> record = recordOf(fields);
  if (!record) return {{}, kChangedByHand + where + " holds a name too long for a route record"};
  if (const std::optional<std::string> difference = differenceFromRouteTable(fields, slot)) {
    return {{}, kChangedByHand + where + " " + *difference};
  }
  return {{*record}, std::nullopt};
}

}  // namespace

// All or nothing: the first bad row's error is returned without the records before it, so a caller
// that sees no error line can index every slot.
CheckedRecords checkedRecordsOf(const database::Result& rows) {
  if (rows.rowCount() != routes::kRouteCount || rows.columnCount() != kColumnCount) {
    return notOneRowPerRoute();
  }
  CheckedRecords checked;
  for (int slot = 0; slot < routes::kRouteCount; ++slot) {
    CheckedRecords one = recordOfRow(rows, slot, slot);
    if (one.errorLine) return one;
    checked.records.push_back(one.records.front());
  }
  return checked;
}

// The update changed only a row that holds the route table's names and
// capacities, so those are the record's; its counts are the row's.
bool seatsChanged(const database::Result& changed) { return changed.rowCount() != 0; }

SeatChangeAnswer seatChangeAnswerOf(const database::Result& changed, const database::Result& row,
                                    int slot) {
  if (!seatsChanged(changed)) {
    if (row.rowCount() == 0) return {{}, false, false};
    if (row.rowCount() != 1 || row.columnCount() != kColumnCount) {
      return {notOneRowPerRoute(), false};
    }
    return {recordOfRow(row, 0, slot), false};
  }
  if (changed.rowCount() != 1 || changed.columnCount() != 3) return {notOneRowPerRoute(), true};
  // Made once: every change reads the slot's names and capacities here.
  static const std::vector<Route> routeTable = initialRecords();
  RecordFields fields = fieldsOf(routeTable[std::size_t(slot)]);
  std::int32_t* const reserved[] = {&fields.reservedA, &fields.reservedB, &fields.reservedC};
  for (int k = 0; k < 3; ++k) {
    const std::optional<std::int32_t> value = integerAt(changed, 0, k);
    if (!value) {
      return {{{}, kChangedByHand + "the row of slot " + std::to_string(slot) + " lacks a count"},
              true};
    }
    *reserved[k] = *value;
  }
  return {{{*recordOf(fields)}, std::nullopt}, true};
}

CheckedRecords checkedRecordOf(const database::Result& row, int slot) {
  if (row.rowCount() != 1 || row.columnCount() != kColumnCount) return notOneRowPerRoute();
  return recordOfRow(row, 0, slot);
}

}  // namespace sql
