// The lines that end a command of the database store, for each operation,
// each way it can end and each cause, in one table: what the operator
// reads, written once, and every caller asks for it by its name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace operator_lines {

// What the operator asked for.
enum class Operation {
  readRoutes,  // a listing, a status, an export
  readRoute,   // the row read that tells the record why a change was refused
  change,      // a seat reserved or cancelled
  reset,
  import,
};

// How it ended, where it did not end as asked.
enum class Cause {
  // No routes table, or one that no reset or import has filled yet.
  noRoutesYet,
  // The server refused a statement or its commit; the detail is its
  // message.
  refused,
  // The server takes no writes; the detail says which kind of server.
  takesNoWrites,
  // The login lacks a right; the detail is the server's message, or for a
  // reset the rights it lacks.
  missingRight,
  // The connection was lost and nothing was being committed; the detail
  // is the library's words.
  connectionLost,
  // The connection was lost while the change was being committed, and its
  // fate could not be told within the bound.
  inDoubt,
  // The connection was lost, the change was not committed, and the bound
  // was over before it could be made again; the detail is the bound in
  // seconds.
  notCommittedNoTimeLeft,
  // Committed on the primary, which stopped waiting for its synchronous
  // standby to confirm it: lost if that server fails.
  committedHereOnly,
  // The transaction was rolled back with no error of a statement.
  rolledBack,
  // The server changed, or refused to change, a row that the route record
  // decided otherwise; the detail is the slot.
  rowMadeOtherwise,
  rowRefusedOtherwise,
  // An import into a table that holds routes.
  alreadyHoldsRoutes,
  // The database does not hold the console's last change (its key): a
  // failover to a server that had not received it lost it, or the
  // console's row was changed by hand.
  lastChangeMissing,
};

// The line, "ERROR: " first, with the detail where the table's line has
// one. A pair that the table lacks is that operation's refusal.
std::string lineOf(Operation operation, Cause cause, std::string_view detail = {});

// Every line of the table once, with "{}" where its detail goes: what the
// pages must state.
std::vector<std::string_view> everyLine();

}  // namespace operator_lines
