// The seats kept in a database that several offices share: one row of the
// routes table per slot, every change one transaction sent whole, which
// holds its row's lock only while the server works on it: never while a
// message crosses the network, nor while the console waits for an answer.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "console_keys.h"
#include "database_connection.h"
#include "operator_lines.h"
#include "seat_decisions.h"
#include "seat_store.h"

namespace database {

class DatabaseStore {
 public:
  // Connects at once, so that a server that cannot be reached is reported
  // before the first question, and a database without the change keys
  // before anything is changed; gives the store or the line that says why
  // not. Every command waits for the database within waitBound.
  static std::variant<DatabaseStore, std::string> connect(
      const std::string& conninfo, std::chrono::seconds waitBound);
  // Removes the console's row of keys, unless a statement of its may still
  // be running on the server (console_keys.h).
  ~DatabaseStore();
  DatabaseStore(DatabaseStore&&) = default;
  DatabaseStore& operator=(DatabaseStore&&) = delete;

  // A menu command begins: every wait of the store from its first batch
  // on is counted against one bound, until the next command begins. An
  // import or an export is one command.
  void beginCommand();

  // One statement; the whole table is checked, and these slots given.
  RecordsRead readRecords(int firstSlot, int count);
  // The change, made by the server where the record's rule allows it and
  // decided again by the record on the row as the server found it; its
  // messages are given once it is committed. A change whose answer was
  // lost is settled by its key, and made again where it was not committed.
  SeatOperationOutcome applySeatOperation(int slot, const SeatOperation& operation);
  // Creates the table when it is missing and sets every row, in one
  // transaction; gives the error line when that failed.
  std::optional<std::string> resetAll();
  // Into a missing or empty table only; gives the error line when the
  // records were not copied.
  std::optional<std::string> importRecords(const std::vector<Route>& records);

 private:
  explicit DatabaseStore(database::Connection connection) : connection_(std::move(connection)) {}

  // The bound of the command under way.
  database::CommandWait& commandWait();

  // Runs a batch that only reads, and so may be sent again: after the
  // connection was lost, it is made again and the batch sent again, until
  // the command's wait is over.
  database::BatchOutcome runReading(std::span<const database::Statement> statements,
                                    database::CommandWait& wait);

  // The fate of a change whose answer was lost, told by its key.
  enum class Fate { committed, committedHereOnly, notCommitted, unknown };
  // Connects again and settles the key (console_keys.h), within the wait.
  // rowAssured: the console's row was there when the change was sent (the
  // batch did not make it), so that a settlement that finds none cannot
  // tell the change's fate.
  Fate settle(const std::string& key, database::CommandWait& wait, bool rowAssured);
  // A batch that writes a key, as built for the keys; where registration
  // is given, the batch runs it before its keyed statement, in the same
  // transaction.
  using KeyedBatch = std::function<std::vector<database::Statement>(
      const sql::ChangeKeys& keys, const database::Statement* registration)>;
  // What became of a batch that writes a key: answered, or, where its
  // answer was lost, its key's fate.
  struct KeyedOutcome {
    database::BatchOutcome answer;
    Fate fate = Fate::unknown;  // where the answer was lost
  };
  // Sends the batch with a new key; where its answer is lost, settles the
  // key, and sends the batch again with another key as long as the one
  // before turns out not to have been committed, or the server rolled it
  // back for a conflict: after a pause, kTriesOfAChange tries at most,
  // never past the bound. keyWritten says whether an answered batch wrote
  // its key.
  KeyedOutcome runKeyed(const KeyedBatch& batch, database::CommandWait& wait,
                        const std::function<bool(const database::BatchOutcome&)>& keyWritten);
  // Whether the console's row must be made or written again in the next
  // keyed batch: it is missing, or old enough that another console may
  // soon remove it.
  bool rowDue() const;

  struct SeatChangeAnswer;  // one of four (database_store.cpp)
  // The change in the slot, in one batch: kApplySeatChange alone, or
  // underLock between the row's lock and the row read.
  SeatChangeAnswer sendSeatChange(int slot, const seat_decisions::CountChange& change,
                                  bool underLock, database::CommandWait& wait);
  // The line for a batch of the operation that failed, by its ending;
  // where the server takes no writes, it is asked why, within the wait.
  std::string failureLine(const database::BatchOutcome& outcome,
                          operator_lines::Operation operation, database::CommandWait& wait);
  // The line where the connection could not be made again before anything
  // was sent.
  std::string notReconnectedLine(operator_lines::Operation operation) const;
  // The line of an operation whose answer was lost, by its fate; none
  // where it was committed and confirmed.
  std::optional<std::string> lostLine(Fate fate, operator_lines::Operation operation) const;
  // Ends the transaction that a failed check left open.
  void rollBack(database::CommandWait& wait);

  database::Connection connection_;
  // This console's row of keys (console_keys.h).
  struct ConsoleRow {
    std::string console = sql::newKey();
    // The key that the row holds: of the console's last change that was
    // committed, or the fence of the last one that was not. Known once
    // each change has been answered or settled.
    std::string previousKey = sql::newKey();
    // When a batch that was committed and wrote the row was sent (by the
    // clock of kRowRefreshAge); none before the first.
    std::optional<std::chrono::nanoseconds> writtenAt;
    // A settlement fenced a statement of this console, or could not tell
    // its fate: the statement may still be running on the server, and
    // the row must outlive it.
    bool statementMayRun = false;
  };
  ConsoleRow row_;
  // Made by beginCommand, or by the first call where none was begun.
  std::unique_ptr<CommandWait> commandWait_;
};

}  // namespace database
