// The console keys: how a console learns, after its connection was lost,
// whether the change it had sent was committed.
//
//   CREATE TABLE console_keys (
//     console     uuid PRIMARY KEY,
//     key         uuid NOT NULL,
//     written_at  timestamptz NOT NULL DEFAULT now())
//
// One row for each console, made by its first change (kRegisterConsole,
// in the same transaction), holding the key of the console's last change
// that was committed, or a fence. Every change, reset and import draws a
// key of its own, new for every try, and its transaction first changes the
// routes and then, only where a route row changed, sets the console's row
// to the new key where the row still holds the previous key, and to NULL
// where it does not: a transaction fenced since (below) so breaks the
// row's NOT NULL and rolls back whole. A seat change does so in the second
// of its two statements (routes_sql.h), a reset and an import in the same
// statement as the routes (a data-modifying WITH).
// The row is updated in place (no index column changes: the server's HOT
// update, no index entry written); a change that changes no route row (a
// full class) writes nothing at all.
//
// When the answer is lost, the console settles the key on a new session,
// in one statement on its row (kSettleKey): where the row holds the key,
// the change was committed, and the row is written again as it is;
// otherwise the row is set to a fence, a new key that no statement holds
// as its previous one. Both statements lock the row, so one waits for the
// other: a change that wrote its key and has not ended is waited for, and
// is then found committed or not as it ended; one that has not yet
// reached the row finds the fence there, and can never commit.
//
// The table stays small: a console that ends removes its row, unless a
// statement of its may still be running on the server (a settlement
// fenced one), and the rows of more than a day go at the next settlement
// or reset of any console. A console that lives longer writes its row
// again before that (kRowRefreshAge), so no console that may still send
// loses its row. A row removed by hand all the same leaves its console's
// changes unkeyed until that refresh: a change whose answer is then lost is
// told as in doubt (the settlement finds no row where one was), never as
// not committed; the refresh makes the row again with the previous key,
// which no statement still running holds.
// written_at has no index, so that writing it keeps the update in place.
#pragma once

#include <chrono>
#include <string>

namespace sql {

// Creates the table where both it and the routes table are missing: the
// reset and the import run it just before they create the routes table.
// A database whose routes table was made without it was set up before
// this table, and is made ready by tools/shared_database.sql, not by a
// console.
extern const char* const kCreateConsoleKeysTable;

// The keys of a keyed statement: the change's new key, the console's
// previous key, which its row holds, and the console's name.
struct ChangeKeys {
  std::string key;
  std::string previous;
  std::string console;
};

// A new key, drawn at random: no two consoles' keys are ever the same.
// Also the name of a console's row.
std::string newKey();

// The console's ($1) row with its previous key ($2), made where it is
// missing and written again (its time) where it is there.
extern const char* const kRegisterConsole;
// How long after its row was last written a console writes it again, in
// the same batch as its next change: well within the day after which
// another console may remove it (kRemoveExpired).
inline constexpr std::chrono::hours kRowRefreshAge{12};
// The clock that kRowRefreshAge is counted by: it runs on while the
// machine sleeps, as the server's clock does.
std::chrono::nanoseconds rowClock();

// Settles the change key $2 of console $1 in one transaction of two
// statements: the rows of more than a day removed (kRemoveExpired, which
// every reset runs too); then, in one statement on the console's row, the
// row left with the key where it holds it, and set to the fence $3
// otherwise (made with it where missing). Its one row is "t" exactly when
// the change was committed, and then "t" where the row was missing and
// made by the settlement: where the console's row was there when the
// change was sent, it was removed since (by hand), and the change's fate
// cannot be told. That write also makes the settlement's commit
// wait for the synchronous standby, which confirms with it the change's
// commit before it.
extern const char* const kRemoveExpired;
extern const char* const kSettleKey;

// A console's ($1) row removed when it ends.
extern const char* const kRemoveConsole;

// Whether a database that has a routes table lacks the console keys, as
// one set up before them does: one row, "t" when it lacks them.
extern const char* const kKeysMissing;
inline const char* const kKeysMissingLine =
    "ERROR: The database has no console_keys table, which this console needs: run "
    "tools/shared_database.sql on it again; nothing was changed";

}  // namespace sql
