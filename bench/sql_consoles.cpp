// The floor, the unkeyed store and the previous design, on libpq's pipeline
// mode as the store sends its own batches, so that the four differ in their
// SQL only.
#include "sql_consoles.h"

#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "Route.h"
#include "routes_sql.h"
#include "seat_decisions.h"

namespace bench {

namespace {

// The class's column: A, B or C is 0, 1 or 2; anything else is refused.
int columnOf(char classLetter) {
  // 'B' gives 1, while 'D' or a lower-case 'b' gives -1, which callers must test before using the
  // result as an index.
  return classLetter >= 'A' && classLetter <= 'C' ? classLetter - 'A' : -1;
}

// The error text goes in the second field; a default-constructed outcome is what the consoles
// return when nothing failed.
SeatOperationOutcome failed(const std::string& what) { return {"", "ERROR: " + what}; }

}  // namespace

PipelinedConnection::PipelinedConnection(const std::string& conninfo)
    : connection_(PQconnectdb(conninfo.c_str())) {
  // Pipeline mode is entered once here and never left, so every later statement has to go through
  // the PQsend calls and be closed by a sync point.
  if (PQstatus(connection_) != CONNECTION_OK || PQenterPipelineMode(connection_) != 1) {
    std::fprintf(stderr, "could not connect: %s\n", PQerrorMessage(connection_));
    std::exit(1);
  }
}

PipelinedConnection::~PipelinedConnection() {
  if (connection_ != nullptr) PQfinish(connection_);
}

// The source is left with a null connection, which its destructor skips, so the connection is
// finished once only.
PipelinedConnection::PipelinedConnection(PipelinedConnection&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

PipelinedConnection::Answer PipelinedConnection::prepare(
    const std::vector<Preparation>& preparations) {
  for (const Preparation& preparation : preparations) {
    // No parameter types are given, so the server takes them from the SQL itself, as from the cast
    // in $1::integer.
    if (PQsendPrepare(connection_, preparation.name, preparation.sql, 0, nullptr) != 1) {
      return {false, PQerrorMessage(connection_), {}, {}};
    }
  }
  return answerTo(preparations.size());
}

// Queues each statement without waiting for its result, then lets answerTo collect them all. The
// count passed there must equal the number queued, or the results would be matched to the wrong
// statements.
PipelinedConnection::Answer PipelinedConnection::run(const std::vector<Statement>& statements) {
  for (const Statement& statement : statements) {
    std::vector<const char*> values;
    // These pointers refer to the caller's strings, which stay alive until the send call has put
    // them in libpq's output.
    for (const std::string& parameter : statement.parameters) values.push_back(parameter.c_str());
    const int count = int(values.size());
    const int sent = statement.prepared
                         ? PQsendQueryPrepared(connection_, statement.text, count, values.data(),
                                               nullptr, nullptr, 0)
                         : PQsendQueryParams(connection_, statement.text, count, nullptr,
                                             values.data(), nullptr, nullptr, 0);
    if (sent != 1) return {false, PQerrorMessage(connection_), {}, {}};
  }
  return answerTo(statements.size());
}

PipelinedConnection::Answer PipelinedConnection::answerTo(std::size_t statements) {
  Answer answer;
  // Only the first failure is kept, because the later ones in a batch are mostly its consequences.
  const auto fail = [&](const char* message) {
    if (!answer.succeeded) return;
    answer.succeeded = false;
    answer.message = message;
  };
  // The sync point also ends the server's implicit transaction: a lone UPDATE sent without BEGIN
  // commits here. After an error the server skips what follows up to this point.
  if (PQpipelineSync(connection_) != 1) {
    fail(PQerrorMessage(connection_));
    return answer;
  }
  // Each statement's result, each ended by a null result; then the sync's.
  for (std::size_t k = 0; k < statements; ++k) {
    PGresult* result = PQgetResult(connection_);
    if (result == nullptr) {
      fail(PQerrorMessage(connection_));
      return answer;
    }
    const ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
      // Only successful statements add a status, so positions match those of the batch only when
      // the whole answer succeeded. Callers check that before using front() or back().
      answer.commandStatuses.push_back(PQcmdStatus(result));
      if (status == PGRES_TUPLES_OK && PQntuples(result) > 0) {
        // A later statement with rows replaces the earlier row, while one with none leaves it in
        // place. BEGIN gives no rows, so after BEGIN and the locked read this holds the route's
        // row, or nothing if the slot matched none.
        answer.firstRow.clear();
        for (int column = 0; column < PQnfields(result); ++column) {
          answer.firstRow.push_back(PQgetvalue(result, 0, column));
        }
      }
    } else {
      // A statement after a failed one is only reported aborted.
      const char* message = PQresultErrorMessage(result);
      fail(message[0] != '\0' ? message : "the batch was aborted");
    }
    // The message belongs to the result, so it had to be copied before this. Reading on to the
    // null then leaves the next PQgetResult at the following statement.
    PQclear(result);
    while (PGresult* more = PQgetResult(connection_)) PQclear(more);
  }
  // The sync's result must be consumed too, or the next batch would read it as its own first
  // answer. A null here means that no sync is coming, and the loop ends instead of waiting for it.
  for (;;) {
    PGresult* last = PQgetResult(connection_);
    if (last == nullptr) {
      fail(PQerrorMessage(connection_));
      break;
    }
    const bool sync = PQresultStatus(last) == PGRES_PIPELINE_SYNC;
    PQclear(last);
    if (sync) break;
  }
  return answer;
}

namespace {

// A console cannot work without its statements: where the server refuses
// one, the process ends, saying `refusal` and the server's reason.
void prepareOrExit(PipelinedConnection& connection,
                   const std::vector<PipelinedConnection::Preparation>& preparations,
                   const char* refusal) {
  const PipelinedConnection::Answer answer = connection.prepare(preparations);
  if (!answer.succeeded) {
    std::fprintf(stderr, "%s: %s\n", refusal, answer.message.c_str());
    std::exit(1);
  }
}

// [reserve, cancel][class]: one seat more or less, in autocommit.
const char* const kFloorUpdates[2][3] = {
    {"UPDATE routes SET reserved_a = reserved_a + 1 WHERE slot = $1::integer",
     "UPDATE routes SET reserved_b = reserved_b + 1 WHERE slot = $1::integer",
     "UPDATE routes SET reserved_c = reserved_c + 1 WHERE slot = $1::integer"},
    {"UPDATE routes SET reserved_a = reserved_a - 1 WHERE slot = $1::integer",
     "UPDATE routes SET reserved_b = reserved_b - 1 WHERE slot = $1::integer",
     "UPDATE routes SET reserved_c = reserved_c - 1 WHERE slot = $1::integer"}};
// Indexed like kFloorUpdates: the constructor pairs the two arrays by position, and a name out of
// place would run another class's update.
const char* const kFloorNames[2][3] = {{"reserve_a", "reserve_b", "reserve_c"},
                                       {"cancel_a", "cancel_b", "cancel_c"}};

using Statement = PipelinedConnection::Statement;

}  // namespace

FloorConsole::FloorConsole(const std::string& conninfo) : connection_(conninfo) {
  std::vector<PipelinedConnection::Preparation> preparations;
  for (int way = 0; way < 2; ++way) {
    for (int column = 0; column < 3; ++column) {
      preparations.push_back({kFloorNames[way][column], kFloorUpdates[way][column]});
    }
  }
  prepareOrExit(connection_, preparations, "the floor's statements were refused");
}

SeatOperationOutcome FloorConsole::applySeatOperation(int slot, const SeatOperation& operation) {
  const int column = columnOf(operation.classLetter);
  if (column < 0) return failed("no such class");
  // Any operation other than Route::reserve counts as a cancellation.
  const int way = operation.decide == &Route::reserve ? 0 : 1;
  const PipelinedConnection::Answer answer =
      connection_.run({Statement::named(kFloorNames[way][column], {std::to_string(slot)})});
  if (!answer.succeeded) return failed(answer.message);
  // An UPDATE that matches no row is still a success to the server, with the status "UPDATE 0", so
  // a missing slot shows only here. A broken table constraint arrives as a failed answer instead.
  if (answer.commandStatuses.front() != "UPDATE 1") return failed("the route has no row");
  return {};
}

namespace {

// The column order is relied on below: reserved counts at 0 to 2, seats at 3 to 5. FOR UPDATE
// holds the row until the transaction ends.
const char* const kLockedRead =
    "SELECT reserved_a, reserved_b, reserved_c, seats_a, seats_b, seats_c"
    " FROM routes WHERE slot = $1::integer FOR UPDATE";
// All three counts are written, two of them just as they were read. That loses no other console's
// change only because the row has stayed locked since the read.
const char* const kWriteCounts =
    "UPDATE routes SET reserved_a = $2::integer, reserved_b = $3::integer,"
    " reserved_c = $4::integer WHERE slot = $1::integer";

}  // namespace

PreviousDesignConsole::PreviousDesignConsole(const std::string& conninfo) : connection_(conninfo) {
  prepareOrExit(connection_, {{"locked_read", kLockedRead}, {"write_counts", kWriteCounts}},
                "the previous design's statements were refused");
}

// The console decides between the two round trips, from the counts it read
// under the row's lock: a seat more while the class has one free, a seat
// less while it has one taken.
SeatOperationOutcome PreviousDesignConsole::applySeatOperation(int slot,
                                                               const SeatOperation& operation) {
  // A bad class is turned away before BEGIN, so no transaction is left to end.
  const int column = columnOf(operation.classLetter);
  if (column < 0) return failed("no such class");
  // The explicit BEGIN keeps the transaction, and with it the row lock, open past this batch's
  // sync point and into the next batch.
  const PipelinedConnection::Answer read = connection_.run(
      {Statement::sql("BEGIN"), Statement::named("locked_read", {std::to_string(slot)})});
  // A slot without a row leaves firstRow empty rather than failing. Either way BEGIN may have
  // opened a transaction, which has to be ended before the connection serves another operation.
  if (!read.succeeded || read.firstRow.size() != 6) {
    connection_.run({Statement::sql("ROLLBACK")});
    return failed(read.succeeded ? "the route has no row" : read.message);
  }
  int reserved[3];
  for (int k = 0; k < 3; ++k) reserved[k] = std::atoi(read.firstRow[std::size_t(k)].c_str());
  // For class B, column is 1: its reserved count is field 1 and its seats are field 4.
  const int seats = std::atoi(read.firstRow[std::size_t(3 + column)].c_str());
  const bool reserving = operation.decide == &Route::reserve;
  // With 10 seats, a reservation at 9 taken goes ahead and one at 10 changes nothing; a
  // cancellation at 0 changes nothing either.
  const bool changed = reserving ? reserved[column] < seats : reserved[column] > 0;
  // Nothing is written, but the transaction must still end to release the row. The outcome is then
  // the same empty one as after a change.
  if (!changed) {
    const PipelinedConnection::Answer ended = connection_.run({Statement::sql("COMMIT")});
    return ended.succeeded ? SeatOperationOutcome{} : failed(ended.message);
  }
  reserved[column] += reserving ? 1 : -1;
  const PipelinedConnection::Answer written = connection_.run(
      {Statement::named("write_counts", {std::to_string(slot), std::to_string(reserved[0]),
                                         std::to_string(reserved[1]), std::to_string(reserved[2])}),
       Statement::sql("COMMIT")});
  // COMMIT in a transaction that has already failed is answered without an error but with the
  // status "ROLLBACK", so the status is compared as well.
  if (!written.succeeded || written.commandStatuses.back() != "COMMIT") {
    // When the write fails, the COMMIT queued behind it is skipped, and the transaction stays open
    // until this.
    connection_.run({Statement::sql("ROLLBACK")});
    return failed(written.succeeded ? "the database rolled the change back" : written.message);
  }
  return {};
}

// The statement of each class, prepared in one round trip.
UnkeyedStoreConsole::UnkeyedStoreConsole(const std::string& conninfo) : connection_(conninfo) {
  std::vector<PipelinedConnection::Preparation> preparations;
  for (const seat_decisions::CountChange change :
       {seat_decisions::CountChange{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}) {
    // Only the name and the SQL are used here, so the slot 0 is never sent. Names that
    // seatChangeOf gives for later operations must be among the ones prepared in this loop.
    const sql::SeatChangeStatement seats = sql::seatChangeOf(0, change);
    preparations.push_back({seats.name, seats.sql});
  }
  prepareOrExit(connection_, preparations, "the unkeyed change was refused");
}

// The record decides the count it moves, as the store's first round trip
// does; the bench's classes always have room, so the second is never taken.
SeatOperationOutcome UnkeyedStoreConsole::applySeatOperation(int slot,
                                                             const SeatOperation& operation) {
  const seat_decisions::CountChange change = seat_decisions::countChangeOf(operation);
  sql::SeatChangeStatement seats = sql::seatChangeOf(slot, change);
  const PipelinedConnection::Answer answer =
      connection_.run({Statement::named(seats.name, std::move(seats.parameters))});
  if (!answer.succeeded) return failed(answer.message);
  // The condition is part of the UPDATE, so a change it does not allow matches no row and reports
  // "UPDATE 0" without an error.
  if (answer.commandStatuses.front() != "UPDATE 1") return failed("the change was refused");
  return {};
}

}  // namespace bench
