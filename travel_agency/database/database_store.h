// The seats kept in a database that several offices share: one row of the
// routes table per slot, every change one transaction sent whole, which
// holds its row's lock only while the server works on it: never while a
// message crosses the network, nor while the console waits for an answer.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "database_connection.h"
#include "store_answers.h"

class DatabaseStore {
 public:
  // Connects at once, so that a server that cannot be reached is reported
  // before the first question; gives the store or the line that says why not.
  static std::variant<DatabaseStore, std::string> connect(const std::string& conninfo);

  // One statement; the whole table is checked, and these slots given.
  RecordsRead readRecords(int firstSlot, int count);
  // The change, made by the server where the record's rule allows it and
  // decided again by the record on the row as the server found it; its
  // messages are given once it is committed.
  SeatOperationOutcome applySeatOperation(int slot, const SeatOperation& operation);
  // Creates the table when it is missing and sets every row, in one
  // transaction; gives the error line when that failed.
  std::optional<std::string> resetAll();
  // Into a missing or empty table only; gives the error line when the
  // records were not copied.
  std::optional<std::string> importRecords(const std::vector<Route>& records);

 private:
  explicit DatabaseStore(database::Connection connection) : connection_(std::move(connection)) {}

  // Runs a batch that may safely be sent twice: when the connection turns
  // out to have broken since the last command (a server restart), it is
  // made again once and the batch sent again.
  database::BatchOutcome runRetryingOnce(std::span<const database::Statement> statements);
  struct SeatChangeAnswer;
  // The change in the slot, in one batch: kApplySeatChange alone, or
  // underLock between the row's lock and the row read.
  SeatChangeAnswer sendSeatChange(int slot, const CountChange& change, bool underLock);
  // The line for a batch that failed, for an operator who tried to do what.
  std::string failureLine(const database::BatchOutcome& outcome, const std::string& attempt) const;
  // Ends the transaction that a failed check left open.
  void rollBack();

  database::Connection connection_;
};
