// The dialogue's three operations as transactions on the routes table.
#include "database_store.h"

#include <cstring>

#include "Route.h"
#include "record_fields.h"
#include "routes.h"
#include "routes_table.h"

using database::BatchOutcome;
using database::Statement;

namespace {

// The server's code for a table that does not exist, and for a right that
// the connection's role lacks.
const char* const kUndefinedTable = "42P01";
const char* const kInsufficientPrivilege = "42501";

std::string slotParameter(int slot) { return std::to_string(slot); }

// A COMMIT sent in a transaction that has already failed is answered by PostgreSQL with the status
// ROLLBACK and no error, so success alone does not prove that the changes were kept.
bool committed(const BatchOutcome& outcome) {
  return outcome.succeeded() && !outcome.results.empty() &&
         outcome.results.back().commandStatus() == "COMMIT";
}

}  // namespace

// Gives either a store that owns the opened connection or the text of the failure, moved out of
// the connection's variant.
std::variant<DatabaseStore, std::string> DatabaseStore::connect(const std::string& conninfo) {
  std::variant<database::Connection, std::string> connection = database::Connection::open(conninfo);
  if (std::string* failure = std::get_if<std::string>(&connection)) return std::move(*failure);
  return DatabaseStore(std::move(std::get<database::Connection>(connection)));
}

// Sends the whole batch again on a new connection, so it suits only batches that may run twice. An
// error from the server on a live connection is returned at once, and the second run's outcome is
// final, even if the connection is lost again.
BatchOutcome DatabaseStore::runRetryingOnce(std::span<const Statement> statements) {
  BatchOutcome outcome = connection_.run(statements);
  if (!outcome.connectionLost) return outcome;
  if (!connection_.reconnect()) {
    outcome.message = "it could not be made again: " + connection_.lastError();
    return outcome;
  }
  return connection_.run(statements);
}

// The attempt completes "could not ...", as in "read the routes". A lost connection is tested
// first, then the two codes that get words of their own; any other error shows the server's
// message.
std::string DatabaseStore::failureLine(const BatchOutcome& outcome,
                                       const std::string& attempt) const {
  if (outcome.connectionLost) {
    return "ERROR: The connection to the database was lost: " + outcome.message;
  }
  if (outcome.sqlState == kUndefinedTable) {
    return "ERROR: The database holds no routes yet, a reset (menu choice 5) creates them";
  }
  if (outcome.sqlState == kInsufficientPrivilege) {
    return "ERROR: The database refused access to the routes: " + outcome.message;
  }
  return "ERROR: The database could not " + attempt + ": " + outcome.message;
}

// Ends a transaction that a failed batch may have left open, so that the next BEGIN starts a new
// one and a locked row is released. Its own outcome is ignored, as the caller already has a
// failure to report.
void DatabaseStore::rollBack() {
  const Statement rollback[] = {{"ROLLBACK", {}}};
  if (!connection_.broken()) connection_.run(rollback);
}

// Reads and checks the whole table even when one slot is wanted, so a fault in another row also
// fails the read.
RecordsRead DatabaseStore::readRecords(int firstSlot, int count) {
  const Statement select[] = {{routes_table::kSelectAll, {}, "select_all"}};
  const BatchOutcome outcome = runRetryingOnce(select);
  if (!outcome.succeeded()) return {{}, failureLine(outcome, "read the routes")};
  routes_table::CheckedRecords checked = routes_table::checkedRecordsOf(outcome.results.front());
  if (checked.errorLine) return {{}, checked.errorLine};
  // Rows come in slot order, so a slot is also an index: first slot 3 with count 2 copies slots 3
  // and 4. The caller must keep the range within the table, as nothing here checks it.
  return {std::vector<Route>(checked.records.begin() + firstSlot,
                             checked.records.begin() + firstSlot + count),
          std::nullopt};
}

