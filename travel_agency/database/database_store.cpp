// The dialogue's three operations as transactions on the routes table.
#include "database_store.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>

#include "Route.h"
#include "console_keys.h"
#include "initial_records.h"
#include "record_fields.h"
#include "routes_sql.h"
#include "transporting_systems.h"

using database::Awaited;
using database::BatchEnding;
using database::BatchOutcome;
using database::CommandWait;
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

// A change whose answer was lost, and whose fate could not be told within
// the bound: "during the reset; it may or may not have been completed".
std::string inDoubtLine(const std::string& when) {
  return "ERROR: The connection to the database was lost " + when;
}
const char* const kChangeInDoubt =
    "while the change was being committed; it may or may not have been saved";

bool committed(const BatchOutcome& outcome) {
  return outcome.succeeded() && !outcome.results.empty() &&
         outcome.results.back().commandStatus() == "COMMIT";
}

// A batch that succeeded and was not rolled back at its end: with its own
// BEGIN, its COMMIT committed; without, its sync point did.
bool committedBatch(const BatchOutcome& outcome) {
  return outcome.succeeded() &&
         (outcome.results.empty() || outcome.results.back().commandStatus() != "ROLLBACK");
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

std::variant<DatabaseStore, std::string> DatabaseStore::connect(const std::string& conninfo,
                                                                std::chrono::seconds waitBound) {
  std::variant<database::Connection, std::string> connection =
      database::Connection::open(conninfo, waitBound);
  if (std::string* failure = std::get_if<std::string>(&connection)) return std::move(*failure);
  DatabaseStore store(std::move(std::get<database::Connection>(connection)));
  // A database whose routes table was made before the change keys: no
  // change could be settled there, so none is made.
  const Statement keysMissing[] = {{sql::kKeysMissing, {}}};
  const BatchOutcome answer = store.connection_.run(keysMissing);
  if (answer.connectionLost()) {
    return "ERROR: Could not connect to the database: " + answer.message;
  }
  if (answer.succeeded() && answer.results.size() == 1 && answer.results[0].rowCount() == 1 &&
      answer.results[0].text(0, 0) == "t") {
    return std::string(sql::kKeysMissingLine);
  }
  return store;
}

BatchOutcome DatabaseStore::runReading(std::span<const Statement> statements, CommandWait& wait) {
  BatchOutcome outcome = connection_.run(statements, wait);
  while (outcome.connectionLost() && !wait.over()) {
    if (!connection_.reconnect(wait)) {
      outcome.message = "it could not be made again: " + connection_.lastError();
      return outcome;
    }
    outcome = connection_.run(statements, wait);
  }
  return outcome;
}

DatabaseStore::~DatabaseStore() {
  // Not the store that a move left behind, whose connection is gone; nor
  // a console whose row may still fence a statement on the server.
  if (!row_.writtenAt || row_.statementMayRun || connection_.broken()) return;
  const Statement removal[] = {{sql::kRemoveConsole, {row_.console}}};
  CommandWait wait(std::min(connection_.waitBound(), database::kCancelAnswerBound));
  connection_.run(removal, wait);
}

bool DatabaseStore::rowDue() const {
  return !row_.writtenAt || sql::rowClock() - *row_.writtenAt >= sql::kRowRefreshAge;
}

// The settlement may be sent again: it changes nothing the second time
// that it did not the first, since its fence is the same.
DatabaseStore::Fate DatabaseStore::settle(const std::string& key, CommandWait& wait) {
  const std::string fence = sql::newKey();
  const Statement settlement[] = {{sql::kRemoveExpired, {}},
                                  {sql::kSettleKey, {row_.console, key, fence}}};
  // Each try on a new session: the one that lost the answer, or the
  // settlement's, may look open while the server ends it.
  while (!wait.over()) {
    if (!connection_.reconnect(wait)) return Fate::unknown;
    const std::chrono::nanoseconds sentAt = sql::rowClock();
    const BatchOutcome outcome = connection_.run(settlement, wait, Awaited::settlement);
    if (outcome.connectionLost()) continue;
    if (!outcome.succeeded() || outcome.results.size() != 2 ||
        outcome.results[1].rowCount() != 1)
      return Fate::unknown;
    row_.writtenAt = sentAt;
    if (outcome.results[1].text(0, 0) != "t") {
      row_.previousKey = fence;
      return Fate::notCommitted;
    }
    row_.previousKey = key;
    return outcome.ending == BatchEnding::committedHereOnly ? Fate::committedHereOnly
                                                            : Fate::committed;
  }
  return Fate::unknown;
}

DatabaseStore::KeyedOutcome DatabaseStore::runKeyed(
    const KeyedBatch& batch, CommandWait& wait,
    const std::function<bool(const BatchOutcome&)>& keyWritten) {
  for (;;) {
    KeyedOutcome outcome;
    outcome.key = sql::newKey();
    const bool registering = rowDue();
    const Statement registration{sql::kRegisterConsole, {row_.console, row_.previousKey}};
    const std::vector<Statement> statements =
        batch({outcome.key, row_.previousKey, row_.console}, registering ? &registration : nullptr);
    const std::chrono::nanoseconds sentAt = sql::rowClock();
    outcome.answer = connection_.run(statements, wait);
    if (!outcome.answer.connectionLost()) {
      if (committedBatch(outcome.answer)) {
        const bool written = keyWritten(outcome.answer);
        if (written) row_.previousKey = outcome.key;
        if (written || registering) row_.writtenAt = sentAt;
      }
      return outcome;
    }
    outcome.fate = settle(outcome.key, wait);
    // A statement fenced, or of a fate unknown, may still be running.
    if (outcome.fate == Fate::notCommitted || outcome.fate == Fate::unknown) {
      row_.statementMayRun = true;
    }
    // One that was not committed never will be: it is made again, with a
    // key of its own, as if it had never been sent, while there is time.
    if (outcome.fate != Fate::notCommitted || wait.over()) return outcome;
  }
}

std::string DatabaseStore::failureLine(const BatchOutcome& outcome,
                                       const std::string& attempt) const {
  if (outcome.connectionLost()) {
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

std::string DatabaseStore::notMadeAgainLine(const std::string& what) const {
  return "ERROR: " + what + " was not saved: the connection to the database was lost, and " +
         "there was no time left to make it again within " +
         std::to_string(connection_.waitBound().count()) + " seconds";
}

RecordsRead DatabaseStore::readRecords(int firstSlot, int count) {
  CommandWait wait(connection_.waitBound());
  const Statement select[] = {{sql::kSelectAll, {}, "select_all"}};
  const BatchOutcome outcome = runReading(select, wait);
  if (!outcome.succeeded()) return {{}, failureLine(outcome, "read the routes")};
  if (outcome.results.front().rowCount() == 0) return {{}, kNoRoutesYet};
  sql::CheckedRecords checked = sql::checkedRecordsOf(outcome.results.front());
  if (checked.errorLine) return {{}, checked.errorLine};
  return {std::vector<Route>(checked.records.begin() + firstSlot,
                             checked.records.begin() + firstSlot + count),
          std::nullopt};
}

// The change as the server made it (or not), on the row as it found it;
// no row when its answer was lost and its key tells that it was made.
struct DatabaseStore::SeatChangeAnswer {
  std::optional<Route> found;
  bool changed = false;
  std::optional<std::string> errorLine;
  bool notConfirmedByStandby = false;
  bool foundCommitted = false;
};

// Either form is one batch, so one round trip and one transaction, which
// the sync point that ends the batch commits: the change alone, which
// gives the row as it left it or found it; or the same under the row's
// lock. Never sent again as it was: once a batch may have reached the
// server, only its key tells whether it was kept, and a batch made again
// has a key of its own. An operation that moves no count reads the row
// under its lock.
DatabaseStore::SeatChangeAnswer DatabaseStore::sendSeatChange(
    int slot, const seat_decisions::CountChange& change, bool underLock, CommandWait& wait) {
  const auto batchFor = [&](const sql::ChangeKeys& keys, const Statement* registration) {
    std::vector<Statement> batch;
    if (underLock) batch.push_back({sql::kLockRow, {std::to_string(slot)}, "lock_row"});
    if (change.none()) {
      batch.push_back({sql::kSelectRow, {std::to_string(slot)}, "select_row"});
      return batch;
    }
    if (registration) batch.push_back(*registration);
    batch.push_back(
        {sql::kApplySeatChange, sql::parametersOfSeatChange(slot, change, keys), "apply_seat_change"});
    return batch;
  };
  BatchOutcome outcome;
  if (change.none()) {
    const std::vector<Statement> read = batchFor({}, nullptr);
    outcome = runReading(read, wait);
  } else {
    KeyedOutcome keyed = runKeyed(batchFor, wait, [&](const BatchOutcome& answered) {
      return !answered.results.empty() &&
             sql::seatChangeAnswerOf(answered.results.back(), slot).changed;
    });
    if (keyed.answer.connectionLost()) {
      switch (keyed.fate) {
        case Fate::committed:
        case Fate::committedHereOnly:
          return {{}, true, std::nullopt, keyed.fate == Fate::committedHereOnly, true};
        case Fate::notCommitted:
          return {{}, false, notMadeAgainLine("The change")};
        case Fate::unknown:
          return {{}, false, inDoubtLine(kChangeInDoubt)};
      }
    }
    outcome = std::move(keyed.answer);
  }
  if (outcome.connectionLost()) return {{}, false, failureLine(outcome, "read the route")};
  if (!outcome.succeeded()) {
    const bool reachedNoRow =
        outcome.sqlState == kUndefinedTable || outcome.sqlState == kInsufficientPrivilege;
    if (change.none() || reachedNoRow) return {{}, false, failureLine(outcome, "read the route")};
    if (outcome.sqlState == kReadOnlyTransaction) {
      return {{}, false, failureLine(outcome, "save the change")};
    }
    return {{}, false, "ERROR: The change was not saved: " + outcome.message};
  }
  if (change.none()) {
    const sql::CheckedRecords row = sql::checkedRecordOf(outcome.results.back(), slot);
    if (row.errorLine) return {{}, false, row.errorLine};
    return {row.records.front(), false, std::nullopt};
  }
  const sql::SeatChangeAnswer answer = sql::seatChangeAnswerOf(outcome.results.back(), slot);
  if (answer.row.errorLine) return {{}, false, answer.row.errorLine};
  // A changed row comes back as the change left it.
  const Route& record = answer.row.records.front();
  return {answer.changed ? seat_decisions::withCountsMoved(record, change, -1) : record,
          answer.changed, std::nullopt, outcome.ending == BatchEnding::committedHereOnly};
}

// One round trip after the listing where the change is made: the change
// goes to the server whole, and comes back with the row. The record decides
// it twice: first which count the operation moves (countChangeOf), which
// the server moves where the record's rule allows it; then, on the row as
// the server found it, every message and the counts themselves, which must
// be what the server did. A change that the server refused comes back
// with the row as the statement found it: where the record refuses it too
// (a full or an empty class), its messages are the record's, in that one
// round trip, with nothing written; where it does not (a seat taken by
// another office as the statement ran), the change is made again under
// the row's lock, which a seat freed in between is taken by, and the
// record decides on the row under that lock. A change whose answer was lost
// and whose key was found committed was made where the record's rule
// allowed it: its messages are the record's for a change made.
SeatOperationOutcome DatabaseStore::applySeatOperation(int slot, const SeatOperation& operation) {
  CommandWait wait(connection_.waitBound());
  // Nothing has been sent yet: a session that the server has ended since
  // the listing is made again first.
  if (connection_.brokenBeforeSending() && !connection_.reconnect(wait)) {
    return {"", "ERROR: The connection to the database was lost: it could not be made again: " +
                    connection_.lastError()};
  }
  const seat_decisions::CountChange change = seat_decisions::countChangeOf(operation);
  SeatChangeAnswer answer;
  if (!change.none()) answer = sendSeatChange(slot, change, false, wait);
  const bool refusedAndToldWhy = answer.found && !answer.changed &&
                                 seat_decisions::decide(*answer.found, operation).change.none();
  if (!answer.errorLine && !answer.foundCommitted && !answer.changed && !refusedAndToldWhy) {
    answer = sendSeatChange(slot, change, true, wait);
  }
  if (answer.errorLine) return {"", answer.errorLine};
  if (answer.foundCommitted) {
    if (answer.notConfirmedByStandby) return {"", savedOnPrimaryOnlyLine("The change")};
    return {seat_decisions::messagesOfChangeMade(operation), std::nullopt};
  }

  const seat_decisions::Decision decision = seat_decisions::decide(*answer.found, operation);
  const seat_decisions::CountChange made = answer.changed ? change : seat_decisions::CountChange{};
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

// The line of a reset or an import whose answer was lost, by its fate;
// none where it was committed.
std::optional<std::string> DatabaseStore::lostLine(Fate fate, const std::string& what,
                                                   const std::string& during) const {
  switch (fate) {
    case Fate::committed:
      return std::nullopt;
    case Fate::committedHereOnly:
      return savedOnPrimaryOnlyLine(what);
    case Fate::notCommitted:
      return notMadeAgainLine(what);
    case Fate::unknown:
      break;
  }
  return inDoubtLine(during);
}

std::optional<std::string> DatabaseStore::resetAll() {
  CommandWait wait(connection_.waitBound());
  if (connection_.brokenBeforeSending() && !connection_.reconnect(wait)) {
    return "ERROR: The connection to the database was lost: it could not be made again: " +
           connection_.lastError();
  }
  const KeyedOutcome keyed = runKeyed(
      [](const sql::ChangeKeys& keys, const Statement* registration) {
        std::vector<Statement> reset{{"BEGIN", {}},
                                     {sql::kLockForReset, {}},
                                     {sql::kCreateConsoleKeysTable, {}},
                                     {sql::kCreateRoutesTable, {}},
                                     // The rows that no console can still be settling.
                                     {sql::kRemoveExpired, {}}};
        if (registration) reset.push_back(*registration);
        reset.push_back({sql::upsertAll(), sql::parametersOf(initialRecords(), keys)});
        reset.push_back({sql::kDeleteStrays, {}});
        reset.push_back({"COMMIT", {}});
        return reset;
      },
      wait, committed);
  const BatchOutcome& outcome = keyed.answer;
  if (outcome.connectionLost())
    return lostLine(keyed.fate, "The reset",
                    "during the reset; it may or may not have been completed");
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
  if (outcome.ending == BatchEnding::committedHereOnly) return savedOnPrimaryOnlyLine("The reset");
  return std::nullopt;
}

std::optional<std::string> DatabaseStore::importRecords(const std::vector<Route>& records) {
  CommandWait wait(connection_.waitBound());
  // The insert's answer, just before the COMMIT's where the batch succeeded.
  const auto imported = [](const BatchOutcome& answered) -> long long {
    if (answered.results.size() < 2) return -1;
    const database::Result& inserted = answered.results[answered.results.size() - 2];
    if (inserted.rowCount() != 1 || inserted.columnCount() != 1) return -1;
    return std::atoll(inserted.text(0, 0).c_str());
  };
  const KeyedOutcome keyed = runKeyed(
      [&](const sql::ChangeKeys& keys, const Statement* registration) {
        std::vector<Statement> import{{"BEGIN", {}},
                                      {sql::kLockForReset, {}},
                                      {sql::kCreateConsoleKeysTable, {}},
                                      {sql::kCreateRoutesTable, {}}};
        if (registration) import.push_back(*registration);
        import.push_back({sql::insertAllIntoEmpty(), sql::parametersOf(records, keys)});
        import.push_back({"COMMIT", {}});
        return import;
      },
      wait,
      [&](const BatchOutcome& answered) { return committed(answered) && imported(answered) > 0; });
  const BatchOutcome& outcome = keyed.answer;
  // A key is written only by an import that took the records.
  if (outcome.connectionLost())
    return lostLine(keyed.fate, "The import",
                    "during the import; it may or may not have been completed");
  if (!outcome.succeeded()) {
    rollBack();
    return failureLine(outcome, "import the routes");
  }
  if (!committed(outcome))
    return std::string("ERROR: The import was not completed: the database rolled it back");
  // The insert takes the rows only into a table that holds none.
  if (imported(outcome) != static_cast<long long>(records.size())) {
    return std::string(
        "ERROR: The database already holds routes; an import only fills an empty table");
  }
  if (outcome.ending == BatchEnding::committedHereOnly) return savedOnPrimaryOnlyLine("The import");
  return std::nullopt;
}
