// The dialogue's three operations as transactions on the routes table.
#include "database_store.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <variant>

#include "Route.h"
#include "console_keys.h"
#include "initial_records.h"
#include "record_fields.h"
#include "routes.h"
#include "operator_lines.h"
#include "routes_sql.h"

namespace database {

using initial_records::initialRecords;
using operator_lines::Cause;
using operator_lines::lineOf;
using operator_lines::Operation;

namespace {

// The tries of one change (a seat change, a reset, an import) at most:
// the first, and those made again after a conflict with another
// transaction or a lost answer that was not committed.
constexpr int kTriesOfAChange = 3;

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
std::optional<std::string> missingResetRights(database::Connection& connection,
                                              CommandWait& wait) {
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
  const BatchOutcome answer = connection.run(question, wait);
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

// Why a server takes no writes, as the operator is told it: a standby only
// reads, and a primary takes none once its administrator made it
// read-only (default_transaction_read_only).
std::string noWritesReason(database::Connection& connection, CommandWait& wait) {
  const Statement question[] = {{"SELECT pg_is_in_recovery()", {}}};
  const BatchOutcome answer = connection.run(question, wait);
  if (answer.succeeded() && answer.results.size() == 1 && answer.results[0].rowCount() == 1 &&
      answer.results[0].text(0, 0) == "f") {
    return "the server is a primary that its administrator made read-only, which takes no "
           "changes";
  }
  if (answer.succeeded()) return "the server is a standby, which takes no changes";
  return "the server takes no changes";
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
  for (int again = 1; outcome.connectionLost() && !wait.over(); ++again) {
    if (!connection_.reconnect(wait)) {
      outcome.message = "it could not be made again: " + connection_.lastError();
      return outcome;
    }
    outcome = connection_.run(statements, wait);
    // A session that is lost again at once is not sought again at once.
    if (outcome.connectionLost() && !wait.pauseBeforeTry(again)) break;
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
DatabaseStore::Fate DatabaseStore::settle(const std::string& key, CommandWait& wait,
                                          bool rowAssured) {
  const std::string fence = sql::newKey();
  const Statement settlement[] = {{sql::kRemoveExpired, {}},
                                  {sql::kSettleKey, {row_.console, key, fence}}};
  // Each try on a new session: the one that lost the answer, or the
  // settlement's, may look open while the server ends it.
  for (int again = 1; !wait.over(); ++again) {
    if (!connection_.reconnect(wait)) return Fate::unknown;
    const std::chrono::nanoseconds sentAt = sql::rowClock();
    const BatchOutcome outcome = connection_.run(settlement, wait, Awaited::settlement);
    if (outcome.connectionLost()) {
      if (!wait.pauseBeforeTry(again)) return Fate::unknown;
      continue;
    }
    if (!outcome.succeeded() || outcome.results.size() != 2 ||
        outcome.results[1].rowCount() != 1 || outcome.results[1].columnCount() != 2)
      return Fate::unknown;
    row_.writtenAt = sentAt;
    // The row was made by the settlement: where it was there when the
    // change was sent, someone removed it since, and a change committed
    // without it left no key to find.
    if (rowAssured && outcome.results[1].text(0, 1) == "t") {
      row_.previousKey = fence;
      return Fate::unknown;
    }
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
  for (int tries = 1;; ++tries) {
    KeyedOutcome outcome;
    const std::string key = sql::newKey();
    const bool registering = rowDue();
    const Statement registration{sql::kRegisterConsole, {row_.console, row_.previousKey}};
    const std::vector<Statement> statements =
        batch({key, row_.previousKey, row_.console}, registering ? &registration : nullptr);
    const std::chrono::nanoseconds sentAt = sql::rowClock();
    outcome.answer = connection_.run(statements, wait);
    const bool another = tries < kTriesOfAChange;
    if (outcome.answer.ending == BatchEnding::conflict) {
      // Rolled back whole, the key with it: made again after a pause, a
      // few times at most; then the server's own message.
      if (another && wait.pauseBeforeTry(tries)) continue;
      return outcome;
    }
    if (!outcome.answer.connectionLost()) {
      if (committedBatch(outcome.answer)) {
        const bool written = keyWritten(outcome.answer);
        if (written) row_.previousKey = key;
        if (written || registering) row_.writtenAt = sentAt;
      }
      return outcome;
    }
    outcome.fate = settle(key, wait, !registering);
    // A statement fenced, or of a fate unknown, may still be running.
    if (outcome.fate == Fate::notCommitted || outcome.fate == Fate::unknown) {
      row_.statementMayRun = true;
    }
    // One that was not committed never will be: it is made again, with a
    // key of its own, as if it had never been sent, while there is time.
    if (outcome.fate != Fate::notCommitted || !another || !wait.pauseBeforeTry(tries)) {
      return outcome;
    }
  }
}

std::string DatabaseStore::failureLine(const BatchOutcome& outcome, Operation operation,
                                       CommandWait& wait) {
  switch (outcome.ending) {
    case BatchEnding::connectionLost:
      return lineOf(operation, Cause::connectionLost, outcome.message);
    case BatchEnding::missingTable:
      return lineOf(operation, Cause::noRoutesYet);
    case BatchEnding::missingRight:
      return lineOf(operation, Cause::missingRight, outcome.message);
    case BatchEnding::takesNoWrites:
      return lineOf(operation, Cause::takesNoWrites, noWritesReason(connection_, wait));
    case BatchEnding::lastChangeMissing:
      return lineOf(operation, Cause::lastChangeMissing);
    default:
      return lineOf(operation, Cause::refused, outcome.message);
  }
}

void DatabaseStore::rollBack(CommandWait& wait) {
  const Statement rollback[] = {{"ROLLBACK", {}}};
  if (!connection_.broken()) connection_.run(rollback, wait);
}

database::CommandWait& DatabaseStore::commandWait() {
  if (!commandWait_) beginCommand();
  return *commandWait_;
}

void DatabaseStore::beginCommand() {
  commandWait_ = std::make_unique<CommandWait>(connection_.waitBound());
  commandWait_->pause();  // until its first batch
}

std::string DatabaseStore::notReconnectedLine(Operation operation) const {
  return lineOf(operation, Cause::connectionLost,
                "it could not be made again: " + connection_.lastError());
}

RecordsRead DatabaseStore::readRecords(int firstSlot, int count) {
  CommandWait& wait = commandWait();
  const database::CountedWait counted(wait);
  const Statement select[] = {{sql::kSelectAll, {}, "select_all"}};
  const BatchOutcome outcome = runReading(select, wait);
  if (!outcome.succeeded()) return {{}, failureLine(outcome, Operation::readRoutes, wait)};
  if (outcome.results.front().rowCount() == 0) {
    return {{}, lineOf(Operation::readRoutes, Cause::noRoutesYet)};
  }
  sql::CheckedRecords checked = sql::checkedRecordsOf(outcome.results.front());
  if (checked.errorLine) return {{}, checked.errorLine};
  return {std::vector<Route>(checked.records.begin() + firstSlot,
                             checked.records.begin() + firstSlot + count),
          std::nullopt};
}

// What one batch of a seat change came to, one of four.
namespace {
// Nothing sent yet, or the change alone was refused with a row that does
// not tell the record why: the row is to be read under its lock.
struct NoRowGiven {};
// The row as the server found it, and whether the change was made there.
struct RowFound {
  Route found;
  bool changed = false;
  bool committedHereOnly = false;
};
// The answer was lost, and the change's key was found committed: it was
// made where the record's rule allowed it.
struct MadeBySettlement {
  bool committedHereOnly = false;
};
// The line that ends the command.
struct Failed {
  std::string line;
};
}  // namespace

struct DatabaseStore::SeatChangeAnswer {
  std::variant<NoRowGiven, RowFound, MadeBySettlement, Failed> value;
};

// Either form is one batch, so one round trip and one transaction, which
// the sync point that ends the batch commits: the change alone, which
// gives the row as it left it or as it found it; or the same under the
// row's lock. Never sent again as it was: once a batch may have reached
// the server, only its key tells whether it was kept, and a batch made
// again has a key of its own. An operation that moves no count reads the
// row under its lock.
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
    sql::SeatChangeStatement seats = sql::seatChangeOf(slot, change);
    batch.push_back({seats.sql, std::move(seats.parameters), seats.name});
    // The refused row alone only where the change is the transaction's
    // first write (routes_sql.h).
    const bool changeWritesFirst = !underLock && registration == nullptr;
    batch.push_back({changeWritesFirst ? sql::kWriteKeyThenRefusedRow : sql::kWriteKeyThenRow,
                     sql::parametersOfKeyAfterChange(slot, keys),
                     changeWritesFirst ? "write_key_then_refused_row" : "write_key_then_row"});
    return batch;
  };
  BatchOutcome outcome;
  if (change.none()) {
    const std::vector<Statement> read = batchFor({}, nullptr);
    outcome = runReading(read, wait);
  } else {
    KeyedOutcome keyed = runKeyed(batchFor, wait, [&](const BatchOutcome& answered) {
      return answered.results.size() >= 2 &&
             sql::seatsChanged(answered.results[answered.results.size() - 2]);
    });
    if (keyed.answer.connectionLost()) {
      if (keyed.fate == Fate::committed || keyed.fate == Fate::committedHereOnly) {
        return {MadeBySettlement{keyed.fate == Fate::committedHereOnly}};
      }
      return {Failed{*lostLine(keyed.fate, Operation::change)}};
    }
    outcome = std::move(keyed.answer);
  }
  if (!outcome.succeeded()) {
    return {Failed{failureLine(outcome, change.none() ? Operation::readRoute : Operation::change,
                               wait)}};
  }
  const bool committedHereOnly = outcome.ending == BatchEnding::committedHereOnly;
  if (change.none()) {
    const sql::CheckedRecords row = sql::checkedRecordOf(outcome.results.back(), slot);
    if (row.errorLine) return {Failed{*row.errorLine}};
    return {RowFound{row.records.front(), false, committedHereOnly}};
  }
  // The batch ends with the seats' statement and the key's.
  const std::vector<database::Result>& results = outcome.results;
  const sql::SeatChangeAnswer answer =
      sql::seatChangeAnswerOf(results[results.size() - 2], results.back(), slot);
  if (!answer.rowGiven) {
    if (underLock) return {Failed{*sql::checkedRecordOf(results.back(), slot).errorLine}};
    return {NoRowGiven{}};
  }
  if (answer.row.errorLine) return {Failed{*answer.row.errorLine}};
  // A changed row comes back as the change left it.
  const Route& record = answer.row.records.front();
  return {RowFound{answer.changed ? seat_decisions::withCountsMoved(record, change, -1) : record,
                   answer.changed, committedHereOnly}};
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
  CommandWait& wait = commandWait();
  const database::CountedWait counted(wait);
  // Nothing has been sent yet: a session that the server has ended since
  // the listing is made again first.
  if (connection_.brokenBeforeSending() && !connection_.reconnect(wait)) {
    return {"", notReconnectedLine(Operation::change)};
  }
  const seat_decisions::CountChange change = seat_decisions::countChangeOf(operation);
  SeatChangeAnswer answer{NoRowGiven{}};
  if (!change.none()) answer = sendSeatChange(slot, change, false, wait);
  if (const RowFound* refused = std::get_if<RowFound>(&answer.value);
      refused && !refused->changed && !seat_decisions::decide(refused->found, operation).change.none()) {
    answer = {NoRowGiven{}};
  }
  if (std::holds_alternative<NoRowGiven>(answer.value)) {
    answer = sendSeatChange(slot, change, true, wait);
  }
  if (const Failed* failed = std::get_if<Failed>(&answer.value)) return {"", failed->line};
  if (const MadeBySettlement* made = std::get_if<MadeBySettlement>(&answer.value)) {
    if (made->committedHereOnly) return {"", lineOf(Operation::change, Cause::committedHereOnly)};
    return {seat_decisions::messagesOfChangeMade(operation), std::nullopt};
  }
  // The batch under the row's lock always gives the row, or fails.
  const RowFound& row = std::get<RowFound>(answer.value);
  const seat_decisions::Decision decision = seat_decisions::decide(row.found, operation);
  const seat_decisions::CountChange made = row.changed ? change : seat_decisions::CountChange{};
  if (decision.change != made) {
    return {"", lineOf(Operation::change,
                       row.changed ? Cause::rowMadeOtherwise : Cause::rowRefusedOtherwise,
                       std::to_string(slot))};
  }
  // Not an ordinary success: the change may yet be lost.
  if (row.changed && row.committedHereOnly) {
    return {"", lineOf(Operation::change, Cause::committedHereOnly)};
  }
  return {decision.messages, std::nullopt};
}

// None where it was committed.
std::optional<std::string> DatabaseStore::lostLine(Fate fate, Operation operation) const {
  switch (fate) {
    case Fate::committed:
      return std::nullopt;
    case Fate::committedHereOnly:
      return lineOf(operation, Cause::committedHereOnly);
    case Fate::notCommitted:
      return lineOf(operation, Cause::notCommittedNoTimeLeft,
                    std::to_string(connection_.waitBound().count()));
    case Fate::unknown:
      break;
  }
  return lineOf(operation, Cause::inDoubt);
}

std::optional<std::string> DatabaseStore::resetAll() {
  CommandWait& wait = commandWait();
  const database::CountedWait counted(wait);
  if (connection_.brokenBeforeSending() && !connection_.reconnect(wait)) {
    return notReconnectedLine(Operation::reset);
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
  if (outcome.connectionLost()) return lostLine(keyed.fate, Operation::reset);
  if (!outcome.succeeded()) {
    rollBack(wait);
    if (outcome.ending == BatchEnding::missingRight) {
      if (const std::optional<std::string> missing = missingResetRights(connection_, wait)) {
        return lineOf(Operation::reset, Cause::missingRight, *missing);
      }
    }
    // The reset creates the table it writes: one dropped as it ran is the
    // server's refusal, in its words, not a database without routes yet.
    if (outcome.ending == BatchEnding::missingTable) {
      return lineOf(Operation::reset, Cause::refused, outcome.message);
    }
    return failureLine(outcome, Operation::reset, wait);
  }
  // A server answers the COMMIT with ROLLBACK only where the transaction
  // failed, which PostgreSQL has told by an error in the batch already; the
  // line is for a server, or one in between, that says so without one.
  if (!committed(outcome)) return lineOf(Operation::reset, Cause::rolledBack);
  if (outcome.ending == BatchEnding::committedHereOnly) {
    return lineOf(Operation::reset, Cause::committedHereOnly);
  }
  return std::nullopt;
}

std::optional<std::string> DatabaseStore::importRecords(const std::vector<Route>& records) {
  CommandWait& wait = commandWait();
  const database::CountedWait counted(wait);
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
  if (outcome.connectionLost()) return lostLine(keyed.fate, Operation::import);
  if (!outcome.succeeded()) {
    rollBack(wait);
    return failureLine(outcome, Operation::import, wait);
  }
  // As for the reset: the batch's own error comes first from PostgreSQL.
  if (!committed(outcome)) return lineOf(Operation::import, Cause::rolledBack);
  // The insert takes the rows only into a table that holds none.
  if (imported(outcome) != static_cast<long long>(records.size())) {
    return lineOf(Operation::import, Cause::alreadyHoldsRoutes);
  }
  if (outcome.ending == BatchEnding::committedHereOnly) {
    return lineOf(Operation::import, Cause::committedHereOnly);
  }
  return std::nullopt;
}

}  // namespace database
