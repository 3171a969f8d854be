// The dialogue's three operations as transactions on the routes table.
#include "database_store.h"

#include <array>
#include <cstddef>

#include "Route.h"
#include "initial_records.h"
#include "record_fields.h"
#include "routes_sql.h"
#include "transporting_systems.h"

using database::BatchOutcome;
using database::Statement;

namespace {

// The server's code for a table that does not exist, and for a right that
// the connection's role lacks.
const char* const kUndefinedTable = "42P01";
const char* const kInsufficientPrivilege = "42501";
// A write refused by a server that is a standby, which only reads.
const char* const kReadOnlyTransaction = "25006";

// No table, or a table that no reset or import has filled yet: the set-up
// script creates the table empty, and the office that resets fills it.
const char* const kNoRoutesYet =
    "ERROR: The database holds no routes yet, a reset (menu choice 5) creates them";

// A change that the server committed while its synchronous standby was
// missing, and stopped waiting for it: the line says what "what" was.
std::string savedOnPrimaryOnlyLine(const std::string& what) {
  return "ERROR: " + what +
         " was saved on the primary database server only, not on its standby; it may be lost "
         "if that server fails";
}

bool committed(const BatchOutcome& outcome) {
  return outcome.succeeded() && !outcome.results.empty() &&
         outcome.results.back().commandStatus() == "COMMIT";
}

// The rights that a reset needs and the connection's role lacks, in the
// words of an operator who pressed 5: the server's own message names a
// table, not what the login may not do. Nothing when none is found
// missing, or the question itself failed.
std::optional<std::string> missingResetRights(database::Connection& connection) {
  // Where the table is missing the reset needs only to create it; where it
  // exists, each right on it that the reset uses (its UPDATE rewrites every
  // column, which an UPDATE right on some columns does not allow).
  const Statement question[] = {
      {"SELECT to_regclass('routes') IS NULL,"
       " NOT coalesce(has_schema_privilege(current_schema(), 'CREATE'), false),"
       " NOT has_table_privilege(to_regclass('routes'), 'SELECT'),"
       " NOT has_table_privilege(to_regclass('routes'), 'INSERT'),"
       " NOT has_table_privilege(to_regclass('routes'), 'UPDATE'),"
       " NOT has_table_privilege(to_regclass('routes'), 'DELETE')",
       {}}};
  const BatchOutcome answer = connection.run(question);
  if (!answer.succeeded() || answer.results.size() != 1 || answer.results.front().rowCount() != 1 ||
      answer.results.front().columnCount() != 6)
    return std::nullopt;
  const database::Result& rights = answer.results.front();
  const auto lacks = [&rights](int column) {
    return !rights.isNull(0, column) && rights.text(0, column) == "t";
  };
  if (lacks(0)) {
    if (!lacks(1)) return std::nullopt;
    return "this login may not create the routes table (its database role lacks CREATE on "
           "the schema)";
  }
  struct Right {
    const char* verb;
    const char* name;
  };
  const Right tableRights[] = {
      {"read", "SELECT"}, {"add", "INSERT"}, {"rewrite", "UPDATE"}, {"remove", "DELETE"}};
  std::vector<const Right*> missing;
  for (int k = 0; k < 4; ++k) {
    if (lacks(2 + k)) missing.push_back(&tableRights[k]);
  }
  if (missing.empty()) return std::nullopt;
  std::string verbs;
  std::string names;
  for (std::size_t k = 0; k < missing.size(); ++k) {
    const bool last = k + 1 == missing.size();
    const char* separator = k == 0 ? "" : last ? " or " : ", ";
    verbs += separator;
    verbs += missing[k]->verb;
    names += k == 0 ? "" : last ? " and " : ", ";
    names += missing[k]->name;
  }
  return "this login may not " + verbs + " routes (its database role lacks " + names +
         " on the routes table); a reset is made from the office that resets";
}

}  // namespace

std::variant<DatabaseStore, std::string> DatabaseStore::connect(const std::string& conninfo) {
  std::variant<database::Connection, std::string> connection = database::Connection::open(conninfo);
  if (std::string* failure = std::get_if<std::string>(&connection)) return std::move(*failure);
  return DatabaseStore(std::move(std::get<database::Connection>(connection)));
}