// Two round trips: the transaction's start with the locked read, then the
// write with the commit. The second is never sent again: once COMMIT may
// have reached the server, only the server knows whether it was kept.
SeatOperationOutcome DatabaseStore::applySeatOperation(int slot, const SeatOperation& operation) {
  // BEGIN keeps the row locked after the SELECT, until the COMMIT or ROLLBACK below, so no other
  // console can change the counts between this read and the write. The batch may be retried
  // because it writes nothing.
  const Statement lockedRead[] = {{"BEGIN", {}},
                                  {routes_table::kSelectForUpdate,
                                   {slotParameter(slot), std::to_string(routes::kRouteCount)},
                                   "select_for_update"}};
  const BatchOutcome read = runRetryingOnce(lockedRead);
  if (!read.succeeded()) {
    rollBack();
    return {"", failureLine(read, "read the route")};
  }
  routes_table::CheckedRecords checked = routes_table::checkedRecordOf(read.results.back(), slot);
  if (checked.errorLine) {
    rollBack();
    return {"", checked.errorLine};
  }
  Route record = checked.records.front();
  // The operation works on the record itself, so this copy is what shows afterwards whether it
  // changed anything.
  const Route original = record;
  // The messages are held rather than printed, so that they can be dropped if the change turns out
  // not to be saved.
  const std::string messages = decideWithMessagesHeld(record, operation);
  const bool changed = std::memcmp(&record, &original, sizeof record) != 0;

  std::vector<Statement> finish;
  if (changed) {
    const RecordFields fields = fieldsOf(record);
    // Only the three reserved counts are sent; a change to any other field of the record would not
    // reach the table.
    finish.push_back({routes_table::kUpdateCounts,
                      {slotParameter(slot), std::to_string(fields.reservedA),
                       std::to_string(fields.reservedB), std::to_string(fields.reservedC)},
                      "update_counts"});
  }
  // Sent even when nothing changed, since the transaction and its row lock must still be ended.
  finish.push_back({"COMMIT", {}});
  const BatchOutcome written = connection_.run(finish);

  if (written.connectionLost) {
    // With no change there was nothing to save, so the messages still hold and are returned beside
    // the error.
    if (!changed) return {messages, failureLine(written, "end the transaction")};
    return {"",
            "ERROR: The connection to the database was lost while the change was being "
            "committed; it may or may not have been saved"};
  }
  // The UPDATE's result is the first one only when a change was queued; otherwise the first is
  // COMMIT's and is not compared. Success is tested before the results are touched.
  const bool rowWritten =
      !changed || (written.succeeded() && written.results.front().commandStatus() == "UPDATE 1");
  if (!written.succeeded() || !rowWritten || !committed(written)) {
    rollBack();
    const std::string reason =
        written.succeeded() ? "the database rolled it back" : written.message;
    if (!changed) return {messages, "ERROR: The database could not end the transaction: " + reason};
    return {"", "ERROR: The change was not saved: " + reason};
  }
  return {messages, std::nullopt};
}

// A reset may safely be sent twice: its second run leaves what its first
// would have left.
std::optional<std::string> DatabaseStore::resetAll() {
  // The lock comes before CREATE TABLE so that two resets take turns, and the single transaction
  // means that other consoles see either the old rows or all the new ones.
  const Statement reset[] = {
      {"BEGIN", {}},
      {routes_table::kLockForReset, {}},
      {routes_table::kCreateTable, {}},
      {routes_table::upsertAll(), routes_table::parametersOf(initialRecords())},
      {routes_table::kDeleteStrays, {}},
      {"COMMIT", {}}};
  const BatchOutcome outcome = runRetryingOnce(reset);
  // Reached when the reconnection failed or the second run was cut off too; either run may have
  // got as far as its COMMIT.
  if (outcome.connectionLost) {
    return "\nERROR: The connection to the database was lost during the reset; it may or may "
           "not have been completed";
  }
  if (!outcome.succeeded()) {
    rollBack();
    return "\nERROR: The reset was not completed: " + outcome.message;
  }
  if (!committed(outcome))
    return std::string("\nERROR: The reset was not completed: the database rolled it back");
  return std::nullopt;
}

std::optional<std::string> DatabaseStore::importRecords(const std::vector<Route>& records) {
  const Statement import[] = {
      {"BEGIN", {}},
      {routes_table::kLockForReset, {}},
      {routes_table::kCreateTable, {}},
      {routes_table::insertAllIntoEmpty(), routes_table::parametersOf(records)},
      {"COMMIT", {}}};
  // Run once, without the retry: if a first run had committed before the connection was lost, a
  // second would find the table filled and report the import as refused.
  const BatchOutcome outcome = connection_.run(import);
  if (outcome.connectionLost) {
    return "ERROR: The connection to the database was lost during the import; it may or may "
           "not have been completed";
  }
  if (!outcome.succeeded()) {
    rollBack();
    return failureLine(outcome, "import the routes");
  }
  if (!committed(outcome))
    return std::string("ERROR: The import was not completed: the database rolled it back");
  // Index 3 is the INSERT, after BEGIN, the lock and CREATE TABLE. Its status ends in the number
  // of rows added, so twelve records give "INSERT 0 12". A table that already held rows gives
  // "INSERT 0 0": the transaction still commits, but its rows are untouched.
  const std::string inserted = outcome.results[3].commandStatus();
  if (inserted != "INSERT 0 " + std::to_string(records.size())) {
    return std::string(
        "ERROR: The database already holds routes; an import only fills an empty table");
  }
  return std::nullopt;
}
