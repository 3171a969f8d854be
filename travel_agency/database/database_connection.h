// One connection to the database server, in the one shape every statement
// takes here: a batch of fixed statements with text parameters, sent
// together and answered together, which costs one round trip however many
// statements it holds.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "batch_ending.h"
#include "command_wait.h"

struct pg_conn;
struct pg_result;

namespace database {

// Owns one result of a statement and clears it.
class Result {
 public:
  explicit Result(pg_result* result) : result_(result) {}
  ~Result();
  Result(Result&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
  Result& operator=(Result&& other) noexcept;
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;

  int rowCount() const;
  int columnCount() const;
  bool isNull(int row, int column) const;
  std::string text(int row, int column) const;
  // The command tag, such as "COMMIT", "ROLLBACK" or "UPDATE 1".
  std::string commandStatus() const;
  // The rows that an INSERT, UPDATE or DELETE touched, by the server's own
  // count; -1 for a statement of another kind.
  long long affectedRows() const;

 private:
  pg_result* result_;
};

// Fixed SQL text and its parameters, each passed as text; nothing typed by
// the operator is ever part of the text.
struct Statement {
  const char* sql;
  std::vector<std::string> parameters;
  // A statement that runs often is prepared under this name, the first time
  // it runs on a connection, and only executed after that.
  // The server then parses and plans it once per session rather than with
  // every batch, and the batch carries only its parameters: measured, a
  // durable seat change took 0.52 ms prepared against 0.72 ms unprepared.
  const char* preparedName = nullptr;
};

// What came back for a batch.
struct BatchOutcome {
  std::vector<Result> results;  // of the statements that succeeded, in order
  BatchEnding ending = BatchEnding::succeeded;
  std::string message;  // the server's or the library's, on one line, where it failed

  bool succeeded() const {
    return ending == BatchEnding::succeeded || ending == BatchEnding::committedHereOnly;
  }
  bool failed() const { return !succeeded(); }
  bool connectionLost() const { return ending == BatchEnding::connectionLost; }
};

// A server that has not answered the cancel sent at the end of the bound
// within this time more is given up: the session is closed, and the batch
// reported as lost with it. Where no cancel can be sent (no thread can be
// made for it), the session is closed at the bound itself.
inline constexpr std::chrono::seconds kCancelAnswerBound{5};

class Connection {
 public:
  // Connects with the given connection string or URI, to which the
  // library's own environment and password file add what it leaves out;
  // to a server across a network with TLS and its certificate checked
  // unless either names a mode (tls_default.h). Gives the connection, or
  // the line that tells the operator why not; that line never repeats the
  // connection string.
  // Every wait of the connection's commands ends within waitBound.
  static std::variant<Connection, std::string> open(
      const std::string& conninfo, std::chrono::seconds waitBound);

  ~Connection();
  Connection(Connection&& other) noexcept
      : connection_(other.connection_),
        waitBound_(other.waitBound_),
        prepared_(std::move(other.prepared_)),
        notices_(std::move(other.notices_)) {
    other.connection_ = nullptr;
  }
  Connection& operator=(Connection&&) = delete;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // True once the connection is known to be broken.
  bool broken() const;
  // The same, once whatever the server sent since the last batch has been
  // read: between batches it sends nothing unless it is ending the session
  // (a restart, an administrator), which it says before it closes.
  bool brokenBeforeSending();
  // Connects again with the same settings, to the first of its servers
  // that takes the connection as asked (with several hosts and
  // target_session_attrs=read-write: the primary), trying again after a
  // growing pause until the command's wait is over; true when the new
  // connection is good. Each host's try ends at its connect timeout, and
  // every try at the end of the wait.
  bool reconnect(CommandWait& wait);
  bool reconnect();  // within a wait of its own
  std::chrono::seconds waitBound() const { return waitBound_; }
  // The library's message for the last failure, on one line.
  std::string lastError() const;

  // Sends the batch and collects its answers; a batch unanswered when the
  // command's wait is over is cancelled on the server.
  // The waiting line names what is awaited.
  BatchOutcome run(std::span<const Statement> statements, CommandWait& wait,
                   Awaited awaited = Awaited::answer);
  BatchOutcome run(std::span<const Statement> statements);  // within a wait of its own

  // What the server's notices told during the batch being collected.
  struct Notices {
    bool committedHereOnly = false;
  };

 private:
  Connection(pg_conn* connection, std::chrono::seconds waitBound);

  // What a batch sent, in order: each statement, and before the first run
  // of a prepared one on this connection, its preparation.
  struct Sent {
    bool preparation;
    const char* name;
  };
  // Queues the statements and the sync point that ends them, in pipeline
  // mode; false when the library took not all of them (the reason in its
  // error message), with what it did take in sent.
  bool send(std::span<const Statement> statements, std::vector<Sent>& sent);
  // Reads the answer of each statement sent and then the sync point's, into
  // the outcome; gives whether the batch was cancelled for want of an
  // answer within the wait.
  bool collect(const std::vector<Sent>& sent, CommandWait& wait, Awaited awaited,
               BatchOutcome& outcome);
  // Ends the session from this side, so that the connection reads as broken
  // and the next command connects again: the server rolls back whatever of
  // a batch it had begun, and no answer is left to be read as another's.
  void closeSession();
  // Reads until a result is ready or the connection breaks; tells of the
  // wait once the answer is kUntoldWait late since sentAt; asks the
  // server once to cancel the batch when the wait is over, and closes the
  // connection when kCancelAnswerBound has passed after that.
  void awaitResult(std::chrono::steady_clock::time_point sentAt, CommandWait& wait, Awaited awaited,
                   bool& cancelSent);
  using Clock = std::chrono::steady_clock;
  // One try, told as a wait for the connection from waitedSince on.
  bool reconnectOnce(CommandWait& wait, Clock::time_point waitedSince);
  // Keeps the first failure of the batch being collected: its message in
  // the outcome, its code for the batch's ending.
  void noteFailure(BatchOutcome& outcome, const pg_result* result);

  pg_conn* connection_;
  std::chrono::seconds waitBound_;
  std::set<std::string> prepared_;  // on this connection, as the server knows them
  // What the server said of the batch's first failure.
  ServerFailure failure_;
  // Where the notice receiver writes, at an address that moves with no move.
  std::unique_ptr<Notices> notices_;
};

// A message of the server or of the library on one line, fit to print:
// terminal_text::printableLine. Every text of theirs that may reach the
// console passes through it.
std::string foldedToOneLine(const std::string& message);

}  // namespace database