BatchOutcome DatabaseStore::runRetryingOnce(std::span<const Statement> statements) {
  BatchOutcome outcome = connection_.run(statements);
  if (!outcome.connectionLost) return outcome;
  if (!connection_.reconnect()) {
    outcome.message = "it could not be made again: " + connection_.lastError();
    return outcome;
  }
  return connection_.run(statements);
}

std::string DatabaseStore::failureLine(const BatchOutcome& outcome,
                                       const std::string& attempt) const {
  if (outcome.connectionLost) {
    return "ERROR: The connection to the database was lost: " + outcome.message;
  }
  if (outcome.sqlState == kUndefinedTable) return kNoRoutesYet;
  if (outcome.sqlState == kInsufficientPrivilege) {
    return "ERROR: The database refused access to the routes: " + outcome.message;
  }
  if (outcome.sqlState == kReadOnlyTransaction) {
    return "ERROR: The database could not " + attempt +
           ": the server is a standby, which takes no changes";
  }
  return "ERROR: The database could not " + attempt + ": " + outcome.message;
}

void DatabaseStore::rollBack() {
  const Statement rollback[] = {{"ROLLBACK", {}}};
  if (!connection_.broken()) connection_.run(rollback);
}

RecordsRead DatabaseStore::readRecords(int firstSlot, int count) {
  const Statement select[] = {{routes_table::kSelectAll, {}, "select_all"}};
  const BatchOutcome outcome = runRetryingOnce(select);
  if (!outcome.succeeded()) return {{}, failureLine(outcome, "read the routes")};
  if (outcome.results.front().rowCount() == 0) return {{}, kNoRoutesYet};
  routes_table::CheckedRecords checked = routes_table::checkedRecordsOf(outcome.results.front());
  if (checked.errorLine) return {{}, checked.errorLine};
  return {std::vector<Route>(checked.records.begin() + firstSlot,
                             checked.records.begin() + firstSlot + count),
          std::nullopt};
}

// The change as the server made it (or not), on the row as it found it;
// no row when the change alone was sent and the server refused it.
struct DatabaseStore::SeatChangeAnswer {
  std::optional<Route> found;
  bool changed = false;
  std::optional<std::string> errorLine;
  bool notConfirmedByStandby = false;
};

// Either form is one batch, so one round trip and one transaction, which
// the sync point that ends the batch commits: the change alone, which
// gives the row only where it made the change; or, under the row's lock,
// the change and then the row read. Never sent again: once a batch may
// have reached the server, only the server knows whether it was kept.
DatabaseStore::SeatChangeAnswer DatabaseStore::sendSeatChange(int slot, const CountChange& change,
                                                              bool underLock) {
  std::vector<Statement> batch;
  if (underLock) batch.push_back({routes_table::kLockRow, {std::to_string(slot)}, "lock_row"});
  if (!change.none()) {
    batch.push_back({routes_table::kApplySeatChange,
                     routes_table::parametersOfSeatChange(slot, change), "apply_seat_change"});
  }
  if (underLock) batch.push_back({routes_table::kSelectRow, {std::to_string(slot)}, "select_row"});
  const BatchOutcome outcome = connection_.run(batch);
  if (outcome.connectionLost) {
    if (change.none()) return {{}, false, failureLine(outcome, "read the route")};
    return {{},
            false,
            "ERROR: The connection to the database was lost while the change was being "
            "committed; it may or may not have been saved"};
  }
  if (!outcome.succeeded()) {
    const bool reachedNoRow =
        outcome.sqlState == kUndefinedTable || outcome.sqlState == kInsufficientPrivilege;
    if (change.none() || reachedNoRow) return {{}, false, failureLine(outcome, "read the route")};
    if (outcome.sqlState == kReadOnlyTransaction) {
      return {{}, false, failureLine(outcome, "save the change")};
    }
    return {{}, false, "ERROR: The change was not saved: " + outcome.message};
  }
  const database::Result* applied =
      change.none() ? nullptr : &outcome.results[underLock ? outcome.results.size() - 2 : 0];
  const bool changed = applied != nullptr && applied->rowCount() == 1;
  if (!underLock && !changed) return {};
  const routes_table::CheckedRecords row =
      underLock ? routes_table::checkedRecordOf(outcome.results.back(), slot)
                : routes_table::changedRecordOf(*applied, slot);
  if (row.errorLine) return {{}, false, row.errorLine};
  // A changed row comes back as the change left it.
  const Route& record = row.records.front();
  return {changed ? withCountsMoved(record, change, -1) : record, changed, std::nullopt,
          outcome.notConfirmedByStandby};
}

