// The table of the store's ERROR lines.
#include "operator_lines.h"

#include <algorithm>
#include <iterator>

namespace operator_lines {

namespace {

// Turns an operation and the cause that ended it into the line the operator reads. Both public
// functions draw on one constant table: lineOf looks up the row for the pair, falls back to the
// operation's refused row where the pair has none, and puts the detail in the place of the "{}"
// mark. everyLine walks the same table and gives its texts with the marks left in. Nothing here
// changes after compilation, so calls need no order and share no changing state.
struct Line {
  Operation operation;
  Cause cause;
  const char* text;  // "{}" stands for the detail
};

using enum Operation;
using enum Cause;

// Holds no "{}", so a detail passed with this cause is dropped.
constexpr const char* kNoRoutesYet =
    "ERROR: The database holds no routes yet, a reset (menu choice 5) creates them";
// Shared by the reads, the change and the import; a reset that lacks a right has its own wording
// in the table.
constexpr const char* kRefusedAccess = "ERROR: The database refused access to the routes: {}";
constexpr const char* kLost = "ERROR: The connection to the database was lost: {}";

// The console's row holds another key than its last change's: the change
// that the console last saved is not on this server, so the operator
// checks it, and a console started again has a row of its own.
#define LAST_CHANGE_MISSING                                                                 \
  "the database does not hold this console's last saved change, which a failover to a "    \
  "server that had not received it loses; check that change, and start the console again"

// Two rules hold for these rows. Each operation has a refused row, which lineOf needs as its
// fallback, so a new operation must bring one. Each pair stands once: the search stops at the
// first match, and a second row for the same pair would never be read by lineOf.
constexpr Line kLines[] = {
    {readRoutes, noRoutesYet, kNoRoutesYet},
    {readRoutes, refused, "ERROR: The database could not read the routes: {}"},
    {readRoutes, missingRight, kRefusedAccess},
    {readRoutes, connectionLost, kLost},

    {readRoute, noRoutesYet, kNoRoutesYet},
    {readRoute, refused, "ERROR: The database could not read the route: {}"},
    {readRoute, missingRight, kRefusedAccess},
    {readRoute, connectionLost, kLost},

    {change, noRoutesYet, kNoRoutesYet},
    {change, refused, "ERROR: The change was not saved: {}"},
    {change, takesNoWrites, "ERROR: The database could not save the change: {}"},
    {change, missingRight, kRefusedAccess},
    {change, connectionLost, kLost},
    {change, inDoubt,
     "ERROR: The connection to the database was lost while the change was being committed; it "
     "may or may not have been saved"},
    {change, notCommittedNoTimeLeft,
     "ERROR: The change was not saved: the connection to the database was lost, and there was "
     "no time left to make it again within {} seconds"},
    {change, committedHereOnly,
     "ERROR: The change was saved on the primary database server only, not on its standby; it "
     "may be lost if that server fails"},
    {change, lastChangeMissing, "ERROR: The change was not saved: " LAST_CHANGE_MISSING},
    {change, rowMadeOtherwise,
     "ERROR: The database made a change of the row of slot {} that the route record decided "
     "otherwise; see the row with psql"},
    {change, rowRefusedOtherwise,
     "ERROR: The database refused a change of the row of slot {} that the route record decided "
     "otherwise; see the row with psql"},

    {reset, refused, "ERROR: The reset was not completed: {}"},
    {reset, takesNoWrites, "ERROR: The reset was not completed: {}"},
    {reset, missingRight, "ERROR: The reset was not completed: {}"},
    {reset, connectionLost, kLost},
    {reset, inDoubt,
     "ERROR: The connection to the database was lost during the reset; it may or may not have "
     "been completed"},
    {reset, notCommittedNoTimeLeft,
     "ERROR: The reset was not saved: the connection to the database was lost, and there was no "
     "time left to make it again within {} seconds"},
    {reset, committedHereOnly,
     "ERROR: The reset was saved on the primary database server only, not on its standby; it "
     "may be lost if that server fails"},
    {reset, rolledBack, "ERROR: The reset was not completed: the database rolled it back"},
    {reset, lastChangeMissing, "ERROR: The reset was not completed: " LAST_CHANGE_MISSING},

    {import, noRoutesYet, kNoRoutesYet},
    {import, refused, "ERROR: The database could not import the routes: {}"},
    {import, takesNoWrites, "ERROR: The database could not import the routes: {}"},
    {import, missingRight, kRefusedAccess},
    {import, connectionLost, kLost},
    {import, inDoubt,
     "ERROR: The connection to the database was lost during the import; it may or may not have "
     "been completed"},
    {import, notCommittedNoTimeLeft,
     "ERROR: The import was not saved: the connection to the database was lost, and there was "
     "no time left to make it again within {} seconds"},
    {import, committedHereOnly,
     "ERROR: The import was saved on the primary database server only, not on its standby; it "
     "may be lost if that server fails"},
    {import, rolledBack, "ERROR: The import was not completed: the database rolled it back"},
    {import, lastChangeMissing,
     "ERROR: The database could not import the routes: " LAST_CHANGE_MISSING},
    {import, alreadyHoldsRoutes,
     "ERROR: The database already holds routes; an import only fills an empty table"},
};

#undef LAST_CHANGE_MISSING

// Gives null for a pair without a row, which is an expected answer and not an error.
const Line* find(Operation operation, Cause cause) {
  for (const Line& line : kLines) {
    if (line.operation == operation && line.cause == cause) return &line;
  }
  return nullptr;
}

}  // namespace

std::string lineOf(Operation operation, Cause cause, std::string_view detail) {
  const Line* line = find(operation, cause);
  // For example, reset with noRoutesYet has no row and becomes "The reset was not completed: {}".
  // This second search is not tested for null, because it counts on the operation's refused row.
  if (line == nullptr) line = find(operation, refused);
  // A copy, so that the detail is filled in without touching the table's text.
  std::string text = line->text;
  // Only the first mark is replaced, and no text holds more than one. The detail is not searched
  // afterwards, so a "{}" inside a server's message stays as it came. With change,
  // rowMadeOtherwise and the detail "3", the line reads "the row of slot 3".
  if (const std::size_t at = text.find("{}"); at != std::string::npos) {
    text.replace(at, 2, detail);
  }
  return text;
}

// The views point into string literals, so they stay valid after the vector is gone.
std::vector<std::string_view> everyLine() {
  std::vector<std::string_view> lines;
  for (const Line& line : kLines) {
    // Compares the characters, not the addresses, so rows that repeat a wording in separate
    // literals, such as refused and takesNoWrites of an import, also count as one. The first
    // occurrence keeps its place, which leaves the result in the table's order.
    if (std::find(lines.begin(), lines.end(), line.text) == lines.end()) {
      lines.push_back(line.text);
    }
  }
  return lines;
}

}  // namespace operator_lines
