// The change keys: how a console learns, after its connection was lost,
// whether the change it had sent was committed.
//
//   CREATE TABLE change_keys (
//     key         uuid PRIMARY KEY,
//     abandoned   boolean NOT NULL DEFAULT false,
//     written_at  timestamptz NOT NULL DEFAULT now())
//
// Every change, reset and import writes a key of its own, new for every
// try, in the same statement as the change (a data-modifying WITH), so
// that the key is committed exactly when the change is. A change that
// makes nothing (a full class) writes none. When the answer is lost, the
// console connects again and settles the key (kSettleKey): it inserts the
// same key marked abandoned, which does nothing where the key is already
// there. The insert waits for a transaction that has written the key and
// not yet ended, and it fences one that has not yet written it: that one
// then fails on the key, and can never commit. So the key is there, not
// abandoned, exactly when the change was committed.
//
// The table stays small: a key matters only until its console knows the
// change's fate, and the console's next change removes its previous key
// in the same statement; what remains is the last key of each console
// that has ended, and the keys marked abandoned, which must outlive the
// transaction that they fence. Both go a day after they were written,
// at the next settlement or reset of any console.
#pragma once

#include <string>

namespace sql {

// Creates the table where both it and the routes table are missing: the
// reset and the import run it just before they create the routes table.
// A database whose routes table was made without it was set up before the
// keys, and is made ready by tools/shared_database.sql, not by a console.
extern const char* const kCreateChangeKeysTable;

// The key that stands for no key: the previous key of a console that has
// made no change yet.
extern const char* const kNoKey;

// A new key, drawn at random: no two consoles' keys are ever the same.
std::string newKey();

// Settles key $1 in one transaction of three statements: keys of more
// than a day removed (kRemoveExpired, which every reset runs too); the key inserted as abandoned
// unless it is there (ON CONFLICT DO NOTHING); and then the key, where it is there and not
// abandoned, written again, which changes one row exactly when the change
// was committed. That write also makes the settlement's commit wait for
// the synchronous standby, which confirms with it the change's commit
// before it.
extern const char* const kRemoveExpired;
extern const char* const kSettleKey;
extern const char* const kConfirmCommitted;

// Whether a database that has a routes table lacks the change keys, as
// one set up before them does: one row, "t" when it lacks them.
extern const char* const kKeysMissing;
inline const char* const kKeysMissingLine =
    "ERROR: The database has no change_keys table, which this console needs: run "
    "tools/shared_database.sql on it again; nothing was changed";

}  // namespace sql