// One round trip after the listing where the change is made: the change
// goes to the server whole, and comes back with the row. The record decides
// it twice: first which count the operation moves (countChangeOf), which
// the server moves where the record's rule allows it; then, on the row as
// the server found it, every message and the counts themselves, which must
// be what the server did. A change that the server refused (a full or an
// empty class, a row that is no longer the route's) takes a second round
// trip, under the row's lock, to read the row that tells the record why;
// a seat freed in between is taken then.
SeatOperationOutcome DatabaseStore::applySeatOperation(int slot, const SeatOperation& operation) {
  // Nothing has been sent yet: a session that the server has ended since
  // the listing is made again first.
  if (connection_.brokenBeforeSending() && !connection_.reconnect()) {
    return {"", "ERROR: The connection to the database was lost: it could not be made again: " +
                    connection_.lastError()};
  }
  const CountChange change = countChangeOf(operation);
  SeatChangeAnswer answer;
  if (!change.none()) answer = sendSeatChange(slot, change, false);
  if (!answer.errorLine && !answer.found) answer = sendSeatChange(slot, change, true);
  if (answer.errorLine) return {"", answer.errorLine};

  const Decision decision = decide(*answer.found, operation);
  const CountChange made = answer.changed ? change : CountChange{};
  if (decision.change != made) {
    return {"", "ERROR: The database " + std::string(answer.changed ? "made" : "refused") +
                    " a change of the row of slot " + std::to_string(slot) +
                    " that the route record decided otherwise; see the row with psql"};
  }
  // Not an ordinary success: the change may yet be lost.
  if (answer.changed && answer.notConfirmedByStandby) {
    return {"", savedOnPrimaryOnlyLine("The change")};
  }
  return {decision.messages, std::nullopt};
}

// A reset may safely be sent twice: its second run leaves what its first
// would have left.
std::optional<std::string> DatabaseStore::resetAll() {
  const Statement reset[] = {
      {"BEGIN", {}},
      {routes_table::kLockForReset, {}},
      {routes_table::kCreateTable, {}},
      {routes_table::upsertAll(), routes_table::parametersOf(initialRecords())},
      {routes_table::kDeleteStrays, {}},
      {"COMMIT", {}}};
  const BatchOutcome outcome = runRetryingOnce(reset);
  if (outcome.connectionLost) {
    return "ERROR: The connection to the database was lost during the reset; it may or may "
           "not have been completed";
  }
  if (!outcome.succeeded()) {
    rollBack();
    if (outcome.sqlState == kInsufficientPrivilege) {
      if (const std::optional<std::string> missing = missingResetRights(connection_)) {
        return "ERROR: The reset was not completed: " + *missing;
      }
    }
    return "ERROR: The reset was not completed: " + outcome.message;
  }
  if (!committed(outcome))
    return std::string("ERROR: The reset was not completed: the database rolled it back");
  if (outcome.notConfirmedByStandby) return savedOnPrimaryOnlyLine("The reset");
  return std::nullopt;
}

std::optional<std::string> DatabaseStore::importRecords(const std::vector<Route>& records) {
  // The batch's statements by their place in it, which is also the place
  // of their results when the batch succeeded.
  enum Step : std::size_t { kBegin, kLock, kCreate, kInsert, kCommit, kSteps };
  std::array<Statement, kSteps> import;
  import[kBegin] = {"BEGIN", {}};
  import[kLock] = {routes_table::kLockForReset, {}};
  import[kCreate] = {routes_table::kCreateTable, {}};
  import[kInsert] = {routes_table::insertAllIntoEmpty(), routes_table::parametersOf(records)};
  import[kCommit] = {"COMMIT", {}};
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
  // The insert takes the rows only into a table that holds none.
  if (outcome.results[kInsert].affectedRows() != static_cast<long long>(records.size())) {
    return std::string(
        "ERROR: The database already holds routes; an import only fills an empty table");
  }
  if (outcome.notConfirmedByStandby) return savedOnPrimaryOnlyLine("The import");
  return std::nullopt;
}
