// Three consoles written straight in SQL on libpq, that the database store
// is timed against. Each keeps one connection, as a console does, and
// changes the seats with the store's call, so that one loop times all.
//
// The floor is the least that a durable change of the routes table costs:
// one prepared UPDATE of the count in autocommit, one round trip, the row
// locked only while the server runs it. It decides nothing, and a class
// that is full is refused by the table's CHECK, so it stands for no design
// a console could use; it is what a design is measured by.
//
// The unkeyed store is the store's change before the change keys.
//
// The previous design is the store's change in two round trips: the row
// read under its lock with BEGIN in the first, the new counts written with
// COMMIT in the second, so that the row stays locked while the answer to
// the first and the second cross the network.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "seat_store.h"

struct pg_conn;

namespace bench {

// One connection in the library's pipeline mode for the whole of its life:
// the statements of a batch and a sync point go out together, which is one
// round trip however many statements the batch holds.
class PipelinedConnection {
 public:
  // Ends the process, saying why, when the server cannot be reached.
  explicit PipelinedConnection(const std::string& conninfo);
  ~PipelinedConnection();
  PipelinedConnection(PipelinedConnection&& other) noexcept;
  PipelinedConnection& operator=(PipelinedConnection&&) = delete;
  PipelinedConnection(const PipelinedConnection&) = delete;
  PipelinedConnection& operator=(const PipelinedConnection&) = delete;

  // A statement with text parameters: SQL text, or a statement prepared
  // on this connection before, by its name.
  struct Statement {
    static Statement sql(const char* text) { return {text, {}, false}; }
    static Statement named(const char* name, std::vector<std::string> parameters) {
      return {name, std::move(parameters), true};
    }
    const char* text;
    std::vector<std::string> parameters;
    bool prepared;
  };
  struct Preparation {
    const char* name;
    const char* sql;
  };
  struct Answer {
    bool succeeded = true;
    std::string message;                       // the first failure's
    std::vector<std::string> commandStatuses;  // such as "UPDATE 1", in order
    std::vector<std::string> firstRow;         // of the last statement that gave rows
  };
  // Each is one batch, one round trip.
  Answer prepare(const std::vector<Preparation>& preparations);
  Answer run(const std::vector<Statement>& statements);

 private:
  // Sends the sync point after the batch's statements, then reads the
  // answer to each of them and to the sync.
  Answer answerTo(std::size_t statements);

  pg_conn* connection_;
};

class FloorConsole {
 public:
  // Prepares the UPDATE of each class, both ways, in one round trip.
  explicit FloorConsole(const std::string& conninfo);
  SeatOperationOutcome applySeatOperation(int slot, const SeatOperation& operation);

 private:
  PipelinedConnection connection_;
};

class PreviousDesignConsole {
 public:
  // Prepares the locked read and the write in one round trip.
  explicit PreviousDesignConsole(const std::string& conninfo);
  SeatOperationOutcome applySeatOperation(int slot, const SeatOperation& operation);

 private:
  PipelinedConnection connection_;
};

// The store's change as it was before the change keys: the same guarded
// UPDATE ... RETURNING of the counts, prepared, alone in its batch, with
// no key written and no row read for a refusal. What the keys cost is the
// store's time over this one's.
class UnkeyedStoreConsole {
 public:
  explicit UnkeyedStoreConsole(const std::string& conninfo);
  SeatOperationOutcome applySeatOperation(int slot, const SeatOperation& operation);

 private:
  PipelinedConnection connection_;
};

}  // namespace bench
