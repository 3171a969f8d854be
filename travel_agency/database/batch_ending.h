// How a batch of statements ended, and the one reading of the server's
// answer codes (SQLSTATE) that tells it: every caller asks the ending,
// and no code is compared anywhere else.
#pragma once

#include <string>

namespace database {

// One of these, never two at once.
enum class BatchEnding {
  // Every statement succeeded, and so did the commit that the batch's sync
  // point makes; what it committed, a synchronous standby confirmed
  // wherever the server waits for one.
  succeeded,
  // Every statement and the commit succeeded, but the server stopped
  // waiting for its synchronous standby to confirm the commit (the wait
  // was cancelled, by this console at the end of its bound or on the
  // server): the change is on this server only, and is lost if this
  // server fails before a standby has it.
  committedHereOnly,
  // The server refused a statement or its commit (a constraint, a
  // trigger, its own statement timeout): nothing of the batch was kept,
  // its message says why, and the session goes on. Not worth a try again:
  // the same batch is refused the same way.
  refused,
  // A serialization failure or a deadlock: the server rolled the
  // transaction back so that another could go on. The same change may
  // succeed when it is made again.
  conflict,
  // The server takes no writes: it is a standby, or a primary that its
  // administrator made read-only. The session goes on.
  takesNoWrites,
  // The connection's role lacks a right that a statement needs.
  missingRight,
  // A table that a statement names does not exist.
  missingTable,
  // The console's row of console_keys did not hold the key of the
  // console's last change, so the key's write broke the row's NOT NULL
  // (the fence): this server does not hold that change, which a failover
  // to a server that had not received it loses, or the row was changed by
  // hand. Nothing of the batch was kept.
  lastChangeMissing,
  // This console's own cancel at the end of the command's bound ended the
  // batch; the session goes on, and nothing of the batch was kept.
  cancelledAtBound,
  // The connection broke, or the server ended the session: nothing more
  // is known of the batch.
  connectionLost,
};

// What the server said of a failure: its code (empty where the library
// made the failure up itself: the connection closed under it), and the
// table and the column that it names, where it names them.
struct ServerFailure {
  std::string sqlState;
  std::string table;
  std::string column;
};

// The ending of a batch that failed so; cancelledHere says whether this
// console had asked the server to cancel the batch.
BatchEnding endingOfFailure(const ServerFailure& failure, bool cancelledHere);

// Whether a notice of the server, with its code and the server's source
// file that raised it, is the warning that a COMMIT's wait for the
// synchronous standby was cancelled (by this console or on the server)
// after the transaction was committed here. The warning has no code of its
// own (01000, a plain warning, as a trigger's may be) and its text is in
// the server's language; what tells it is the source file, which the
// server names in every notice.
bool tellsCommittedHereOnly(const char* sqlState, const char* sourceFile);

}  // namespace database
