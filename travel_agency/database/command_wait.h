// The one bound on a command's waits for the database, and the lines on
// standard error that tell the operator of a wait while it lasts.
//
// A menu command (a reservation with its listing, a status, a reset), an
// import or an export may wait for an answer, for the connection to be
// made again, for the synchronous standby to confirm a commit and for the
// fate of a change whose answer was lost: all of it together within one
// bound, counted from the command's first batch over the time spent
// waiting on the database, never the operator's own time at a question.
// Within the bound a failover is not the operator's business beyond these
// lines; past it the command ends with its ERROR line.
#pragma once

#include <chrono>

namespace database {

// The bound itself is the command line's (--timeout, its range and its
// default in command_line.h), handed to the store, which hands it down.

// What a command waits for, as the waiting line says it.
enum class Awaited { answer, connection, settlement };

// An answer or a connection that has not come within this time is a wait
// that the operator is told of; a quicker one is not.
inline constexpr std::chrono::seconds kUntoldWait{2};

class CommandWait {
 public:
  using Clock = std::chrono::steady_clock;

  // Counting from now.
  explicit CommandWait(std::chrono::seconds bound) : countingSince_(Clock::now()), bound_(bound) {}
  CommandWait(const CommandWait&) = delete;
  CommandWait& operator=(const CommandWait&) = delete;

  std::chrono::seconds bound() const { return bound_; }
  // Where the bound ends if the command waits on from now on; only
  // meaningful while it is counted.
  Clock::time_point end() const { return countingSince_ + (bound_ - spentBefore_); }
  bool over() const { return Clock::now() >= end(); }
  // The time from pause to resume is not the database's: the command
  // waits for its operator then. Each is called only while the other was
  // last.
  void pause();
  void resume();
  // Sleeps before try number `again` (1 for the first try after the
  // first) of the same thing, for a pause that grows with each try, never
  // past the bound; false, without sleeping, where no time is left for
  // the pause and a try after it.
  bool pauseBeforeTry(int again);
  // The same, telling of the wait for what is awaited, as tell does, from
  // kUntoldWait after toldFrom on; a pause that would end past the bound
  // ends with it instead (and gives false), so that the wait is told to
  // its end.
  bool pauseBeforeTry(int again, Awaited awaited, Clock::time_point toldFrom);

  // Tells the operator on standard error what the command waits for and
  // for how long so far: at once when it waits for something new, then
  // every few seconds while it calls again. Never on standard output,
  // which holds the dialogue alone.
  void tell(Awaited awaited);
  // How long until tell would print its next line for the same wait.
  Clock::duration untilNextLine();

 private:
  Clock::time_point countingSince_;
  Clock::duration spentBefore_{};  // waiting, before countingSince_
  std::chrono::seconds bound_;
  bool telling_ = false;
  Awaited told_ = Awaited::answer;
  Clock::time_point nextLine_;
};

// Counts the time of a scope against the command's bound: the command
// waits on the database while it lasts.
class CountedWait {
 public:
  explicit CountedWait(CommandWait& wait) : wait_(wait) { wait_.resume(); }
  ~CountedWait() { wait_.pause(); }
  CountedWait(const CountedWait&) = delete;
  CountedWait& operator=(const CountedWait&) = delete;

 private:
  CommandWait& wait_;
};

}  // namespace database
